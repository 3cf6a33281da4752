// The order of a run's steps, their flags and defaults, on the real adapters.
#include "EngineFixture.h"
#include "export/TFactoryExportacao.h"

#include <QFile>
#include <QJsonArray>

namespace {
// Keeps only lines that both start with '[' and end with ']', which are the step titles such as
// "[ESTOQUE]"; a timestamped line like "[dd/mm/yyyy hh:mm:ss] Iniciando ..." starts with '[' but
// ends with other text, so it is dropped.
QStringList headings(const QStringList& log) {
    QStringList out;
    for (const QString& line : log)
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            out << line;
    return out;
}
} // namespace

class Run : public EngineFixture {};

// With no seed data and no step turned on, a KAVRO run still succeeds and logs just its two
// timestamped frame lines, start and end, with nothing between them.
TEST_F(Run, KavroWithEveryStepOffLogsOnlyItsFrame) {
    useKavro();
    startReceiver();
    ASSERT_TRUE(runOnce());
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].endsWith(QStringLiteral("] Iniciando ...")));
    EXPECT_TRUE(log[1].endsWith(QStringLiteral("] Finalizado !")));
}

TEST_F(Run, KavroWithoutFlagsRunsEveryStepInItsOrder) {
    useKavro({QStringLiteral("seed_empresa.sql")});
    startReceiver();
    // A settings file that never saw the SYNC_ keys: the KAVRO defaults are on.
    QFile::remove(config->path() + QStringLiteral("/Config.ini"));
    // The receiver URLs are set again after the removal, so both the requests and the internet
    // probe point at the local receiver.
    setNuvem(QStringLiteral("URL_BASE"), receiver.baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port()));
    // The database connection is written again after the removal, so the adapter can still reach
    // this test's database.
    config->writeKavroConnection(dbName);
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    // All ten families run as titled steps, and in exactly this order.
    EXPECT_EQ(headings(log),
              (QStringList{QStringLiteral("[VENDAS FINALIZADAS]"), QStringLiteral("[ESTOQUE]"),
                           QStringLiteral("[SAT FISCAL]"), QStringLiteral("[NF-E DE VENDA]"),
                           QStringLiteral("[EVENTOS NF-E]"), QStringLiteral("[INUTILIZAÇÕES NF-E]"),
                           QStringLiteral("[NF-E DE COMPRA]"), QStringLiteral("[NFC-E]"),
                           QStringLiteral("[EVENTOS NFC-E]"), QStringLiteral("[INUTILIZAÇÕES NFC-E]")}))
        << log.join('\n').toStdString();
    // Each step closes with a line of 55 dashes, so ten steps give ten separators.
    EXPECT_EQ(log.count(QString(55, QLatin1Char('-'))), 10);
    EXPECT_EQ(receiver.requests().size(), 0) << "empty tables send nothing";
}

// With TIPO_SOFTWARE 1 and no SYNC_ keys, MIRDANE runs no step. Unlike KAVRO it does not even log
// the start and end lines, so the log stays empty.
TEST_F(Run, MirdaneWithoutFlagsRunsNoStep) {
    useMirdane();
    startReceiver();
    QFile::remove(config->path() + QStringLiteral("/Config.ini"));
    setNuvem(QStringLiteral("URL_BASE"), receiver.baseUrl());
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port()));
    set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("1"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(receiver.requests().size(), 0);
}

// No receiver is started and the internet probe points at a closed port. The run fails and MIRDANE
// logs only the message, with no timestamped start line before it.
TEST_F(Run, MirdaneWithoutInternetLogsOnlyTheMessage) {
    useMirdane();
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"), QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    EXPECT_FALSE(runOnce());
    EXPECT_EQ(log, QStringList{QStringLiteral("Esse computador não possui conexão com a internet ...")});
}

TEST_F(Run, FailingStockStepKeepsTheSalesMarkedAndTheFamiliesAfterItStillRun) {
    useKavro({QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_sales.sql"),
              QStringLiteral("seed_stock.sql")});
    startReceiver();
    // Four families are turned on. A batch size of 500 is larger than the 25 seeded products, so
    // the stock step would send them all at once.
    for (const char* key : {"SYNC_VENDAS_FINALIZADAS", "SYNC_ESTOQUE", "SYNC_XML_SAT", "SYNC_XML_NFE"})
        set(QString::fromLatin1(key), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("500"));
    // Only the estoque endpoint answers 500, so the sales step that runs before stock still gets
    // its acknowledgement.
    receiver.setFault({{"status", 500}, {"endpoint", "estoque"}});
    // Pending sales are counted first, and must be more than zero, so that the later count of 0
    // proves the sales step marked them.
    const int pendingSales =
        testsupport::scalarPg(
            dbName, QStringLiteral("SELECT count(*) FROM venda WHERE NOT online AND sit_001 IN (1,2)"))
            .toInt();
    ASSERT_GT(pendingSales, 0);

    EXPECT_FALSE(runOnce());
    // The failing step's error is written as the run's last line, after the families that followed
    // it, and not where the step itself ran.
    EXPECT_TRUE(log.last().startsWith(
        QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 500")));
    EXPECT_EQ(testsupport::scalarPg(dbName, QStringLiteral("SELECT count(*) FROM venda WHERE NOT online AND "
                                                           "sit_001 IN (1,2)")),
              QStringLiteral("0"));
    // The families after the failing one still ran; the run ends as failed with its error.
    EXPECT_TRUE(
        log.contains(QStringLiteral("Falha em Estoque; a sincronização segue com as próximas famílias ...")));
    EXPECT_TRUE(log.contains(QStringLiteral("[SAT FISCAL]")));
    EXPECT_TRUE(log.contains(QStringLiteral("[NF-E DE VENDA]")));
    EXPECT_FALSE(log.last().endsWith(QStringLiteral("Finalizado !")));
    // A 500 marks nothing, so all 25 seeded products stay pending.
    EXPECT_EQ(pendingKavroStock(), 25);
}

TEST_F(Run, UnreachableDatabaseEndsTheRunWithTheLayersMessage) {
    useKavro();
    startReceiver();
    // The database port points at a closed port, so the connection fails before any step or start
    // line is logged.
    config->writeIni(QString(), QStringLiteral("CONEXAO"), QStringLiteral("PORTA"),
                     QString::number(closedPort()));
    EXPECT_FALSE(runOnce());
    ASSERT_EQ(log.size(), 1);
    EXPECT_FALSE(log[0].contains(QStringLiteral("Iniciando")));
    EXPECT_FALSE(log[0].isEmpty());
    // When the connection fails, no adapter is kept.
    EXPECT_EQ(adapter, nullptr);
}

// TEZLO fails the same way in process and as an executable; the executable exits with code 1 and
// prints the message followed by a newline.
TEST_F(Run, TezloReportsNotImplementedInProcessAndThroughTheExecutable) {
    useTezlo();
    startReceiver();
    EXPECT_FALSE(runOnce());
    EXPECT_EQ(log, QStringList{QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO")});
    const Saida s = runExecutable();
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.out, QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO\n"));
}

TEST_F(Run, FactoryGivesAFreshAdapterPerCallAndNoneForAnUnknownProduct) {
    useKavro();
    auto a = TFactoryExportacao::New(tsKAVRO);
    auto b = TFactoryExportacao::New(tsKAVRO);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // An unknown product code gives a null pointer rather than a default adapter.
    EXPECT_EQ(TFactoryExportacao::New(3), nullptr);
    // Without a callback a log line goes nowhere; chained calls act on the same adapter.
    EXPECT_EQ(&a->doEnviaLog(QStringLiteral("x")), a.get());
    QStringList got;
    // doSetEventoLog returns the adapter itself, so doEnviaLog can be chained onto it and its line
    // reaches the new callback.
    a->doSetEventoLog([&](const QString& s) { got << s; }).doEnviaLog(QStringLiteral("linha"));
    EXPECT_EQ(got, QStringList{QStringLiteral("linha")});
}
