// What support and fleet tools meet: norvalis --diagnostico, one monitor per
// settings folder, the systemd notifications of --headless and the version the
// requests carry. Real executables, real databases, the stand-in receiver and a
// real notification socket.
#include "MainJobSupport.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mainjob;

namespace {

class Suporte : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

struct Execucao {
    int codigo = -1;
    QString saida;
    QString erros;
};

Execucao executa(const QString& pasta, const QStringList& argumentos, int ms = 120000) {
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE), QStringList{"--config-dir", pasta} + argumentos);
    Execucao e;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        e.codigo = p.exitCode();
    }
    e.saida = QString::fromUtf8(p.readAllStandardOutput());
    e.erros = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// The lines of the diagnostic, and the first whose check has this name.
QStringList linhas(const Execucao& e) {
    return e.saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
QString linhaDe(const Execucao& e, const QString& verificacao) {
    for (const QString& l : linhas(e))
        if (l.mid(6).startsWith(verificacao + QStringLiteral(": ")))
            return l;
    return {};
}

// --- --diagnostico ----------------------------------------------------------------

// A healthy shop of each product whose cloud service is reached over HTTPS
// with the configured CA file: KAVRO on PostgreSQL, MIRDANE on an embedded
// Firebird file.
struct CasoSaudavel {
    const char* nome;
    TTipoSoftware produto;
    const char* banco;    // what the database line names
    const char* enviados; // rows already sent, which the diagnostic must leave as they are
};

void PrintTo(const CasoSaudavel& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoSaudavel : public Suporte, public ::testing::WithParamInterface<CasoSaudavel> {};

TEST_P(DiagnosticoSaudavel, PrintsNoFailureSendsAndMarksNothingAndExitsZero) {
    const CasoSaudavel& caso = GetParam();
    ReceiverProcess https;
    ASSERT_TRUE(https.start(true)) << s(https.lastError());
    Instalacao inst(caso.produto,
                    {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", https.baseUrl());
    inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", https.caFile());

    const QStringList enviadosAntes = inst.coluna(QString::fromUtf8(caso.enviados));
    const auto statusAntes = inst.status();
    ASSERT_EQ(statusAntes.codigo, 0) << s(statusAntes.saida);

    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 0) << s(e.saida) << s(e.erros);
    for (const QString& l : linhas(e))
        EXPECT_TRUE(l.startsWith("OK    ") || l.startsWith("AVISO ")) << s(l);
    EXPECT_TRUE(linhaDe(e, "Banco de dados").startsWith("OK")) << s(e.saida);
    EXPECT_TRUE(linhaDe(e, "Banco de dados").contains(QString::fromUtf8(caso.banco))) << s(e.saida);
    // Every family that is sent: its batch query runs and its count is the status table's.
    for (auto it = statusAntes.pendentes.cbegin(); it != statusAntes.pendentes.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        EXPECT_TRUE(linhaDe(e, "Lote (" + it.key() + ")").startsWith("OK")) << s(e.saida);
        EXPECT_TRUE(linhaDe(e, "Pendentes (" + it.key() + ")")
                        .contains(QStringLiteral(": %1 pendente(s)").arg(it.value())))
            << s(e.saida);
        EXPECT_TRUE(linhaDe(e, "Índice (" + it.key() + ")").startsWith("OK")) << s(e.saida);
    }
    EXPECT_TRUE(linhaDe(e, "TLS").startsWith("OK")) << s(e.saida);
    EXPECT_TRUE(linhaDe(e, "Serviço na nuvem").contains("/api/v2/public/ultima-venda/")) << s(e.saida);
    EXPECT_TRUE(linhaDe(e, "Relógio").startsWith("OK")) << s(e.saida);
    // Nothing was sent and nothing marked.
    for (const QJsonValue& r : https.requests())
        EXPECT_EQ(r.toObject().value("method").toString(), "GET") << s(r.toObject().value("path").toString());
    EXPECT_EQ(inst.coluna(QString::fromUtf8(caso.enviados)), enviadosAntes);
    EXPECT_EQ(inst.status().pendentes, statusAntes.pendentes);
}

INSTANTIATE_TEST_SUITE_P(
    Produtos, DiagnosticoSaudavel,
    ::testing::Values(CasoSaudavel{"KAVRO", tsKAVRO, "PostgreSQL 15",
                                   "SELECT mat_001 FROM materiais WHERE online ORDER BY 1"},
                      CasoSaudavel{"MIRDANE", tsMIRDANE, "Firebird 3",
                                   "SELECT ID FROM ESTOQUE WHERE ONLINE = 1 ORDER BY 1"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Each broken part ends the diagnostic with 1 and a FALHA line that names it.
struct CasoFalha {
    const char* nome;
    const char* verificacao; // the check that must fail
    const char* contem;      // what its line must carry
};

void PrintTo(const CasoFalha& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoFalha : public Suporte, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(DiagnosticoFalha, ExitsOneWithAFalhaLineNamingTheCause) {
    const CasoFalha& caso = GetParam();
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    std::unique_ptr<ReceiverProcess> https;
    const QString nome = QString::fromLatin1(caso.nome);
    if (nome == "stock table lacks a column") {
        inst.sql("ALTER TABLE materiais DROP COLUMN gtin");
    } else if (nome == "sale items lack a column") {
        inst.sql("ALTER TABLE vendaitem DROP COLUMN ite_006");
    } else if (nome == "receiver down") {
        // A port that was just free: nothing listens there.
        ReceiverProcess parado;
        ASSERT_TRUE(parado.start());
        const QString url = parado.baseUrl();
        parado.stop();
        inst.config().writeIni(QString(), "NUVEM", "URL_BASE", url);
    } else if (nome == "certificate that does not verify") {
        https = std::make_unique<ReceiverProcess>();
        https->setCertificate(ReceiverProcess::Certificate::Untrusted);
        ASSERT_TRUE(https->start(true)) << s(https->lastError());
        inst.config().writeIni(QString(), "NUVEM", "URL_BASE", https->baseUrl());
        inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", https->caFile());
    } else if (nome == "database unreachable") {
        inst.config().writeIni(QString(), "CONEXAO", "BANCO", "nao_existe_" + nomeNovo("db"));
    }
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 1) << s(e.saida) << s(e.erros);
    const QString linha = linhaDe(e, QString::fromUtf8(caso.verificacao));
    EXPECT_TRUE(linha.startsWith("FALHA ")) << s(e.saida);
    EXPECT_TRUE(linha.contains(QString::fromUtf8(caso.contem))) << s(linha);
    EXPECT_TRUE(linha.contains(" Ação: ")) << s(linha);
}

INSTANTIATE_TEST_SUITE_P(Causas, DiagnosticoFalha,
                         ::testing::Values(
                             // The database's own message, naming the column.
                             CasoFalha{"stock table lacks a column", "Lote (Estoque)", "gtin"},
                             // Read per sale of the batch, not by the batch query itself.
                             CasoFalha{"sale items lack a column", "Lote (Vendas (finalizadas e canceladas))",
                                       "ite_006"},
                             CasoFalha{"receiver down", "Conexão TCP", "127.0.0.1"},
                             CasoFalha{"certificate that does not verify", "TLS", "certificado"},
                             CasoFalha{"database unreachable", "Banco de dados", "nao_existe_"}),
                         [](const auto& info) {
                             std::string n = info.param.nome;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A password written into NUVEM/URL_BASE is used, but never shown: every line that names the
// address shows its user-info as ***.
struct CasoSenha {
    const char* nome;
    const char* esquema; // http or https: a receiver of that kind; otherwise no receiver
    const char* verificacao;
    const char* contem; // %1: the receiver's host and port
};

void PrintTo(const CasoSenha& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoSemSenha : public Suporte, public ::testing::WithParamInterface<CasoSenha> {};

TEST_P(DiagnosticoSemSenha, ShowsTheAddressWithoutItsPassword) {
    const CasoSenha& caso = GetParam();
    const QString esquema = QString::fromLatin1(caso.esquema);
    ReceiverProcess nuvem;
    QString hostPorta = QStringLiteral("127.0.0.1:21");
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    if (esquema.startsWith("http")) {
        ASSERT_TRUE(nuvem.start(esquema == "https")) << s(nuvem.lastError());
        hostPorta = QStringLiteral("127.0.0.1:%1").arg(nuvem.port());
        if (esquema == "https")
            inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", nuvem.caFile());
    }
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", esquema + "://usuario:segredo@" + hostPorta);

    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_FALSE(e.saida.contains("segredo")) << s(e.saida);
    EXPECT_FALSE(e.erros.contains("segredo")) << s(e.erros);
    EXPECT_TRUE(linhaDe(e, QString::fromUtf8(caso.verificacao))
                    .contains(QString::fromUtf8(caso.contem).arg(hostPorta)))
        << s(e.saida);
}

INSTANTIATE_TEST_SUITE_P(
    Enderecos, DiagnosticoSemSenha,
    ::testing::Values(CasoSenha{"Https", "https", "Serviço na nuvem",
                                "GET https://***@%1/api/v2/public/ultima-venda/"},
                      CasoSenha{"Http", "http", "TLS", "o endereço http://***@%1 usa http"},
                      CasoSenha{"Ftp", "ftp", "Endereço da nuvem", "NUVEM/URL_BASE \"ftp://***@%1\" não é"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Suporte, DiagnosticoWarnsOfAClockFarFromTheService) {
    ReceiverProcess adiantado;
    ASSERT_TRUE(adiantado.start(false, {"--clock-offset", "600"})) << s(adiantado.lastError());
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", adiantado.baseUrl());
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 0) << s(e.saida);
    const QString relogio = linhaDe(e, "Relógio");
    EXPECT_TRUE(relogio.startsWith("AVISO ")) << s(e.saida);
    EXPECT_TRUE(relogio.contains("atrasado")) << s(relogio);
}

// A pending count that reads a big table whole gets the index that would fix
// it; once the index exists the same check is OK. PostgreSQL (sequential scan)
// and Firebird (NATURAL plan).
struct CasoIndice {
    const char* nome;
    TTipoSoftware produto;
    const char* carga;  // fills the stock table with rows already sent
    const char* indice; // the advice, created afterwards as the shop's DBA would
    const char* depois; // statements run after the index (statistics)
};

void PrintTo(const CasoIndice& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoIndice : public Suporte, public ::testing::WithParamInterface<CasoIndice> {};

TEST_P(DiagnosticoIndice, ABigTableReadWholeGetsTheCreateIndexAdvice) {
    const CasoIndice& caso = GetParam();
    Instalacao inst(caso.produto, {"seed_empresa.sql", "seed_stock.sql"});
    inst.sql(QString::fromUtf8(caso.carga));

    const Execucao antes = executa(inst.pasta(), {"--diagnostico"});
    const QString aviso = linhaDe(antes, "Índice (Estoque)");
    EXPECT_TRUE(aviso.startsWith("AVISO ")) << s(antes.saida);
    EXPECT_TRUE(aviso.contains(QString::fromUtf8(caso.indice))) << s(aviso);
    EXPECT_EQ(antes.codigo, 0) << s(antes.saida);

    // The diagnostic never creates it itself.
    const Execucao outra = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(outra, "Índice (Estoque)").startsWith("AVISO ")) << s(outra.saida);

    inst.sql(QString::fromUtf8(caso.indice) + QString::fromUtf8(caso.depois));
    const Execucao depois = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(depois, "Índice (Estoque)").startsWith("OK ")) << s(depois.saida);
}

INSTANTIATE_TEST_SUITE_P(
    Bancos, DiagnosticoIndice,
    ::testing::Values(
        CasoIndice{"KAVRO", tsKAVRO,
                   "INSERT INTO materiais (mat_001, mat_003, sit_001, online) "
                   "SELECT 100000 + g, 'Produto ' || g, 4, true FROM generate_series(1, 20000) g; "
                   "ANALYZE materiais",
                   "CREATE INDEX materiais_pendente ON materiais (mat_001) WHERE NOT online;",
                   "ANALYZE materiais"},
        CasoIndice{"MIRDANE", tsMIRDANE,
                   "SET TERM ^ ;\n"
                   "EXECUTE BLOCK AS DECLARE i INTEGER = 100000; BEGIN "
                   "WHILE (i < 120000) DO BEGIN "
                   "INSERT INTO ESTOQUE (ID, COD_PROD, ONLINE) VALUES (:i, NULL, 1); i = i + 1; "
                   "END END^\n"
                   "SET TERM ; ^\n",
                   "CREATE INDEX ESTOQUE_ONLINE ON ESTOQUE (ONLINE);", ""}),
    [](const auto& info) { return std::string(info.param.nome); });

// --- one monitor per settings folder ----------------------------------------------

TEST_F(Suporte, ASecondMonitorOnTheSameFolderExitsAtOnceNamingTheHolder) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    Headless primeiro(inst.pasta());
    ASSERT_TRUE(primeiro.espera(FIM_DE_EXECUCAO)) << s(primeiro.texto());

    const QString pid = QString::number(primeiro.pid());
    for (const char* comando : {"--headless", "--sync-once"}) {
        SCOPED_TRACE(comando);
        QElapsedTimer t;
        t.start();
        const Execucao segundo = executa(inst.pasta(), {QString::fromLatin1(comando)}, 20000);
        EXPECT_EQ(segundo.codigo, 1) << s(segundo.saida) << s(segundo.erros);
        EXPECT_LT(t.elapsed(), 15000) << "at once, without waiting for the holder";
        EXPECT_TRUE(segundo.erros.contains(QDir::toNativeSeparators(inst.pasta()))) << s(segundo.erros);
        EXPECT_TRUE(segundo.erros.contains(QStringLiteral("processo %1").arg(pid))) << s(segundo.erros);
        EXPECT_FALSE(segundo.saida.contains("Iniciando sincronização")) << s(segundo.saida);
    }
    // The diagnostic names the monitor that holds the folder.
    const Execucao diagnostico = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(diagnostico, "Monitor").startsWith("OK ")) << s(diagnostico.saida);
    EXPECT_TRUE(linhaDe(diagnostico, "Monitor").contains(pid)) << s(diagnostico.saida);

    // The first keeps running and stops cleanly; a monitor killed outright leaves no lock behind.
    EXPECT_TRUE(primeiro.rodando());
    primeiro.sinal(SIGKILL);
    primeiro.termina();
    const Execucao depois = executa(inst.pasta(), {"--sync-once"});
    EXPECT_EQ(depois.codigo, 0) << s(depois.saida) << s(depois.erros);
}

TEST_F(Suporte, ALockThatCannotBeTakenIsReportedWithItsCauseNotAsAnotherMonitor) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    // The service's user may not open the settings folder (root's, mode 0700).
    ASSERT_EQ(QFileInfo(inst.pasta()).ownerId(), 0u);
    ASSERT_FALSE(QFileInfo(inst.pasta()).permissions() & QFileDevice::ExeOther);
    for (const char* comando : {"--headless", "--sync-once"}) {
        SCOPED_TRACE(comando);
        QProcess p;
        p.start("runuser", {"-u", "nobody", "--", QStringLiteral(NORVALIS_EXE), "--config-dir", inst.pasta(),
                            QString::fromLatin1(comando)});
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString erros = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << s(erros);
        EXPECT_TRUE(erros.contains("Não foi possível obter a trava do monitor na pasta de configuração " +
                                   QDir::toNativeSeparators(inst.pasta())))
            << s(erros);
        EXPECT_TRUE(erros.contains(QString::fromLocal8Bit(std::strerror(EACCES)))) << s(erros);
        EXPECT_FALSE(erros.contains("Outro monitor")) << s(erros);
        EXPECT_FALSE(QString::fromUtf8(p.readAllStandardOutput()).contains("Iniciando")) << s(erros);
    }
}

// --- systemd notifications --------------------------------------------------------

// The receiving end of NOTIFY_SOCKET, as systemd holds it.
class SocketNotificacao {
  public:
    SocketNotificacao() {
        fCaminho = fPasta.filePath("notify");
        fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray c = QFile::encodeName(fCaminho);
        std::memcpy(a.sun_path, c.constData(), size_t(c.size()));
        if (fFd < 0 || ::bind(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("notification socket");
    }
    ~SocketNotificacao() { ::close(fFd); }
    QString caminho() const { return fCaminho; }
    // Every message received within `ms`.
    QStringList recebe(int ms) {
        QStringList out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            timeval espera{0, 100000};
            ::setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
            char buffer[4096];
            const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
            if (n > 0)
                out << QString::fromUtf8(buffer, int(n));
        }
        return out;
    }

  private:
    QTemporaryDir fPasta;
    QString fCaminho;
    int fFd = -1;
};

QProcessEnvironment ambienteSystemd(const SocketNotificacao& socket, qint64 watchdogUsec) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", socket.caminho());
    env.insert("WATCHDOG_USEC", QString::number(watchdogUsec));
    env.remove("WATCHDOG_PID");
    return env;
}

TEST_F(Suporte, HeadlessTellsSystemdReadyStatusAndWatchdog) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    SocketNotificacao socket;
    Headless norvalis(inst.pasta(), ambienteSystemd(socket, 2000000));
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());
    const QStringList mensagens = socket.recebe(3500);
    ASSERT_FALSE(mensagens.isEmpty());
    EXPECT_EQ(mensagens.first(), "READY=1");
    const QStringList status = mensagens.filter(QRegularExpression("^STATUS="));
    ASSERT_EQ(status.size(), 1) << s(mensagens.join(" | "));
    // The run ended normally now and left nothing pending.
    EXPECT_TRUE(status.first().startsWith("STATUS=Última sincronização concluída: " +
                                          QDate::currentDate().toString("dd/MM/yyyy")))
        << s(status.first());
    EXPECT_TRUE(status.first().endsWith("; pendentes: 0")) << s(status.first());
    // Half the watchdog time apart: about three in those 3.5 s, besides the ones before.
    EXPECT_GE(mensagens.filter(QRegularExpression("^WATCHDOG=1$")).size(), 3) << s(mensagens.join(" | "));
    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0);
    EXPECT_TRUE(socket.recebe(500).contains("STOPPING=1"));
}

TEST_F(Suporte, AStuckRunStopsTheWatchdogAndARunThatMovesAgainRestartsIt) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    inst.configura("SYNC_VENDAS_FINALIZADAS", "0");
    // The stock answer is held back 8 s: the run logs nothing meanwhile.
    receiver().setFault({{"mode", "all"}, {"delay_ms", 8000}, {"times", 1}});
    SocketNotificacao socket;
    Headless norvalis(inst.pasta(), ambienteSystemd(socket, 2000000));
    ASSERT_TRUE(norvalis.espera("Enviando requisição ...")) << s(norvalis.texto());
    socket.recebe(2500); // pings allowed until a watchdog period after the last line
    const QStringList parado = socket.recebe(3500);
    EXPECT_TRUE(parado.filter("WATCHDOG=1").isEmpty()) << s(parado.join(" | "));
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());
    EXPECT_FALSE(socket.recebe(2500).filter("WATCHDOG=1").isEmpty());
    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0);
}

// --- who sends the requests ---------------------------------------------------------

TEST_F(Suporte, RequestsCarryTheVersionThatVersionPrints) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    const Execucao versao = executa(inst.pasta(), {"--version"});
    ASSERT_EQ(versao.codigo, 0);
    const QString texto = versao.saida.trimmed();
    ASSERT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(texto).hasMatch()) << s(texto);
    ASSERT_NE(texto, "0.0.0.0");
    const Execucao run = executa(inst.pasta(), {"--sync-once"});
    ASSERT_EQ(run.codigo, 0) << s(run.saida);
    const QJsonArray pedidos = receiver().requests("estoque");
    ASSERT_FALSE(pedidos.isEmpty());
    for (const QJsonValue& p : pedidos)
        EXPECT_EQ(p.toObject().value("headers").toObject().value("user_agent").toString(),
                  "Norvalis/" + texto);
}

} // namespace
