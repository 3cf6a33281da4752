// The system service's settings and state as its administrators meet them: root
// and the members of the settings folder's group read the state the service keeps,
// anyone else their own. Checked with the real norvalis-cmd run as root and as
// nobody on folders laid out as an installed system would have them, under a
// throwaway root folder (NORVALIS_RAIZ_SERVICO).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Truncates and writes all the bytes; it is false when the open fails or the write is short, so
// callers can ASSERT on it.
bool escreve(const QString& caminho, const QByteArray& bytes) {
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// True only on exit status 0; a program that cannot start or crashes counts as failure.
bool executa(const QString& programa, const QStringList& args) {
    return QProcess::execute(programa, args) == 0;
}

// Owner, group and mode of a path, as chown and chmod take them.
bool ajusta(const QString& caminho, const char* dono, const char* modo) {
    // chmod is skipped when chown fails.
    return executa("chown", {QString::fromLatin1(dono), caminho}) &&
           executa("chmod", {QString::fromLatin1(modo), caminho});
}

} // namespace

TEST(ServiceFolders, AdministratorsReadTheServicesStateOthersTheirOwn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as root and as nobody";
    // The test skips rather than fails when runuser cannot give nobody the setting the cases need:
    // able to run the program, unable to write the test's own folder.
    if (!executa("runuser", {"-u", "nobody", "--", "test", "-x", NORVALIS_CMD_EXE}) ||
        !executa("runuser",
                 {"-u", "nobody", "--", "test", "!", "-w", QCoreApplication::applicationDirPath()}))
        GTEST_SKIP() << "nobody cannot run the program from a folder it cannot write";

    struct Caso {
        const char* nome;
        const char* usuario;
        const char* grupoDaConfiguracao; // of <raiz>/etc/norvalis
        bool comConfigDir;               // --config-dir <raiz>/etc/norvalis
        bool configuracaoPessoal;        // ~/.config/norvalis/Config.ini
        // Which Config.ini --status must report. Falta means none is found and the run must end
        // with status 78.
        enum { Servico, Pessoal, Falta } configuracao;
        // True when the service's state folder and its last run must be reported. Otherwise the
        // user's own state folder under HOME is expected, with no last run.
        bool estadoDoServico;
    };
    // A settings group of nogroup makes nobody a member, while root makes them an outsider. A
    // user's own Config.ini wins over the service's even for a member, and their state then
    // follows it.
    const Caso casos[] = {
        {"root on the service's settings", "root", "nogroup", true, false, Caso::Servico, true},
        {"a member of its group on them", "nobody", "nogroup", true, false, Caso::Servico, true},
        {"a member with no settings of their own", "nobody", "nogroup", false, false, Caso::Servico, true},
        {"a member with settings of their own", "nobody", "nogroup", false, true, Caso::Pessoal, false},
        {"someone else on the service's settings", "nobody", "root", true, false, Caso::Servico, false},
        {"someone else with no settings", "nobody", "root", false, false, Caso::Falta, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir raizTmp, casaTmp;
        ASSERT_TRUE(raizTmp.isValid() && casaTmp.isValid());
        const QString raiz = raizTmp.path(), casa = casaTmp.path();
        const QString config = raiz + "/etc/norvalis", estado = raiz + "/var/lib/norvalis";
        ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(estado));
        // Every folder above the two is root-owned and 0755, as on an installed system, which a
        // temporary folder is not by default.
        for (const QString& p : {raiz, raiz + "/etc", raiz + "/var", raiz + "/var/lib"})
            ASSERT_TRUE(ajusta(p, "root:root", "0755"));
        // KAVRO with no database settings: --status reports what it read and the missing database.
        ASSERT_TRUE(escreve(config + "/Config.ini", "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=1\r\n"));
        // With the file at 0640 and its folder at 0750, only root and the named group can reach
        // the service settings.
        ASSERT_TRUE(
            ajusta(config + "/Config.ini", QByteArray("root:").append(c.grupoDaConfiguracao), "0640"));
        ASSERT_TRUE(ajusta(config, QByteArray("root:").append(c.grupoDaConfiguracao), "0750"));
        // The service's state, its user's (daemon stands for norvalis), readable by its group.
        ASSERT_TRUE(
            escreve(estado + "/Estado.ini", "[EXECUCAO]\r\nULTIMA_EXECUCAO_OK=2026-12-01T10:00:00Z\r\n"));
        // The state belongs to another user. nobody can reach it only through nogroup, which is
        // what sets the member rows apart from the others.
        ASSERT_TRUE(ajusta(estado + "/Estado.ini", "daemon:nogroup", "0640"));
        ASSERT_TRUE(ajusta(estado, "daemon:nogroup", "0750"));
        const QString pessoal = casa + "/.config/norvalis";
        if (c.configuracaoPessoal) {
            ASSERT_TRUE(QDir().mkpath(pessoal));
            ASSERT_TRUE(escreve(pessoal + "/Config.ini", "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=1\r\n"));
        }
        // The home belongs to the user who runs the program, so their own settings are readable as
        // in a real home.
        ASSERT_TRUE(executa("chown", {"-R", QString::fromLatin1(c.usuario), casa}));

        QStringList args = {"-u", QString::fromLatin1(c.usuario), "--", "env"};
        // Variables inherited from the test's environment are removed, so only HOME and
        // NORVALIS_RAIZ_SERVICO, set per case, steer the program's folders.
        for (const char* v : {"NORVALIS_CONFIG_DIR", "NORVALIS_STATE_DIR", "STATE_DIRECTORY",
                              "XDG_CONFIG_HOME", "XDG_STATE_HOME", "JOURNAL_STREAM"})
            args << "-u" << QString::fromLatin1(v);
        args << "HOME=" + casa << "NORVALIS_RAIZ_SERVICO=" + raiz << NORVALIS_CMD_EXE;
        if (c.comConfigDir)
            args << "--config-dir" << config;
        args << "--status"
             << "--json";
        QProcess p;
        p.start("runuser", args);
        ASSERT_TRUE(p.waitForFinished(60000));
        // Only standard output is parsed as JSON. The error text is checked on its own in the
        // Falta case, and both are joined for failure messages.
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        const std::string todo = (out + err).toStdString();

        if (c.configuracao == Caso::Falta) {
            // Exit 78, and the message names the user's personal folder as the place Config.ini
            // was sought.
            EXPECT_EQ(p.exitCode(), 78) << todo;
            EXPECT_TRUE(err.startsWith("Config.ini não encontrado em " + QFile::encodeName(pessoal) + "\n"))
                << todo;
            continue;
        }
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        ASSERT_FALSE(json.isEmpty()) << todo;
        EXPECT_EQ(json.value("configuracao").toString(),
                  (c.configuracao == Caso::Servico ? config : pessoal) + "/Config.ini")
            << todo;
        // Without the service's state, the user's state folder under HOME is reported. No last
        // sync exists there, so ultima_sincronizacao must not be a string.
        const QString estadoEsperado = c.estadoDoServico ? estado : casa + "/.local/state/norvalis";
        EXPECT_EQ(json.value("pasta_estado").toString(), estadoEsperado) << todo;
        EXPECT_EQ(json.value("ultima_sincronizacao").isString(), c.estadoDoServico) << todo;
    }
}
