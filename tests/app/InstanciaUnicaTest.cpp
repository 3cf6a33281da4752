// The single-instance rule with real norvalis processes sharing one runtime
// folder: a second copy leaves at once and silently unless duplicates are
// allowed, and a marker left by a killed copy does not block the next one.
#include "AppTestSupport.h"
#include "app/TInstanciaUnica.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

class InstanciaUnicaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fRuntime.isValid());
        QFile::setPermissions(fRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        for (auto& p : fProcessos)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
    }

    // A settings folder for one copy; INICIAR_AUTOMATICAMENTE lets a copy
    // that really started prove it by saving its settings three seconds later.
    QString pasta(const QByteArray& ini) {
        fPastas.push_back(std::make_unique<QTemporaryDir>());
        const QString dir = fPastas.back()->path();
        if (!ini.isNull()) {
            QFile f(QDir(dir).filePath(QStringLiteral("Config.ini")));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        return dir;
    }

    QProcess* inicia(const QString& dir) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), fRuntime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("NORVALIS_CONFIG_DIR"));
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(NORVALIS_EXE), {QStringLiteral("--config-dir"), dir});
        EXPECT_TRUE(p->waitForStarted(10000));
        fProcessos.push_back(std::move(p));
        return fProcessos.back().get();
    }

    static bool salvouConfiguracao(const QString& dir) {
        return apptest::aguarda(
            [&] {
                QFile f(QDir(dir).filePath(QStringLiteral("Config.ini")));
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("INTERVALO=");
            },
            30000);
    }

    QString marcador() const { return QDir(fRuntime.path()).filePath(QStringLiteral("Norvalis.lock")); }

    static const QByteArray AUTO;
    QTemporaryDir fRuntime;
    std::vector<std::unique_ptr<QTemporaryDir>> fPastas;
    std::vector<std::unique_ptr<QProcess>> fProcessos;
};
const QByteArray InstanciaUnicaTest::AUTO = "[MONITORAMENTO_BANCO]\r\nINICIAR_AUTOMATICAMENTE=1\r\n";

TEST_F(InstanciaUnicaTest, SegundaCopiaSaiEmSilencio) {
    struct Caso {
        const char* nome;
        QByteArray iniSegunda; // null: no Config.ini at all
    };
    QProcess* primeira = inicia(pasta(AUTO));
    const QString dirPrimeira = fPastas.back()->path();
    ASSERT_TRUE(salvouConfiguracao(dirPrimeira)) << primeira->readAllStandardError().toStdString();

    for (const Caso& c :
         {Caso{"chave ausente", AUTO}, Caso{"chave zero", "[GERAL]\r\nEXECUTAVEL_DUPLICADO=0\r\n" + AUTO},
          Caso{"sem Config.ini", QByteArray()}}) {
        SCOPED_TRACE(c.nome);
        const QString dir = pasta(c.iniSegunda);
        QProcess* segunda = inicia(dir);
        ASSERT_TRUE(segunda->waitForFinished(20000));
        EXPECT_EQ(segunda->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(segunda->exitCode(), 0);
        EXPECT_EQ(segunda->readAllStandardOutput(), QByteArray());
        EXPECT_EQ(segunda->readAllStandardError(), QByteArray());
        // It never got as far as its window: nothing was saved.
        QFile f(QDir(dir).filePath(QStringLiteral("Config.ini")));
        if (f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains("INTERVALO="));
        }
    }
    EXPECT_EQ(primeira->state(), QProcess::Running);
}

// The copy that holds the marker is this test process, listening as the window
// does; a second norvalis started by hand must call it before leaving.
TEST_F(InstanciaUnicaTest, SegundaCopiaTrazAJanelaDaPrimeiraParaFrente) {
    const QByteArray antes = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fRuntime.path()));
    {
        TInstanciaUnica primeira;
        ASSERT_TRUE(primeira.adquire());
        int chamadas = 0;
        primeira.escuta([&chamadas] { ++chamadas; });
        ASSERT_TRUE(QFile::exists(TInstanciaUnica::caminhoSocket()));
        // Nobody else may talk to it.
        EXPECT_EQ(QFile::permissions(TInstanciaUnica::caminhoSocket()) &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());

        QProcess* segunda = inicia(pasta(AUTO));
        EXPECT_TRUE(apptest::aguarda([&] { return segunda->state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(segunda->exitCode(), 0);
        EXPECT_EQ(segunda->readAllStandardError(), QByteArray());
        EXPECT_TRUE(apptest::aguarda([&] { return chamadas == 1; }, 5000));
        // It never got as far as its own window.
        QFile f(QDir(fPastas.back()->path()).filePath(QStringLiteral("Config.ini")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("INTERVALO="));
    }
    if (antes.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", antes);
}

TEST_F(InstanciaUnicaTest, DuplicadoPermitidoRodaLadoALado) {
    const QByteArray ini = "[GERAL]\r\nEXECUTAVEL_DUPLICADO=1\r\n" + AUTO;
    const QString a = pasta(ini);
    const QString b = pasta(ini);
    QProcess* pa = inicia(a);
    QProcess* pb = inicia(b);
    EXPECT_TRUE(salvouConfiguracao(a));
    EXPECT_TRUE(salvouConfiguracao(b));
    EXPECT_EQ(pa->state(), QProcess::Running);
    EXPECT_EQ(pb->state(), QProcess::Running);
}

TEST_F(InstanciaUnicaTest, MarcadorDeCopiaMortaNaoBloqueia) {
    QProcess* morta = inicia(pasta(AUTO));
    ASSERT_TRUE(salvouConfiguracao(fPastas.back()->path()));
    ASSERT_TRUE(QFile::exists(marcador()));
    morta->kill(); // SIGKILL: no chance to remove its marker
    ASSERT_TRUE(morta->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(marcador()));

    const QString dir = pasta(AUTO);
    QProcess* nova = inicia(dir);
    EXPECT_TRUE(salvouConfiguracao(dir)) << nova->readAllStandardError().toStdString();
    EXPECT_EQ(nova->state(), QProcess::Running);
}

} // namespace
