// A broken machine: settings files that cannot be read (or are a device, a pipe, or far too
// large), a batch size out of range, a cloud address of another scheme or with a password in it,
// a settings folder that is read-only or full, a clock that went back. The real executable
// runs a KAVRO stock batch against PostgreSQL and the stand-in receiver; each case checks how the
// run ends, its exit code, its log, what was marked and that nothing marked failed to arrive.
// The read-only and full folders are small filesystems the test mounts over the settings folder
// (skipped where mounting is not allowed).
#include "EngineFixture.h"
#include "engine/TEstadoSync.h"
#include "util/Config.h"
#include "util/TLogHistorico.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/stat.h>

#include <sys/stat.h>

namespace {

int roda(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(programa, argumentos);
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A tmpfs of `kib` KiB mounted over a folder, its files carried over; unmounted at the end.
class PastaMontada {
  public:
    PastaMontada(const QString& pasta, int kib) : fPasta(pasta) {
        QDir dir(pasta);
        for (const QString& nome : dir.entryList(QDir::Files))
            fArquivos.insert(nome, lerTudo(dir.filePath(nome)));
        fMontada = roda(QStringLiteral("mount"),
                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=%1k").arg(kib), QStringLiteral("tmpfs"), pasta}) == 0;
        if (!fMontada)
            return;
        for (auto it = fArquivos.cbegin(); it != fArquivos.cend(); ++it) {
            QFile f(dir.filePath(it.key()));
            f.open(QIODevice::WriteOnly);
            f.write(it.value());
        }
    }
    ~PastaMontada() {
        if (fMontada)
            roda(QStringLiteral("umount"), {QStringLiteral("-l"), fPasta});
    }
    bool montada() const { return fMontada; }
    bool somenteLeitura() {
        return roda(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), fPasta}) ==
               0;
    }
    // Fills what is left of the filesystem with one file.
    void enche() {
        QFile f(fPasta + QStringLiteral("/enchimento"));
        f.open(QIODevice::WriteOnly);
        const QByteArray bloco(4096, 'x');
        while (f.write(bloco) == bloco.size() && f.flush()) {
        }
    }
    void esvazia() { QFile::remove(fPasta + QStringLiteral("/enchimento")); }

  private:
    static QByteArray lerTudo(const QString& caminho) {
        QFile f(caminho);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    QString fPasta;
    QMap<QString, QByteArray> fArquivos;
    bool fMontada = false;
};

class MaquinaQuebrada : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        useKavro();
        set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
        set(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
        startReceiver();
    }
    QString caminho(const char* nome) const {
        return config->path() + QLatin1Char('/') + QLatin1String(nome);
    }

    int marcados() const { return 25 - pendingKavroStock(); }
    // --headless until its first run is over, then SIGTERM; its whole output.
    QStringList headless() {
        QProcess p;
        p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
        p.setArguments({QStringLiteral("--config-dir"), config->path(), QStringLiteral("--headless")});
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        p.waitForStarted();
        QByteArray saida;
        QElapsedTimer t;
        t.start();
        while (!saida.contains("Sincronização finalizada, próxima em") && t.elapsed() < 60000 &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(500);
            saida += p.readAllStandardOutput();
        }
        if (p.state() == QProcess::Running && p.processId() > 0)
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(30000))
            p.kill();
        saida += p.readAllStandardOutput();
        return QString::fromUtf8(saida).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

int conta(const QStringList& log, const QString& trecho) {
    int n = 0;
    for (const QString& linha : log)
        n += linha.contains(trecho) ? 1 : 0;
    return n;
}

struct CasoConfiguracao {
    const char* nome;
    std::function<void(MaquinaQuebrada&, const QString& pasta)> prepara;
    int codigo;
    int marcados;
    const char* linha; // %1: the settings folder
    bool ultima;       // the run's last line starts with it; otherwise exactly one line equals it
};
void PrintTo(const CasoConfiguracao& c, std::ostream* os) {
    *os << c.nome;
}

class Configuracao : public MaquinaQuebrada, public ::testing::WithParamInterface<CasoConfiguracao> {
  public:
    using MaquinaQuebrada::set;
    using MaquinaQuebrada::setNuvem;
};

} // namespace

TEST_P(Configuracao, TheRunSaysWhatIsWrongAndLosesNothing) {
    const CasoConfiguracao& c = GetParam();
    auto online = [&] {
        const QStringList ids =
            testsupport::scalarPg(
                dbName, QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE online"))
                .split(QLatin1Char(','), Qt::SkipEmptyParts);
        return QSet<QString>(ids.begin(), ids.end());
    };
    const QSet<QString> antes = online();
    c.prepara(*this, config->path());
    const Saida s = runExecutable();
    // A multi-line error arrives on standard output as lines of its own.
    const QString saida = QString(s.out).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList log = saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(s.exitCode, c.codigo) << s.out.toStdString();
    const QString esperada = QString::fromUtf8(c.linha)
                                 .replace(QStringLiteral("%1"), config->path())
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (c.ultima)
        EXPECT_TRUE(saida.endsWith(esperada + QLatin1Char('\n')) ||
                    saida.contains(QLatin1Char('\n') + esperada))
            << s.out.toStdString();
    else
        EXPECT_EQ(log.count(esperada), 1) << s.out.toStdString();
    EXPECT_EQ(marcados(), c.marcados) << s.out.toStdString();
    // A password written into an address (UrlComSenha) never reaches a line.
    EXPECT_FALSE(saida.contains(QStringLiteral("segredo"))) << s.out.toStdString();
    // Nothing marked that did not arrive: every marked product is among those received.
    QSet<QString> recebidos;
    for (const QJsonValue& r : receiver.records(QStringLiteral("estoque")))
        recebidos.insert(r[QStringLiteral("id")].toString());
    for (const QString& id : online() - antes)
        EXPECT_TRUE(recebidos.contains(id)) << "marked but never received: " << id.toStdString();
}

namespace {
void escreveBytes(const QString& caminho, const QByteArray& bytes) {
    QFile::remove(caminho);
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// What a file of the folder is replaced with: a link to a device, or a FIFO nobody writes to.
void ligaA(const QString& caminho, const char* dispositivo) {
    QFile::remove(caminho);
    ASSERT_TRUE(QFile::link(QString::fromLatin1(dispositivo), caminho));
}
void fifo(const QString& caminho) {
    QFile::remove(caminho);
    ASSERT_EQ(::mkfifo(QFile::encodeName(caminho).constData(), 0600), 0);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Casos, Configuracao,
    ::testing::Values(
        CasoConfiguracao{
            "ConfigEhPasta",
            [](MaquinaQuebrada&, const QString& p) {
                QFile::remove(p + "/Config.ini");
                QDir(p).mkdir("Config.ini");
            },
            1, 0,
            "Não foi possível ler o arquivo de configuração %1/Config.ini: é uma pasta, não um arquivo; "
            "usando os valores padrão ...",
            false},
        CasoConfiguracao{
            "ConfigBinario",
            [](MaquinaQuebrada&, const QString& p) {
                escreveBytes(p + "/Config.ini", QByteArray("\x7f"
                                                           "ELF\x02\x01\x01\x00\x00\x00[NUVEM]\n",
                                                           18));
            },
            1, 0,
            "Não foi possível ler o arquivo de configuração %1/Config.ini: não é um arquivo de texto; "
            "usando os valores padrão ...",
            false},
        CasoConfiguracao{"ConexaoAusente",
                         [](MaquinaQuebrada& t, const QString& p) {
                             static_cast<Configuracao&>(t).set("TIPO_SOFTWARE", "1");
                             QFile::remove(p + "/String_Conexao.ini");
                         },
                         1, 0, "Arquivo de configuração da conexão não encontrado: %1/String_Conexao.ini",
                         true},
        CasoConfiguracao{
            "LoteZero",
            [](MaquinaQuebrada& t, const QString&) { static_cast<Configuracao&>(t).set("QTDE_LOTE", "0"); },
            0, 1, "QTDE_LOTE=0 é menor que 1; usando 1 ...", false},
        CasoConfiguracao{
            "LoteNegativo",
            [](MaquinaQuebrada& t, const QString&) { static_cast<Configuracao&>(t).set("QTDE_LOTE", "-1"); },
            0, 1, "QTDE_LOTE=-1 é menor que 1; usando 1 ...", false},
        // 2147484 s in milliseconds overflows an int: every request would time out at once.
        CasoConfiguracao{"TimeoutLeituraEnorme",
                         [](MaquinaQuebrada& t, const QString&) {
                             static_cast<Configuracao&>(t).setNuvem("TIMEOUT_LEITURA", "2147484");
                         },
                         0, 2, "TIMEOUT_LEITURA=2147484 é maior que 86400; usando 86400 ...", false},
        CasoConfiguracao{"TimeoutConexaoEnorme",
                         [](MaquinaQuebrada& t, const QString&) {
                             static_cast<Configuracao&>(t).setNuvem("TIMEOUT_CONEXAO", "2147484");
                         },
                         0, 2, "TIMEOUT_CONEXAO=2147484 é maior que 86400; usando 86400 ...", false},
        CasoConfiguracao{
            "UrlFtp",
            [](MaquinaQuebrada& t, const QString&) {
                static_cast<Configuracao&>(t).setNuvem("URL_BASE", "ftp://127.0.0.1:21");
            },
            1, 0,
            "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] Endereço do servidor inválido (NUVEM/URL_BASE): "
            "\"ftp://127.0.0.1:21/api/v2/public/estoque\"",
            true},
        // Settings or state that are not an ordinary file: a run never hangs on them nor reads
        // them without end; it says which file it refused and why.
        CasoConfiguracao{
            "ConfigDispositivo",
            [](MaquinaQuebrada&, const QString& p) { ligaA(p + "/Config.ini", "/dev/zero"); }, 1, 0,
            "Não foi possível ler o arquivo de configuração %1/Config.ini: não é um arquivo comum (é "
            "um dispositivo de caracteres); usando os valores padrão ...",
            false},
        CasoConfiguracao{
            "ConfigFifo", [](MaquinaQuebrada&, const QString& p) { fifo(p + "/Config.ini"); }, 1, 0,
            "Não foi possível ler o arquivo de configuração %1/Config.ini: não é um arquivo comum (é "
            "um pipe); usando os valores padrão ...",
            false},
        CasoConfiguracao{"ConfigGrande",
                         [](MaquinaQuebrada&, const QString& p) {
                             QFile f(p + "/Config.ini");
                             ASSERT_TRUE(f.open(QIODevice::Append));
                             f.write(QByteArray(3 * 1024 * 1024 - f.size(), ' '));
                         },
                         1, 0,
                         "Não foi possível ler o arquivo de configuração %1/Config.ini: tem 3145728 bytes, "
                         "mais que o limite "
                         "de 1 MiB (1048576 bytes); usando os valores padrão ...",
                         false},
        CasoConfiguracao{
            "EstadoDispositivo",
            [](MaquinaQuebrada&, const QString& p) { ligaA(p + "/Estado.ini", "/dev/full"); }, 0, 2,
            "Estado da sincronização não gravado: Não foi possível gravar o arquivo de configuração "
            "%1/Estado.ini: não é um arquivo comum (é um dispositivo de caracteres) ...",
            false},
        CasoConfiguracao{
            "EstadoFifo", [](MaquinaQuebrada&, const QString& p) { fifo(p + "/Estado.ini"); }, 0, 2,
            "Estado da sincronização não gravado: Não foi possível gravar o arquivo de configuração "
            "%1/Estado.ini: não é um arquivo comum (é um pipe) ...",
            false},
        CasoConfiguracao{
            "UrlComSenha",
            [](MaquinaQuebrada& t, const QString&) {
                static_cast<Configuracao&>(t).setNuvem("URL_BASE", "ftp://usuario:segredo@127.0.0.1:21");
            },
            1, 0,
            "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] Endereço do servidor inválido (NUVEM/URL_BASE): "
            "\"ftp://***@127.0.0.1:21/api/v2/public/estoque\"",
            true},
        CasoConfiguracao{
            "UrlFile",
            [](MaquinaQuebrada& t, const QString&) {
                static_cast<Configuracao&>(t).setNuvem("URL_BASE", "file:///etc");
            },
            1, 0,
            "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] Endereço do servidor inválido (NUVEM/URL_BASE): "
            "\"file:///etc/api/v2/public/estoque\"",
            true}),
    [](const auto& info) { return std::string(info.param.nome); });

// A settings folder that takes no write: the data still goes through, but the state file and
// the log history each say once that they were not written, and --status says the state cannot be.
struct CasoPasta {
    const char* nome;
    bool somenteLeitura; // otherwise full
};
class PastaSemEscrita : public MaquinaQuebrada, public ::testing::WithParamInterface<CasoPasta> {};

TEST_P(PastaSemEscrita, RunsGoOnAndTheFailureIsSaidOnce) {
    PastaMontada pasta(config->path(), 1024);
    if (!pasta.montada())
        GTEST_SKIP() << "mounting a small filesystem is not allowed here";
    if (GetParam().somenteLeitura)
        ASSERT_TRUE(pasta.somenteLeitura());
    else
        pasta.enche();

    const QStringList log = headless();
    const QString texto = log.join(QLatin1Char('\n'));
    EXPECT_EQ(conta(log, QStringLiteral("Estado da sincronização não gravado: ")), 1) << texto.toStdString();
    EXPECT_EQ(conta(log, QStringLiteral("Histórico de log não gravado em %1/logs: ").arg(config->path())), 1)
        << texto.toStdString();
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("Monitoramento encerrado ..."))) << texto.toStdString();
    // The batch itself went through, and only what arrived was marked.
    EXPECT_EQ(marcados(), 2);
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), 2);

    QProcess status;
    status.setProcessChannelMode(QProcess::MergedChannels);
    status.start(QStringLiteral(NORVALIS_EXECUTABLE),
                 {QStringLiteral("--config-dir"), config->path(), QStringLiteral("--status")});
    ASSERT_TRUE(status.waitForFinished(60000));
    const QString saida = QString::fromUtf8(status.readAll());
    EXPECT_TRUE(saida.contains(
        QStringLiteral("ATENÇÃO: o estado da sincronização não pode ser gravado em %1/Estado.ini: ")
            .arg(config->path())))
        << saida.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Casos, PastaSemEscrita,
                         ::testing::Values(CasoPasta{"SomenteLeitura", true}, CasoPasta{"Cheia", false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// On a full folder the first failure is told once, later failures are not, and the first
// write that works again is told once too.
TEST_F(MaquinaQuebrada, StateAndHistoryTellTheirFailureOnceAndTheirRecovery) {
    PastaMontada pasta(config->path(), 1024);
    if (!pasta.montada())
        GTEST_SKIP() << "mounting a small filesystem is not allowed here";
    pasta.enche();
    QStringList avisos;
    TLogHistorico historico(config->path() + QStringLiteral("/logs"));
    historico.defineAviso([&](const QString& a) { avisos << a; });
    (void)EstadoSync::tomaAvisoGravacao(); // what earlier tests of this process left

    for (int i = 0; i < 3; ++i) {
        historico.registra(QStringLiteral("linha %1").arg(i));
        EXPECT_ANY_THROW(EstadoSync::registraExecucaoOk(QDateTime::currentDateTime()));
        const QString aviso = EstadoSync::tomaAvisoGravacao();
        EXPECT_EQ(aviso.startsWith(QStringLiteral("Estado da sincronização não gravado: ")), i == 0)
            << aviso.toStdString();
    }
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("Histórico de log não gravado em ")))
        << avisos[0].toStdString();
    EXPECT_FALSE(EstadoSync::problemaDeGravacao().isEmpty());

    pasta.esvazia();
    historico.registra(QStringLiteral("de volta"));
    EstadoSync::registraExecucaoOk(QDateTime::currentDateTime());
    EXPECT_EQ(EstadoSync::tomaAvisoGravacao(),
              QStringLiteral("Estado da sincronização voltou a ser gravado ..."));
    ASSERT_EQ(avisos.size(), 2);
    EXPECT_EQ(avisos[1],
              QStringLiteral("Histórico de log voltou a ser gravado em %1/logs ...").arg(config->path()));
    EXPECT_TRUE(EstadoSync::problemaDeGravacao().isEmpty());
    EXPECT_TRUE(EstadoSync::le().ultimaExecucaoOk.isValid());
}

// The day's log file is a pipe or a link to a device: the monitor neither hangs on opening it
// nor writes its history into it; it says so once, naming the file, and the data goes on.
struct CasoHistorico {
    const char* nome;
    std::function<void(const QString& caminho)> prepara;
    const char* problema;
};
void PrintTo(const CasoHistorico& c, std::ostream* os) {
    *os << c.nome;
}
class HistoricoQueNaoEArquivo : public MaquinaQuebrada,
                                public ::testing::WithParamInterface<CasoHistorico> {};

TEST_P(HistoricoQueNaoEArquivo, IsRefusedOnceNamingTheFileAndTheRunGoesOn) {
    const QString logs = config->path() + QStringLiteral("/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    const QDate hoje = QDate::currentDate();
    // Tomorrow's too, for a test that runs across midnight.
    for (const QDate& dia : {hoje, hoje.addDays(1)})
        GetParam().prepara(TLogHistorico(logs).arquivo(dia));

    const QStringList log = headless();
    const QString texto = log.join(QLatin1Char('\n'));
    const QString arquivo = TLogHistorico(logs).arquivo(hoje);
    EXPECT_EQ(conta(log, QStringLiteral("Histórico de log não gravado em %1: %2: %3 ...")
                             .arg(logs, arquivo, QString::fromUtf8(GetParam().problema))),
              1)
        << texto.toStdString();
    EXPECT_TRUE(!log.isEmpty() && log.last().endsWith(QStringLiteral("Monitoramento encerrado ...")))
        << texto.toStdString();
    EXPECT_EQ(marcados(), 2);
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), 2);
    // What was there is still there: no ordinary file took its place.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(arquivo).constData(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Casos, HistoricoQueNaoEArquivo,
                         ::testing::Values(CasoHistorico{"Fifo", [](const QString& c) { fifo(c); },
                                                         "não é um arquivo comum (é um pipe)"},
                                           CasoHistorico{
                                               "DevFull", [](const QString& c) { ligaA(c, "/dev/full"); },
                                               "não é um arquivo comum (é um dispositivo de caracteres)"}),
                         [](const auto& info) { return std::string(info.param.nome); });

// A clock that went back a day leaves the service's wait of the day before 25 hours ahead.
// No wait is ever longer than an hour: the monitor says it ignores it, once, and runs.
TEST_F(MaquinaQuebrada, AWaitLeftAheadByAClockThatWentBackIsIgnoredAndSaidOnce) {
    QDateTime ate = QDateTime::currentDateTime().addSecs(25 * 3600);
    ate = ate.addMSecs(-ate.time().msec());
    EstadoSync::registraAguardarAte(ate);

    const QStringList log = headless();
    const QString texto = log.join(QLatin1Char('\n'));
    EXPECT_EQ(
        conta(log, QStringLiteral("Espera pedida pelo servidor até %1 (%2/Estado.ini) ignorada: está mais "
                                  "de 1 hora à frente do relógio, que voltou desde então ...")
                       .arg(EstadoSync::formataMomento(ate), config->path())),
        1)
        << texto.toStdString();
    EXPECT_EQ(conta(log, QStringLiteral("Servidor pediu para aguardar até")), 0) << texto.toStdString();
    EXPECT_EQ(marcados(), 2) << texto.toStdString();

    // --status --json reports no wait in force either.
    QProcess status;
    status.start(QStringLiteral(NORVALIS_EXECUTABLE), {QStringLiteral("--config-dir"), config->path(),
                                                       QStringLiteral("--status"), QStringLiteral("--json")});
    ASSERT_TRUE(status.waitForFinished(60000));
    const QJsonObject json = QJsonDocument::fromJson(status.readAllStandardOutput()).object();
    ASSERT_TRUE(json.contains(QStringLiteral("aguardar_ate")));
    EXPECT_TRUE(json.value(QStringLiteral("aguardar_ate")).isNull());
}

// GERAR_JSON on a full disk: the payload file of the run before stays byte for byte, the step
// fails with the cause, and nothing is left half-written beside it.
TEST_F(MaquinaQuebrada, APayloadFileOnAFullDiskKeepsThePreviousOneAndFailsTheStep) {
    useKavro({QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_fiscal.sql")});
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("0"));
    set(QStringLiteral("SYNC_XML_NFCE"), QStringLiteral("1"));
    set(QStringLiteral("GERAR_JSON"), QStringLiteral("1"));
    PastaMontada pasta(config->path(), 1024);
    if (!pasta.montada())
        GTEST_SKIP() << "mounting a small filesystem is not allowed here";
    const QString arquivo = config->path() + QStringLiteral("/nfce.json");

    const Saida primeira = runExecutable();
    ASSERT_EQ(primeira.exitCode, 0) << primeira.out.toStdString();
    QFile lido(arquivo);
    ASSERT_TRUE(lido.open(QIODevice::ReadOnly));
    const QByteArray bom = lido.readAll();
    lido.close();
    ASSERT_TRUE(QJsonDocument::fromJson(bom).isObject()) << bom.toStdString();

    pasta.enche();
    const Saida segunda = runExecutable();
    const QString saida = QString(segunda.out).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(segunda.exitCode, 1) << segunda.out.toStdString();
    EXPECT_TRUE(
        saida.contains(QStringLiteral("[CONSULTAR NFC-E OFFLINE]\nNão foi possível gravar o arquivo %1: "
                                      "No space left on device\n")
                           .arg(arquivo)))
        << segunda.out.toStdString();
    ASSERT_TRUE(lido.open(QIODevice::ReadOnly));
    EXPECT_EQ(lido.readAll(), bom);
    EXPECT_TRUE(QDir(config->path())
                    .entryList({QStringLiteral("nfce.json.*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(receiver.countRecords(QStringLiteral("documento-fiscal")), 0);
}

// The monitor's runs share a process (the window, --headless): a setting out of its bounds is
// said once, not at every run that reads it, every run uses the bounded value, and a new
// value is said again.
TEST_F(MaquinaQuebrada, ASettingOutOfBoundsIsSaidOnceAcrossRuns) {
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("-5"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2147485"));
    QStringList avisos;
    Config::defineAviso([&](const QString& a) { avisos << a; });
    struct Restaura {
        ~Restaura() { Config::defineAviso({}); }
    } restaura;

    for (int execucao = 1; execucao <= 2; ++execucao) {
        ASSERT_TRUE(runOnce()) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(marcados(), execucao);
    }
    EXPECT_EQ(QSet<QString>(avisos.begin(), avisos.end()),
              (QSet<QString>{QStringLiteral("QTDE_LOTE=-5 é menor que 1; usando 1 ..."),
                             QStringLiteral("TIMEOUT_LEITURA=2147485 é maior que 86400; usando 86400 ...")}));
    EXPECT_EQ(avisos.size(), 2);

    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("-6"));
    ASSERT_TRUE(runOnce()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(marcados(), 3);
    ASSERT_EQ(avisos.size(), 3);
    EXPECT_EQ(avisos.last(), QStringLiteral("QTDE_LOTE=-6 é menor que 1; usando 1 ..."));
}

// The service under systemd: the journal gets a setting out of its bounds once, with the
// warning priority, and the run goes on with the bounded value.
TEST_F(MaquinaQuebrada, TheJournalGetsASettingOutOfBoundsOnceAsAWarning) {
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("0"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2147484"));
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    const QString saida = pasta.filePath(QStringLiteral("saida"));
    {
        QFile f(saida);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(saida).constData(), &st), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // systemd names the stream it connected to standard output as device:inode.
    env.insert(QStringLiteral("JOURNAL_STREAM"),
               QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
    env.insert(QStringLiteral("STATE_DIRECTORY"), pasta.filePath(QStringLiteral("estado")));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(saida);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(NORVALIS_EXECUTABLE),
            {QStringLiteral("--config-dir"), config->path(), QStringLiteral("--headless")});
    ASSERT_TRUE(p.waitForStarted());
    auto texto = [&] {
        QFile f(saida);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QElapsedTimer t;
    t.start();
    while (!texto().contains(QStringLiteral("Sincronização finalizada, próxima em")) && t.elapsed() < 60000)
        QThread::msleep(100);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QStringList log = texto().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString tudo = log.join(QLatin1Char('\n'));
    EXPECT_EQ(conta(log, QStringLiteral("QTDE_LOTE=0")), 1) << tudo.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<4>QTDE_LOTE=0 é menor que 1; usando 1 ...")))
        << tudo.toStdString();
    EXPECT_EQ(conta(log, QStringLiteral("TIMEOUT_LEITURA=")), 1) << tudo.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("<4>TIMEOUT_LEITURA=2147484 é maior que 86400; usando 86400 ...")))
        << tudo.toStdString();
    EXPECT_EQ(marcados(), 1) << tudo.toStdString();
}
