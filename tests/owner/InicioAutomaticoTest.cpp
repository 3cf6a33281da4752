// The autostart entry in a temporary home folder.
#include "util/TInicioAutomatico.h"
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Sets an environment variable for the scope of a test and restores it.
class Ambiente {
  public:
    // Keeps the old value and whether the variable existed, so that unset and set-but-empty are
    // restored as they were. A null valor unsets the variable for the test.
    Ambiente(const char* nome, const QByteArray& valor)
        : fNome(nome), fAntes(qgetenv(nome)), fTinha(qEnvironmentVariableIsSet(nome)) {
        if (valor.isNull())
            qunsetenv(nome);
        else
            qputenv(nome, valor);
    }
    ~Ambiente() {
        if (fTinha)
            qputenv(fNome, fAntes);
        else
            qunsetenv(fNome);
    }

  private:
    const char* fNome;
    QByteArray fAntes;
    bool fTinha;
};

// Returns the text after "chave=" on the first line that starts with it. Gives an empty string if
// the file cannot be opened or the key is absent. Because "TryExec=" does not start with "Exec=",
// the two keys are not confused.
QString linha(const QString& arquivo, const QByteArray& chave) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(chave + '='))
            return QString::fromUtf8(l.mid(chave.size() + 1));
    return QString();
}
QString linhaExec(const QString& arquivo) {
    return linha(arquivo, "Exec");
}
} // namespace

TEST(InicioAutomatico, EntryIsWrittenAndRemovedInTheHomeFolder) {
    QTemporaryDir home;
    // HOME is set and XDG_CONFIG_HOME is unset, so the entry falls back to HOME/.config/autostart.
    Ambiente h("HOME", QFile::encodeName(home.path()));
    Ambiente x("XDG_CONFIG_HOME", QByteArray());
    const QString esperado = home.path() + QStringLiteral("/.config/autostart/norvalis.desktop");
    EXPECT_EQ(TInicioAutomatico::arquivo(), esperado);
    EXPECT_FALSE(TInicioAutomatico::instalado());

    // An empty settings folder adds no --config-dir to the command.
    TInicioAutomatico::instala(QStringLiteral("/opt/norvalis/bin/norvalis"), QString());
    ASSERT_TRUE(TInicioAutomatico::instalado());
    QFile f(esperado);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(texto.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(texto.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_EQ(linhaExec(esperado), QStringLiteral("\"/opt/norvalis/bin/norvalis\""));
    // A removed program leaves an entry that the desktop skips.
    EXPECT_EQ(linha(esperado, "TryExec"), QStringLiteral("/opt/norvalis/bin/norvalis"));

    // Installing again replaces the entry (here with a settings folder of its own).
    TInicioAutomatico::instala(QStringLiteral("/opt/norvalis/bin/norvalis"),
                               QStringLiteral("/srv/loja 1/cfg"));
    // A settings folder with a space is quoted as its own argument after --config-dir.
    EXPECT_EQ(linhaExec(esperado),
              QStringLiteral("\"/opt/norvalis/bin/norvalis\" --config-dir \"/srv/loja 1/cfg\""));

    TInicioAutomatico::remove();
    EXPECT_FALSE(TInicioAutomatico::instalado());
    // Removing an entry that is already gone must not fail.
    EXPECT_NO_THROW(TInicioAutomatico::remove()); // nothing to remove is not an error
}

TEST(InicioAutomatico, XdgConfigHomeWinsAndSpecialCharactersAreQuoted) {
    QTemporaryDir cfg;
    // Only XDG_CONFIG_HOME is set. The expected path shows it takes precedence over HOME.
    Ambiente x("XDG_CONFIG_HOME", QFile::encodeName(cfg.path()));
    EXPECT_EQ(TInicioAutomatico::arquivo(), cfg.path() + QStringLiteral("/autostart/norvalis.desktop"));
    struct Caso {
        QString argumento;
        QString exec;
    };
    for (const Caso& c :
         {Caso{QStringLiteral("/a b"), QStringLiteral("\"/a b\"")},
          Caso{QStringLiteral("/100%/x"), QStringLiteral("\"/100%%/x\"")},
          Caso{QStringLiteral("/$HOME/\"q\""), QStringLiteral("\"/\\\\$HOME/\\\\\"q\\\\\"\"")},
          Caso{QStringLiteral("/back\\slash"), QStringLiteral("\"/back\\\\\\\\slash\"")}}) {
        SCOPED_TRACE(c.argumento.toStdString());
        EXPECT_EQ(TInicioAutomatico::argumentoExec(c.argumento), c.exec);
    }
    // The path contains a backslash, to show how TryExec escapes it differently from Exec.
    TInicioAutomatico::instala(QStringLiteral("/opt/back\\slash/norvalis"), QString());
    EXPECT_TRUE(QFile::exists(cfg.path() + QStringLiteral("/autostart/norvalis.desktop")));
    // TryExec is a plain string of the format: only the backslash is escaped.
    EXPECT_EQ(linha(cfg.path() + QStringLiteral("/autostart/norvalis.desktop"), "TryExec"),
              QStringLiteral("/opt/back\\\\slash/norvalis"));
    TInicioAutomatico::remove();
    EXPECT_FALSE(TInicioAutomatico::instalado());
}
