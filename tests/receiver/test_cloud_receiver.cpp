// Runs the real norvalis-cloud-receiver process and talks to it over HTTP and HTTPS with libcurl,
// as the monitor does.

#include "ReceiverProcess.h"
#include "ReceiverTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <map>
#include <optional>

using namespace receivertest;

namespace {

const std::string kCnpj = "12345678000190";

// Collects the ids of stored records whose "acknowledged" flag is true, in the order the receiver
// lists them. A record without the flag reads as false through toBool, so it counts as not
// acknowledged.
std::vector<std::string> acknowledgedRecordIds(const QJsonArray& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (r.toObject().value("acknowledged").toBool())
            out.push_back(r.toObject().value("id").toString().toStdString());
    return out;
}

// Each test gets its own fixture object, so every TEST_F starts a fresh receiver. Loops inside one
// test call reset() instead, so that requests()[0] is always the post of the current iteration.
class ReceiverTest : public ::testing::Test {
  protected:
    // An ASSERT in SetUp stops the test before its body runs, and lastError() tells why the
    // process did not start.
    void SetUp() override { ASSERT_TRUE(receiver.start()) << receiver.lastError().toStdString(); }

    std::string url(const std::string& path) const { return receiver.baseUrl().toStdString() + path; }
    // Builds "/api/<environment>/public/<endpoint>". For example, endpointUrl("estoque", "dev")
    // gives baseUrl + "/api/dev/public/estoque". The tests use "v2" and "dev" as environments and
    // treat anything else as an unknown path.
    std::string endpointUrl(const std::string& endpoint, const std::string& environment = "v2") const {
        return url("/api/" + environment + "/public/" + endpoint);
    }
    // Posts a generated document for case c with the given ids as a form body, Base64-wrapped only
    // when asked. It uses the default HttpOptions, so the content type is the form type and the
    // timeout is 20 s.
    HttpAnswer post(const EndpointCase& c, const std::vector<std::string>& ids, bool base64 = false,
                    const std::string& environment = "v2", const std::string& cnpj = kCnpj) {
        return httpPost(endpointUrl(c.endpoint, environment), formBody(document(c, ids, cnpj), base64));
    }
    // The cnpj is appended to the path unchanged, so a "/" inside it adds a path segment; the
    // last-sale test relies on this to get a 404.
    HttpAnswer lastSale(const std::string& cnpj, const std::string& environment = "v2") {
        return httpGet(url("/api/" + environment + "/public/ultima-venda/" + cnpj));
    }

    ReceiverProcess receiver;
};

// ---------------------------------------------------------------------------------------------
// Acknowledgements and what is stored

TEST_F(ReceiverTest, AcknowledgesEveryRecordOfEveryEndpointInBothEnvironmentsAndEncodings) {
    // Each endpoint case is posted four times: two environments times two encodings. A reset
    // before every post keeps the counts at exactly three records.
    for (const auto& c : endpointCases()) {
        for (const std::string environment : {"v2", "dev"}) {
            for (const bool base64 : {false, true}) {
                SCOPED_TRACE(c.label + " " + environment + (base64 ? " base64" : " plain"));
                receiver.reset();
                // The ids are sorted neither as numbers (7, 41, 1003) nor as text ("1003", "41",
                // "7"). The expected list therefore shows that the acknowledgement keeps the order
                // in which the ids were sent.
                const std::string json = document(c, {"41", "7", "1003"});
                const HttpAnswer answer =
                    httpPost(endpointUrl(c.endpoint, environment), formBody(json, base64));
                ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
                EXPECT_EQ(answer.status, 202) << answer.body;
                EXPECT_EQ(acknowledgedIds(answer.body), (std::vector<std::string>{"41", "7", "1003"}));

                const QJsonArray requests = receiver.requests();
                ASSERT_EQ(requests.size(), 1);
                const QJsonObject stored = requests[0].toObject();
                EXPECT_EQ(stored["path"].toString().toStdString(),
                          "/api/" + environment + "/public/" + c.endpoint);
                EXPECT_EQ(stored["environment"].toString().toStdString(), environment);
                EXPECT_EQ(stored["endpoint"].toString().toStdString(), c.endpoint);
                EXPECT_EQ(stored["encoding"].toString(), base64 ? "base64" : "plain");
                EXPECT_EQ(stored["document"].toString().toStdString(), json);
                // The stored form body is the raw request body. Comparing it with a rebuilt
                // formBody works because percent and Base64 encoding give the same text for the
                // same input.
                EXPECT_EQ(stored["form_body"].toString().toStdString(), formBody(json, base64));
                EXPECT_EQ(stored["outcome"].toString(), "accepted");
                EXPECT_EQ(stored["cnpj"].toString().toStdString(), kCnpj);
                // Counting with an id filter checks that each id becomes its own record: three in
                // total, exactly one of them under "7".
                EXPECT_EQ(receiver.countRecords(QString::fromStdString(c.endpoint)), 3);
                EXPECT_EQ(receiver.countRecords(QString::fromStdString(c.endpoint), "7"), 1);
            }
        }
    }
}

TEST_F(ReceiverTest, DecodesEveryCharacterTheFormAndBase64EncodingsCarry) {
    // Quotes, escaped solidus, CR LF escapes, "+", "&", "=", "%" and letters outside ASCII must all
    // arrive unchanged whichever way "dados" was encoded.
    const std::string json =
        R"({"cnpj":"12345678000190","vendas":[{"id":"9","observacao":"Caf\u00e9 & p\u00e3o + 50% = \"ok\" <\/xml>\r\nação","responsavel_cancelamento":"N/I","data_cancelamento":"2024-03-05 14:07:09"}]})";
    // The same document goes through both encodings, so "+", "&", "=" and "%" must survive percent
    // decoding as well as the Base64 path.
    for (const bool base64 : {false, true}) {
        SCOPED_TRACE(base64 ? "base64" : "plain");
        receiver.reset();
        const HttpAnswer answer = httpPost(endpointUrl("venda-cancelada"), formBody(json, base64));
        EXPECT_EQ(answer.status, 202) << answer.body;
        EXPECT_EQ(receiver.requests()[0].toObject()["document"].toString().toStdString(), json);
        const QJsonArray records = receiver.records("venda-cancelada");
        ASSERT_EQ(records.size(), 1);
        // The expected record text starts at the "{" after "vendas":[ and stops before the closing
        // "]}". It is the single record object exactly as sent, escapes included.
        EXPECT_EQ(records[0].toObject()["json"].toString().toStdString(),
                  json.substr(json.find("[{") + 1, json.size() - json.find("[{") - 3));
    }
}

TEST_F(ReceiverTest, AcceptsDocumentsFarLargerThanAFewKilobytes) {
    // Fiscal documents carry their XML; a batch of them easily reaches hundreds of kilobytes.
    std::string json = document(endpointCase("issued order A"), {"1", "2"});
    // This is over 300,000 characters of XML. The C++ "<\\/" puts the JSON escape "<\/" into the
    // text. Base64 grows it by a third plus a CR LF every 76 characters, and percent encoding then
    // turns each "+", "/", "=", CR and LF into three characters.
    const std::string xml = "<nfeProc>" + std::string(300000, 'x') + "<\\/nfeProc>";
    // Swaps the 7-character token "xml-1", quotes included, for the large quoted string; record()
    // gives member "xml" that value for id "1". If "issued order A" had no "xml" member, find
    // would return npos and std::string::replace would throw std::out_of_range.
    json.replace(json.find(R"("xml-1")"), 7, "\"" + xml + "\"");
    for (const bool base64 : {false, true}) {
        SCOPED_TRACE(base64 ? "base64" : "plain");
        receiver.reset();
        // Both encodings go to the same endpoint; the JSON and the 300 KB payload are the same in
        // each pass.
        const HttpAnswer answer = httpPost(endpointUrl("documento-fiscal"), formBody(json, base64));
        ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
        EXPECT_EQ(answer.status, 202) << answer.body;
        EXPECT_EQ(receiver.requests()[0].toObject()["document"].toString().toStdString(), json);
    }
}

TEST_F(ReceiverTest, RecordsTheHeadersTheClientSent) {
    HttpOptions options;
    // These header values carry commas, semicolons, q-parameters and a trailing comma, so the test
    // can check that they are stored verbatim and not parsed.
    options.headers = {"Accept: application/json, text/plain; q=0.9, text/html;q=0.8,",
                       "Accept-Charset: UTF-8, *;q=0.8", "User-Agent: Norvalis-test/1.0"};
    const HttpAnswer answer =
        httpPost(endpointUrl("estoque"), formBody(document(endpointCase("stock"), {"1"}), false), options);
    ASSERT_EQ(answer.status, 202) << answer.body;
    // Stored header names are lower case, with "-" turned into "_". For example, "Accept-Charset"
    // is stored under "accept_charset".
    const QJsonObject headers = receiver.requests()[0].toObject()["headers"].toObject();
    EXPECT_EQ(headers["accept"].toString(), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(headers["accept_charset"].toString(), "UTF-8, *;q=0.8");
    // No content type was set here, so this is the HttpOptions default that httpPost sent.
    EXPECT_EQ(headers["content_type"].toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(headers["user_agent"].toString(), "Norvalis-test/1.0");
}

TEST_F(ReceiverTest, StoresRequestsAndRecordsInSqliteSoDuplicatesCanBeCounted) {
    const EndpointCase& stock = endpointCase("stock");
    // The stock posts carry ids 1, 2 and then 2, 3, so stock id 2 is stored twice. Sale id 2 sits
    // under another endpoint and is not counted with it.
    ASSERT_EQ(post(stock, {"1", "2"}).status, 202);
    ASSERT_EQ(post(stock, {"2", "3"}).status, 202);
    ASSERT_EQ(post(endpointCase("sale"), {"2"}).status, 202);

    sqlite3* db = nullptr;
    // The receiver's store is opened read-only from the test process while the receiver keeps
    // running.
    ASSERT_EQ(sqlite3_open_v2(receiver.dbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // Each result row becomes one string, with its columns joined by "|". For example, the grouped
    // query's only row reads endpoint "estoque", record_id "2" and count 2 as "estoque|2|2".
    auto queryRows = [&](const char* sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = nullptr;
        // The check uses EXPECT, not ASSERT, because gtest's fatal assertions return void and
        // cannot be used in a lambda that returns the row vector.
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i)
                    row += "|";
                row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    };
    EXPECT_EQ(queryRows("SELECT count(*) FROM requests"), std::vector<std::string>{"3"});
    // The grouping is by endpoint and record_id together. This is why the sale with id 2 does not
    // join the two stock records with id 2.
    EXPECT_EQ(queryRows("SELECT endpoint, record_id, count(*) FROM records GROUP BY endpoint, record_id "
                        "HAVING count(*) > 1"),
              std::vector<std::string>{"estoque|2|2"});
    // json_extract reads the stored record JSON. record() gave member "descricao" the value
    // "descricao-3" for id 3.
    EXPECT_EQ(queryRows("SELECT json_extract(json, '$.descricao') FROM records WHERE endpoint = 'estoque' "
                        "AND record_id = '3'"),
              std::vector<std::string>{"descricao-3"});
    // There was a single sale request. Its document carries the default cnpj and was posted
    // without Base64.
    EXPECT_EQ(
        queryRows("SELECT json_extract(document, '$.cnpj'), encoding FROM requests WHERE endpoint = 'venda'"),
        std::vector<std::string>{kCnpj + "|plain"});
    sqlite3_close(db);
}

TEST_F(ReceiverTest, ResetForgetsRequestsRecordsAndFault) {
    // This fault has no "times", so it would stay in force until cleared. The 202 at the end shows
    // that reset() removed it as well.
    receiver.setFault({{"status", 500}});
    // The answer is not checked; the post only leaves a request and records behind for reset() to
    // clear.
    post(endpointCase("stock"), {"1"});
    receiver.reset();
    EXPECT_TRUE(receiver.requests().isEmpty());
    EXPECT_EQ(receiver.countRecords("estoque"), 0);
    EXPECT_EQ(post(endpointCase("stock"), {"1"}).status, 202);
}

TEST_F(ReceiverTest, AnswersUnknownPathsWith404AndKeepsThem) {
    // The cases are a plural endpoint name, an unknown environment, a GET on a POST endpoint and a
    // POST on the query path. All four are expected to answer 404, not 405.
    const struct {
        bool get;
        std::string path;
    } cases[] = {
        {false, "/api/v2/public/vendas"},
        {false, "/api/v3/public/venda"},
        {true, "/api/v2/public/venda"},
        {false, "/api/v2/public/ultima-venda/123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        receiver.reset();
        const HttpAnswer answer =
            c.get ? httpGet(url(c.path))
                  : httpPost(url(c.path), formBody(document(endpointCase("sale"), {"1"}), false));
        EXPECT_EQ(answer.status, 404);
        const QJsonArray requests = receiver.requests();
        // Even an unknown path is logged as a request, with the outcome "not-found".
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].toObject()["outcome"].toString(), "not-found");
        EXPECT_EQ(receiver.countRecords({}), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Shape check

TEST_F(ReceiverTest, RejectsDocumentsThatDifferFromTheirShapeAndKeepsTheReason) {
    // These are valid documents that each case below alters in exactly one place.
    const std::string stock = document(endpointCase("stock"), {"1", "2"});
    const std::string sale = document(endpointCase("sale"), {"5"});
    const std::string issued = document(endpointCase("issued order A"), {"8"});
    const std::string voiding = document(endpointCase("NF-e voiding"), {"3"});
    // The lambda replaces only the first occurrence. It throws when the snippet is absent, so a
    // case whose text no longer appears in document()'s output fails instead of posting an
    // unaltered, valid document.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at == std::string::npos)
            throw std::invalid_argument("no " + from);
        return text.replace(at, from.size(), to);
    };
    // The reason is matched as a substring, so some cases give only part of the message. The
    // content type can be overridden per case.
    struct Case {
        std::string label;
        std::string endpoint;
        std::string form; // complete form body
        std::string reason;
        std::string contentType = "application/x-www-form-urlencoded";
    };
    auto plain = [](const std::string& json) { return formBody(json, false); };
    const std::vector<Case> cases{
        {"member missing", "estoque", plain(replaced(stock, R"("gtin":"gtin-1",)", "")),
         R"(estoque[0]: stock members differ: member 3 is "descricao", expected "gtin")"},
        {"last member missing", "estoque", plain(replaced(stock, R"(,"status":"status-2")", "")),
         R"(estoque[1]: stock members differ: member "status" is missing)"},
        {"members swapped", "venda",
         plain(replaced(sale, R"("id":"5","tipo":"tipo-5")", R"("tipo":"tipo-5","id":"5")")),
         R"(vendas[0]: sale members differ: member 1 is "tipo", expected "id")"},
        {"extra member in a payment", "venda",
         plain(replaced(sale, R"("valor":"valor-501")", R"("valor":"valor-501","troco":"0")")),
         R"(vendas[0].pagamentos[0]: sale payment members differ: unexpected member "troco")"},
        {"number scalar", "estoque",
         plain(replaced(stock, R"("qtde_atual":"qtde_atual-2")", R"("qtde_atual":12.5)")),
         "estoque[1].qtde_atual: must be a string, got number"},
        {"null scalar", "venda",
         plain(replaced(sale, R"("observacao":"observacao-5")", R"("observacao":null)")),
         "vendas[0].observacao: must be a string, got null"},
        {"boolean in an item", "venda", plain(replaced(sale, R"("qtde":"qtde-502")", R"("qtde":true)")),
         "vendas[0].itens[1].qtde: must be a string, got boolean"},
        {"items not an array", "venda",
         plain(sale.substr(0, sale.find(R"("itens":)")) + R"("itens":"","pagamentos":[]}]})"),
         "vendas[0].itens: must be an array, got string"},
        {"record not an object", "estoque", plain(R"({"cnpj":"1","estoque":["1"]})"),
         "estoque[0]: stock must be an object, got string"},
        {"empty record array", "estoque", plain(R"({"cnpj":"1","estoque":[]})"), "estoque: array is empty"},
        {"array key of another endpoint", "estoque", plain(replaced(stock, R"("estoque":)", R"("vendas":)")),
         R"(document members differ: member 2 is "vendas", expected "estoque")"},
        {"extra envelope member", "estoque", plain(replaced(stock, R"({"cnpj")", R"({"versao":"1","cnpj")")),
         R"(document members differ: member 1 is "versao", expected "cnpj")"},
        {"cnpj as a number", "estoque",
         plain(replaced(stock, R"("cnpj":"12345678000190")", R"("cnpj":12345678000190)")),
         "cnpj: must be a string, got number"},
        {"empty cnpj", "estoque", plain(replaced(stock, R"("cnpj":"12345678000190")", R"("cnpj":"")")),
         "cnpj: is empty"},
        {"issued document in no accepted order", "documento-fiscal",
         plain(replaced(issued, R"("id_venda":"id_venda-8","data_emissao":"data_emissao-8")",
                        R"("data_emissao":"data_emissao-8","id_venda":"id_venda-8")")),
         "documento[0]: issued fiscal document members"},
        {"voiding in no accepted order", "documento-fiscal-inutilizacao",
         plain(replaced(voiding, R"("numero_inicial":"numero_inicial-3","numero_final":"numero_final-3")",
                        R"("numero_final":"numero_final-3","numero_inicial":"numero_inicial-3")")),
         "match none of the accepted orders"},
        {"not JSON", "estoque", plain(R"({"cnpj":"1","estoque":[})"), "document is not valid JSON"},
        {"text after the JSON value", "estoque", plain(stock + "x"), "unexpected text after the JSON value"},
        {"no dados field", "estoque", "documento=" + percentEncode(stock), "form has no field \"dados\""},
        {"dados twice", "estoque", plain(stock) + "&" + plain(stock),
         "field \"dados\" appears more than once"},
        {"malformed percent escape", "estoque", "dados=%7B%2", "malformed percent escape"},
        {"JSON body instead of a form", "estoque", stock, "expected application/x-www-form-urlencoded",
         "application/json"},
        {"Base64 lines of 64 characters", "estoque",
         "dados=" + percentEncode([&] {
             // Wraps the Base64 in 64-character lines joined by CR LF instead of the 76-character
             // lines the receiver expects. The first line therefore already has the wrong length.
             const std::string flat = QByteArray::fromStdString(stock).toBase64().toStdString();
             std::string out;
             for (std::size_t i = 0; i < flat.size(); i += 64)
                 out += (i ? "\r\n" : "") + flat.substr(i, 64);
             return out;
         }()),
         "Base64 line 1 has 64 characters"},
        {"Base64 lines split by LF only", "estoque",
         "dados=" + percentEncode(replaced(mimeBase64(stock), "\r\n", "\n")), "is not ended by CR LF"},
        {"Base64 with a line break after the last line", "estoque",
         "dados=" + percentEncode(mimeBase64(stock) + "\r\n"), "Base64 text ends with a line break"},
        {"Base64 with '+' left unencoded", "estoque",
         "dados=" + replaced(percentEncode(mimeBase64(R"({"cnpj":"1","estoque":[{"descricao":"~~~>>>"}]})")),
                             "%2B", "+"),
         "is not in the Base64 alphabet"},
    };
    // Each case must give a 400 and a stored request marked "rejected" with its reason. It must
    // also store no records, not even valid ones that come before the faulty one, as in "last
    // member missing", where estoque[0] is valid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        receiver.reset();
        HttpOptions options;
        options.contentType = c.contentType;
        // Each case posts the form text it holds as is, so escaping and form mistakes reach the
        // receiver unchanged.
        const HttpAnswer answer = httpPost(endpointUrl(c.endpoint), c.form, options);
        ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
        EXPECT_EQ(answer.status, 400);
        const QJsonArray requests = receiver.requests();
        ASSERT_EQ(requests.size(), 1);
        const QJsonObject stored = requests[0].toObject();
        EXPECT_EQ(stored["outcome"].toString(), "rejected");
        EXPECT_NE(stored["reason"].toString().toStdString().find(c.reason), std::string::npos)
            << stored["reason"].toString().toStdString();
        // The reply's "erro" member must equal the stored reason in full. A reply that is not JSON
        // gives an empty string here and fails the check.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body))["erro"].toString(),
                  stored["reason"].toString());
        EXPECT_EQ(receiver.countRecords({}), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Fault modes

TEST_F(ReceiverTest, FaultModesShapeTheAnswer) {
    // An empty statusLine skips the status-line check. The retryAfter default of "" makes every
    // other case also expect that no Retry-After header arrives.
    struct Case {
        std::string label;
        QJsonObject fault;
        long status;
        std::string statusLine;
        std::optional<std::string> body;             // exact body, when it matters
        std::vector<std::string> listedIds;          // ids an acknowledgement lists
        std::vector<std::string> acknowledgedStored; // records stored as acknowledged
        std::string retryAfter = "";
    };
    const std::vector<std::string> all{"1", "2", "3"};
    // The cases separate what the answer lists from what is stored as acknowledged. For example,
    // "200 carrying an acknowledgement" lists all three ids but stores none as acknowledged, and
    // "chosen ids" lists "3" and "abc" but only "3" matches a sent record.
    const std::vector<Case> cases{
        {"normal",
         {{"mode", "all"}},
         202,
         "HTTP/1.1 202 Accepted",
         R"({"registros":[{"id":"1"},{"id":"2"},{"id":"3"}]})",
         all,
         all},
        {"500",
         {{"status", 500}},
         500,
         "HTTP/1.1 500 Internal Server Error",
         R"({"erro":"falha simulada: HTTP 500 Internal Server Error"})",
         {},
         {}},
        {"503 with its reason phrase",
         {{"status", 503}, {"reason", "Service Unavailable"}},
         503,
         "HTTP/1.1 503 Service Unavailable",
         std::nullopt,
         {},
         {}},
        {"401", {{"status", 401}}, 401, "HTTP/1.1 401 Unauthorized", std::nullopt, {}, {}},
        {"429 with Retry-After",
         {{"mode", "retry-after"}, {"retry_after", "120"}},
         429,
         "HTTP/1.1 429 Too Many Requests",
         std::nullopt,
         {},
         {},
         "120"},
        {"200 carrying an acknowledgement",
         {{"status", 200}},
         200,
         "HTTP/1.1 200 OK",
         R"({"registros":[{"id":"1"},{"id":"2"},{"id":"3"}]})",
         all,
         {}},
        {"first two", {{"mode", "first:2"}}, 202, "", std::nullopt, {"1", "2"}, {"1", "2"}},
        {"none", {{"mode", "none"}}, 202, "", R"({"registros":[]})", {}, {}},
        {"ids not sent",
         {{"mode", "extra-ids"}},
         202,
         "",
         std::nullopt,
         {"1", "2", "3", "900000001", "900000002"},
         all},
        {"non-integer id",
         {{"mode", "non-integer"}},
         202,
         "",
         std::nullopt,
         {"1", "ID-INVALIDO", "2", "3"},
         all},
        {"numeric ids",
         {{"mode", "numeric-ids"}},
         202,
         "",
         R"({"registros":[{"id":1},{"id":2},{"id":3}]})",
         all,
         all},
        {"chosen ids",
         {{"mode", "ids"}, {"ids", QJsonArray{"3", "abc"}}},
         202,
         "",
         std::nullopt,
         {"3", "abc"},
         {"3"}},
        {"elements without id",
         {{"mode", "missing-id"}},
         202,
         "",
         R"({"registros":[{"codigo":"1"},{"codigo":"2"},{"codigo":"3"}]})",
         {},
         {}},
        {"object without registros",
         {{"mode", "missing-registros"}},
         202,
         "",
         R"({"mensagem":"Informação recebida e inserida com sucesso"})",
         {},
         {}},
        {"registros not an array",
         {{"mode", "registros-not-array"}},
         202,
         "",
         R"({"registros":{"id":"1"}})",
         {},
         {}},
        {"body not JSON",
         {{"mode", "not-json"}},
         202,
         "",
         "<html><body><h1>Serviço temporariamente indisponível</h1></body></html>",
         {},
         {}},
        {"chosen body", {{"status", 500}, {"body", "falhou"}}, 500, "", "falhou", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        receiver.reset();
        receiver.setFault(c.fault);
        // Every case sends the same stock document with ids 1, 2 and 3.
        const HttpAnswer answer = post(endpointCase("stock"), all);
        ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
        EXPECT_EQ(answer.status, c.status);
        if (!c.statusLine.empty()) {
            EXPECT_EQ(answer.statusLine, c.statusLine);
        }
        if (c.body) {
            EXPECT_EQ(answer.body, *c.body);
        }
        EXPECT_EQ(acknowledgedIds(answer.body), c.listedIds);
        EXPECT_EQ(answer.retryAfter, c.retryAfter);
        // The document was still received and checked, whatever the answer said.
        const QJsonObject stored = receiver.requests()[0].toObject();
        // The fault changes only the answer. The document is still checked and recorded as
        // accepted, with the status that was actually sent.
        EXPECT_EQ(stored["outcome"].toString(), "accepted");
        EXPECT_EQ(stored["status"].toInt(), c.status);
        // The stored response body equals what the client received in full, since no case here
        // cuts the answer short.
        EXPECT_EQ(stored["response_body"].toString().toStdString(), answer.body);
        // The acknowledged flags are compared in list order: "first two" must mark 1 and 2, and
        // "ids not sent" must mark only the three real records.
        EXPECT_EQ(acknowledgedRecordIds(receiver.records("estoque")), c.acknowledgedStored);
    }
}

// Two records under one id (a cancelled sale travels as its sale and its cancellation): "distinct"
// lists that id once, which acknowledges one of them.
TEST_F(ReceiverTest, DistinctListsAnIdSharedByTwoRecordsOnce) {
    receiver.setFault({{"mode", "distinct"}});
    // Ids "1", "2", "2", "3" give four records. The answer lists three ids, while both records
    // under "2" stay stored.
    const HttpAnswer answer = post(endpointCase("stock"), {"1", "2", "2", "3"});
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(acknowledgedIds(answer.body), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(receiver.countRecords("estoque", "2"), 2);
}

TEST_F(ReceiverTest, DelayLongerThanTheClientWaitsMakesItTimeOut) {
    // The answer is held for 4000 ms, while the client gives up after 800 ms. With "times" set to
    // 1, only this request is delayed.
    receiver.setFault({{"mode", "delay"}, {"delay_ms", 4000}, {"times", 1}});
    HttpOptions impatient;
    impatient.timeoutMs = 800;
    const HttpAnswer late =
        httpPost(endpointUrl("estoque"), formBody(document(endpointCase("stock"), {"1"}), false), impatient);
    EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT) << late.error;
    // It was received even though the answer never reached the client.
    EXPECT_EQ(receiver.countRecords("estoque", "1"), 1);
    // The one-shot delay has been used up, so this post is answered at once.
    EXPECT_EQ(post(endpointCase("stock"), {"2"}).status, 202);
}

TEST_F(ReceiverTest, CloseMidAnswerTruncatesTheResponse) {
    // Both paths are tested: an acknowledgement and the last-sale query. The sale posted first
    // gives the query a real sale to answer with.
    for (const std::string path : {"estoque", "ultima-venda"}) {
        SCOPED_TRACE(path);
        receiver.reset();
        ASSERT_EQ(post(endpointCase("sale"), {"1"}).status, 202);
        receiver.setFault({{"mode", "close-mid-answer"}});
        const HttpAnswer answer =
            path == "estoque" ? post(endpointCase("stock"), {"1", "2"}) : lastSale(kCnpj);
        // libcurl reports CURLE_PARTIAL_FILE when the connection closes before all the bytes it
        // was promised have arrived.
        EXPECT_EQ(answer.code, CURLE_PARTIAL_FILE) << answer.error;
        // The part received is shorter than the full answer the receiver logged for the same
        // request.
        EXPECT_LT(answer.body.size(),
                  receiver.requests().last().toObject()["response_body"].toString().size());
        // A client never saw the acknowledgement, so nothing counts as acknowledged.
        if (path == "estoque") {
            EXPECT_EQ(receiver.countRecords("estoque"), 2);
            EXPECT_TRUE(acknowledgedRecordIds(receiver.records("estoque")).empty());
        }
    }
}

TEST_F(ReceiverTest, LimitedFaultRevertsAndEndpointFaultSparesOthers) {
    // "times" counts requests to any endpoint. Here the stock post and the sale post use up both,
    // and the third post is answered normally.
    receiver.setFault({{"status", 500}, {"times", 2}});
    EXPECT_EQ(post(endpointCase("stock"), {"1"}).status, 500);
    EXPECT_EQ(post(endpointCase("sale"), {"1"}).status, 500);
    EXPECT_EQ(post(endpointCase("stock"), {"1"}).status, 202);

    // This fault is limited to stock in the dev environment and has no count. Requests it does not
    // match pass with 202, and it still applies afterwards until clearFault().
    receiver.setFault({{"status", 429}, {"endpoint", "estoque"}, {"environment", "dev"}});
    EXPECT_EQ(post(endpointCase("stock"), {"1"}, false, "dev").status, 429);
    EXPECT_EQ(post(endpointCase("stock"), {"1"}, false, "v2").status, 202);
    EXPECT_EQ(post(endpointCase("sale"), {"1"}, false, "dev").status, 202);
    EXPECT_EQ(post(endpointCase("stock"), {"1"}, false, "dev").status, 429);
    receiver.clearFault();
    EXPECT_EQ(post(endpointCase("stock"), {"1"}, false, "dev").status, 202);
}

TEST(ReceiverStart, FaultGivenOnTheCommandLineAppliesFromTheFirstRequest) {
    ReceiverProcess receiver;
    // Judging by the HTTPS tests, start's first argument selects HTTPS, so this is plain HTTP. The
    // fault is given as a JSON text on the command line.
    ASSERT_TRUE(receiver.start(false, {"--fault", R"({"status":401,"times":1})", "--verbose"}))
        << receiver.lastError().toStdString();
    const std::string url = receiver.baseUrl().toStdString() + "/api/v2/public/estoque";
    const std::string form = formBody(document(endpointCase("stock"), {"1"}), false);
    // The fault holds only once: the first post gets 401 and the second gets 202.
    EXPECT_EQ(httpPost(url, form).status, 401);
    EXPECT_EQ(httpPost(url, form).status, 202);
    receiver.stop();
    // With --verbose, the receiver's output has a line per request. A faulted 401 is still logged
    // as "accepted" with its record count.
    EXPECT_NE(receiver.output().indexOf("POST /api/v2/public/estoque -> 401 accepted (1 records)"), -1)
        << receiver.output().toStdString();
}

TEST(ReceiverStart, RefusesAnInvalidFault) {
    ReceiverProcess receiver;
    // An invalid fault given on the command line makes start() fail, and lastError() names the
    // cause.
    EXPECT_FALSE(receiver.start(false, {"--fault", R"({"mode":"sometimes"})"}));
    EXPECT_NE(receiver.lastError().indexOf("unknown fault mode"), -1) << receiver.lastError().toStdString();

    // The same ReceiverProcess can be started again after a refused start.
    ASSERT_TRUE(receiver.start()) << receiver.lastError().toStdString();
    // The refused faults are: an unknown mode, a reason phrase that differs from the one the HTTP
    // library writes, a delay mode with no delay_ms, a count of zero and an unknown member.
    // "Service Unavailable" for 503 is accepted because it matches the library's phrase.
    const QJsonObject invalid[] = {
        {{"mode", "sometimes"}},
        {{"status", 500}, {"reason", "Deu ruim"}}, // cannot be sent: the library
                                                   // writes its own phrase
        {{"mode", "delay"}},
        {{"times", 0}, {"status", 500}},
        {{"colour", "red"}},
    };
    for (const auto& fault : invalid) {
        SCOPED_TRACE(QJsonDocument(fault).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_THROW(receiver.setFault(fault), std::runtime_error);
    }
}

// ---------------------------------------------------------------------------------------------
// Last-sale query

TEST_F(ReceiverTest, LastSaleIsTheNewestAcknowledgedSaleOfTheCompanyInThatEnvironment) {
    const EndpointCase& sale = endpointCase("sale");
    // Before any sale has been stored, the query answers 404.
    EXPECT_EQ(lastSale(kCnpj).status, 404);

    // In v2 for kCnpj, sales 5, 6 and 7 are acknowledged. Sale 70 belongs to another company and
    // sale 9 to dev. The cancellation with id 8 is another endpoint. Of 10 and 11 only 10 is
    // acknowledged, and 12 gets a 500. The newest acknowledged sale is therefore 10.
    ASSERT_EQ(post(sale, {"5", "6"}).status, 202);
    ASSERT_EQ(post(sale, {"7"}).status, 202);
    ASSERT_EQ(post(sale, {"70"}, false, "v2", "99999999000199").status, 202);
    ASSERT_EQ(post(endpointCase("cancellation"), {"8"}).status, 202);
    ASSERT_EQ(post(sale, {"9"}, false, "dev").status, 202);
    receiver.setFault({{"mode", "first:1"}, {"times", 1}});
    ASSERT_EQ(post(sale, {"10", "11"}).status, 202); // 11 not acknowledged
    receiver.setFault({{"status", 500}, {"times", 1}});
    ASSERT_EQ(post(sale, {"12"}).status, 500);

    const HttpAnswer production = lastSale(kCnpj);
    EXPECT_EQ(production.status, 200);
    // The sale id comes back as a JSON string.
    EXPECT_EQ(production.body, R"({"venda":"10"})");
    EXPECT_EQ(lastSale(kCnpj, "dev").body, R"({"venda":"9"})");
    EXPECT_EQ(lastSale("99999999000199").body, R"({"venda":"70"})");
    EXPECT_EQ(lastSale("11111111000111").status, 404);
    // A CNPJ typed with its slash becomes two path segments, which name no resource.
    EXPECT_EQ(lastSale("12.345.678/0001-90").status, 404);

    // This takes the first logged request on this query path, which is the query at the start that
    // answered 404. Its outcome is still "query".
    const QJsonObject query =
        receiver.requests("ultima-venda/" + QString::fromStdString(kCnpj))[0].toObject();
    EXPECT_EQ(query["method"].toString(), "GET");
    EXPECT_EQ(query["outcome"].toString(), "query");
    EXPECT_EQ(query["cnpj"].toString().toStdString(), kCnpj);
}

TEST_F(ReceiverTest, LastSaleFaults) {
    ASSERT_EQ(post(endpointCase("sale"), {"31"}).status, 202);
    const struct {
        QJsonObject fault;
        long status;
        std::string body;
    } cases[] = {
        {{{"status", 500}}, 500, R"({"erro":"falha simulada: HTTP 500 Internal Server Error"})"},
        {{{"mode", "numeric-venda"}}, 200, R"({"venda":31})"},
        {{{"mode", "missing-venda"}}, 200, R"({"mensagem":"Consulta realizada"})"},
        {{{"mode", "not-json"}},
         200,
         "<html><body><h1>Serviço temporariamente indisponível</h1></body></html>"},
        {{{"mode", "first:1"}}, 200, R"({"venda":"31"})"}, // acknowledgement modes do not touch it
    };
    // There is no reset between cases. Each setFault replaces the last one: after the 500 case,
    // the next query already answers 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        receiver.setFault(c.fault);
        const HttpAnswer answer = lastSale(kCnpj);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
}

// ---------------------------------------------------------------------------------------------
// HTTPS and running side by side

TEST(ReceiverHttps, AcceptsClientsThatTrustTheTestCa) {
    ReceiverProcess receiver;
    ASSERT_TRUE(receiver.start(true)) << receiver.lastError().toStdString();
    EXPECT_EQ(receiver.baseUrl().left(8), "https://");
    HttpOptions options;
    options.caFile = receiver.caFile().toStdString();
    for (const bool base64 : {false, true}) {
        const HttpAnswer answer =
            httpPost(receiver.baseUrl().toStdString() + "/api/v2/public/documento-fiscal",
                     formBody(document(endpointCase("issued order B"), {"4"}), base64), options);
        ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
        EXPECT_EQ(answer.status, 202);
        EXPECT_EQ(acknowledgedIds(answer.body), std::vector<std::string>{"4"});
    }
    // The plain and Base64 posts both carry id "4", and both records are kept.
    EXPECT_EQ(receiver.countRecords("documento-fiscal", "4"), 2);
    // Without the test CA the system store does not know the server.
    const HttpAnswer untrusting = httpGet(receiver.baseUrl().toStdString() + "/api/v2/public/ultima-venda/1");
    EXPECT_EQ(untrusting.code, CURLE_PEER_FAILED_VERIFICATION) << untrusting.error;
}

TEST(ReceiverHttps, ClientsThatVerifyRefuseBadCertificates) {
    const struct {
        ReceiverProcess::Certificate certificate;
        std::string label;
        std::string errorText;
    } cases[] = {
        {ReceiverProcess::Certificate::Expired, "expired", "expired"},
        {ReceiverProcess::Certificate::WrongHost, "wrong host", "127.0.0.1"},
        {ReceiverProcess::Certificate::Untrusted, "unknown CA", "issuer"},
    };
    // Each certificate kind gets its own process. The test CA is passed every time, so only the
    // named flaw can cause the failure, and the message must mention it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiverProcess receiver;
        receiver.setCertificate(c.certificate);
        ASSERT_TRUE(receiver.start(true)) << receiver.lastError().toStdString();
        HttpOptions options;
        options.caFile = receiver.caFile().toStdString();
        const HttpAnswer answer = httpPost(receiver.baseUrl().toStdString() + "/api/v2/public/estoque",
                                           formBody(document(endpointCase("stock"), {"1"}), false), options);
        // The handshake fails, so no request is logged. requests() still answers through the
        // control channel.
        EXPECT_EQ(answer.code, CURLE_PEER_FAILED_VERIFICATION) << answer.error;
        EXPECT_NE(answer.error.find(c.errorText), std::string::npos) << answer.error;
        // Nothing reached the service; its control channel still works with that certificate.
        EXPECT_TRUE(receiver.requests().isEmpty());
    }
}

TEST(ReceiverProcesses, RunSideBySideWithTheirOwnStores) {
    ReceiverProcess first;
    ReceiverProcess second;
    ASSERT_TRUE(first.start()) << first.lastError().toStdString();
    // One receiver runs on HTTP and one on HTTPS. Each gets its own port and store.
    ASSERT_TRUE(second.start(true)) << second.lastError().toStdString();
    EXPECT_NE(first.port(), second.port());
    const std::string form = formBody(document(endpointCase("stock"), {"1"}), false);
    EXPECT_EQ(httpPost(first.baseUrl().toStdString() + "/api/v2/public/estoque", form).status, 202);
    EXPECT_EQ(first.countRecords("estoque"), 1);
    // Records posted to the first receiver do not appear in the second one's store.
    EXPECT_EQ(second.countRecords("estoque"), 0);
    second.stop();
    // Stopping one process leaves the other running.
    EXPECT_FALSE(second.isRunning());
    EXPECT_TRUE(first.isRunning());
}

} // namespace
