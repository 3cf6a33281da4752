// Stock travels from the KAVRO and MIRDANE databases to the receiver and is
// marked exactly as far as the acknowledgement goes.
#include "EngineFixture.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The exact document for a KAVRO batch of two: cnpj first, then the products with every value sent
// as a string, quantities with three decimals and money with two.
const QString KAVRO_DOC = QStringLiteral(
    R"({"cnpj":"12345678000190","estoque":[)"
    R"({"id":"1","codigo":"1001","gtin":"7890001000037","descricao":"Água mineral 500ml","und":"LT",)"
    R"("qtde_atual":"3.500","qtde_minima":"1.000","valor_custo":"2.06","valor_varejo":"3.75",)"
    R"("valor_atacado":"0","categoria":"Bebidas","status":"A"},)"
    R"({"id":"2","codigo":"1002","gtin":"7890001000074","descricao":"Café Extra 500g","und":"UN",)"
    R"("qtde_atual":"7.000","qtde_minima":"0","valor_custo":"2.75","valor_varejo":"5.00",)"
    R"("valor_atacado":"0","categoria":"Mercearia","status":"A"}]})");

// The same two products read from MIRDANE. Their ids are 101 and 102, codigo is 1 and 2, another
// cnpj is used, and the first product has a wholesale value where KAVRO has 0.
const QString MIRDANE_DOC = QStringLiteral(
    R"({"cnpj":"98765432000110","estoque":[)"
    R"({"id":"101","codigo":"1","gtin":"7890001000037","descricao":"Água mineral 500ml","und":"LT",)"
    R"("qtde_atual":"3.500","qtde_minima":"1.000","valor_custo":"2.06","valor_varejo":"3.75",)"
    R"("valor_atacado":"3.38","categoria":"Bebidas","status":"A"},)"
    R"({"id":"102","codigo":"2","gtin":"7890001000074","descricao":"Café Extra 500g","und":"UN",)"
    R"("qtde_atual":"7.000","qtde_minima":"0","valor_custo":"2.75","valor_varejo":"5.00",)"
    R"("valor_atacado":"0","categoria":"Mercearia","status":"A"}]})");

// Counts the record_ids the receiver logged for one request; if the key is missing, toArray gives
// an empty array and the count is 0.
int recordsOf(const QJsonObject& request) {
    return request.value(QStringLiteral("record_ids")).toArray().size();
}

} // namespace

class StockExport : public EngineFixture {};

// There are 25 pending products and a batch size of 10, so three executable runs send 10, 10 and
// 5.
TEST_F(StockExport, KavroDrainsTwentyFiveProductsInBatchesOfTenThroughTheExecutable) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("10"));

    // Each run of the executable sends a single batch, which is why three runs are needed to drain
    // all 25.
    for (int i = 0; i < 3; ++i) {
        const Saida s = runExecutable();
        ASSERT_EQ(s.exitCode, 0) << s.out.toStdString();
    }
    const QJsonArray reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 3);
    QList<int> sizes;
    for (const QJsonValue& r : reqs) {
        EXPECT_EQ(r[QStringLiteral("path")].toString(), QStringLiteral("/api/v2/public/estoque"));
        sizes << recordsOf(r.toObject());
    }
    EXPECT_EQ(sizes, (QList<int>{10, 10, 5}));
    EXPECT_EQ(pendingKavroStock(), 0);
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), 25);

    // Nothing left: the next run sends nothing and says so.
    const Saida last = runExecutable();
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_TRUE(last.out.contains(QStringLiteral("Não existem itens de ESTOQUE pendente ...")));
    // The count of requests is still 3, so the empty run made no request.
    EXPECT_EQ(receiver.requests().size(), 3);
}

// TIPO_AMBIENTE 1 swaps the v2 path segment for dev; the rest of the path is unchanged.
TEST_F(StockExport, HomologationGoesToTheDevPath) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("TIPO_AMBIENTE"), QStringLiteral("1"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    const QJsonArray reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0][QStringLiteral("path")].toString(), QStringLiteral("/api/dev/public/estoque"));
    // One batch of ten goes out, leaving 15 of the 25 pending.
    EXPECT_EQ(pendingKavroStock(), 25 - 10);
}

TEST_F(StockExport, KavroDocumentAndLogLinesAreExact) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();

    const QJsonArray reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0][QStringLiteral("document")].toString(), KAVRO_DOC);

    // Eight lines in all: the stamped start, six step lines ending with the 55-dash separator, and
    // the stamped end.
    ASSERT_EQ(log.size(), 8) << log.join('\n').toStdString();
    // Matches the "[dd/mm/yyyy hh:mm:ss] " prefix that only the frame lines carry.
    const QRegularExpression stamp(QStringLiteral(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )"));
    EXPECT_TRUE(stamp.match(log[0]).hasMatch() && log[0].endsWith(QStringLiteral("] Iniciando ...")));
    EXPECT_EQ(log.mid(1, 6),
              (QStringList{QStringLiteral("[ESTOQUE]"), QStringLiteral("Enviando requisição ..."),
                           QStringLiteral("[202] Informação recebida e inserida com sucesso"),
                           QStringLiteral("Atualizando status local ..."), QStringLiteral("Finalizando ..."),
                           QString(55, QLatin1Char('-'))}));
    EXPECT_TRUE(stamp.match(log[7]).hasMatch() && log[7].endsWith(QStringLiteral("] Finalizado !")));
    // Only products 1 and 2 were in the document, so product 26, which is online afterwards, was
    // already online before this run.
    EXPECT_EQ(
        testsupport::scalarPg(dbName, QStringLiteral("SELECT string_agg(mat_001::text, ',' ORDER BY mat_001) "
                                                     "FROM materiais WHERE online")),
        QStringLiteral("1,2,26"));
}

// The bool parameter chooses an embedded or a server Firebird connection for the MIRDANE database.
class StockExportFirebird : public EngineFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StockExportFirebird, MirdaneDocumentAndMarking) {
    const bool embedded = GetParam();
    useMirdane(embedded);
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    // MIRDANE's log has no timestamped frame, title or separator. It opens with the line saying it
    // is querying and building the JSON.
    EXPECT_EQ(log, (QStringList{QStringLiteral("Consultando itens de ESTOQUE pendentes e montando JSON ..."),
                                QStringLiteral("Enviando requisição ..."),
                                QStringLiteral("[202] Informação recebida e inserida com sucesso"),
                                QStringLiteral("Atualizando status local ..."),
                                QStringLiteral("Finalizando ...")}));
    const QJsonArray reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0][QStringLiteral("document")].toString(), MIRDANE_DOC);
    // The adapter is released before Firebird is queried directly, so the check does not run while
    // the adapter is still open on the same database.
    adapter.reset();
    EXPECT_EQ(
        testsupport::scalarFb(fbPath, QStringLiteral("SELECT count(*) FROM ESTOQUE WHERE online = 1 AND "
                                                     "ID IN (101, 102)")),
        QStringLiteral("2"));
    // Three rows are online: the two just sent plus one that was online before the run.
    EXPECT_EQ(testsupport::scalarFb(fbPath, QStringLiteral("SELECT count(*) FROM ESTOQUE WHERE online = 1")),
              QStringLiteral("3"))
        << "101, 102 and the row sent before";

    // Drain the rest: services and rows without a product never travel.
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    adapter.reset();
    // The receiver holds 25 stock records across both runs: 2 from the first and the rest from the
    // drain.
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), 25);
    // No row from 101 to 125 is left offline after the drain.
    EXPECT_EQ(
        testsupport::scalarFb(fbPath, QStringLiteral("SELECT count(*) FROM ESTOQUE WHERE online = 0 AND "
                                                     "ID BETWEEN 101 AND 125")),
        QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(ServerAndEmbedded, StockExportFirebird, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Embedded" : "Server"; });

// Each fault of the cloud side ends as its status says, and afterwards exactly
// the acknowledged-and-sent products are marked. A status of the table other than
// 202 lets the step end normally, but the run that got it is not a normal one.
struct FaultCase {
    const char* name;
    QJsonObject fault;
    // Whether runOnce is expected to return true for this case.
    bool runEndsNormally;
    const char* unacknowledged; // the status line of a step that ended normally without a 202
    int markedAfter;            // of the 3 products sent
    const char* expectedInLog;  // a line or part of the final error
};

class StockFaults : public EngineFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StockFaults, MarksOnlyWhatA202Named) {
    const FaultCase& c = GetParam();
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("3"));
    receiver.setFault(c.fault);
    const bool ok = runOnce();
    const QString all = log.join(QStringLiteral("\n"));
    EXPECT_EQ(ok, c.runEndsNormally) << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.expectedInLog))) << all.toStdString();
    EXPECT_EQ(25 - pendingKavroStock(), c.markedAfter) << all.toStdString();
    // A non-202 table status still lets the step close, so the stamped "Finalizado !" line comes
    // second to last and the status notice is appended after it.
    if (c.unacknowledged) {
        ASSERT_GE(log.size(), 2);
        EXPECT_TRUE(log[log.size() - 2].endsWith(QStringLiteral("] Finalizado !"))) << all.toStdString();
        EXPECT_EQ(log.last(),
                  QStringLiteral("Sincronização com requisição não confirmada pelo servidor (%1) ...")
                      .arg(QString::fromUtf8(c.unacknowledged)));
    } else if (!c.runEndsNormally && !all.contains(QStringLiteral("não confirmados pelo servidor"))) {
        // Any other failure, except the partial-acknowledgement ones whose last line is the count
        // of pending records, ends with the stock step's error line.
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n")))
            << all.toStdString();
    }
}

// 401, 400, 429 and 200 fail the run but mark nothing. 5xx answers, bad bodies and transport
// faults end with the error line. first:2 marks 2 of 3 and reports 1 pending. Extra, non-integer
// or numeric ids still mark all 3 sent products and the run succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, StockFaults,
    ::testing::Values(
        FaultCase{"Unauthorized",
                  {{"status", 401}},
                  false,
                  "HTTP/1.1 401 Unauthorized",
                  0,
                  "[401] Requisição não Autorizada"},
        FaultCase{"BadRequest",
                  {{"status", 400}},
                  false,
                  "HTTP/1.1 400 Bad Request",
                  0,
                  "[400] Informações enviadas são inválidas"},
        FaultCase{"TooMany",
                  {{"status", 429}},
                  false,
                  "HTTP/1.1 429 Too Many Requests",
                  0,
                  "[429] Limite de requisições excedido"},
        FaultCase{
            "Ok200", {{"status", 200}}, false, "HTTP/1.1 200 OK", 0, "[200] Requisição enviada com sucesso"},
        FaultCase{"ServerError",
                  {{"status", 500}},
                  false,
                  nullptr,
                  0,
                  "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 500 Internal Server Error\r\n"},
        FaultCase{"Unavailable",
                  {{"status", 503}},
                  false,
                  nullptr,
                  0,
                  "[ENVIAR REQUEST] HTTP/1.1 503 Service Unavailable"},
        FaultCase{"NotJson",
                  {{"mode", "not-json"}},
                  false,
                  nullptr,
                  0,
                  "[CONSULTAR ESTOQUE OFFLINE]\r\nNão foi possível processar o retorno ..."},
        FaultCase{"NoRegistros", {{"mode", "missing-registros"}}, false, nullptr, 0, "registros"},
        // A 202 that leaves records unacknowledged is not a normal end: the run says how many stay pending.
        FaultCase{"Partial",
                  {{"mode", "first:2"}},
                  false,
                  nullptr,
                  2,
                  "Sincronização com 1 registros não confirmados pelo servidor; serão reenviados ..."},
        FaultCase{"NoneAcknowledged",
                  {{"mode", "none"}},
                  false,
                  nullptr,
                  0,
                  "Sincronização com 3 registros não confirmados pelo servidor; serão reenviados ..."},
        FaultCase{"IdsNotSent", {{"mode", "extra-ids"}}, true, nullptr, 3, "não enviado nesta requisição"},
        FaultCase{"NonIntegerIdAmongThem",
                  {{"mode", "non-integer"}},
                  true,
                  nullptr,
                  3,
                  "Registro ID-INVALIDO confirmado"},
        FaultCase{"NumericIds", {{"mode", "numeric-ids"}}, true, nullptr, 3, "Atualizando status local ..."},
        FaultCase{"ElementWithoutId", {{"mode", "missing-id"}}, false, nullptr, 0, "Value 'id' not found"},
        FaultCase{"SlowerThanReadTimeout",
                  {{"mode", "delay"}, {"delay_ms", 6000}},
                  false,
                  nullptr,
                  0,
                  "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] "},
        FaultCase{"ClosedMidAnswer", {{"mode", "close-mid-answer"}}, false, nullptr, 0, "[ENVIAR REQUEST] "}),
    [](const auto& info) { return std::string(info.param.name); });
