// Settings folder of an installed copy: when the program's folder cannot be
// written, the settings live in the user's folder. Checked by running this very
// test program as an unprivileged user (its build folder belongs to root), with
// only the part below marked "child" doing the work in that process.
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {
const char* ESPERADA = "NORVALIS_TESTE_PASTA_ESPERADA";
const char* ESTADO_ESPERADO = "NORVALIS_TESTE_ESTADO_ESPERADO";
} // namespace

// The child: runs only when the parent below starts it.
TEST(InstalledSettingsFolderChild, SettingsGoToTheExpectedFolder) {
    const QString esperada = qEnvironmentVariable(ESPERADA);
    if (esperada.isEmpty())
        GTEST_SKIP() << "only runs as the child of InstalledSettingsFolder";
    EXPECT_EQ(THelperSystem::settingsDir(), esperada + "/");
    // The state of an installed copy lives in the user's state folder, not among the settings.
    EXPECT_EQ(TPastaEstado::pasta(), qEnvironmentVariable(ESTADO_ESPERADO) + "/");
    // The folder did not exist: the first save must still work.
    THelperSystem::GravaInteger(QString(), "MONITORAMENTO_BANCO", "INTERVALO", 7);
    EXPECT_TRUE(QFile::exists(esperada + "/Config.ini"));
    EXPECT_EQ(THelperSystem::LeInteger(QString(), "MONITORAMENTO_BANCO", "INTERVALO", 5), 7);
}

TEST(InstalledSettingsFolder, ProgramFolderNotWritableUsesTheUsersConfigFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the child as another user";
    if (QProcess::execute("runuser",
                          {"-u", "nobody", "--", "test", "-x", QCoreApplication::applicationFilePath()}) != 0)
        GTEST_SKIP() << "nobody cannot run this program from its folder";
    if (QProcess::execute("runuser", {"-u", "nobody", "--", "test", "!", "-w",
                                      QCoreApplication::applicationDirPath()}) != 0)
        GTEST_SKIP() << "the build folder is writable by nobody";

    struct Caso {
        const char* nome;
        bool comXdg;
    };
    for (const Caso& caso : {Caso{"XDG_CONFIG_HOME set", true}, Caso{"only HOME", false}}) {
        SCOPED_TRACE(caso.nome);
        QTemporaryDir casa;
        ASSERT_TRUE(casa.isValid());
        ASSERT_EQ(QProcess::execute("chown", {"nobody", casa.path()}), 0);
        QStringList env;
        for (const char* v : {"NORVALIS_CONFIG_DIR", "XDG_CONFIG_HOME", "NORVALIS_STATE_DIR",
                              "STATE_DIRECTORY", "XDG_STATE_HOME"})
            env << "-u" << QString::fromLatin1(v);
        env << "HOME=" + casa.path();
        QString esperada = casa.path() + "/.config/norvalis";
        QString estado = casa.path() + "/.local/state/norvalis";
        if (caso.comXdg) {
            env << "XDG_CONFIG_HOME=" + casa.path() + "/xdg"
                << "XDG_STATE_HOME=" + casa.path() + "/xdg-state";
            esperada = casa.path() + "/xdg/norvalis";
            estado = casa.path() + "/xdg-state/norvalis";
        }
        env << QString::fromLatin1(ESPERADA) + "=" + esperada
            << QString::fromLatin1(ESTADO_ESPERADO) + "=" + estado;

        QProcess filho;
        filho.setProcessChannelMode(QProcess::MergedChannels);
        filho.start("runuser", QStringList{"-u", "nobody", "--", "env"} + env +
                                   QStringList{QCoreApplication::applicationFilePath(),
                                               "--gtest_filter=InstalledSettingsFolderChild.*"});
        ASSERT_TRUE(filho.waitForFinished(60000));
        const QString saida = QString::fromUtf8(filho.readAll());
        EXPECT_EQ(filho.exitCode(), 0) << saida.toStdString();
        EXPECT_TRUE(saida.contains("[  PASSED  ] 1 test")) << saida.toStdString();
        EXPECT_TRUE(QFile::exists(esperada + "/Config.ini")) << saida.toStdString();
    }
}
