// Whole runs from the window against a real PostgreSQL or Firebird source and
// the real stand-in receiver: the log in call order, the display and timer
// restored, "Limpar Log" in the middle of a run, and a run without internet.
#include "AppTestSupport.h"
#include "ReceiverProcess.h"
#include "TestServers.h"
#include "app/TCircularProgress.h"
#include "app/TfrmPrincipal.h"
#include <QAction>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace {
// The run's log lines are compared whole, with indexOf and ==, so any change to their wording has
// to be made here too.
const QString ENVIANDO = QStringLiteral("Enviando requisição ...");
const QString ACEITO = QStringLiteral("[202] Informação recebida e inserida com sucesso");
const QString FINALIZANDO = QStringLiteral("Finalizando ...");
const QString SEM_INTERNET = QStringLiteral("Esse computador não possui conexão com a internet ...");

// Listens on a free localhost port and returns its number; the server is destroyed on return, so
// nothing is left listening there, and a URL pointing to it makes the internet check fail.
quint16 portaFechada() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

class SincronizacaoTest : public ::testing::Test {
  protected:
    // A single receiver process serves the whole suite; SetUp resets it before each test instead
    // of starting a new one.
    static void SetUpTestSuite() {
        sReceiver = new ReceiverProcess();
        ASSERT_TRUE(sReceiver->start()) << sReceiver->lastError().toStdString();
    }
    static void TearDownTestSuite() {
        delete sReceiver;
        sReceiver = nullptr;
    }
    // The temporary config folder has to exist before nuvem() and monitor() write into it, so its
    // creation comes first.
    void SetUp() override {
        sReceiver->reset();
        fConfig = std::make_unique<testsupport::TempConfigDir>();
        nuvem(QStringLiteral("URL_BASE"), sReceiver->baseUrl());
        nuvem(QStringLiteral("URL_TESTE_INTERNET"),
              QStringLiteral("http://127.0.0.1:%1/").arg(sReceiver->port()));
        // Only the stock step, so that a run is short and its log predictable.
        for (const char* chave : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT",
                                  "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE", "ENCODING",
                                  "EXIBE_LOG_RETORNO", "INICIAR_AUTOMATICAMENTE"})
            monitor(chave, QStringLiteral("0"));
        // Stock is the only step turned on, so the log holds just the [ESTOQUE] lines that emOrdem
        // looks for.
        monitor("SYNC_ESTOQUE", QStringLiteral("1"));
        // ManualRestauraOMonitoramentoComoEstava expects a timer interval of 60000 ms for this
        // value of 1.
        monitor("INTERVALO", QStringLiteral("1"));
        // The batch size is larger than the 25 products that kavro() seeds.
        monitor("QTDE_LOTE", QStringLiteral("100"));
    }
    // Releases the config folder before the next SetUp makes a new one.
    void TearDown() override { fConfig.reset(); }

    void nuvem(const QString& chave, const QString& valor) {
        fConfig->writeIni(QString(), QStringLiteral("NUVEM"), chave, valor);
    }
    void monitor(const char* chave, const QString& valor) {
        fConfig->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QString::fromLatin1(chave),
                          valor);
    }

    // A KAVRO shop with 25 products waiting to be sent.
    QString kavro(const QString& nome) {
        // Creates the database from the seed scripts and writes its connection into the config;
        // TIPO_SOFTWARE 0 picks the KAVRO product.
        const QString db = testsupport::createKavroDatabase(
            nome, {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")});
        fConfig->writeKavroConnection(db);
        monitor("TIPO_SOFTWARE", QStringLiteral("0"));
        return db;
    }

    // Counts products not yet sent; after a successful stock run it drops from 25 to 0.
    static int pendentes(const QString& db) {
        return testsupport::scalarPg(db,
                                     QStringLiteral("SELECT count(*) FROM materiais WHERE online = false"))
            .toInt();
    }

    // The spy is created before the run starts so that a quick execucaoConcluida is still caught;
    // passing ou starts the run through that action instead of the button.
    static void executa(TfrmPrincipal& f, QAction* ou = nullptr) {
        QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
        if (ou)
            ou->trigger();
        else
            f.btnSyncronizar->click();
        ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 120000));
    }

    // The lines appear in this order (others may lie between them).
    static void emOrdem(const QStringList& log, const QStringList& esperadas) {
        // Each search starts just after the previous match. For example, with log [A, X, B] and
        // expected [A, B], A is found at 0, the search resumes at 1, and B is found at 2. A line
        // expected twice must occur twice.
        int desde = 0;
        for (const QString& e : esperadas) {
            const int i = log.indexOf(e, desde);
            ASSERT_GE(i, 0) << "missing after line " << desde << ": " << e.toStdString() << "\n"
                            << log.join(QLatin1Char('\n')).toStdString();
            desde = i + 1;
        }
    }

    static ReceiverProcess* sReceiver;
    std::unique_ptr<testsupport::TempConfigDir> fConfig;
};
ReceiverProcess* SincronizacaoTest::sReceiver = nullptr;

TEST_F(SincronizacaoTest, ManualRestauraOMonitoramentoComoEstava) {
    // Both starting states are run, each on its own database, and the receiver is reset so that
    // each pass counts its own 25 records.
    for (const bool ligado : {false, true}) {
        SCOPED_TRACE(ligado ? "monitorando" : "parado");
        sReceiver->reset();
        const QString db =
            kavro(ligado ? QStringLiteral("app_sync_ligado") : QStringLiteral("app_sync_parado"));
        ASSERT_EQ(pendentes(db), 25);
        TfrmPrincipal f;
        if (ligado)
            f.btnMonitoramento->click();
        // Because this line is gone after the run, it shows that a run clears the log at its
        // start.
        f.registraLog(QStringLiteral("linha antiga"));
        executa(f, ligado ? f.actSyncronizarBandeja : nullptr);

        const QStringList log = f.linhasLog();
        ASSERT_GE(log.size(), 6) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log.first().endsWith(QStringLiteral("] Iniciando ..."))) << log.first().toStdString();
        EXPECT_TRUE(log.last().endsWith(QStringLiteral("] Finalizado !"))) << log.last().toStdString();
        emOrdem(log,
                {QStringLiteral("[ESTOQUE]"), ENVIANDO, ACEITO, FINALIZANDO, QString(55, QLatin1Char('-'))});
        EXPECT_FALSE(log.contains(QStringLiteral("linha antiga")));

        // The batch reached the service and was marked as sent.
        EXPECT_EQ(sReceiver->countRecords(QStringLiteral("estoque")), 25);
        EXPECT_EQ(pendentes(db), 0);

        // The timer, loader animation, loader text and settings tab return to the state monitoring
        // was in before the manual run.
        EXPECT_EQ(f.TimerMonitoramento->isActive(), ligado);
        EXPECT_EQ(f.Loarder->animate(), ligado);
        EXPECT_EQ(f.Loarder->text(),
                  ligado ? QStringLiteral("Monitorando \r\n Vendas") : QStringLiteral("Parado"));
        EXPECT_EQ(f.tsConfiguracoes->isEnabled(), !ligado);
        EXPECT_EQ(f.TimerMonitoramento->interval(), 60000);
        EXPECT_TRUE(f.btnSyncronizar->isEnabled());
    }
}

TEST_F(SincronizacaoTest, LimparLogNoMeioDaExecucao) {
    kavro(QStringLiteral("app_sync_limpar"));
    // The stock answer takes a while, so the log can be cleared while the run waits for it.
    sReceiver->setFault({{"mode", "delay"}, {"delay_ms", 2000}, {"endpoint", "estoque"}});
    TfrmPrincipal f;
    QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
    f.btnSyncronizar->click();
    ASSERT_TRUE(apptest::aguarda([&] { return f.linhasLog().contains(ENVIANDO); }, 60000));
    EXPECT_EQ(fim.count(), 0);
    f.actLimparLog->trigger();
    EXPECT_TRUE(f.linhasLog().isEmpty());

    ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 120000));
    const QStringList log = f.linhasLog();
    ASSERT_FALSE(log.isEmpty());
    // Since the log was cleared mid-run, the receiver's answer becomes the first line, and
    // [ESTOQUE] is no longer there.
    EXPECT_EQ(log.first(), ACEITO) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("] Finalizado !")));
    EXPECT_FALSE(log.contains(QStringLiteral("[ESTOQUE]")));
    emOrdem(log, {ACEITO, FINALIZANDO});
}

TEST_F(SincronizacaoTest, SemInternetUmaLinhaNoMIRDANEDuasNoKAVRO) {
    // The internet check points at a closed port for both products.
    nuvem(QStringLiteral("URL_TESTE_INTERNET"), QStringLiteral("http://127.0.0.1:%1/").arg(portaFechada()));
    {
        SCOPED_TRACE("KAVRO");
        kavro(QStringLiteral("app_sync_sem_internet"));
        TfrmPrincipal f;
        executa(f);
        const QStringList log = f.linhasLog();
        // KAVRO logs its start line followed by the no-internet message, and nothing more.
        ASSERT_EQ(log.size(), 2) << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(log[0].endsWith(QStringLiteral("] Iniciando ...")));
        EXPECT_EQ(log[1], SEM_INTERNET);
        EXPECT_EQ(f.Loarder->text(), QStringLiteral("Parado"));
    }
    {
        SCOPED_TRACE("MIRDANE");
        const QString fdb = testsupport::createFirebirdDatabase(
            QStringLiteral("app_sync_sem_internet.fdb"), tsMIRDANE, {QStringLiteral("seed_empresa.sql")});
        // Replaces the connection with the Firebird one, and TIPO_SOFTWARE 1 switches the product
        // to MIRDANE.
        fConfig->writeFirebirdConnection(fdb);
        monitor("TIPO_SOFTWARE", QStringLiteral("1"));
        TfrmPrincipal f;
        executa(f);
        EXPECT_EQ(f.linhasLog(), QStringList{SEM_INTERNET});
    }
    // Neither run reached the receiver, since each stopped at the internet check.
    EXPECT_EQ(sReceiver->requests().size(), 0);
}

} // namespace
