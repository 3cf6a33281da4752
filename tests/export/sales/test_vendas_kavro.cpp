// KAVRO sales and cancellations end to end: a seeded PostgreSQL database, the
// real adapter and the stand-in receiver. Documents are compared byte for byte
// with the ones written out here, then the flags in the database.
#include "VendasTestSupport.h"

#include "ReceiverProcess.h"
#include "export/TExecucao.h"
#ifdef NORVALIS_COM_APP
#include "app/TConsultaUltimaVenda.h"
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vendastest;

namespace {

// The seeded batch has an item whose product has no category and a payment
// whose method is gone: both travel with "N/C", and the log names their sales.
const QStringList AVISOS_SEMEADOS = {
    QStringLiteral("Venda 103: pagamento 502 sem cadastro correspondente (produto, categoria ou forma de "
                   "pagamento); enviado com \"N/C\" ..."),
    QStringLiteral("Venda 105: item 1008 sem cadastro correspondente (produto, categoria ou forma de "
                   "pagamento); enviado com \"N/C\" ..."),
};

// The four lines a step logs when the receiver answers 202 and the batch is marked. Tests put them
// after AVISOS_SEMEADOS because the "N/C" warnings are written while the batch is built, before
// the request goes out.
const QStringList LOG_ENVIO_ACEITO = {
    QStringLiteral("Enviando requisição ..."),
    QStringLiteral("[202] Informação recebida e inserida com sucesso"),
    QStringLiteral("Atualizando status local ..."),
    QStringLiteral("Finalizando ..."),
};

// Every solidus is written escaped ("N\/I").
// The seeded batch: a finished table sale, a cancelled counter sale with a
// justification, a delivery with an awkward observation, a cancellation
// without date or user, and a sale with nulls wherever they are allowed.
const QString DOCUMENTO_SEMEADO = compacto(uR"JSON(
{"cnpj":"12345678000190","vendas":[
 {"id":"101","tipo":"MESA","responsavel_recebimento":"Ana Souza","sub_total":"0","acrescimo":"6.14",
  "desconto":"0.00","total":"67.54","data_venda":"2024-03-05 12:31:08","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"Mesa 4","qtde_pessoas":"2","qtde_homem":"1","qtde_mulher":"1",
  "integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"1001","id_venda":"101","item":"1001","codigo":"9001","gtin":"N\/C","descricao":"Filé à parmegiana",
    "qtde":"1.000","und":"UN","valor_unitario":"48.90","sub_total":"0","acrescimo":"4.89","desconto":"0.00",
    "valor_total":"48.90","status":"F","responsavel":"Carla Mendes","categoria":"Pratos Executivos"},
   {"id_sistema":"1002","id_venda":"101","item":"1002","codigo":"9002","gtin":"7894900011517",
    "descricao":"Refrigerante lata 350ml","qtde":"2.000","und":"UN","valor_unitario":"6.25","sub_total":"0",
    "acrescimo":"1.25","desconto":"0.00","valor_total":"12.50","status":"F","responsavel":"Carla Mendes",
    "categoria":"Bebidas"}],
  "pagamentos":[
   {"id_sistema":"501","id_venda":"101","forma_pagamento":"Dinheiro","valor":"20.00"},
   {"id_sistema":"501","id_venda":"101","forma_pagamento":"Cartão de Crédito","valor":"47.54"}]},
 {"id":"102","tipo":"BALCAO","responsavel_recebimento":"Ana Souza","sub_total":"0","acrescimo":"0.00",
  "desconto":"2.50","total":"10.00","data_venda":"2024-03-05 12:45:00","status":"C",
  "data_cancelamento":"2024-03-05 13:02:44","responsavel_cancelamento":"Bruno Lima",
  "observacao":"Pedido errado  refazer na cozinha, Cliente desistiu","qtde_pessoas":"1","qtde_homem":"0",
  "qtde_mulher":"0","integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"1004","id_venda":"102","item":"1004","codigo":"9003","gtin":"N\/C","descricao":"Salada de frutas",
    "qtde":"1.000","und":"N\/C","valor_unitario":"12.50","sub_total":"0","acrescimo":"0.00","desconto":"2.50",
    "valor_total":"12.50","status":"F","responsavel":"N\/C","categoria":"Pratos Executivos"}],
  "pagamentos":[]},
 {"id":"103","tipo":"DELIVERY","responsavel_recebimento":"João Gonçalves","sub_total":"0","acrescimo":"7.00",
  "desconto":"10.00","total":"108.74","data_venda":"2024-03-05 20:15:30","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I",
  "observacao":"Entregar no bloco \"B\" \\\\ apto 12 – não tocar a campainha","qtde_pessoas":"1",
  "qtde_homem":"0","qtde_mulher":"0","integracao":"iFood",
  "itens":[
   {"id_sistema":"1005","id_venda":"103","item":"1005","codigo":"9004","gtin":"2000000090044",
    "descricao":"Picanha na chapa","qtde":"0.615","und":"KG","valor_unitario":"119.90","sub_total":"0",
    "acrescimo":"0.00","desconto":"10.00","valor_total":"73.74","status":"F","responsavel":"João Gonçalves",
    "categoria":"Pratos Executivos"},
   {"id_sistema":"1006","id_venda":"103","item":"1006","codigo":"9003","gtin":"N\/C","descricao":"Salada de frutas",
    "qtde":"2.000","und":"N\/C","valor_unitario":"12.50","sub_total":"0","acrescimo":"0.0","desconto":"0.0",
    "valor_total":"25.00","status":"F","responsavel":"João Gonçalves","categoria":"Pratos Executivos"},
   {"id_sistema":"1007","id_venda":"103","item":"1007","codigo":"9002","gtin":"7894900011517",
    "descricao":"Refrigerante lata 350ml","qtde":"2.000","und":"UN","valor_unitario":"6.50","sub_total":"0",
    "acrescimo":"0.00","desconto":"0.00","valor_total":"13.00","status":"F","responsavel":"João Gonçalves",
    "categoria":"Bebidas"}],
  "pagamentos":[
   {"id_sistema":"502","id_venda":"103","forma_pagamento":"PIX","valor":"108.74"},
   {"id_sistema":"502","id_venda":"103","forma_pagamento":"N\/C","valor":"1.00"}]},
 {"id":"104","tipo":"MESA","responsavel_recebimento":"N\/I","sub_total":"0","acrescimo":"0.0","desconto":"0.0",
  "total":"0.00","data_venda":"2024-03-06 09:00:00","status":"C","data_cancelamento":"1899-12-30 00:00:00",
  "responsavel_cancelamento":"N\/I","observacao":"Erro de lançamento","qtde_pessoas":"1","qtde_homem":"0",
  "qtde_mulher":"0","integracao":"NENHUMA","itens":[],"pagamentos":[]},
 {"id":"105","tipo":"","responsavel_recebimento":"N\/I","sub_total":"0","acrescimo":"0.0","desconto":"0.0",
  "total":"0.0","data_venda":"1899-12-30 00:00:00","status":"F","data_cancelamento":"",
  "responsavel_cancelamento":"N\/I","observacao":"","qtde_pessoas":"0","qtde_homem":"0","qtde_mulher":"0",
  "integracao":"NENHUMA",
  "itens":[
   {"id_sistema":"1008","id_venda":"105","item":"1008","codigo":"9005","gtin":"N\/C",
    "descricao":"Couvert artístico","qtde":"0.0","und":"UN","valor_unitario":"0.0","sub_total":"0",
    "acrescimo":"0.0","desconto":"0.0","valor_total":"0.0","status":"F","responsavel":"N\/C","categoria":"N\/C"},
   {"id_sistema":"1011","id_venda":"105","item":"1011","codigo":"9002","gtin":"7894900011517",
    "descricao":"Refrigerante lata 350ml","qtde":"0.0","und":"UN","valor_unitario":"0.0","sub_total":"0",
    "acrescimo":"0.0","desconto":"0.0","valor_total":"0.0","status":"F","responsavel":"N\/C","categoria":"Bebidas"}],
  "pagamentos":[
   {"id_sistema":"503","id_venda":"105","forma_pagamento":"Dinheiro","valor":"0"}]}
]}
)JSON");

// The cancellations document carries four members per sale, for 102 and 104 only. Compared with
// the seeded batch, 102's observation lacks ", Cliente desistiu", and 104 has an empty observation
// and an empty date where the finalized document had "Erro de lançamento" and "1899-12-30
// 00:00:00". The comparison is byte for byte, so key order counts too.
const QString DOCUMENTO_CANCELADAS = compacto(uR"JSON(
{"cnpj":"12345678000190","vendas":[
 {"id":"102","observacao":"Pedido errado  refazer na cozinha","responsavel_cancelamento":"Bruno Lima",
  "data_cancelamento":"2024-03-05 13:02:44"},
 {"id":"104","observacao":"","responsavel_cancelamento":"N\/I","data_cancelamento":""}
]}
)JSON");

// The order in which flags() reports, so each expected list below reads by position: the sixth
// entry is 106 and the eighth is 108.
const QList<int> SEMEADAS = {101, 102, 103, 104, 105, 106, 107, 108};

// Hands the path end straight to the receiver; every caller here uses the default empty one.
QJsonArray pedidos(const QString& fimDoCaminho = {}) {
    return receptor().requests(fimDoCaminho);
}

// The raw text of the "document" member of the i-th recorded request, compared exactly as it was
// sent.
QString documento(const QJsonArray& pedidos, int i) {
    return pedidos.at(i).toObject().value(QStringLiteral("document")).toString();
}

// The sale objects of a received document by their "id", as the service decodes them.
QMap<QString, QJsonObject> vendasPorId(const QString& documento) {
    // QMap::insert replaces, so if an id appears twice only its last object is kept. Keys come
    // back sorted as text: "103", "104", "105" here, though "1000" would sort before "999".
    QMap<QString, QJsonObject> out;
    const QJsonArray vendas = QJsonDocument::fromJson(documento.toUtf8()).object().value(u"vendas").toArray();
    for (const QJsonValue& v : vendas)
        out.insert(v.toObject().value(u"id").toString(), v.toObject());
    return out;
}

class VendasKAVRO : public ::testing::Test {
  protected:
    // Without this reset, requests left by an earlier test would be counted in this one.
    void SetUp() override { receptor().reset(); }
};

// Over both database access layers: the document does not depend on which one reads it.
TEST_F(VendasKAVRO, LoteComVendaFinalizadaECanceladaVaiNumDocumentoEAmbasSaoMarcadas) {
    // Each layer gets a fresh receiver and database, so the request count and flags of one
    // iteration never include the other's.
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        SCOPED_TRACE(camada == teFiredac ? "Qt SQL" : "SOCI");
        receptor().reset();
        Ambiente amb(tsKAVRO);
        amb.usaCamada(camada);
        // One call reads the pending batch, sends it, and marks what was acknowledged.
        amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

        const QJsonArray p = pedidos();
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(p[0].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda"));
        EXPECT_EQ(p[0].toObject()[u"outcome"].toString(), QStringLiteral("accepted"))
            << p[0].toObject()[u"reason"].toString().toStdString();
        EXPECT_EQ(documento(p, 0), DOCUMENTO_SEMEADO);
        // Comparing whole lists checks the order of the lines and that nothing else was logged.
        EXPECT_EQ(amb.log(), AVISOS_SEMEADOS + LOG_ENVIO_ACEITO);
        // Open (106) and unflagged (108) sales never travel; 107 was sent before.
        EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "0", "1", "null"}));

        // Everything acknowledged: the next call finds nothing.
        amb.log().clear();
        // The request count stays at 1 because nothing pending is left to send.
        amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
        EXPECT_EQ(pedidos().size(), 1);
        EXPECT_EQ(amb.log(), QStringList({"Não existem vendas FINALIZADAS ...", "Finalizando ..."}));
    }
}

TEST_F(VendasKAVRO, EtapaDeCanceladasEnviaSoCanceladasEMarcaComOStatusCancelado) {
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        SCOPED_TRACE(camada == teFiredac ? "Qt SQL" : "SOCI");
        receptor().reset();
        Ambiente amb(tsKAVRO);
        amb.usaCamada(camada);
        // The cancellations step posts to its own path and sends only the cancelled sales.
        amb.adaptador()->doSyncronizaVendasCanceladasOFFLINE();

        const QJsonArray p = pedidos();
        ASSERT_EQ(p.size(), 1);
        EXPECT_EQ(p[0].toObject()[u"path"].toString(), QStringLiteral("/api/v2/public/venda-cancelada"));
        EXPECT_EQ(documento(p, 0), DOCUMENTO_CANCELADAS);
        EXPECT_EQ(amb.log(), LOG_ENVIO_ACEITO);
        // Only 102 and 104 change from 0 to 1. 107 was already 1, and 108 keeps its null.
        EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"0", "1", "0", "1", "0", "0", "1", "null"}));
    }
}

TEST_F(VendasKAVRO, MarcacaoPorStatusIgnoraVendaCujoStatusMudouDepoisDoEnvio) {
    Ambiente amb(tsKAVRO);
    // A batch of one makes the cancellations step send and mark only 102, and it leaves an
    // accepted answer behind, which the marking calls below need.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("1"));
    auto adaptador = amb.adaptador();
    adaptador->doSyncronizaVendasCanceladasOFFLINE(); // 102 sent and marked; a 202 is the last answer
    ASSERT_EQ(amb.flags({102}), QStringList({"1"}));

    // The point of sale reopened 104 as finished: an acknowledgement of it as a
    // cancellation must not mark it.
    amb.executa(QStringLiteral("UPDATE venda SET sit_001 = 1 WHERE ven_001 = 104"));
    // With status "2" the marking matches only a sale whose sit_001 is still 2, the value case 215
    // below shows decoding to "C". 104 is now 1, so its flag stays 0.
    adaptador->doAlterarParaOnline(QStringLiteral("104"), QStringLiteral("2"));
    EXPECT_EQ(amb.flags({104}), QStringList({"0"}));
    // An empty status marks by the sale number alone.
    adaptador->doAlterarParaOnline(QStringLiteral("104"), QString());
    EXPECT_EQ(amb.flags({104}), QStringList({"1"}));
}

TEST_F(VendasKAVRO, SemVendaPendenteNadaEEnviado) {
    Ambiente amb(tsKAVRO);
    // Sets true only where the flag is false, so 108's null stays as it is.
    amb.executa(QStringLiteral("UPDATE venda SET online = true WHERE online = false"));
    auto adaptador = amb.adaptador();
    adaptador->doSyncronizaVendasFinalizadasOFFLINE();
    adaptador->doSyncronizaVendasCanceladasOFFLINE();
    EXPECT_EQ(amb.log(), QStringList({"Não existem vendas FINALIZADAS ...", "Finalizando ...",
                                      "Não existem vendas CANCELADAS ...", "Finalizando ..."}));
    EXPECT_TRUE(pedidos().isEmpty());
}

// One sale per case, all in one batch read under a decimal-comma locale; the
// value is the member as the service decodes it.
TEST_F(VendasKAVRO, ConversoesDosValoresDaVenda) {
    // colunas and valores go into one INSERT, so the i-th value fills the i-th column. esperado is
    // the member's string after JSON decoding.
    struct Caso {
        int venda;
        const char* colunas;
        const char* valores;
        const char* chave;
        QString esperado;
    };
    // Worked examples: 201 joins the observation and the justification with ", ", while 202, whose
    // observation is empty, gets the justification with no separator. A CRLF becomes two spaces
    // (204), and a lone LF or CR becomes one space (205). Each backslash comes out doubled (206),
    // and outer blanks are trimmed (207). A finished sale has an empty cancellation date even when
    // one is stored (209), and a cancelled one with a null date gets 1899-12-30 00:00:00 (210).
    // Milliseconds are dropped, not rounded (211). A null total gives "0.0", not "0.00" (218), and
    // an unknown user gives "N/I" (228).
    const Caso casos[] = {
        {201, "sit_001, ven_027, id_justificativa", "1, 'Mesa 4', 1", "observacao",
         "Mesa 4, Cliente desistiu"},
        {202, "sit_001, ven_027, id_justificativa", "2, '', 1", "observacao", "Cliente desistiu"},
        {203, "sit_001, ven_027, id_justificativa", "1, NULL, NULL", "observacao", ""},
        {204, "sit_001, ven_027", "1, E'linha 1\\r\\nlinha 2'", "observacao", "linha 1  linha 2"},
        {205, "sit_001, ven_027", "1, E'a\\nb\\rc'", "observacao", "a b c"},
        {206, "sit_001, ven_027", "1, 'C:\\pasta\\nova'", "observacao", "C:\\\\pasta\\\\nova"},
        {207, "sit_001, ven_027", "1, E'  Mesa 9 \\r\\n'", "observacao", "Mesa 9"},
        {208, "sit_001, ven_027, id_justificativa", "2, E'Cliente\\nsaiu', 2", "observacao",
         "Cliente saiu, Erro de lançamento"},
        {209, "sit_001, dat_001_3", "1, '2024-03-05 13:00:00'", "data_cancelamento", ""},
        {210, "sit_001, dat_001_3", "2, NULL", "data_cancelamento", "1899-12-30 00:00:00"},
        {211, "sit_001, dat_001_3", "2, '2024-12-31 23:59:59.999'", "data_cancelamento",
         "2024-12-31 23:59:59"},
        {212, "sit_001, ven_004", "1, NULL", "data_venda", "1899-12-30 00:00:00"},
        {213, "sit_001, ven_004", "1, '2024-03-05 07:08:09'", "data_venda", "2024-03-05 07:08:09"},
        {214, "sit_001", "1", "status", "F"},
        {215, "sit_001", "2", "status", "C"},
        {216, "sit_001, ven_009", "1, 12.5", "total", "12.50"},
        {217, "sit_001, ven_009", "1, 1234567.89", "total", "1234567.89"},
        {218, "sit_001, ven_009", "1, NULL", "total", "0.0"},
        {219, "sit_001, ven_007", "1, 0.5", "desconto", "0.50"},
        {220, "sit_001, ven_008", "1, 3", "acrescimo", "3.00"},
        {221, "sit_001, integracao", "1, NULL", "integracao", "NENHUMA"},
        {222, "sit_001, integracao", "1, 'Rappi'", "integracao", "Rappi"},
        {223, "sit_001, nro_pessoas, nro_couvert_m, nro_couvert_f", "1, NULL, NULL, NULL", "qtde_pessoas",
         "0"},
        {224, "sit_001, nro_pessoas, nro_couvert_m, nro_couvert_f", "1, 4, 3, 1", "qtde_homem", "3"},
        {225, "sit_001, nro_pessoas, nro_couvert_m, nro_couvert_f", "1, 4, 3, 1", "qtde_mulher", "1"},
        {226, "sit_001, ven_024", "1, NULL", "tipo", ""},
        {227, "sit_001, ven_024", "1, ' VIAGEM '", "tipo", "VIAGEM"},
        {228, "sit_001, usu_001_1", "1, 999", "responsavel_recebimento", "N/I"},
        {229, "sit_001, usu_001_3", "2, 2", "responsavel_cancelamento", "Bruno Lima"},
    };

    Ambiente amb(tsKAVRO);
    // Marking every seeded sale as sent leaves only the 29 cases pending.
    amb.executa(QStringLiteral("UPDATE venda SET online = true"));
    for (const Caso& c : casos)
        amb.executa(QStringLiteral("INSERT INTO venda (ven_001, online, %1) VALUES (%2, false, %3)")
                        .arg(QLatin1String(c.colunas))
                        .arg(c.venda)
                        .arg(QString::fromUtf8(c.valores)));
    // 100 is more than the 29 cases, so one batch and one request carry them all.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

    const QJsonArray p = pedidos();
    ASSERT_EQ(p.size(), 1);
    // Stops before decoding if the receiver refused the document.
    ASSERT_EQ(p[0].toObject()[u"outcome"].toString(), QStringLiteral("accepted"));
    const auto vendas = vendasPorId(documento(p, 0));
    for (const Caso& c : casos) {
        const QString id = QString::number(c.venda);
        // An ASSERT here stops at the first case whose sale is missing, instead of reporting empty
        // values for it.
        ASSERT_TRUE(vendas.contains(id)) << c.venda;
        EXPECT_EQ(vendas[id].value(QLatin1String(c.chave)).toString(), c.esperado)
            << "venda " << c.venda << ", " << c.chave;
    }
}

// A product deleted from the catalogue after it was sold: its item still
// travels, with "N/C" for what only the catalogue knew, and the log says so.
TEST_F(VendasKAVRO, ItemDeProdutoExcluidoViajaComNC) {
    Ambiente amb(tsKAVRO);
    // 9004 is the product of item 1005 of sale 103, the picanha in the seeded document.
    amb.executa(QStringLiteral("DELETE FROM materiais WHERE mat_001 = 9004"));
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    const auto vendas = vendasPorId(documento(pedidos(), 0));
    // The deleted product's item is still the first of sale 103's three items.
    const QJsonArray itens = vendas[QStringLiteral("103")][u"itens"].toArray();
    ASSERT_EQ(itens.size(), 3);
    const QJsonObject picanha = itens[0].toObject();
    EXPECT_EQ(picanha[u"id_sistema"].toString(), QStringLiteral("1005"));
    EXPECT_EQ(picanha[u"codigo"].toString(), QStringLiteral("9004"));
    for (const char* campo : {"descricao", "gtin", "und", "categoria"})
        EXPECT_EQ(picanha[QLatin1String(campo)].toString(), QStringLiteral("N/C")) << campo;
    // The item's own amounts come from the sale row, so they do not depend on the deleted product.
    EXPECT_EQ(picanha[u"valor_total"].toString(), QStringLiteral("73.74"));
    EXPECT_TRUE(amb.log().contains(QStringLiteral("Venda 103: item 1005 sem cadastro correspondente "
                                                  "(produto, categoria ou forma de pagamento); enviado "
                                                  "com \"N/C\" ...")))
        << amb.log().join(u'\n').toStdString();
    EXPECT_EQ(amb.flags({103}), QStringList({"1"}));
}

// A large sale whose products all left the catalogue: every item travels with "N/C", and the
// run's log names the first few and counts the rest in one line instead of one line each.
TEST_F(VendasKAVRO, LinhasDeNCTemLimitePorExecucaoEUmaLinhaDeContagem) {
    Ambiente amb(tsKAVRO);
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS")});
    // Adds 2600 items, ids 3001 to 5600, to sale 103, all pointing at product 99999, which none of
    // the fixtures define.
    amb.executa(QStringLiteral(
        "INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, acrescimo, "
        "desconto, gar_001, origem_pedido, sit_001) SELECT 3000 + g, 103, 99999, 1.000, 1.00, 1.00, NULL, "
        "0.00, "
        "0.00, 4, 'IFOOD', 4 FROM generate_series(1, 2600) g"));
    QStringList log;
    // Runs the whole monitoring cycle, because the cap on named lines applies per run.
    EXPECT_TRUE(executaSincronizacao([&](const QString& linha) { log << linha; }))
        << log.join(u'\n').toStdString();

    QStringList nomeadas;
    for (const QString& linha : log)
        if (linha.endsWith(QStringLiteral(" sem cadastro correspondente (produto, categoria ou forma de "
                                          "pagamento); enviado com \"N/C\" ...")))
            nomeadas << linha;
    // Exactly ten items or payments are named one by one; the rest are only counted.
    ASSERT_EQ(nomeadas.size(), 10) << log.join(u'\n').toStdString();
    EXPECT_TRUE(nomeadas.first().startsWith(QStringLiteral("Venda 103: item 3001 ")))
        << nomeadas.first().toStdString();
    // The 2600 items and the two seeded rows, less the ten named.
    EXPECT_EQ(
        log.count(QStringLiteral("Mais 2592 itens ou pagamentos sem cadastro correspondente nesta execução; "
                                 "enviados com \"N/C\" ...")),
        1)
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("] Finalizado !"))) << log.last().toStdString();
    // Nothing of the sale stayed behind.
    const auto vendas = vendasPorId(documento(pedidos(), 0));
    // Three seeded items plus 2600 new ones: none was dropped for lacking a product.
    EXPECT_EQ(vendas[QStringLiteral("103")][u"itens"].toArray().size(), 2603);
    EXPECT_EQ(amb.flags({103}), QStringList({"1"}));
}

TEST_F(VendasKAVRO, ConfirmacaoParcialMarcaSoOQueFoiConfirmado) {
    Ambiente amb(tsKAVRO);
    // The receiver acknowledges only the first two sales of one answer. The next request is
    // acknowledged in full, as the second half of this test shows.
    receptor().setFault({{"mode", "first:2"}, {"times", 1}});
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"1", "1", "0", "0", "0"}));

    // The rest is the head of the next batch.
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    const QJsonArray p = pedidos();
    ASSERT_EQ(p.size(), 2);
    // The sales left unacknowledged form the next batch, and the sorted keys are exactly the three
    // that stayed pending.
    EXPECT_EQ(vendasPorId(documento(p, 1)).keys(), QStringList({"103", "104", "105"}));
    EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"1", "1", "1", "1", "1"}));
}

// Answers that mark nothing: the records stay pending for the next run.
TEST_F(VendasKAVRO, RespostasQueNaoMarcamNada) {
    // erroComeca is a prefix because error texts can end with details from the transport; log is
    // what follows the seeded warnings.
    struct Caso {
        QJsonObject falha;
        QString erroComeca; // "" when the step ends normally
        QStringList log;
    };
    // Worked cases: 401 and 200 are logged and the step ends normally without marking; 500 throws
    // before any answer line is logged; a 202 whose body is not JSON logs the status line and then
    // throws.
    const Caso casos[] = {
        // Accepted, none acknowledged: all five sales stay pending, and the log says so.
        {{{"mode", "none"}},
         {},
         {"Enviando requisição ...", "[202] Informação recebida e inserida com sucesso",
          "Atualizando status local ...", "5 registros não confirmados pelo servidor; serão reenviados ...",
          "Finalizando ..."}},
        {{{"status", 401}},
         {},
         {"Enviando requisição ...", "[401] Requisição não Autorizada", "Finalizando ..."}},
        {{{"status", 200}},
         {},
         {"Enviando requisição ...", "[200] Requisição enviada com sucesso", "Finalizando ..."}},
        {{{"status", 500}},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\n[ENVIAR REQUEST] "),
         {"Enviando requisição ..."}},
        {{{"mode", "not-json"}},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\nNão foi possível processar o retorno ..."),
         {"Enviando requisição ...", "[202] Informação recebida e inserida com sucesso"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(QJsonDocument(c.falha).toJson(QJsonDocument::Compact).toStdString());
        // Each case starts from a reset receiver and then sets only its own fault.
        receptor().reset();
        receptor().setFault(c.falha);
        Ambiente amb(tsKAVRO);
        const QString erro =
            Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE(); });
        if (c.erroComeca.isEmpty())
            EXPECT_EQ(erro, QString());
        else
            EXPECT_TRUE(erro.startsWith(c.erroComeca)) << erro.toStdString();
        EXPECT_EQ(amb.log(), AVISOS_SEMEADOS + c.log);
        // In every case, whether the step ended normally or threw, all five sales stay pending.
        EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"0", "0", "0", "0", "0"}));
    }
}

// An acknowledged id that this request did not carry, "ID-INVALIDO" among
// them, is never used to mark; the ids that were sent are marked.
TEST_F(VendasKAVRO, IdConfirmadoQueNaoFoiEnviadoNaoMarcaNada) {
    Ambiente amb(tsKAVRO);
    // The answer acknowledges "ID-INVALIDO", an id that was never sent; the ids that were sent are
    // still marked as in a normal run.
    receptor().setFault({{"mode", "non-integer"}, {"times", 1}});
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    EXPECT_TRUE(amb.log().contains(QStringLiteral(
        "Registro ID-INVALIDO confirmado pelo servidor mas não enviado nesta requisição; ignorado ...")))
        << amb.log().join(u'\n').toStdString();
    EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "0", "1", "null"}));
}

// Marking called with a number or status that is not an integer fails with
// its tag and touches nothing.
TEST_F(VendasKAVRO, MarcacaoComIdOuStatusNaoInteiro) {
    Ambiente amb(tsKAVRO);
    // A batch of one sends and marks only 101 and leaves an accepted answer, so the calls below
    // reach the check of their arguments.
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QStringLiteral("1"));
    auto adaptador = amb.adaptador();
    adaptador->doSyncronizaVendasFinalizadasOFFLINE(); // leaves a 202 as the last answer
    const struct {
        const char* id;
        const char* status;
        const char* erro;
    } casos[] = {
        {"ID-INVALIDO", "", "[UPDATE PARA ONLINE]\r\n'ID-INVALIDO' is not a valid integer value"},
        {"102.0", "", "[UPDATE PARA ONLINE]\r\n'102.0' is not a valid integer value"},
        {"", "", "[UPDATE PARA ONLINE]\r\n'' is not a valid integer value"},
        {"102", "C", "[UPDATE PARA ONLINE]\r\n'C' is not a valid integer value"},
        {"99999999999", "2", "[UPDATE PARA ONLINE]\r\n'99999999999' is not a valid integer value"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(Ambiente::erroDe([&] {
                      adaptador->doAlterarParaOnline(QString::fromUtf8(c.id), QString::fromUtf8(c.status));
                  }),
                  QString::fromUtf8(c.erro));
    }
    // Only 101, from the send above, is marked; the "102" call failed on its status and touched
    // nothing.
    EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"1", "0", "0", "0", "0"}));
}

// Without an accepted answer the marking does nothing at all, whatever it is given.
TEST_F(VendasKAVRO, MarcacaoSemRespostaAceitaNaoFazNada) {
    Ambiente amb(tsKAVRO);
    auto adaptador = amb.adaptador();
    // Neither call is wrapped in erroDe, so even the one with a non-numeric id must return without
    // throwing when no accepted answer exists.
    adaptador->doAlterarParaOnline(QStringLiteral("101"), QString());
    adaptador->doAlterarParaOnline(QStringLiteral("não é número"), QString());
    EXPECT_EQ(amb.flags({101}), QStringList({"0"}));
}

TEST_F(VendasKAVRO, ErroDoBancoNoMeioDaMarcacaoDeixaOsSeguintesPendentes) {
    Ambiente amb(tsKAVRO);
    // The trigger makes any update of sale 103 fail with a message of its own, part way through
    // the marking.
    amb.executa(QStringLiteral("CREATE FUNCTION bloqueia_103() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "IF NEW.ven_001 = 103 THEN RAISE EXCEPTION 'venda 103 bloqueada pelo caixa'; "
                               "END IF; RETURN NEW; END $$"));
    amb.executa(QStringLiteral(
        "CREATE TRIGGER bloqueia_103 BEFORE UPDATE ON venda FOR EACH ROW EXECUTE FUNCTION bloqueia_103()"));

    // The error carries the step's tag, then the marking's tag, then the database's, so the text
    // shows which layer failed.
    const QString erro = Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE(); });
    EXPECT_TRUE(erro.startsWith(
        QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\n[UPDATE PARA ONLINE]\r\nErro [EXECUTAR SQL]: ")))
        << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("venda 103 bloqueada pelo caixa"))) << erro.toStdString();
    // The step stopped at the error and never reached its closing line.
    EXPECT_FALSE(amb.log().contains(QStringLiteral("Finalizando ...")));
    // Marking goes sale by sale in order: 101 and 102 were written before 103 failed, and 104 and
    // 105 were never reached.
    EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"1", "1", "0", "0", "0"}));
}

TEST_F(VendasKAVRO, FalhasAntesDoEnvioNaoEnviamNemMarcam) {
    struct Caso {
        const char* nome;
        QStringList preparo;
        QString erroComeca;
    };
    // Worked cases: a CNPJ holding only blanks and punctuation cannot be read; 3000000000 is
    // larger than 2147483647, so it cannot become a 32-bit integer; a renamed items table makes
    // the items query fail.
    const Caso casos[] = {
        {"sem CNPJ",
         {QStringLiteral("UPDATE empresas SET emp_004 = ' ./- '")},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\nNão foi possível ler o CNPJ !")},
        // A sale number beyond 32 bits cannot be used to read its items.
        {"número de venda fora do inteiro",
         {QStringLiteral("ALTER TABLE venda ALTER COLUMN ven_001 TYPE bigint"),
          QStringLiteral("INSERT INTO venda (ven_001, sit_001, online) VALUES (3000000000, 1, false)")},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\n'3000000000' is not a valid integer value")},
        {"tabela de itens ausente",
         {QStringLiteral("ALTER TABLE vendaitem RENAME TO vendaitem_antiga")},
         QStringLiteral("[CONSULTAR VENDA OFFLINE]\r\nErro [EXECUTAR CONSULTA]: ")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        receptor().reset();
        Ambiente amb(tsKAVRO);
        for (const QString& sql : c.preparo)
            amb.executa(sql);
        const QString erro =
            Ambiente::erroDe([&] { amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE(); });
        EXPECT_TRUE(erro.startsWith(c.erroComeca)) << erro.toStdString();
        // Every failure happens before sending, so the receiver never sees a request.
        EXPECT_TRUE(pedidos().isEmpty());
        EXPECT_EQ(amb.flags({101, 102, 103, 104, 105}), QStringList({"0", "0", "0", "0", "0"}));
    }
}

// The largest batch the settings allow, each sale with many items and two
// payments: one request carries all of it and every sale is marked.
TEST_F(VendasKAVRO, LoteMaximoComMuitosItens) {
    // 5001 sales are inserted with a batch size of 5000, so exactly one sale stays behind.
    constexpr int VENDAS = 5000;
    constexpr int ITENS = 12;
    Ambiente amb(tsKAVRO);
    amb.executa(QStringLiteral("UPDATE venda SET online = true"));
    // sit_001 is 1 + g % 2, so odd g gives 2 and even g gives 1, and the batch mixes both
    // statuses.
    amb.executa(
        QStringLiteral(
            "INSERT INTO venda (ven_001, sit_001, ven_004, ven_009, ven_024, ven_027, usu_001_1, online) "
            "SELECT 100000 + g, 1 + (g % 2), TIMESTAMP '2024-03-01 10:00:00' + g * INTERVAL '1 minute', g * "
            "1.5, 'MESA', "
            "E'Observação\\r\\nda venda ' || g, 1, false FROM generate_series(1, %1) g")
            .arg(VENDAS + 1));
    // Item ids are 1000000 + g * 100 + i. Since i goes no higher than 12, which is below 100, no
    // two sales share an item id.
    amb.executa(
        QStringLiteral(
            "INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, gar_001, sit_001) "
            "SELECT 1000000 + g * 100 + i, 100000 + g, 9002, i, 6.50, i * 6.50, 3, 4 "
            "FROM generate_series(1, %1) g, generate_series(1, %2) i")
            .arg(VENDAS + 1)
            .arg(ITENS));
    amb.executa(QStringLiteral("INSERT INTO encerravenda (enc_001, ven_001) SELECT 100000 + g, 100000 + g "
                               "FROM generate_series(1, %1) g")
                    .arg(VENDAS + 1));
    amb.executa(QStringLiteral(
                    "INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) "
                    "SELECT 100000 + g, f, g * 0.75 FROM generate_series(1, %1) g, generate_series(1, 2) f")
                    .arg(VENDAS + 1));
    // Updates planner statistics after the bulk inserts, before the batch queries run.
    amb.executa(QStringLiteral("ANALYZE"));
    amb.defineMonitor(QStringLiteral("QTDE_LOTE"), QString::number(VENDAS));

    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();

    // The records as the service took them, in document order.
    const QJsonArray registros = receptor().records(QStringLiteral("venda"));
    ASSERT_EQ(registros.size(), VENDAS);
    for (int i = 0; i < VENDAS; ++i) {
        const QJsonObject r = registros[i].toObject();
        const QJsonObject v = QJsonDocument::fromJson(r[u"json"].toString().toUtf8()).object();
        // The records arrive in document order, from 100001 to 105000.
        ASSERT_EQ(r[u"id"].toString(), QString::number(100001 + i));
        ASSERT_EQ(r[u"request_id"], registros[0].toObject()[u"request_id"])
            << "one request carries the batch";
        ASSERT_TRUE(r[u"acknowledged"].toBool()) << i;
        ASSERT_EQ(v[u"itens"].toArray().size(), ITENS) << i;
        ASSERT_EQ(v[u"pagamentos"].toArray().size(), 2) << i;
        // The last item of each sale names that same sale, so items were not swapped between
        // sales.
        ASSERT_EQ(v[u"itens"].toArray()[ITENS - 1].toObject()[u"id_venda"].toString(), r[u"id"].toString());
    }
    EXPECT_EQ(amb.valor(QStringLiteral("SELECT count(*) FROM venda WHERE ven_001 > 100000 AND online")),
              QString::number(VENDAS));
    // The one beyond the batch waits for the next run.
    EXPECT_EQ(amb.flags({100000 + VENDAS + 1}), QStringList({"0"}));
}

// A run as the monitor makes it, with the sales step on and the others off.
TEST_F(VendasKAVRO, ExecucaoComEtapaDeVendasTerminaNormalmente) {
    Ambiente amb(tsKAVRO);
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("SYNC_VENDAS_CANCELADAS")});
    QStringList log;
    EXPECT_TRUE(executaSincronizacao([&](const QString& linha) { log << linha; }))
        << log.join(u'\n').toStdString();

    // At least four lines: the opening line, the step's header, one body line and the closing
    // line.
    ASSERT_GE(log.size(), 4);
    EXPECT_TRUE(log.first().endsWith(QStringLiteral("] Iniciando ..."))) << log.first().toStdString();
    // mid(1, size - 2) drops the timestamped first and last lines and compares everything between
    // them exactly, including the separator of 55 dashes.
    EXPECT_EQ(log.mid(1, log.size() - 2), QStringList({"[VENDAS FINALIZADAS]"}) + AVISOS_SEMEADOS +
                                              LOG_ENVIO_ACEITO + QStringList({QString(55, u'-')}));
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("] Finalizado !"))) << log.last().toStdString();
    // KAVRO has no cancellations step: the finalized batch carried them.
    EXPECT_EQ(pedidos().size(), 1);
    EXPECT_EQ(documento(pedidos(), 0), DOCUMENTO_SEMEADO);
    EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "0", "1", "null"}));
}

#ifdef NORVALIS_COM_APP
// The service answers the last-sale query with the newest sale it acknowledged.
TEST_F(VendasKAVRO, UltimaVendaConsultadaEAUltimaConfirmada) {
    const QString cnpj = QStringLiteral("12345678000190");
    Ambiente amb(tsKAVRO);
    // Before anything is acknowledged, the last-sale query answers with its error message.
    EXPECT_EQ(TConsultaUltimaVenda::executa(cnpj).texto, TConsultaUltimaVenda::MSG_ERRO_CONSULTA);

    receptor().setFault({{"mode", "first:2"}, {"times", 1}});
    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    TResultadoConsulta r = TConsultaUltimaVenda::executa(cnpj);
    EXPECT_TRUE(r.sucesso);
    // Only 101 and 102 were acknowledged, so the newest acknowledged sale is 102.
    EXPECT_EQ(r.texto, QStringLiteral("102"));

    amb.adaptador()->doSyncronizaVendasFinalizadasOFFLINE();
    r = TConsultaUltimaVenda::executa(cnpj);
    EXPECT_TRUE(r.sucesso);
    // Once the rest are acknowledged, the answer moves to 105.
    EXPECT_EQ(r.texto, QStringLiteral("105"));
}
#endif

#ifdef NORVALIS_EXE
TEST_F(VendasKAVRO, SyncOnceComEtapaDeVendasTerminaNormalmente) {
    Ambiente amb(tsKAVRO);
    amb.somenteEtapas({QStringLiteral("SYNC_VENDAS_FINALIZADAS")});
    QStringList saida;
    // Exit code 0 is the executable's normal end, and its output is shown if the check fails.
    EXPECT_EQ(executaSyncOnce(amb.configDir(), &saida), 0) << saida.join(u'\n').toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("[VENDAS FINALIZADAS]"))) << saida.join(u'\n').toStdString();
    ASSERT_EQ(pedidos().size(), 1);
    EXPECT_EQ(documento(pedidos(), 0), DOCUMENTO_SEMEADO);
    EXPECT_EQ(amb.flags(SEMEADAS), QStringList({"1", "1", "1", "1", "1", "0", "1", "null"}));
}
#endif

} // namespace
