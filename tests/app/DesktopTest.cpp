// The monitor on a real X desktop (Xvfb with the trayer notification area):
// it starts with only its icon, opens its window from the icon, and ends
// through the icon's "&Fechar". Skipped where those programs are missing.
#include "AppTestSupport.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

namespace {

// findExecutable searches PATH and gives an empty string when the program is not found.
QString programa(const char* nome) {
    return QStandardPaths::findExecutable(QString::fromLatin1(nome));
}

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A GTEST_SKIP in SetUp also skips the test body.
        for (const char* p : {"Xvfb", "trayer", "xdotool"})
            if (programa(p).isEmpty())
                GTEST_SKIP() << p << " is not installed";
        ASSERT_TRUE(fRuntime.isValid());
        // The XDG rules want the runtime folder to be readable only by its owner, so it is set to
        // read, write and enter for the owner alone.
        QFile::setPermissions(fRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Takes the first display number from 60 to 159 that has neither an X socket nor a lock
        // file, so a running X server is never reused; if all are taken fDisplay stays empty and
        // the assert below fails.
        for (int n = 60; n < 160; ++n)
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                fDisplay = QStringLiteral(":%1").arg(n);
                break;
            }
        ASSERT_FALSE(fDisplay.isEmpty());
        // Every child gets this environment. QT_QPA_PLATFORM is removed so the program picks its
        // platform on the real display instead of taking one set for the test run.
        // NORVALIS_CONFIG_DIR is removed so only the --config-dir argument names its folder.
        fEnv = QProcessEnvironment::systemEnvironment();
        fEnv.insert(QStringLiteral("DISPLAY"), fDisplay);
        fEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), fRuntime.path());
        fEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));
        fEnv.remove(QStringLiteral("NORVALIS_CONFIG_DIR"));

        // Xvfb does not listen on TCP; the server is taken as ready once its socket file exists.
        inicia(QStringLiteral("Xvfb"),
               {fDisplay, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(apptest::aguarda(
            [&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + fDisplay.mid(1)); }, 20000));
        // A panel at the top right provides the notification area; the test waits until a visible
        // window named exactly "panel" exists before the program starts.
        inicia(QStringLiteral("trayer"),
               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--transparent"),
                QStringLiteral("false")});
        ASSERT_TRUE(apptest::aguarda(
            [&] { return !visiveis(QStringLiteral("--name"), QStringLiteral("^panel$")).isEmpty(); }, 20000));
    }
    // This runs whether the test passed or failed; processes that have already ended are skipped.
    void TearDown() override {
        // Last started, first stopped.
        for (auto it = fProcessos.rbegin(); it != fProcessos.rend(); ++it)
            if ((*it)->state() != QProcess::NotRunning) {
                (*it)->kill();
                (*it)->waitForFinished(10000);
            }
    }

    // Every started process is owned by fProcessos until TearDown, so the pointer it returns stays
    // valid for the whole test; a failed start is only an EXPECT and the test goes on.
    QProcess* inicia(const QString& prog, const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(fEnv);
        p->start(prog, args);
        EXPECT_TRUE(p->waitForStarted(10000)) << prog.toStdString();
        fProcessos.push_back(std::move(p));
        return fProcessos.back().get();
    }

    // Waits up to 10 s for xdotool to end and returns its output with surrounding whitespace
    // removed.
    QString xdotool(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(fEnv);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Ids of the mapped windows that match.
    QStringList visiveis(const QString& filtro, const QString& padrao) {
        // xdotool prints one window id per line; empty output becomes an empty list, because
        // splitting it would give a list with one empty string.
        const QString saida =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), filtro, padrao});
        return saida.isEmpty() ? QStringList() : saida.split(QLatin1Char('\n'));
    }

    // The program's main window, found by its title.
    QStringList janelasPrincipais() {
        return visiveis(QStringLiteral("--name"), QStringLiteral("NORVALIS CLOUD"));
    }

    // The runtime folder and the program's settings folder are separate temporary folders that are
    // deleted with the fixture.
    QTemporaryDir fRuntime;
    QTemporaryDir fConfig;
    QString fDisplay;
    QProcessEnvironment fEnv;
    std::vector<std::unique_ptr<QProcess>> fProcessos;
};

TEST_F(DesktopTest, SoOIconeAbreAJanelaEFecharEncerra) {
    // The file turns automatic start on and fixes the product, so the program starts monitoring
    // without any input.
    QFile ini(QDir(fConfig.path()).filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[MONITORAMENTO_BANCO]\r\nINICIAR_AUTOMATICAMENTE=1\r\nTIPO_SOFTWARE=1\r\n");
    ini.close();
    QProcess* norvalis =
        inicia(QStringLiteral(NORVALIS_EXE), {QStringLiteral("--config-dir"), fConfig.path()});

    // The icon docks in the notification area; the program is up once the
    // start-up timer has switched monitoring on (which saves the settings).
    QString icone;
    // The first visible window of class "norvalis" is taken as the tray icon; clicks are sent to
    // it later by this id.
    ASSERT_TRUE(apptest::aguarda(
        [&] {
            const QStringList ids = visiveis(QStringLiteral("--classname"), QStringLiteral("^norvalis$"));
            icone = ids.isEmpty() ? QString() : ids.first();
            return !icone.isEmpty();
        },
        30000));
    // The file written above has no INTERVALO key, so finding one shows that the program has saved
    // its settings, and so is fully started.
    ASSERT_TRUE(apptest::aguarda(
        [&] {
            QFile f(ini.fileName());
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("INTERVALO=");
        },
        30000));
    // Checked only after start-up has finished, so a window that appears late would still be
    // caught.
    EXPECT_TRUE(janelasPrincipais().isEmpty()) << "the window must start hidden";

    // A double-click on the icon opens the window.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icone, QStringLiteral("8"),
             QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    // The window is looked up again for its title, because it may not have existed before the
    // double-click.
    ASSERT_TRUE(apptest::aguarda([&] { return !janelasPrincipais().isEmpty(); }, 20000));
    const QString titulo = xdotool({QStringLiteral("getwindowname"), janelasPrincipais().first()});
    EXPECT_TRUE(titulo.startsWith(QStringLiteral(":::  [ NORVALIS CLOUD ] ::: ["))) << titulo.toStdString();

    // The icon's menu, then its "&Fechar" by its mnemonic: the program ends, at once and cleanly.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icone, QStringLiteral("8"),
             QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("3")});
    // The right-click opens the icon's menu; the wait goes on until the program has at least three
    // visible windows, which is taken as the menu being open.
    ASSERT_TRUE(apptest::aguarda(
        [&] { return visiveis(QStringLiteral("--classname"), QStringLiteral("^norvalis$")).size() >= 3; },
        20000));
    // "f" is the mnemonic of "&Fechar" in the open menu.
    xdotool({QStringLiteral("key"), QStringLiteral("f")});
    // The program must end by itself within 20 s, with a normal exit and code 0.
    ASSERT_TRUE(norvalis->waitForFinished(20000));
    EXPECT_EQ(norvalis->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(norvalis->exitCode(), 0);
    // No Norvalis.lock is left in the runtime folder after the program ends.
    EXPECT_FALSE(QFile::exists(QDir(fRuntime.path()).filePath(QStringLiteral("Norvalis.lock"))));
}

} // namespace
