// KAVRO fiscal exports end to end: PostgreSQL made from the fixtures, the
// adapter's own run and steps, the stand-in cloud service.
#include "FiscalTestSupport.h"
#include "export/kavro/TExportacaoKAVRO.h"
#include "util/Exception.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <functional>

using namespace fiscaltest;

namespace {

// Turns a UTF-8 literal into a QString, so expected texts with accented letters such as "ç" or "ã"
// compare as the same Unicode text the adapter produces, not as Latin-1 bytes.
QString tx(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// Builds a QStringList from UTF-8 literals, decoding each one as tx does, so the long expected
// lists in the cases below stay on one line each.
QStringList tl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// Fifty-five dashes; enviado() puts this line at the end of each acknowledged export's block, so
// the count must match what the adapter logs exactly.
const QString SEPARADOR(55, QLatin1Char('-'));

// Every record of the seed as it must reach the service, member for member.
const char* const NFCE_1 =
    R"J({"id_registro":"1","id_venda":"101_1","data_emissao":"05\/03\/2024 14:22:10","valor":"67.54","modelo_documento":"NFC-E","numero_documento":"101","numero_serie":"1","chave_documento":"35240312345678000190650010000001011000001015","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc xmlns=\"http:\/\/www.portalfiscal.inf.br\/nfe\" versao=\"4.00\">\r\n<NFe><infNFe Id=\"NFe35240312345678000190650010000001011000001015\"><emit><xNome>Cantina Bom Sabor Ltda<\/xNome><xFant>Cantina \"Bom Sabor\"<\/xFant><\/emit><det nItem=\"1\"><prod><xProd>Filé à parmegiana<\/xProd><vProd>48.90<\/vProd><\/prod><\/det><\/infNFe><\/NFe>\r\n<protNFe><infProt><nProt>135240000123456<\/nProt><xMotivo>Autorizado o uso da NF-e<\/xMotivo><\/infProt><\/protNFe>\r\n<\/nfeProc>","tipo_documento":"VENDA"})J";
// Date-only emission, value "0" and an empty xml are pinned as plain strings. Records are compared
// as exact text, so member order, the escaped "\/" and the escaped quotes must all match.
const char* const NFCE_2 =
    R"J({"id_registro":"2","id_venda":"102_1","data_emissao":"06\/03\/2024","valor":"0","modelo_documento":"NFC-E","numero_documento":"102","numero_serie":"1","chave_documento":"35240312345678000190650010000001021000001020","xml":"","tipo_documento":"CANCELAMENTO"})J";
// Its id jumps from 2 to 6: rows 3 and 4 exist but are not selected, and row 5 is already online
// in the seed, so the NFC-e batch is 1, 2 and 6.
const char* const NFCE_6 =
    R"J({"id_registro":"6","id_venda":"105_1","data_emissao":"06\/03\/2024 21:05:45","valor":"1234.50","modelo_documento":"NFC-E","numero_documento":"105","numero_serie":"1","chave_documento":"35240312345678000190650010000001051000001052","xml":"<nfeProc versao=\"4.00\">\n  <NFe><infNFe><det nItem=\"1\"><prod><xProd>Água mineral s\/ gás<\/xProd><\/prod><\/det><\/infNFe><\/NFe>\n<\/nfeProc>","tipo_documento":"VENDA"})J";

// The first NF-e record keeps its "\r\n" line breaks escaped inside the xml member.
// XmlOfSeveralMegabytesTravelsWhole later replaces this row's xml.
const char* const NFE_1 =
    R"J({"id_registro":"1","id_venda":"55_1","data_emissao":"05\/03\/2024 10:15:00","valor":"1500.00","modelo_documento":"NF-E","numero_documento":"55","numero_serie":"1","chave_documento":"35240312345678000190550010000000551000000554","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc versao=\"4.00\">\r\n<NFe><infNFe><dest><xNome>Buffet Conceição e Filhos<\/xNome><\/dest><total><vNF>1500.00<\/vNF><\/total><\/infNFe><\/NFe>\r\n<\/nfeProc>","tipo_documento":"VENDA"})J";
// A cancellation of an NF-e carries its own value here, while the NFC-e cancellation above carries
// "0"; each is checked as given.
const char* const NFE_2 =
    R"J({"id_registro":"2","id_venda":"56_1","data_emissao":"06\/03\/2024","valor":"320.10","modelo_documento":"NF-E","numero_documento":"56","numero_serie":"1","chave_documento":"35240312345678000190550010000000561000000560","xml":"<procEventoNFe versao=\"1.00\">\r\n<evento><infEvento><tpEvento>110111<\/tpEvento><detEvento><xJust>Pedido digitado em duplicidade<\/xJust><\/detEvento><\/infEvento><\/evento>\r\n<\/procEventoNFe>","tipo_documento":"CANCELAMENTO"})J";

// The doubled space inside the justificativa and the two-space gaps in the xml are part of the
// expected text and must match character for character.
const char* const EVENTO_NFE_1 =
    R"J({"id_registro":"1","numero_documento":"56","tipo":"110111","modelo_documento":"NF-E","descricao":"Cancelamento","sequencia":"1","protocolo":"135240000222001","data_emissao":"06\/03\/2024 08:12:30","status":"135","mensagem":"Evento registrado e vinculado a NF-e","justificativa":"Pedido digitado em duplicidade  conforme solicitação do cliente","xml":"<procEventoNFe versao=\"1.00\">  <retEvento><infEvento><cStat>135<\/cStat><xMotivo>Evento registrado e vinculado a NF-e<\/xMotivo><\/infEvento><\/retEvento>  <\/procEventoNFe>"})J";
// Escaped quotes inside the justificativa show that quotes in stored text travel escaped, not
// stripped.
const char* const EVENTO_NFE_2 =
    R"J({"id_registro":"2","numero_documento":"55","tipo":"110110","modelo_documento":"NF-E","descricao":"Carta de Correção","sequencia":"1","protocolo":"135240000222002","data_emissao":"05\/03\/2024 17:40:00","status":"135","mensagem":"Evento registrado e vinculado a NF-e sem alteração de valores","justificativa":"Endereço de entrega: \"Rua Dom Pedro II\"","xml":"<procEventoNFe> <evento><infEvento><detEvento><xCorrecao>Endereço de entrega<\/xCorrecao><\/detEvento><\/infEvento><\/evento> <\/procEventoNFe>"})J";
// Empty justificativa and a date without a time part, the event-side counterparts of NFCE_2.
const char* const EVENTO_NFCE_1 =
    R"J({"id_registro":"1","numero_documento":"102","tipo":"110111","modelo_documento":"NFC-E","descricao":"Cancelamento","sequencia":"1","protocolo":"135240000333001","data_emissao":"06\/03\/2024","status":"135","mensagem":"Evento registrado e vinculado a NF-e","justificativa":"","xml":"<procEventoNFe versao=\"1.00\">  <evento><infEvento><detEvento><xJust>Cliente desistiu da compra<\/xJust><\/detEvento><\/infEvento><\/evento>  <\/procEventoNFe>"})J";

// Here "ano" comes before "modelo_documento"; the NFC-e voidings below have the opposite order.
// Because records are matched as exact strings, each model's member order is pinned.
const char* const INUT_NFE_1 =
    R"J({"id_registro":"1","ano":"24","modelo_documento":"NF-E","numero_inicial":"60","numero_final":"62","serie":"1","protocolo":"135240000444001","data_emissao":"06\/03\/2024 18:20:05","justificativa":"Numeração pulada por falha  no sistema emissor","xml":"<procInutNFe versao=\"4.00\">  <inutNFe><infInut><xJust>Numeração pulada por falha no sistema emissor<\/xJust><\/infInut><\/inutNFe>  <\/procInutNFe>"})J";
// Member order differs from INUT_NFE_1: "modelo_documento" first, then "ano".
const char* const INUT_NFCE_1 =
    R"J({"id_registro":"1","modelo_documento":"NFC-E","ano":"24","numero_inicial":"110","numero_final":"115","serie":"1","protocolo":"135240000555001","data_emissao":"06\/03\/2024 23:59:59","justificativa":"Queda de energia durante a emissão","xml":"<procInutNFe versao=\"4.00\">  <inutNFe><infInut><mod>65<\/mod><nNFIni>110<\/nNFIni><nNFFin>115<\/nNFFin><\/infInut><\/inutNFe>  <\/procInutNFe>"})J";
// A voiding of a single number (initial equals final) on series 2, with empty justificativa and
// xml.
const char* const INUT_NFCE_2 =
    R"J({"id_registro":"2","modelo_documento":"NFC-E","ano":"24","numero_inicial":"120","numero_final":"120","serie":"2","protocolo":"135240000555002","data_emissao":"07\/03\/2024","justificativa":"","xml":""})J";

// Purchase records have their own member set (id_entrada, numero, chave, fornecedor) and no
// modelo_documento. That is why the all-steps test reads "" as the model of the purchase batch.
const char* const ENTRADA_1 =
    R"J({"id_entrada":"1","numero":"4521","serie":"1","data_emissao":"01\/03\/2024 08:30:00","valor":"830.75","chave":"35240245678901000123550010000045211000045217","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <nfeProc versao=\"4.00\">  <NFe><infNFe><emit><xNome>Distribuidora Água Viva Ltda<\/xNome><\/emit><det nItem=\"1\"><prod><xProd>Água mineral 500ml c\/ 12<\/xProd><\/prod><\/det><\/infNFe><\/NFe>  <\/nfeProc>","fornecedor":"Água Viva"})J";
// Zero value, a minimal xml and a supplier name with escaped quotes.
const char* const ENTRADA_2 =
    R"J({"id_entrada":"2","numero":"998","serie":"3","data_emissao":"02\/03\/2024","valor":"0","chave":"35240256789012000134550030000009981000009980","xml":"<nfeProc> <NFe\/> <\/nfeProc>","fornecedor":"Laticínios \"Boa Vista\""})J";

// The SAT batch: first the cancelled sales as sales, then every sale in coupon
// order, a cancelled one as its cancellation; 9104 has no cancellation date.
const char* const SAT_DOCUMENTO =
    R"J({"cnpj":"12345678000190","documento":[)J"
    R"J({"id_registro":"9102","id_venda":"9102","valor":"48.90","modelo_documento":"SAT","numero_documento":"124","numero_serie":"0","chave_documento":"35240312345678000190599000040190001241937264","xml":"<CFe><infCFe Id=\"CFe35240312345678000190599000040190001241937264\">  <det nItem=\"1\"><prod><xProd>Filé à parmegiana<\/xProd><\/prod><\/det>  <\/infCFe><\/CFe>","tipo_documento":"VENDA","data_emissao":"2024-03-05 14:31:02"},)J"
    R"J({"id_registro":"9103","id_venda":"9103","valor":"12.50","modelo_documento":"SAT","numero_documento":"125","numero_serie":"0","chave_documento":"35240312345678000190599000040190001257261038","xml":"<CFe><infCFe>  <total><vCFe>12.50<\/vCFe><\/total>  <\/infCFe><\/CFe>","tipo_documento":"VENDA","data_emissao":"2024-03-05 15:01:00"},)J"
    R"J({"id_registro":"9104","id_venda":"9104","valor":"6.50","modelo_documento":"SAT","numero_documento":"126","numero_serie":"0","chave_documento":"35240312345678000190599000040190001263318402","xml":"<CFe><infCFe\/><\/CFe>","tipo_documento":"VENDA","data_emissao":"2024-03-06 00:00:00"},)J"
    R"J({"id_registro":"9101","id_venda":"9101","valor":"25.90","modelo_documento":"SAT","numero_documento":"123","numero_serie":"0","chave_documento":"35240312345678000190599000040190001234829175","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <CFe><infCFe Id=\"CFe35240312345678000190599000040190001234829175\">  <emit><xFant>Cantina \"Bom Sabor\"<\/xFant><\/emit><det nItem=\"1\"><prod><xProd>Pão de queijo<\/xProd><\/prod><\/det><total><vCFe>25.90<\/vCFe><\/total>  <\/infCFe><\/CFe>","tipo_documento":"VENDA","data_emissao":"2024-03-05 14:22:10"},)J"
    R"J({"id_registro":"9102","id_venda":"9102","valor":"48.90","modelo_documento":"SAT","numero_documento":"131","numero_serie":"0","chave_documento":"35240312345678000190599000040190001316543217","xml":"<CFeCanc><infCFe Id=\"CFe35240312345678000190599000040190001316543217\" chCanc=\"CFe35240312345678000190599000040190001241937264\">  <ide><dEmi>20240305<\/dEmi><hEmi>144000<\/hEmi><\/ide>  <\/infCFe><\/CFeCanc>","tipo_documento":"CANCELAMENTO","data_emissao":"2024-03-05 14:40:00"},)J"
    R"J({"id_registro":"9103","id_venda":"9103","valor":"12.50","modelo_documento":"SAT","numero_documento":"0","numero_serie":"0","chave_documento":"","xml":"<CFeCanc> <infCFe\/> <\/CFeCanc>","tipo_documento":"CANCELAMENTO","data_emissao":"2024-03-05 15:09:30"})J"
    "]}";

// The four fiscal step flags. executa writes every one of them on each call, so a step that is not
// listed is switched off explicitly rather than left at what an earlier call set.
const QStringList FLAGS_FISCAIS = {QStringLiteral("SYNC_XML_SAT"), QStringLiteral("SYNC_XML_NFE"),
                                   QStringLiteral("SYNC_XML_NFE_COMPRA"), QStringLiteral("SYNC_XML_NFCE")};

// Each test gets its own fixture object and so its own kavro installation. The receiver is shared
// through receiver() and is reset in SetUp.
class FiscalKavro : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared first, so requests and failure settings from an earlier test cannot add to this
        // test's counts or answers.
        receiver().reset();
        // Only the steps a test switches on run.
        kavro.configura(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("0"));
        // Stock sync is off too, so only fiscal requests reach the receiver.
        kavro.configura(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("0"));
        // All fiscal steps start off. A test that calls one export method directly then sees only
        // that export's traffic.
        for (const QString& flag : FLAGS_FISCAIS)
            kavro.configura(flag, QStringLiteral("0"));
    }

    // One run of the adapter with these fiscal steps on.
    void executa(const QStringList& flags) {
        // "1" only for flags in the list and "0" for the rest. Two calls with different lists
        // therefore do not accumulate steps.
        for (const QString& flag : FLAGS_FISCAIS)
            kavro.configura(flag, flags.contains(flag) ? QStringLiteral("1") : QStringLiteral("0"));
        // The run reads the flags just written, so configuring must come before this call; which
        // steps run depends only on them.
        kavro.adaptador()->doSyncronizaVendas();
    }

    // The installation under test. Its database is built from the fixtures and holds the seed rows
    // the tests count on.
    Instalacao kavro{tsKAVRO};
};

// The log lines of one export that sent its batch and had it acknowledged.
QStringList enviado(const QString& titulo) {
    return {titulo,
            QStringLiteral("Enviando requisição ..."),
            QStringLiteral("[202] Informação recebida e inserida com sucesso"),
            QStringLiteral("Atualizando status local ..."),
            QStringLiteral("Finalizando ..."),
            SEPARADOR};
}

TEST_F(FiscalKavro, SatStepSendsSalesAndCancellationsInOneRequestAndMarksTheSales) {
    // Only the SAT step runs; the other three flags are written as "0".
    executa({QStringLiteral("SYNC_XML_SAT")});

    // Sales and their cancellations share one request, not one per record kind.
    ASSERT_EQ(requisicoes().size(), 1);
    // The whole body is compared as text, including the cnpj wrapper and the order described above
    // SAT_DOCUMENTO.
    EXPECT_EQ(documento(QStringLiteral("documento-fiscal")), tx(SAT_DOCUMENTO));
    const QStringList log = kavro.log();
    // Guards the mid() below, which needs at least the first and last lines.
    ASSERT_GE(log.size(), 2);
    // Exactly one export block sits between the run's first and last lines.
    EXPECT_EQ(log.mid(1, log.size() - 2), enviado(QStringLiteral("[SAT FISCAL]")));

    // Either record of a cancelled sale marks the sale; sales never selected stay as they were.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT ven_001 FROM venda WHERE xml_online ORDER BY ven_001")),
              tl({"9101", "9102", "9103", "9104", "9106"}));
}

// Each document step, with the exports of its model, as the service receives it
// and the flags it leaves behind.
struct CasoPasso {
    // Also the suffix of the generated test name, through the naming lambda of the instantiation.
    const char* nome;
    const char* flag;
    // One title per export, in log order; each one expands to a full enviado() block.
    QStringList titulos;
    QStringList endpoints;         // one request per endpoint, in this order
    QList<QStringList> registros;  // records expected in each request
    QList<QStringList> ids;        // ids sent in each request
    QStringList consultasMarcados; // after the run: ids whose flag is set, per table
    // Expected ids for each query, index-aligned with consultasMarcados. The last query of each
    // sales case looks at the other model's table to show the step left it untouched.
    QList<QStringList> marcados;
};
// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const CasoPasso& c, std::ostream* os) {
    *os << c.nome;
}

// Inherits SetUp, so every case starts with all steps off and a reset receiver.
class FiscalKavroPasso : public FiscalKavro, public ::testing::WithParamInterface<CasoPasso> {};

TEST_P(FiscalKavroPasso, SendsEveryExportOfTheStepAndMarksWhatWasAcknowledged) {
    const CasoPasso& c = GetParam();
    // Only this case's flag is on; the other three are written as "0".
    executa({QString::fromUtf8(c.flag)});

    const QJsonArray todas = requisicoes();
    // Asserted first so that indexing todas, c.ids and c.registros by i stays in range. Each case
    // must give as many entries in those lists as in endpoints.
    ASSERT_EQ(todas.size(), c.endpoints.size());
    for (int i = 0; i < c.endpoints.size(); ++i) {
        // Names the endpoint in any failure inside this iteration.
        SCOPED_TRACE(c.endpoints[i].toStdString());
        // The recorded path carries a prefix ("/api/v2/public/" in the all-steps test), so only
        // its end is compared.
        EXPECT_TRUE(todas[i].toObject().value(QStringLiteral("path")).toString().endsWith(c.endpoints[i]));
        // With a single step each endpoint receives one request, so this compares that request's
        // ids in order.
        EXPECT_EQ(ids(c.endpoints[i]), c.ids[i]);
        // Each expected record must appear verbatim in the request, but the order among records is
        // not checked here.
        const QStringList recebidos = registros(c.endpoints[i]);
        for (const QString& esperado : c.registros[i])
            EXPECT_TRUE(recebidos.contains(esperado)) << esperado.toStdString();
    }

    QStringList esperado;
    // Blocks are concatenated in title order, so the exports must log in the same order as their
    // requests.
    for (const QString& titulo : c.titulos)
        esperado << enviado(titulo);
    const QStringList log = kavro.log();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.mid(1, log.size() - 2), esperado);

    // Runs after the send checks, so the marks reflect the acknowledged requests.
    for (int i = 0; i < c.consultasMarcados.size(); ++i)
        EXPECT_EQ(kavro.coluna(c.consultasMarcados[i]), c.marcados[i])
            << c.consultasMarcados[i].toStdString();
}

// NFe: nfe 5, nfe_evento 4 and nfe_inutilizacao 2 were online before the run, so only the sent ids
// are added, and nfce stays at 5. NFCe: nfce gains 1, 2 and 6 next to 5, and nfe stays at 5.
// Compra: entrada_nf gains 1 and 2 next to 4. Names such as "NFe" become the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Passos, FiscalKavroPasso,
    ::testing::Values(
        CasoPasso{"NFe",
                  "SYNC_XML_NFE",
                  tl({"[NF-E DE VENDA]", "[EVENTOS NF-E]", "[INUTILIZAÇÕES NF-E]"}),
                  tl({"documento-fiscal", "documento-fiscal-evento", "documento-fiscal-inutilizacao"}),
                  {{tx(NFE_1), tx(NFE_2)}, {tx(EVENTO_NFE_1), tx(EVENTO_NFE_2)}, {tx(INUT_NFE_1)}},
                  {tl({"1", "2"}), tl({"1", "2"}), tl({"1"})},
                  tl({"SELECT id FROM nfe WHERE online ORDER BY id",
                      "SELECT id FROM nfe_evento WHERE online ORDER BY id",
                      "SELECT id FROM nfe_inutilizacao WHERE online ORDER BY id",
                      "SELECT id FROM nfce WHERE online ORDER BY id"}),
                  {tl({"1", "2", "5"}), tl({"1", "2", "4"}), tl({"1", "2"}), tl({"5"})}},
        CasoPasso{
            "NFCe",
            "SYNC_XML_NFCE",
            tl({"[NFC-E]", "[EVENTOS NFC-E]", "[INUTILIZAÇÕES NFC-E]"}),
            tl({"documento-fiscal", "documento-fiscal-evento", "documento-fiscal-inutilizacao"}),
            {{tx(NFCE_1), tx(NFCE_2), tx(NFCE_6)}, {tx(EVENTO_NFCE_1)}, {tx(INUT_NFCE_1), tx(INUT_NFCE_2)}},
            {tl({"1", "2", "6"}), tl({"1"}), tl({"1", "2"})},
            tl({"SELECT id FROM nfce WHERE online ORDER BY id",
                "SELECT id FROM nfce_evento WHERE online ORDER BY id",
                "SELECT id FROM nfce_inutilizacao WHERE online ORDER BY id",
                "SELECT id FROM nfe WHERE online ORDER BY id"}),
            {tl({"1", "2", "5", "6"}), tl({"1"}), tl({"1", "2"}), tl({"5"})}},
        CasoPasso{"Compra",
                  "SYNC_XML_NFE_COMPRA",
                  tl({"[NF-E DE COMPRA]"}),
                  tl({"documento-fiscal-entrada"}),
                  {{tx(ENTRADA_1), tx(ENTRADA_2)}},
                  {tl({"1", "2"})},
                  tl({"SELECT id FROM entrada_nf WHERE online ORDER BY id"}),
                  {tl({"1", "2", "4"})}}),
    [](const ::testing::TestParamInfo<CasoPasso>& info) { return std::string(info.param.nome); });

TEST_F(FiscalKavro, RunWithEveryFiscalStepSendsThemInTheFixedOrderWithTheirDocumentKinds) {
    // All four steps in one run.
    executa(FLAGS_FISCAIS);

    QStringList caminhos, modelos;
    for (const QJsonValue& r : requisicoes()) {
        const QJsonObject o = r.toObject();
        caminhos << o.value(QStringLiteral("path")).toString();
        // The request body is kept as a JSON string, so it is parsed again to read its records.
        const QJsonObject doc =
            QJsonDocument::fromJson(o.value(QStringLiteral("document")).toString().toUtf8()).object();
        // Takes the first record's modelo_documento. The purchase record has none, so value()
        // gives an undefined value and toString() gives "".
        modelos << doc.value(QStringLiteral("documento"))
                       .toArray()
                       .first()
                       .toObject()
                       .value(QStringLiteral("modelo_documento"))
                       .toString();
    }
    // The run order is fixed: SAT, the three NF-e exports, purchases, then the three NFC-e
    // exports.
    EXPECT_EQ(caminhos,
              tl({"/api/v2/public/documento-fiscal", "/api/v2/public/documento-fiscal",
                  "/api/v2/public/documento-fiscal-evento", "/api/v2/public/documento-fiscal-inutilizacao",
                  "/api/v2/public/documento-fiscal-entrada", "/api/v2/public/documento-fiscal",
                  "/api/v2/public/documento-fiscal-evento", "/api/v2/public/documento-fiscal-inutilizacao"}));
    // The empty entry is the purchase batch, read as explained above.
    EXPECT_EQ(modelos, tl({"SAT", "NF-E", "NF-E", "NF-E", "", "NFC-E", "NFC-E", "NFC-E"}));

    QStringList titulos;
    // Title lines both start with '[' and end with ']'. "[202] Informação recebida ..." ends
    // otherwise and is not taken as a title.
    for (const QString& linha : kavro.log())
        if (linha.startsWith(QLatin1Char('[')) && linha.endsWith(QLatin1Char(']')))
            titulos << linha;
    EXPECT_EQ(titulos, tl({"[SAT FISCAL]", "[NF-E DE VENDA]", "[EVENTOS NF-E]", "[INUTILIZAÇÕES NF-E]",
                           "[NF-E DE COMPRA]", "[NFC-E]", "[EVENTOS NFC-E]", "[INUTILIZAÇÕES NFC-E]"}));
    // The run's closing line ends with "] Finalizado !"; it is one of the two lines that mid()
    // drops elsewhere.
    EXPECT_TRUE(kavro.log().last().endsWith(QStringLiteral("] Finalizado !")));

    // Everything selectable was acknowledged and marked; a second run finds nothing.
    EXPECT_EQ(kavro.coluna(QStringLiteral(
                  "SELECT count(*) FROM nfce WHERE NOT online AND situacao IN ('Autorizada', 'Cancelada') "
                  "AND ambiente IN (0, 1)")),
              tl({"0"}));
    // Event 3 is never selected by the NF-e event export and stays pending after a full run, as
    // does NFC-e event 2 and purchase 3 below.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe_evento WHERE NOT online")), tl({"3"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce_evento WHERE NOT online")), tl({"2"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM entrada_nf WHERE NOT online")), tl({"3"}));

    // Reset and clear the log so the second run's requests and messages are counted on their own.
    receiver().reset();
    kavro.limpaLog();
    executa(FLAGS_FISCAIS);
    // Everything the first run could select was marked, so nothing is sent again.
    EXPECT_EQ(requisicoes().size(), 0);
    // Each export logs its own nothing-pending message instead of a send block.
    for (const char* mensagem :
         {"Não existe SAT FISCAL pendente ...", "Não existe NF-E pendente ...",
          "Não existem eventos para NF-e pendente ...", "Não existe NF-e Inutilizada pendente ...",
          "Não existe NF-E de Compra pendente ...", "Não existe NFC-E pendente ...",
          "Não existem eventos para NFC-e pendente ...", "Não existe NFC-e Inutilizada pendente ..."})
        EXPECT_TRUE(kavro.log().contains(tx(mensagem))) << mensagem;
}

// Each export on its own, with nothing pending: its message, "Finalizando ...", no request.
TEST_F(FiscalKavro, ExportWithNothingPendingLogsItsMessageAndSendsNothing) {
    // Marks every document row online, and below every sale, so each export finds nothing to
    // select.
    for (const char* tabela :
         {"nfce", "nfe", "nfce_evento", "nfe_evento", "nfce_inutilizacao", "nfe_inutilizacao", "entrada_nf"})
        kavro.sql(QStringLiteral("UPDATE %1 SET online = true").arg(QLatin1String(tabela)));
    kavro.sql(QStringLiteral("UPDATE venda SET xml_online = true"));

    // A typed handle on the adapter, used to call each export method directly without the run
    // around it.
    auto a = kavro.adaptadorComo<TExportacaoKAVRO>();
    // Each case pairs an export with the message it must log when nothing is pending.
    const std::vector<std::pair<std::function<void()>, const char*>> casos = {
        {[&] { a->doSyncronizaSATOFFLINE(); }, "Não existe SAT FISCAL pendente ..."},
        {[&] { a->doSyncronizaNFeVendaOFFLINE(); }, "Não existe NF-E pendente ..."},
        {[&] { a->doSyncronizaEventoNFeOFFLINE(); }, "Não existem eventos para NF-e pendente ..."},
        {[&] { a->doSyncronizaInutilizacaoNFeOFFLINE(); }, "Não existe NF-e Inutilizada pendente ..."},
        {[&] { a->doSyncronizaNFeCompraOFFLINE(); }, "Não existe NF-E de Compra pendente ..."},
        {[&] { a->doSyncronizaNFCeOFFLINE(); }, "Não existe NFC-E pendente ..."},
        {[&] { a->doSyncronizaEventoNFCeOFFLINE(); }, "Não existem eventos para NFC-e pendente ..."},
        {[&] { a->doSyncronizaInutilizacaoNFCeOFFLINE(); }, "Não existe NFC-e Inutilizada pendente ..."},
    };
    for (const auto& [exporta, mensagem] : casos) {
        // Cleared per case, so each comparison sees exactly one export's lines.
        kavro.limpaLog();
        exporta();
        // A direct call logs no title and no separator; it writes only the message and
        // "Finalizando ...".
        EXPECT_EQ(kavro.log(), QStringList({tx(mensagem), QStringLiteral("Finalizando ...")}));
    }
    EXPECT_EQ(requisicoes().size(), 0);
}

TEST_F(FiscalKavro, BatchHoldsAtMostQtdeLoteRowsAndTheRestFollowsInTheNextRun) {
    // At most two rows per request.
    kavro.configura(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
    executa({QStringLiteral("SYNC_XML_NFCE")});
    // The second run sends what the first left over, since only acknowledged rows were marked.
    executa({QStringLiteral("SYNC_XML_NFCE")});
    // ids(endpoint, n) reads the n-th request to that endpoint: first ids 1 and 2, then the
    // remaining 6.
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"1", "2"}));
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 1), tl({"6"}));

    // A batch size below 1 would never send anything again: it is held to 1.
    kavro.configura(QStringLiteral("QTDE_LOTE"), QStringLiteral("0"));
    // Every NFC-e row is pending again, 5 included, so a batch size of 1 leaves rows behind.
    kavro.sql(QStringLiteral("UPDATE nfce SET online = false"));
    kavro.limpaLog();
    // A direct call, so the log holds the four lines of one send without title or separator.
    kavro.adaptador()->doSyncronizaNFCeOFFLINE();
    EXPECT_EQ(kavro.log(), tl({"Enviando requisição ...", "[202] Informação recebida e inserida com sucesso",
                               "Atualizando status local ...", "Finalizando ..."}));
    // The third request to this endpoint overall carried a single row.
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 2).size(), 1);
}

// GERAR_JSON: the exports that honour it write their payload files and mark
// nothing; the SAT and purchase exports send as always.
TEST_F(FiscalKavro, GerarJsonWritesThePayloadFilesOfTheExportsThatHonourIt) {
    // Written before the run starts, like the step flags.
    kavro.configura(QStringLiteral("GERAR_JSON"), QStringLiteral("1"));
    executa(FLAGS_FISCAIS);

    QStringList caminhos;
    for (const QJsonValue& r : requisicoes())
        caminhos << r.toObject().value(QStringLiteral("path")).toString();
    // Only the SAT and purchase exports still send; the six others write files instead.
    EXPECT_EQ(caminhos, tl({"/api/v2/public/documento-fiscal", "/api/v2/public/documento-fiscal-entrada"}));
    // Counted in the whole log, so the file-writing exports log no send line at all.
    EXPECT_EQ(kavro.log().count(QStringLiteral("Enviando requisição ...")), 2);

    // The files land in the installation's working folder.
    const QDir pasta(kavro.pastaTrabalho());
    // Each file with the records it must hold, in the same order as in the requests of the
    // per-step test.
    const std::vector<std::pair<const char*, QStringList>> arquivos = {
        {"nfce.json", {tx(NFCE_1), tx(NFCE_2), tx(NFCE_6)}},
        {"nfe.json", {tx(NFE_1), tx(NFE_2)}},
        {"evento_nfce.json", {tx(EVENTO_NFCE_1)}},
        {"evento_nfe.json", {tx(EVENTO_NFE_1), tx(EVENTO_NFE_2)}},
        {"inutilizacao_nfce.json", {tx(INUT_NFCE_1), tx(INUT_NFCE_2)}},
        {"inutilizacao_nfe.json", {tx(INUT_NFE_1)}},
    };
    for (const auto& [nome, registrosEsperados] : arquivos) {
        QFile arquivo(pasta.filePath(QString::fromUtf8(nome)));
        ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly)) << nome;
        // The same wrapper as a request body, ending with CRLF. inutilizacao_nfe.json, for
        // example, must read the cnpj wrapper, then INUT_NFE_1, then "]}\r\n".
        const QString esperado = QStringLiteral("{\"cnpj\":\"12345678000190\",\"documento\":[") +
                                 registrosEsperados.join(QLatin1Char(',')) + QStringLiteral("]}\r\n");
        EXPECT_EQ(QString::fromUtf8(arquivo.readAll()), esperado) << nome;
    }

    // Only the row that was online in the seed, so writing the file marked nothing.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online ORDER BY id")), tl({"5"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe_evento WHERE online ORDER BY id")), tl({"4"}));
    // Purchases were sent and acknowledged, so 1 and 2 join 4.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM entrada_nf WHERE online ORDER BY id")),
              tl({"1", "2", "4"}));
    // Five, the same as after the SAT test: 9101 to 9104 marked, with 9106 already set.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"5"}));
}

// Only what the acknowledgement names, among what the request carried, is marked.
struct CasoConfirmacao {
    const char* nome;
    // Settings handed to the receiver to shape its answer; the test adds the endpoint they apply
    // to.
    QJsonObject falha;
    QStringList marcados; // nfce ids online afterwards (5 was sent before)
};
void PrintTo(const CasoConfirmacao& c, std::ostream* os) {
    *os << c.nome;
}

// Inherits SetUp, so each case starts from the seed with all steps off.
class FiscalKavroConfirmacao : public FiscalKavro, public ::testing::WithParamInterface<CasoConfirmacao> {};

TEST_P(FiscalKavroConfirmacao, MarksExactlyTheAcknowledgedRecordsOfTheRequest) {
    // Copied so inserting the endpoint does not touch the shared parameter.
    QJsonObject falha = GetParam().falha;
    // Only the NFC-e document endpoint answers in the altered way.
    falha.insert(QStringLiteral("endpoint"), QStringLiteral("documento-fiscal"));
    receiver().setFault(falha);
    executa({QStringLiteral("SYNC_XML_NFCE")});
    // The request carries 1, 2 and 6 whatever the answer is, so any difference in marks comes from
    // the acknowledgement alone.
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal")), tl({"1", "2", "6"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online ORDER BY id")),
              GetParam().marcados);
}

// "first" with n 1 marks only id 1 and "none" marks nothing. "ids" marks the named ids among those
// sent, so 3 and 4 are ignored but 2 is marked. Numeric ids are matched like strings, so all three
// are marked. Status 401 and status 200 both mark nothing, because marking follows only a 202
// answer.
INSTANTIATE_TEST_SUITE_P(
    Confirmacoes, FiscalKavroConfirmacao,
    ::testing::Values(
        CasoConfirmacao{"Primeiro", {{"mode", "first"}, {"n", 1}}, tl({"1", "5"})},
        CasoConfirmacao{"Nenhum", {{"mode", "none"}}, tl({"5"})},
        CasoConfirmacao{"SoOTerceiro", {{"mode", "ids"}, {"ids", QJsonArray{"6"}}}, tl({"5", "6"})},
        // 3 and 4 exist but were not in the request.
        CasoConfirmacao{"NaoEnviados", {{"mode", "ids"}, {"ids", QJsonArray{"3", "4", "2"}}}, tl({"2", "5"})},
        CasoConfirmacao{"IdsNumericos", {{"mode", "numeric-ids"}}, tl({"1", "2", "5", "6"})},
        CasoConfirmacao{"Status401", {{"status", 401}}, tl({"5"})},
        CasoConfirmacao{"Status200", {{"status", 200}}, tl({"5"})}),
    [](const ::testing::TestParamInfo<CasoConfirmacao>& info) { return std::string(info.param.nome); });

TEST_F(FiscalKavro, AnswerOtherThan202EndsTheExportNormallyWithItsStatusLogged) {
    // The export is called directly, so its log holds no title or separator.
    receiver().setFault({{"status", 401}, {"endpoint", "documento-fiscal"}});
    kavro.adaptador()->doSyncronizaNFCeOFFLINE();
    // No exception is thrown and there is no "Atualizando status local ..." line: the status is
    // logged and the export finishes.
    EXPECT_EQ(kavro.log(),
              tl({"Enviando requisição ...", "[401] Requisição não Autorizada", "Finalizando ..."}));
}

// A failed send or an unreadable answer ends the export behind its prefix, and
// nothing of the batch is marked.
struct CasoFalha {
    const char* nome;
    // Receiver settings for the send; none of these cases names an endpoint.
    QJsonObject falha;
    // Compared with startsWith, so the rest of the message is free.
    const char* inicio; // how the message begins
};
void PrintTo(const CasoFalha& c, std::ostream* os) {
    *os << c.nome;
}

class FiscalKavroFalha : public FiscalKavro, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FiscalKavroFalha, EndsTheExportBehindItsPrefixAndMarksNothing) {
    receiver().setFault(GetParam().falha);
    QString mensagem;
    // The export is expected to throw the project's Exception; returning normally is reported as a
    // failure.
    try {
        kavro.adaptador()->doSyncronizaNFeVendaOFFLINE();
        ADD_FAILURE() << "the export should have failed";
    } catch (const Exception& e) {
        mensagem = e.message();
    }
    // The message starts with the export's prefix and a CRLF, as the cases below spell out.
    EXPECT_TRUE(mensagem.startsWith(tx(GetParam().inicio))) << mensagem.toStdString();
    // The throw happens before the finishing line, so it is never logged.
    EXPECT_FALSE(kavro.log().contains(QStringLiteral("Finalizando ...")));
    // Only the seed's online row; nothing of the failed batch is marked.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe WHERE online ORDER BY id")), tl({"5"}));
}

// A 500 answer adds "[ENVIAR REQUEST]" and the status line after the export prefix. A body that is
// not JSON adds the processing message. An answer without registros leaves only the prefix and
// line break pinned.
INSTANTIATE_TEST_SUITE_P(
    Falhas, FiscalKavroFalha,
    ::testing::Values(
        CasoFalha{"Status500",
                  {{"status", 500}},
                  "[CONSULTAR NF-E OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 500 Internal Server Error\r\n"},
        CasoFalha{"RespostaNaoJson",
                  {{"mode", "not-json"}},
                  "[CONSULTAR NF-E OFFLINE]\r\nNão foi possível processar o retorno ..."},
        CasoFalha{"SemRegistros", {{"mode", "missing-registros"}}, "[CONSULTAR NF-E OFFLINE]\r\n"}),
    [](const ::testing::TestParamInfo<CasoFalha>& info) { return std::string(info.param.nome); });

// Records marked before a failing statement stay marked; the message names
// the marking and the export.
TEST_F(FiscalKavro, DatabaseErrorWhileMarkingEndsTheRunBehindBothPrefixes) {
    // A row trigger that raises only when row 2 is updated; each update of another row passes.
    kavro.sql(QStringLiteral(
        "CREATE FUNCTION recusa_nfce() RETURNS trigger AS $$ BEGIN "
        "IF NEW.id = 2 THEN RAISE EXCEPTION 'NFC-e 102 bloqueada pela contabilidade'; END IF; RETURN NEW; "
        "END $$ LANGUAGE plpgsql"));
    // BEFORE UPDATE, so the update of row 2 fails inside the marking step.
    kavro.sql(QStringLiteral(
        "CREATE TRIGGER recusa_nfce BEFORE UPDATE ON nfce FOR EACH ROW EXECUTE FUNCTION recusa_nfce()"));

    QString mensagem;
    try {
        // Expected to end in the project's Exception.
        executa({QStringLiteral("SYNC_XML_NFCE")});
        ADD_FAILURE() << "the run should have failed";
    } catch (const Exception& e) {
        mensagem = e.message();
    }
    // The export's prefix comes first, then the marking prefix, each followed by CRLF.
    EXPECT_TRUE(
        mensagem.startsWith(QStringLiteral("[CONSULTAR NFC-E OFFLINE]\r\n[UPDATE NFC-E PARA ONLINE]\r\n")))
        << mensagem.toStdString();
    // The database's own message travels inside the text.
    EXPECT_TRUE(mensagem.contains(QStringLiteral("NFC-e 102 bloqueada pela contabilidade")))
        << mensagem.toStdString();
    // Rows are marked one at a time in order 1, 2, 6. Row 1 was marked and stays, row 2 raised,
    // and row 6 was never reached; 5 was online already.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online ORDER BY id")), tl({"1", "5"}));
    // The NFC-e step ended there; the steps after it still sent their events and voidings.
    EXPECT_EQ(requisicoes().size(), 3);
    EXPECT_EQ(requisicoes(QStringLiteral("documento-fiscal-evento")).size(), 1);
    EXPECT_EQ(requisicoes(QStringLiteral("documento-fiscal-inutilizacao")).size(), 1);
}

TEST_F(FiscalKavro, MarkingWithoutAnAcceptedAnswerChangesNothing) {
    // Calls the marking methods directly, with no request or answer before them.
    auto a = kavro.adaptadorComo<TExportacaoKAVRO>();
    // One id each for NFC-e, SAT and NF-e events; none of them follows an accepted answer.
    a->doAlterarNFCeParaOnline(QStringLiteral("1"));
    a->doAlterarSATParaOnline(QStringLiteral("9101"));
    a->doAlterarNFeEventoParaOnline(QStringLiteral("1"));
    // Only the seed's rows are online, so none of the three calls changed a flag.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online")), tl({"5"}));
    // One sale, 9106, was already set in the seed.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"1"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe_evento WHERE online")), tl({"4"}));
}

// A SAT number that cannot be read sets its sale aside: named in the log with
// its reason, left pending, and every other record of the batch travels.
struct CasoCupom {
    // Used as the suffix of the generated test name.
    const char* nome;
    const char* ajuste;   // statement that spoils the seed
    const char* venda;    // the sale it spoils
    const char* motivo;   // why it is set aside
    QStringList enviados; // the ids that travel
};
void PrintTo(const CasoCupom& c, std::ostream* os) {
    *os << c.nome;
}

// Inherits SetUp, so only the SAT export called below sends anything.
class FiscalKavroCupom : public FiscalKavro, public ::testing::WithParamInterface<CasoCupom> {};

TEST_P(FiscalKavroCupom, UnreadableSatNumberSetsItsSaleAsideAndTheRestTravels) {
    const CasoCupom& c = GetParam();
    // Spoils one sale of the seed before the export reads it.
    kavro.sql(QString::fromUtf8(c.ajuste));
    // Called directly, so only this export's lines and request appear.
    kavro.adaptador()->doSyncronizaSATOFFLINE();
    // The set-aside line names the sale and its reason; on failure the whole log is printed.
    EXPECT_TRUE(kavro.log().contains(
        QStringLiteral("SAT CF-e %1: %2; registro mantido pendente ...").arg(c.venda, tx(c.motivo))))
        << kavro.log().join(u'\n').toStdString();
    // The ids of the single request, in the order they travel.
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal")), c.enviados);
    const QString pendente = QString::fromUtf8(c.venda);
    // The set-aside sale stays pending.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT xml_online FROM venda WHERE ven_001 = %1").arg(pendente)),
              tl({"false"}));
    // Four instead of five: 9106 plus the three unspoiled sales among 9101 to 9104.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"4"}));
}

// In CupomComLetra 9101 has no cancellation, so only its one record is dropped. In CupomVazio a
// NULL number shows as '' in the reason. In both key cases the sale record of 9102 travels and
// only its cancellation is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cupons, FiscalKavroCupom,
    ::testing::Values(
        CasoCupom{"CupomComLetra", "UPDATE venda SET cupom_sat = '00012A' WHERE ven_001 = 9101", "9101",
                  "'00012A' não é um número inteiro válido", tl({"9102", "9103", "9104", "9102", "9103"})},
        // A cancelled sale whose sale record fails travels as neither of its records.
        CasoCupom{"CupomVazio", "UPDATE venda SET cupom_sat = NULL WHERE ven_001 = 9102", "9102",
                  "'' não é um número inteiro válido", tl({"9103", "9104", "9101", "9103"})},
        // Its cancellation record fails: its sale record, written first, travels but marks nothing.
        CasoCupom{
            "ChaveComLetra",
            "UPDATE venda SET ven_034 = '3524031234567800019059900004019000X316543217' WHERE ven_001 = 9102",
            "9102", "'000X31' não é um número inteiro válido", tl({"9102", "9103", "9104", "9101", "9103"})},
        // 36 characters: the number would be cut short.
        CasoCupom{"ChaveCurta",
                  "UPDATE venda SET ven_034 = '352403123456780001905990000401900013' WHERE ven_001 = 9102",
                  "9102",
                  "Chave de CF-e inválida, sem o número do cupom: '352403123456780001905990000401900013'",
                  tl({"9102", "9103", "9104", "9101", "9103"})}),
    [](const ::testing::TestParamInfo<CasoCupom>& info) { return std::string(info.param.nome); });

TEST_F(FiscalKavro, CancellationKeyOfExactly37CharactersGivesItsNumber) {
    // A 37-character key for the cancellation of 9102.
    kavro.sql(QStringLiteral(
        "UPDATE venda SET ven_034 = '3524031234567800019059900004019000131' WHERE ven_001 = 9102"));
    // The whole run, with only the SAT step on.
    executa({QStringLiteral("SYNC_XML_SAT")});
    const QStringList recebidos = registros(QStringLiteral("documento-fiscal"));
    // All six records travel; none is set aside.
    ASSERT_EQ(recebidos.size(), 6);
    // Index 4 is the fifth record, the cancellation of 9102 in SAT_DOCUMENTO's order. It still
    // gets number 131 and carries the key as stored.
    EXPECT_TRUE(recebidos[4].contains(QStringLiteral("\"numero_documento\":\"131\"")));
    EXPECT_TRUE(recebidos[4].contains(
        QStringLiteral("\"chave_documento\":\"3524031234567800019059900004019000131\"")));
}

// An XML of several megabytes travels whole, its line breaks escaped, and is marked.
TEST_F(FiscalKavro, XmlOfSeveralMegabytesTravelsWhole) {
    // Starts with CRLF line breaks so their escaping in the request can be checked.
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc versao=\"4.00\"><NFe><infNFe>");
    // Adds numbered items until the text reaches 6 MiB; the distinct numbers make any truncation
    // or reordering visible.
    for (int i = 0; xml.size() < 6 * 1024 * 1024; ++i)
        xml += QStringLiteral("\r\n<det nItem=\"%1\"><prod><xProd>Pão de açúcar nº %1</xProd></prod></det>")
                   .arg(i);
    // Closed after the loop, so the end of the text is also compared.
    xml += QStringLiteral("\r\n</infNFe></NFe></nfeProc>");
    // Too big for a command line: the statement goes through a script file.
    const QString script = QDir(kavro.pastaTrabalho()).filePath(QStringLiteral("grande.sql"));
    {
        // Inside the E'' literal below, "\r" and "\n" become backslash escapes. The text has no
        // single quote, so nothing else needs escaping; adding one would break the statement.
        QString literal = xml;
        literal.replace(QStringLiteral("\r"), QStringLiteral("\\r"))
            .replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only row 1 gets the large xml; row 2 keeps its seed text.
        f.write((QStringLiteral("UPDATE nfe SET xml = E'") + literal + QStringLiteral("' WHERE id = 1;\n"))
                    .toUtf8());
    }
    // Runs the script through the installation.
    kavro.sqlArquivo(script);

    executa({QStringLiteral("SYNC_XML_NFE")});
    const QStringList recebidos = registros(QStringLiteral("documento-fiscal"));
    // Rows 1 and 2 are pending; row 5 was online already.
    ASSERT_EQ(recebidos.size(), 2);
    // Parsed back so the whole xml can be compared with the text that was stored.
    const QJsonObject registro = QJsonDocument::fromJson(recebidos[0].toUtf8()).object();
    EXPECT_EQ(registro.value(QStringLiteral("xml")).toString(), xml);
    // In the raw request, slashes, quotes and CRLF are escaped. The end of item 1 must be followed
    // directly by the start of item 2.
    EXPECT_TRUE(
        recebidos[0].contains(QStringLiteral("<\\/xProd><\\/prod><\\/det>\\r\\n<det nItem=\\\"2\\\">")));
    // The large record was acknowledged and marked like any other.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe WHERE online ORDER BY id")),
              tl({"1", "2", "5"}));
}

} // namespace
