// MIRDANE sales and cancellations end to end: a seeded Firebird database, the
// real adapter and the stand-in receiver. Documents are compared byte for byte
// with the ones written out here, then the flags in the database.
#include "VendasTestSupport.h"

#include "ReceiverProcess.h"
#include "export/TExecucao.h"
#include "export/mirdane/TExportacaoMIRDANE.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vendastest;

namespace {

// The seeded batch has an item whose product has no group and a payment whose
// method is gone: both travel with "N/C", and the log names their sale.
const QStringList AVISOS_SEMEADOS = {
    QStringLiteral("Venda 5003: item 70007 sem cadastro correspondente (produto, categoria ou forma de "
                   "pagamento); enviado com \"N/C\" ..."),
    QStringLiteral("Venda 5003: pagamento 80005 sem cadastro correspondente (produto, categoria ou forma de "
                   "pagamento); enviado com \"N/C\" ..."),
};

// The four log lines a step writes when its request is accepted with a 202. The tests compare
// whole lists, so the count and order of these lines matter wherever the constant is concatenated.
const QStringList LOG_ENVIO_ACEITO = {
    QStringLiteral("Enviando requisição ..."),
    QStringLiteral("[202] Informação recebida e inserida com sucesso"),
    QStringLiteral("Atualizando status local ..."),
    QStringLiteral("Finalizando ..."),
};

// The seeded batch: sales of every origin, finished and cancelled, with the
// observation kept as typed (line break and backslash included), items and
// payments without partner rows left out, and the gaps a till leaves.
const QString DOCUMENTO_SEMEADO = compacto(uR"JSON(
{"cnpj":"98765432000110","vendas":[
 {"id":"5001","tipo":"P","responsavel_recebimento":"Marina Costa","sub_total":"0","acrescimo":"0.00",
  "desconto":"0.00","total":"51.38","data_venda":"2024-03-05 14:07:09","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"Cliente pediu nota\r\ncom CPF","qtde_pessoas":"1",
  "qtde_homem":"0","qtde_mulher":"0","integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"70001","id_venda":"5001","item":"70001","codigo":"9001","gtin":"2000000090013",
    "descricao":"Queijo minas frescal","qtde":"0.456","und":"KG","valor_unitario":"42.90","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"19.56","status":"F","responsavel":"N\/C",
    "categoria":"Frios, Laticínios"},
   {"id_sistema":"70002","id_venda":"5001","item":"70002","codigo":"9002","gtin":"7896005800010",
    "descricao":"Café torrado 500g","qtde":"2.000","und":"UN","valor_unitario":"15.91","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"31.82","status":"F","responsavel":"N\/C",
    "categoria":"Mercearia"}],
  "pagamentos":[
   {"id_sistema":"80001","id_venda":"5001","forma_pagamento":"Dinheiro","valor":"20.00"},
   {"id_sistema":"80002","id_venda":"5001","forma_pagamento":"Cartão de Crédito","valor":"31.38"}]},
 {"id":"5002","tipo":"B","responsavel_recebimento":"Marina Costa","sub_total":"0","acrescimo":"0.00",
  "desconto":"1.50","total":"28.50","data_venda":"2024-03-05 15:12:40","status":"C",
  "data_cancelamento":"2024-03-05 15:20:00","responsavel_cancelamento":"Paulo Ribeiro",
  "observacao":"Retirar às 18h \\ troca \"urgente\"","qtde_pessoas":"1","qtde_homem":"0","qtde_mulher":"0",
  "integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"70004","id_venda":"5002","item":"70004","codigo":"9003","gtin":"N\/C",
    "descricao":"Pão de queijo congelado 1kg","qtde":"1.000","und":"UN","valor_unitario":"30.00","sub_total":"0",
    "acrescimo":"0.00","desconto":"1.50","valor_total":"30.00","status":"C","responsavel":"N\/C",
    "categoria":"Frios, Laticínios"}],
  "pagamentos":[
   {"id_sistema":"80003","id_venda":"5002","forma_pagamento":"PIX","valor":"28.50"}]},
 {"id":"5003","tipo":"D","responsavel_recebimento":"Operação Noturna","sub_total":"0","acrescimo":"0.00",
  "desconto":"0.00","total":"48.23","data_venda":"2024-03-05 19:45:00","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"","qtde_pessoas":"1","qtde_homem":"0","qtde_mulher":"0",
  "integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"70005","id_venda":"5003","item":"70005","codigo":"9003","gtin":"N\/C",
    "descricao":"Pão de queijo congelado 1kg","qtde":"1.000","und":"UN","valor_unitario":"30.00","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"30.00","status":"F","responsavel":"N\/C",
    "categoria":"Frios, Laticínios"},
   {"id_sistema":"70006","id_venda":"5003","item":"70006","codigo":"9002","gtin":"7896005800010",
    "descricao":"Café torrado 500g","qtde":"1.000","und":"UN","valor_unitario":"15.91","sub_total":"0",
    "acrescimo":"1.82","desconto":"0.00","valor_total":"15.91","status":"F","responsavel":"N\/C",
    "categoria":"Mercearia"},
   {"id_sistema":"70007","id_venda":"5003","item":"70007","codigo":"9004","gtin":"N\/C",
    "descricao":"Sacola retornável","qtde":"1.000","und":"UN","valor_unitario":"0.50","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"0.50","status":"F","responsavel":"N\/C",
    "categoria":"N\/C"}],
  "pagamentos":[
   {"id_sistema":"80004","id_venda":"5003","forma_pagamento":"Cartão de Débito","valor":"48.23"},
   {"id_sistema":"80005","id_venda":"5003","forma_pagamento":"N\/C","valor":"2.00"}]},
 {"id":"5004","tipo":"","responsavel_recebimento":"N\/I","sub_total":"0","acrescimo":"0.00","desconto":"0.00",
  "total":"0.00","data_venda":"2024-03-06 08:01:02","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"","qtde_pessoas":"1","qtde_homem":"0","qtde_mulher":"0",
  "integracao":"NENHUMA","itens":[],"pagamentos":[]},
 {"id":"5005","tipo":"P","responsavel_recebimento":"Marina Costa","sub_total":"0","acrescimo":"0.00",
  "desconto":"0.00","total":"12.00","data_venda":"2024-03-06 09:30:00","status":"C","data_cancelamento":"",
  "responsavel_cancelamento":"Operação Noturna","observacao":"","qtde_pessoas":"1","qtde_homem":"0",
  "qtde_mulher":"0","integracao":"NENHUMA","itens":[],"pagamentos":[]},
 {"id":"5006","tipo":"P","responsavel_recebimento":"Marina Costa","sub_total":"0","acrescimo":"0.00",
  "desconto":"0.00","total":"15.91","data_venda":"","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"","qtde_pessoas":"1","qtde_homem":"0","qtde_mulher":"0",
  "integracao":"NENHUMA","itens":[],"pagamentos":[]},
 {"id":"5010","tipo":"","responsavel_recebimento":"N\/I","sub_total":"0","acrescimo":"0.00","desconto":"0.00",
  "total":"0.00","data_venda":"","status":"F","data_cancelamento":"","responsavel_cancelamento":"N\/I",
  "observacao":"","qtde_pessoas":"1","qtde_homem":"0","qtde_mulher":"0","integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"70008","id_venda":"5010","item":"70008","codigo":"9002","gtin":"N\/C",
    "descricao":"Café torrado 500g","qtde":"0.000","und":"","valor_unitario":"0.00","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"0.00","status":"F","responsavel":"N\/C",
    "categoria":"Mercearia"}],
  "pagamentos":[
   {"id_sistema":"80006","id_venda":"5010","forma_pagamento":"Dinheiro","valor":"0"}]}
]}
)JSON");

// The cancellation document carries only id, observation, who cancelled and when, for the two
// pending cancelled sales. It fills the fields differently from the sale document: 5002 has
// "paulo.gerente" here but "Paulo Ribeiro" in DOCUMENTO_SEMEADO, and 5005 has an empty name here
// but "Operação Noturna" there.
const QString DOCUMENTO_CANCELADAS = compacto(uR"JSON(
{"cnpj":"98765432000110","vendas":[
 {"id":"5002","observacao":"","responsavel_cancelamento":"paulo.gerente","data_cancelamento":"2024-03-05 15:20:00"},
 {"id":"5005","observacao":"","responsavel_cancelamento":"","data_cancelamento":""}
]}
)JSON");

// Seeded sales: 5001-5006 and 5010 pending, 5007 open, 5008 sent, 5009 unflagged.
const QList<int> SEMEADAS = {5001, 5002, 5003, 5004, 5005, 5006, 5010, 5007, 5008, 5009};
// Flags in the order of SEMEADAS after one finalized step. Finished 5001, 5003, 5004, 5006 and
// 5010 become "1". Cancelled 5002 and 5005 stay "0", and so does open 5007. 5008 was already "1",
// and 5009's NULL flag reads as "null".
const QStringList SO_FINALIZADAS_MARCADAS = {"1", "0", "1", "1", "0", "1", "1", "0", "1", "null"};

// Every caller here uses the default argument, so this is the full list of requests the receiver
// recorded since its last reset. The count grows across steps and runs until the next reset.
QJsonArray pedidos(const QString& fimDoCaminho = {}) {
    return receptor().requests(fimDoCaminho);
}

// The request's "document" member as a string. The tests compare it byte for byte with the
// compacted constants, so member order and escaping must match exactly.
QString documento(const QJsonArray& pedidos, int i) {
    return pedidos.at(i).toObject().value(QStringLiteral("document")).toString();
}

// Indexes a sale document's "vendas" by their "id". Since QMap keeps keys sorted, keys() comes
// back in ascending string order, such as "5002" before "5005", whatever order the document used.
// A repeated id keeps the last sale with that id.
QMap<QString, QJsonObject> vendasPorId(const QString& documento) {
    QMap<QString, QJsonObject> out;
    // Text that is not valid JSON yields a null document and an empty object here, so the map
    // comes back empty rather than the call failing.
    const QJsonArray vendas = QJsonDocument::fromJson(documento.toUtf8()).object().value(u"vendas").toArray();
    for (const QJsonValue& v : vendas)
        out.insert(v.toObject().value(u"id").toString(), v.toObject());
    return out;
}

// Reaches members that are not on the adapter interface, such as isSistemaNovo and
// doCapturaValorVenda. A dynamic_cast on a reference throws std::bad_cast if the adapter is of
// another type, which fails the test.
TExportacaoMIRDANE& mirdane(const iExportacaoPtr& adaptador) {
    return dynamic_cast<TExportacaoMIRDANE&>(*adaptador);
}

// Resetting the receiver before each test keeps request counts and fault settings from leaking
// between tests.
class VendasMIRDANE : public ::testing::Test {
  protected:
    void SetUp() override { receptor().reset(); }
};

// Over both database access layers: the document does not depend on which one reads it.
TEST_F(VendasMIRDANE, LoteFinalizadoEnviaFinalizadasECanceladasEMarcaSoAsFinalizadas) {
    // The same checks run once per access layer. Each pass resets the receiver and builds a fresh
    // Ambiente, so the second pass starts from the seeded data with an empty request list.
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        SCOPED_TRACE(camada == teFiredac ? "Qt SQL" : "SOCI");
        receptor().reset();
        Ambiente amb(tsMIRDANE);
        amb.usaCamada(camada);
        amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

        const QJsonArray p = pedidos();
        // The whole seeded batch fits in one request.
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(p[0].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda"));
        EXPECT_EQ(p[0].toObject()[u"outcome"].toString(), QStringLiteral("accepted"))
            << p[0].toObject()[u"reason"].toString().toStdString();
        EXPECT_EQ(documento(p, 0), DOCUMENTO_SEMEADO);
        // The per-sale warnings are logged while the document is built, so they come before the
        // send lines.
        EXPECT_EQ(amb.log(), AVISOS_SEMEADOS + LOG_ENVIO_ACEITO);
        EXPECT_EQ(amb.flags(SEMEADAS), SO_FINALIZADAS_MARCADAS);

        // With the cancellations step off the cancelled sales travel again with
        // every finalized batch and stay pending.
        amb.log().clear();
        amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
        // pedidos() accumulates, so a size of 2 means this second run added exactly one request.
        ASSERT_EQ(pedidos().size(), 2);
        // Only the two cancelled sales are still pending and picked. Open sale 5007 is not, even
        // though its flag is also "0".
        EXPECT_EQ(vendasPorId(documento(pedidos(), 1)).keys(), QStringList({"5002", "5005"}));
        EXPECT_EQ(amb.log(), LOG_ENVIO_ACEITO);
        EXPECT_EQ(amb.flags(SEMEADAS), SO_FINALIZADAS_MARCADAS);
    }
}

// Runs the cancellations step alone. It posts to its own path and marks only 5002 and 5005; every
// other flag keeps its seeded value, 5008 "1" and 5009 "null".
TEST_F(VendasMIRDANE, EtapaDeCanceladasEnviaEMarcaAsCanceladas) {
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        SCOPED_TRACE(camada == teFiredac ? "Qt SQL" : "SOCI");
        receptor().reset();
        Ambiente amb(tsMIRDANE);
        amb.usaCamada(camada);
        amb.adaptador()->doSyncronizaVendasCanceladasOFFLINE();

        const QJsonArray p = pedidos();
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(p[0].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda-cancelada"));
        EXPECT_EQ(documento(p, 0), DOCUMENTO_CANCELADAS);
        EXPECT_EQ(amb.log(), LOG_ENVIO_ACEITO);
        EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"0", "1", "0", "0", "1", "0", "0", "0", "1", "null"}));
    }
}

// Both sales steps on: a cancelled sale goes in the sale document, then in the
// cancellation document, and only the second acknowledgement marks it.
TEST_F(VendasMIRDANE, ExecucaoComAsDuasEtapasMarcaACanceladaSoDepoisDaSegunda) {
    Ambiente amb(tsMIRDANE);
    // Limits the run to the two sales steps, finalized first and then cancelled, which is the
    // order the log and requests below follow.
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("SYNC_VENDAS_CANCELADAS")});
    // The cancellation endpoint acknowledges nothing the first time: the run says how
    // many records stayed unacknowledged and does not end as a normal one.
    receptor().setFault({{"mode", "none"}, {"times", 1}, {"endpoint", "venda-cancelada"}});
    QStringList log;
    // executaSincronizacao reports false when records stay unconfirmed. The log is gathered
    // through the callback and printed if the expectation fails.
    EXPECT_FALSE(executaSincronizacao([&](const QString& linha) { log << linha; }))
        << log.join(u'\n').toStdString();
    const QStringList naoConfirmados = {
        "Enviando requisição ...",
        "[202] Informação recebida e inserida com sucesso",
        "Atualizando status local ...",
        "2 registros não confirmados pelo servidor; serão reenviados ...",
        "Finalizando ...",
        "Sincronização com 2 registros não confirmados pelo servidor; serão reenviados ..."};
    // Each step announces its query before the warnings and send lines. The unconfirmed count is
    // logged twice: once inside the cancellation step and once in the closing summary line.
    EXPECT_EQ(log, QStringList({"Consultando vendas FINALIZADAS e montando JSON ..."}) + AVISOS_SEMEADOS +
                       LOG_ENVIO_ACEITO + QStringList({"Consultando vendas CANCELADAS e montando JSON ..."}) +
                       naoConfirmados);
    // Neither cancelled sale is marked, because the cancellation endpoint confirmed neither, even
    // though the sales endpoint confirmed both.
    EXPECT_EQ(amb.flags({5002, 5005}), QStringList({"0", "0"}));

    log.clear();
    // The fault was set for one time only, so this run gets full confirmations and ends normally.
    EXPECT_TRUE(executaSincronizacao([&](const QString& linha) { log << linha; }))
        << log.join(u'\n').toStdString();
    const QJsonArray p = pedidos();
    // Two requests per run, in the order sales, cancellations, sales, cancellations.
    ASSERT_EQ(p.size(), 4);
    EXPECT_EQ(p[0].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda"));
    EXPECT_EQ(documento(p, 0), DOCUMENTO_SEMEADO);
    EXPECT_EQ(p[1].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda-cancelada"));
    EXPECT_EQ(documento(p, 1), DOCUMENTO_CANCELADAS);
    EXPECT_EQ(p[2].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda"));
    // By the second run every finished sale was marked in the first, so the sales document holds
    // only the cancelled pair. 5002 still travels with status "C".
    EXPECT_EQ(vendasPorId(documento(p, 2)).keys(), QStringList({"5002", "5005"}));
    EXPECT_EQ(vendasPorId(documento(p, 2))[QStringLiteral("5002")][u"status"].toString(),
              QStringLiteral("C"));
    EXPECT_EQ(p[3].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda-cancelada"));
    EXPECT_EQ(documento(p, 3), DOCUMENTO_CANCELADAS);
    // After the second run all pending seeded sales are "1". Open sale 5007 stays "0" and 5009
    // stays "null".
    EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "1", "1", "0", "1", "null"}));
}

// A cancelled sale travels to the sales endpoint (with its items and payments) and
// to the cancellations: the cancellation step marks it only once the sales endpoint
// acknowledged it too in the same run, or the sale would never reach it again.
TEST_F(VendasMIRDANE, ACancelledSaleTheSalesEndpointDidNotAcknowledgeStaysPending) {
    Ambiente amb(tsMIRDANE);
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("SYNC_VENDAS_CANCELADAS")});
    // The sales endpoint confirms nothing once. Going by the checks below, the cancellation
    // endpoint still confirms normally.
    receptor().setFault({{"mode", "none"}, {"times", 1}, {"endpoint", "venda"}});
    QStringList log;
    // The first run fails because its sales request left records unconfirmed.
    EXPECT_FALSE(executaSincronizacao([&](const QString& linha) { log << linha; }));
    // The cancellation endpoint acknowledged both cancelled sales; neither is marked.
    EXPECT_EQ(vendasPorId(documento(pedidos(), 1)).keys(), QStringList({"5002", "5005"}));
    // Both stay "0": the cancellation confirmation alone does not mark a sale whose sales request
    // went unconfirmed in the same run.
    EXPECT_EQ(amb.flags({5002, 5005}), QStringList({"0", "0"}));

    log.clear();
    EXPECT_TRUE(executaSincronizacao([&](const QString& linha) { log << linha; })) << log.join(u'\n').toStdString();
    const QJsonArray p = pedidos();
    // Request 2 is the second run's sales request. 5002 is in it because it stayed pending, and
    // this time both confirmations arrive and mark both sales.
    ASSERT_EQ(p.size(), 4);
    EXPECT_EQ(p[2].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda"));
    EXPECT_TRUE(vendasPorId(documento(p, 2)).contains(QStringLiteral("5002")));
    EXPECT_EQ(amb.flags({5002, 5005}), QStringList({"1", "1"}));
}

TEST_F(VendasMIRDANE, SemVendaPendenteNadaEEnviado) {
    Ambiente amb(tsMIRDANE);
    // Marks every pending sale as sent. 5009's NULL flag is not touched by "ONLINE = 0", yet both
    // steps still find nothing, so a NULL flag is never taken as pending.
    amb.executa(QStringLiteral("UPDATE VENDA SET ONLINE = 1 WHERE ONLINE = 0"));
    auto adaptador = amb.adaptador();
    adaptador->doSyncronizaVendasFinalizadasOFFLINE();
    adaptador->doSyncronizaVendasCanceladasOFFLINE();
    // An empty step logs its own "none" line and "Finalizando ...", and sends no request.
    EXPECT_EQ(amb.log(), QStringList({"Não existem vendas FINALIZADAS ...", "Finalizando ...",
                                      "Não existem vendas CANCELADAS ...", "Finalizando ..."}));
    EXPECT_TRUE(pedidos().isEmpty());
}

// One sale per case, all in one batch read under a decimal-comma locale; the
// value is the member as the service decodes it.
TEST_F(VendasMIRDANE, ConversoesDosValoresDaVenda) {
    // One case: a sale number, a column list and a raw SQL value list spliced into one INSERT,
    // then the document member to read and the string expected in it.
    struct Caso {
        int venda;
        const char* colunas;
        const char* valores;
        const char* chave;
        QString esperado;
    };
    // Origins map case by case: 'PDV' to "P", 'PEDIDO' to "B", 'DELIVERY' to "D"; 'BALCAO',
    // lowercase 'pdv' and NULL give "". Date and time join with a space, a NULL time empties the
    // field, and a half second becomes ".5000". A cancellation date appears only when the status
    // is 'C'. Observations keep backslashes and CR LF but lose surrounding spaces. Amounts always
    // use a point and two decimals, with NULL giving "0.00". An unknown COD_FUNC, such as 999,
    // gives "N/I".
    const Caso casos[] = {
        {7001, "STATUS, ORIGEM", "'F', 'PDV'", "tipo", "P"},
        {7002, "STATUS, ORIGEM", "'F', 'PEDIDO'", "tipo", "B"},
        {7003, "STATUS, ORIGEM", "'C', 'DELIVERY'", "tipo", "D"},
        // Origins without a code of their own never borrow the previous sale's.
        {7004, "STATUS, ORIGEM", "'F', 'BALCAO'", "tipo", ""},
        {7005, "STATUS, ORIGEM", "'F', 'pdv'", "tipo", ""},
        {7006, "STATUS, ORIGEM", "'F', NULL", "tipo", ""},
        {7007, "STATUS, DATA_VENDA, HORA_VENDA", "'F', '2024-03-05', '14:07:09'", "data_venda",
         "2024-03-05 14:07:09"},
        {7008, "STATUS, DATA_VENDA, HORA_VENDA", "'F', '2024-03-05', NULL", "data_venda", ""},
        {7009, "STATUS, DATA_VENDA, HORA_VENDA", "'F', '2024-03-05', '14:07:09.5'", "data_venda",
         "2024-03-05 14:07:09.5000"},
        {7010, "STATUS, DATA_CANCELAMENTO, HORA_CANCELAMENTO", "'F', '2024-03-05', '15:00:00'",
         "data_cancelamento", ""},
        {7011, "STATUS, DATA_CANCELAMENTO, HORA_CANCELAMENTO", "'C', '2024-03-05', '15:00:00'",
         "data_cancelamento", "2024-03-05 15:00:00"},
        {7012, "STATUS, DATA_CANCELAMENTO, HORA_CANCELAMENTO", "'C', NULL, NULL", "data_cancelamento", ""},
        {7013, "STATUS", "'F'", "status", "F"},
        {7014, "STATUS", "'C'", "status", "C"},
        {7015, "STATUS, OBSERVACAO", "'F', 'C:\\pasta'", "observacao", "C:\\pasta"},
        {7016, "STATUS, OBSERVACAO", "'F', 'linha 1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'linha 2'",
         "observacao", "linha 1\r\nlinha 2"},
        {7017, "STATUS, OBSERVACAO", "'F', '  Caixa 2  '", "observacao", "Caixa 2"},
        {7018, "STATUS, VAL_TOTAL", "'F', 12.5", "total", "12.50"},
        {7019, "STATUS, VAL_TOTAL", "'F', 1234567.89", "total", "1234567.89"},
        {7020, "STATUS, VAL_TOTAL", "'F', NULL", "total", "0.00"},
        {7021, "STATUS, DESCONTO", "'F', 0.5", "desconto", "0.50"},
        {7022, "STATUS, ACRESCIMO", "'F', 3", "acrescimo", "3.00"},
        {7023, "STATUS, COD_FUNC", "'F', 999", "responsavel_recebimento", "N/I"},
        {7024, "STATUS, COD_ADMIN", "'C', 2", "responsavel_cancelamento", "Paulo Ribeiro"},
        {7025, "STATUS", "'F'", "qtde_pessoas", "1"},
        {7026, "STATUS", "'F'", "integracao", "NENHUMA"},
    };

    Ambiente amb(tsMIRDANE);
    // Takes every seeded sale out of the batch so the document holds only these cases.
    amb.executa(QStringLiteral("UPDATE VENDA SET ONLINE = 1"));
    // Each row is pending (ONLINE 0) and sets only its case columns, leaving the rest to the
    // table. The values are spliced in as SQL, which is how expressions such as ASCII_CHAR
    // concatenations and NULL reach the database.
    for (const Caso& c : casos)
        amb.executa(QStringLiteral("INSERT INTO VENDA (N_VENDA, ONLINE, %1) VALUES (%2, 0, %3)")
                        .arg(QLatin1String(c.colunas))
                        .arg(c.venda)
                        .arg(QString::fromUtf8(c.valores)));
    // The 26 cases, 7001 to 7026, must all fit one batch, so the batch size is raised above them.
    // One request is then asserted.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

    const QJsonArray p = pedidos();
    ASSERT_EQ(p.size(), 1);
    // ASSERT rather than EXPECT, since a rejected document would make every per-case check below
    // meaningless.
    ASSERT_EQ(p[0].toObject()[u"outcome"].toString(), QStringLiteral("accepted"));
    const auto vendas = vendasPorId(documento(p, 0));
    // A missing sale stops the loop at once, while wrong values are all reported, each tagged with
    // its sale and member.
    for (const Caso& c : casos) {
        const QString id = QString::number(c.venda);
        ASSERT_TRUE(vendas.contains(id)) << c.venda;
        EXPECT_EQ(vendas[id].value(QLatin1String(c.chave)).toString(), c.esperado)
            << "venda " << c.venda << ", " << c.chave;
    }
}

// A newer database names payment methods in FORMA_PAGAMENTO_DISPONIVEL and
// keeps withdrawn payments; an older one names them by SAT index.
TEST_F(VendasMIRDANE, PagamentosConformeATabelaDeFormasDoBanco) {
    Ambiente amb(tsMIRDANE);
    // A payment of sale 5001 with status 'E'. It is absent from the expected 5001 list below, so a
    // payment with that status is left out of the document.
    amb.executa(
        QStringLiteral("INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS) "
                       "VALUES (80007, 5001, 4, 5.00, 'E')"));
    auto antigo = amb.adaptador();
    // Before the optional script runs, the adapter reports the older schema.
    EXPECT_FALSE(mirdane(antigo).isSistemaNovo());

    // The script creates the newer payment-method table. Only an adapter taken after it is checked
    // to report the newer schema.
    amb.executaArquivo(QStringLiteral("optional/forma_pagamento_disponivel.sql"));
    auto novo = amb.adaptador();
    EXPECT_TRUE(mirdane(novo).isSistemaNovo());
    novo->doSyncronizaVendasFinalizadasOFFLINE();

    // Member order is checked by the whole-document tests; here only the rows.
    const auto vendas = vendasPorId(documento(pedidos(), 0));
    auto pagamentos = [&](const char* venda) {
        return vendas[QLatin1String(venda)][u"pagamentos"].toArray();
    };
    // Parses an expected array. QJsonObject comparison ignores member order, so these checks cover
    // only the rows and their values.
    auto lista = [](QStringView json) { return QJsonDocument::fromJson(json.toUtf8()).array(); };
    // With the newer table, names come from it: 80002 now reads "Crédito à vista" instead of the
    // older "Cartão de Crédito".
    EXPECT_EQ(
        pagamentos("5001"),
        lista(uR"([{"id_sistema":"80001","id_venda":"5001","forma_pagamento":"Dinheiro","valor":"20.00"},
                         {"id_sistema":"80002","id_venda":"5001","forma_pagamento":"Crédito à vista",
                          "valor":"31.38"}])"));
    // A method without a row in the newer table travels as "N/C", amount and all.
    EXPECT_EQ(
        pagamentos("5002"),
        lista(uR"([{"id_sistema":"80003","id_venda":"5002","forma_pagamento":"N\/C","valor":"28.50"}])"));
    EXPECT_EQ(pagamentos("5003"),
              lista(uR"([{"id_sistema":"80004","id_venda":"5003","forma_pagamento":"Débito","valor":"48.23"},
                   {"id_sistema":"80005","id_venda":"5003","forma_pagamento":"N\/C","valor":"2.00"}])"));
    // Payment 80006 of sale 5010 appears in DOCUMENTO_SEMEADO, built with the older schema, but
    // not here under the newer one.
    EXPECT_EQ(pagamentos("5010"), QJsonArray()); // no status: not a standing payment
}

// doCapturaValorVenda returns a sale's total as a double. A NULL total (7100) and a sale that does
// not exist (424242) both come back as 0.0.
TEST_F(VendasMIRDANE, ValorDaVenda) {
    Ambiente amb(tsMIRDANE);
    amb.executa(
        QStringLiteral("INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7100, 'F', NULL, 1)"));
    auto adaptador = amb.adaptador();
    const struct {
        const char* venda;
        double valor;
    } casos[] = {{"5001", 51.38}, {"5002", 28.50}, {"7100", 0.0}, {"424242", 0.0}};
    for (const auto& c : casos)
        EXPECT_DOUBLE_EQ(mirdane(adaptador).doCapturaValorVenda(QString::fromUtf8(c.venda)), c.valor)
            << c.venda;

    // A sale number that is not an integer makes the query fail. The message carries the outer
    // tag, then the query tag.
    const QString erro =
        Ambiente::erroDe([&] { mirdane(adaptador).doCapturaValorVenda(QStringLiteral("5001A")); });
    EXPECT_TRUE(erro.startsWith(QStringLiteral("[CAPTURAR VALOR DA VENDA] Erro [EXECUTAR CONSULTA]: ")))
        << erro.toStdString();
    // Nothing has been sent in this environment, and the message still ends with a CR LF.
    EXPECT_TRUE(erro.endsWith(QStringLiteral("\r\n"))) << "no answer received yet";
}

TEST_F(VendasMIRDANE, ConfirmacaoParcialMarcaSoOQueFoiConfirmado) {
    Ambiente amb(tsMIRDANE);
    // For one request, the receiver confirms only the first three sales in document order: 5001,
    // 5002 and 5003.
    receptor().setFault({{"mode", "first:3"}, {"times", 1}});
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    // 5002 was acknowledged too, but a cancelled sale is not marked here.
    EXPECT_EQ(amb.flags({5001, 5002, 5003, 5004, 5005, 5006, 5010}),
              QStringList({"1", "0", "1", "0", "0", "0", "0"}));
}

TEST_F(VendasMIRDANE, IdConfirmadoQueNaoFoiEnviadoNaoMarcaNada) {
    Ambiente amb(tsMIRDANE);
    // The receiver answers with this fixed id list whatever the request held.
    receptor().setFault({{"mode", "ids"}, {"ids", QJsonArray({"ID-INVALIDO", "5008", "5007", "5001"})}});
    // These two updates make 5008 and 5007 pending finished sales, so they could have been sent.
    // With a batch of 1, only 5001 goes.
    amb.executa(QStringLiteral("UPDATE VENDA SET ONLINE = 0 WHERE N_VENDA = 5008"));
    amb.executa(QStringLiteral("UPDATE VENDA SET STATUS = 'F' WHERE N_VENDA = 5007"));
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("1"));
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    // Only 5001 was in the request.
    EXPECT_EQ(amb.flags({5001, 5007, 5008}), QStringList({"1", "0", "0"}));
    // Each confirmed id that was not in the request, "ID-INVALIDO", 5008 and 5007, is logged once
    // and ignored, giving three lines.
    EXPECT_EQ(amb.log().filter(QStringLiteral("não enviado nesta requisição; ignorado ...")).size(), 3)
        << amb.log().join(u'\n').toStdString();
}

TEST_F(VendasMIRDANE, MarcacaoComIdNaoInteiroOuStatusVazio) {
    Ambiente amb(tsMIRDANE);
    // With a batch of 1, only 5001 is sent and marked, which leaves a 202 as the last answer
    // before the direct calls below.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("1"));
    auto adaptador = amb.adaptador();
    adaptador->doSyncronizaVendasFinalizadasOFFLINE(); // leaves a 202 as the last answer
    // A non-integer id fails with the tag and the database's message. "5003x" fails too, so a
    // numeric prefix is not taken as the id.
    EXPECT_EQ(Ambiente::erroDe([&] { adaptador->doAlterarParaOnline(QStringLiteral("ID-INVALIDO"), "F"); }),
              QStringLiteral("[UPDATE VENDA PARA ONLINE]\r\n'ID-INVALIDO' is not a valid integer value"));
    EXPECT_EQ(Ambiente::erroDe([&] { adaptador->doAlterarParaOnline(QStringLiteral("5003x"), "F"); }),
              QStringLiteral("[UPDATE VENDA PARA ONLINE]\r\n'5003x' is not a valid integer value"));
    // An empty status matches no sale; a status other than the stored one neither.
    adaptador->doAlterarParaOnline(QStringLiteral("5003"), QString());
    adaptador->doAlterarParaOnline(QStringLiteral("5003"), QStringLiteral("C"));
    adaptador->doAlterarParaOnline(QStringLiteral("5002"), QStringLiteral("F"));
    EXPECT_EQ(amb.flags({5001, 5002, 5003}), QStringList({"1", "0", "0"}));
    // The matching status marks 5002 and leaves the other flags as they were.
    adaptador->doAlterarParaOnline(QStringLiteral("5002"), QStringLiteral("C"));
    EXPECT_EQ(amb.flags({5001, 5002, 5003}), QStringList({"1", "1", "0"}));
}

TEST_F(VendasMIRDANE, ErroDoBancoNoMeioDaMarcacaoDeixaOsSeguintesPendentes) {
    Ambiente amb(tsMIRDANE);
    // The exception and trigger make any update of sale 5003 fail inside the database while the
    // step marks confirmed sales.
    amb.executa(QStringLiteral("CREATE EXCEPTION E_VENDA_BLOQUEADA 'venda bloqueada pelo caixa'"));
    amb.executa(QStringLiteral("CREATE TRIGGER TRG_VENDA_BLOQUEADA FOR VENDA BEFORE UPDATE AS BEGIN "
                               "IF (NEW.N_VENDA = 5003) THEN EXCEPTION E_VENDA_BLOQUEADA; END"));

    // The marking error is wrapped by the step's own tag, each tag on its own line.
    const QString erro = Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE(); });
    EXPECT_TRUE(erro.startsWith(
        QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\n[UPDATE VENDA PARA ONLINE]\r\nErro [EXECUTAR SQL]: ")))
        << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("venda bloqueada pelo caixa"))) << erro.toStdString();
    // The failure aborts the step before its closing line.
    EXPECT_FALSE(amb.log().contains(QStringLiteral("Finalizando ...")));
    // Marking goes in document order. 5001, marked before the failure, stays marked, and every
    // sale after 5003 is left pending. 5002 would not be marked by this step anyway.
    EXPECT_EQ(amb.flags({5001, 5002, 5003, 5004, 5005, 5006, 5010}),
              QStringList({"1", "0", "0", "0", "0", "0", "0"}));

    // The cancellations step fails the same way behind its own tag.
    amb.executa(QStringLiteral("ALTER TRIGGER TRG_VENDA_BLOQUEADA AS BEGIN "
                               "IF (NEW.N_VENDA = 5005) THEN EXCEPTION E_VENDA_BLOQUEADA; END"));
    const QString erroCanceladas =
        Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasCanceladasOFFLINE(); });
    EXPECT_TRUE(erroCanceladas.startsWith(QStringLiteral(
        "[CONSULTAR VENDA CANCELADAS OFFLINE]\r\n[UPDATE VENDA PARA ONLINE]\r\nErro [EXECUTAR SQL]: ")))
        << erroCanceladas.toStdString();
    EXPECT_EQ(amb.flags({5002, 5005}), QStringList({"1", "0"}));
}

TEST_F(VendasMIRDANE, FalhasAntesDoEnvioNaoEnviamNemMarcam) {
    struct Caso {
        const char* nome;
        QStringList preparo;
        QString erroComeca;
    };
    // Both failures happen before any request is built: a NULL company CNPJ and a missing payments
    // table.
    const Caso casos[] = {
        {"sem CNPJ",
         {QStringLiteral("UPDATE EMPRESA SET CNPJ = NULL")},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\nNão foi possível ler o CNPJ !")},
        {"tabela de pagamentos ausente",
         {QStringLiteral("DROP TABLE PAGAMENTO_VENDA")},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\nErro [EXECUTAR CONSULTA]: ")},
    };
    // Each case gets a reset receiver and a fresh seeded Ambiente, so one case's broken table or
    // company row does not reach the next.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        receptor().reset();
        Ambiente amb(tsMIRDANE);
        for (const QString& sql : c.preparo)
            amb.executa(sql);
        const QString erro =
            Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE(); });
        EXPECT_TRUE(erro.startsWith(c.erroComeca)) << erro.toStdString();
        // A failure before the send leaves the receiver without requests and the pending sales
        // unmarked.
        EXPECT_TRUE(pedidos().isEmpty());
        EXPECT_EQ(amb.flags({5001, 5003}), QStringList({"0", "0"}));
    }
}

// The largest batch the settings allow, each sale with many items and two
// payments: one request carries all of it and every finished sale is marked.
TEST_F(VendasMIRDANE, LoteMaximoComMuitosItens) {
    // 5000 sales of 12 items each make 60000 item rows in one document.
    constexpr int VENDAS = 5000;
    constexpr int ITENS = 12;
    Ambiente amb(tsMIRDANE);
    // Takes the seeded sales out so the batch holds only the generated ones.
    amb.executa(QStringLiteral("UPDATE VENDA SET ONLINE = 1"));
    // Rows are made by the database from a numbers table.
    amb.executa(QStringLiteral("CREATE TABLE DIGITO (D INTEGER NOT NULL)"));
    // DIGITO holds the ten digits 0 to 9, one row each.
    amb.executa(QStringLiteral(
        "INSERT INTO DIGITO (D) SELECT 0 FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE "
        "UNION ALL SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE "
        "UNION ALL SELECT 4 FROM RDB$DATABASE UNION ALL SELECT 5 FROM RDB$DATABASE "
        "UNION ALL SELECT 6 FROM RDB$DATABASE UNION ALL SELECT 7 FROM RDB$DATABASE "
        "UNION ALL SELECT 8 FROM RDB$DATABASE UNION ALL SELECT 9 FROM RDB$DATABASE"));
    amb.executa(QStringLiteral("CREATE TABLE NUMERO (N INTEGER NOT NULL PRIMARY KEY)"));
    // Four digits cross-joined give every value 1 + a + 10b + 100c + 1000e exactly once, 1 to
    // 10000; for example all nines give 10000.
    amb.executa(QStringLiteral("INSERT INTO NUMERO (N) SELECT 1 + a.D + 10 * b.D + 100 * c.D + 1000 * e.D "
                               "FROM DIGITO a CROSS JOIN DIGITO b CROSS JOIN DIGITO c CROSS JOIN DIGITO e"));
    // Sales 100001 to 105001, one more than the batch. Even N is cancelled and odd N finished; the
    // total is N * 1.5.
    amb.executa(QStringLiteral("INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, "
                               "VAL_TOTAL, OBSERVACAO, COD_FUNC, ONLINE) "
                               "SELECT 100000 + N, IIF(MOD(N, 2) = 0, 'C', 'F'), 'PDV', DATE '2024-03-01', "
                               "TIME '10:00:00', N * 1.5, "
                               "'Observação da venda ' || N, 1, 0 FROM NUMERO WHERE N <= %1")
                    .arg(VENDAS + 1));
    // Item ids are 1000000 + v * 100 + i with i from 1 to 12, so ids never collide between sales.
    // Quantity is i, and the total is i * 15.91.
    amb.executa(QStringLiteral("INSERT INTO ITEM_VENDA (ID_ITEM, N_VENDA, COD_PROD, EAN13, QTDE, VAL_PROD, "
                               "TOTAL_PROD, UND, STATUS) "
                               "SELECT 1000000 + v.N * 100 + i.N, 100000 + v.N, 9002, '7896005800010', i.N, "
                               "15.91, i.N * 15.91, 'UN', 'F' "
                               "FROM NUMERO i JOIN NUMERO v ON v.N <= %1 WHERE i.N <= %2")
                    .arg(VENDAS + 1)
                    .arg(ITENS));
    // Two payments per sale: f = 1 uses method 1 and f = 2 uses method 3, each worth v * 0.75.
    amb.executa(
        QStringLiteral("INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS) "
                       "SELECT 1000000 + v.N * 10 + f.N, 100000 + v.N, IIF(f.N = 1, 1, 3), v.N * 0.75, 'F' "
                       "FROM NUMERO f JOIN NUMERO v ON v.N <= %1 WHERE f.N <= 2")
            .arg(VENDAS + 1));
    // The batch size equals VENDAS, so of the 5001 pending sales exactly one is left for a later
    // run.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QString::number(VENDAS));

    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

    // The receiver's per-sale records for the sales endpoint, one per sale that arrived, in the
    // order checked below.
    const QJsonArray registros = receptor().records(QStringLiteral("venda"));
    ASSERT_EQ(registros.size(), VENDAS);
    for (int i = 0; i < VENDAS; ++i) {
        const QJsonObject r = registros[i].toObject();
        const QJsonObject v = QJsonDocument::fromJson(r[u"json"].toString().toUtf8()).object();
        // Ids run up from 100001 in step with the index. The batch is therefore taken in ascending
        // order, and the sale left out is 105001.
        ASSERT_EQ(r[u"id"].toString(), QString::number(100001 + i));
        ASSERT_EQ(r[u"request_id"], registros[0].toObject()[u"request_id"])
            << "one request carries the batch";
        ASSERT_TRUE(r[u"acknowledged"].toBool()) << i;
        ASSERT_EQ(v[u"itens"].toArray().size(), ITENS) << i;
        ASSERT_EQ(v[u"pagamentos"].toArray().size(), 2) << i;
        // The last item still names its own sale, so the items were not mixed between sales in the
        // large document.
        ASSERT_EQ(v[u"itens"].toArray()[ITENS - 1].toObject()[u"id_venda"].toString(), r[u"id"].toString());
    }
    // Odd numbers are finished and marked; even ones are cancelled and wait
    // for their own step; the one beyond the batch waits for the next run.
    EXPECT_EQ(amb.valor(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE N_VENDA > 100000 AND ONLINE = 1")),
              QString::number(VENDAS / 2));
    // None of the marked sales is a cancelled one.
    EXPECT_EQ(amb.valor(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE N_VENDA > 100000 AND ONLINE = 1 "
                                       "AND STATUS <> 'F'")),
              QStringLiteral("0"));
    // Sale 105001 is finished but beyond the batch, so it stays "0".
    EXPECT_EQ(amb.flags({100000 + VENDAS + 1}), QStringList({"0"}));
}

#ifdef NORVALIS_EXE
// Compiled only when NORVALIS_EXE is defined. It runs the two sales steps through executaSyncOnce
// with the environment's configuration directory.
TEST_F(VendasMIRDANE, SyncOnceComAsEtapasDeVendasTerminaNormalmente) {
    Ambiente amb(tsMIRDANE);
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("SYNC_VENDAS_CANCELADAS")});
    QStringList saida;
    // An exit code of 0 is expected. The collected output is printed when the code differs.
    EXPECT_EQ(executaSyncOnce(amb.configDir(), &saida), 0) << saida.join(u'\n').toStdString();
    // With no fault set, both steps end with the accepted lines and nothing is reported as
    // unconfirmed.
    EXPECT_EQ(saida, QStringList({"Consultando vendas FINALIZADAS e montando JSON ..."}) + AVISOS_SEMEADOS +
                         LOG_ENVIO_ACEITO +
                         QStringList({"Consultando vendas CANCELADAS e montando JSON ..."}) +
                         LOG_ENVIO_ACEITO);
    const QJsonArray p = pedidos();
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(documento(p, 0), DOCUMENTO_SEMEADO);
    EXPECT_EQ(documento(p, 1), DOCUMENTO_CANCELADAS);
    // One run with both steps confirmed marks every pending seeded sale, the cancelled ones
    // included. 5007 and 5009 keep their values.
    EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "1", "1", "0", "1", "null"}));
}
#endif

} // namespace
