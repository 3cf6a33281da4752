// MIRDANE fiscal exports end to end: a Firebird database made from the
// fixtures, the adapter's own run and steps, the stand-in cloud service.
#include "FiscalTestSupport.h"
#include "export/mirdane/TExportacaoMIRDANE.h"
#include "util/Exception.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace fiscaltest;

namespace {

// Decodes a UTF-8 literal, so that expected log lines and messages with accented letters compare
// equal to the QString values that the code under test produces.
QString tx(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// Builds an expected column or path list from UTF-8 literals, decoding each one the same way as
// tx.
QStringList tl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// The adjacent raw literals join into one JSON text, and the test compares it as a string with
// what the service received. Spacing inside the xml, the escaped quotes and the "\/" escapes
// therefore have to match exactly. This batch has a sale and a cancellation, and its dates use
// year-month-day order.
const char* const NFCE_DOCUMENTO =
    R"J({"cnpj":"98765432000110","documento":[)J"
    R"J({"id_registro":"1","id_venda":"6001","valor":"51.38","data_emissao":"2024-03-05 14:22:10","modelo_documento":"NFC-E","numero_documento":"301","numero_serie":"1","chave_documento":"35240398765432000110650010000003011000003019","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <nfeProc versao=\"4.00\"><NFe><infNFe><emit><xNome>Mercadinho São José Ltda<\/xNome><\/emit><det nItem=\"1\"><prod><xProd>Queijo minas \"frescal\"<\/xProd><\/prod><\/det><\/infNFe><\/NFe>  <\/nfeProc>","tipo_documento":"VENDA"},)J"
    R"J({"id_registro":"2","id_venda":"6002","valor":"10.1","data_emissao":"2024-03-05 15:00:00","modelo_documento":"NFC-E","numero_documento":"302","numero_serie":"1","chave_documento":"35240398765432000110650010000003021000003024","xml":"<procEventoNFe versao=\"1.00\"> <evento><infEvento><tpEvento>110111<\/tpEvento><detEvento><xJust>Cliente desistiu da compra<\/xJust><\/detEvento><\/infEvento><\/evento> <\/procEventoNFe>","tipo_documento":"CANCELAMENTO"})J"
    "]}";

// The SAT batch holds ids 3, 4 and 7. Row 7 is sent with an empty xml and valor "0", so a document
// without stored xml still goes into the batch.
const char* const SAT_DOCUMENTO =
    R"J({"cnpj":"98765432000110","documento":[)J"
    R"J({"id_registro":"3","id_venda":"6003","valor":"1234.56","data_emissao":"2024-03-05 16:45:30","modelo_documento":"SAT","numero_documento":"452","numero_serie":"900004019","chave_documento":"CFe35240398765432000110599000040190004527183920","xml":"<CFe><infCFe Id=\"CFe35240398765432000110599000040190004527183920\">  <det nItem=\"1\"><prod><xProd>Café torrado 500g<\/xProd><\/prod><\/det>  <\/infCFe><\/CFe>","tipo_documento":"VENDA"},)J"
    R"J({"id_registro":"4","id_venda":"6999","valor":"0","data_emissao":"2024-03-06 00:00:00","modelo_documento":"SAT","numero_documento":"453","numero_serie":"900004019","chave_documento":"CFe35240398765432000110599000040190004531029384","xml":"<CFeCanc> <infCFe chCanc=\"CFe35240398765432000110599000040190004520000000\"\/> <\/CFeCanc>","tipo_documento":"CANCELAMENTO"},)J"
    R"J({"id_registro":"7","id_venda":"6004","valor":"0","data_emissao":"2024-03-06 08:00:05","modelo_documento":"SAT","numero_documento":"454","numero_serie":"900004019","chave_documento":"CFe35240398765432000110599000040190004549988776","xml":"","tipo_documento":"VENDA"})J"
    "]}";

// Each NF-e id_registro and id_venda is the note number and series joined by "_" (for example,
// 55_1 is note 55, series 1). These dates use day/month/year order, unlike the SAT and NFC-e
// batches.
const char* const NFE_DOCUMENTO =
    R"J({"cnpj":"98765432000110","documento":[)J"
    R"J({"id_registro":"12_2","id_venda":"12_2","data_emissao":"04\/03\/2024 11:11:11","valor":"99.99","modelo_documento":"NF-E","numero_documento":"12","numero_serie":"2","chave_documento":"35240398765432000110550020000000121000001229","xml":"<nfeProc versao=\"4.00\"\/>","tipo_documento":"VENDA"},)J"
    R"J({"id_registro":"55_1","id_venda":"55_1","data_emissao":"05\/03\/2024 10:15:00","valor":"1500.00","modelo_documento":"NF-E","numero_documento":"55","numero_serie":"1","chave_documento":"35240398765432000110550010000000551000005540","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc versao=\"4.00\"><NFe><infNFe><dest><xNome>Padaria Pão Dourado<\/xNome><\/dest><\/infNFe><\/NFe><\/nfeProc>","tipo_documento":"VENDA"},)J"
    R"J({"id_registro":"56_1","id_venda":"56_1","data_emissao":"06\/03\/2024","valor":"0","modelo_documento":"NF-E","numero_documento":"56","numero_serie":"1","chave_documento":"35240398765432000110550010000000561000005605","xml":"<procEventoNFe>\n<evento><infEvento><detEvento><xJust>Erro na digitação do destinatário<\/xJust><\/detEvento><\/infEvento><\/evento>\n<\/procEventoNFe>","tipo_documento":"CANCELAMENTO"})J"
    "]}";

// Purchase entries have their own fields (id_entrada, numero, chave, fornecedor) and no
// modelo_documento. This is why the fixed-order test reads an empty model for the entrada request.
const char* const ENTRADA_DOCUMENTO =
    R"J({"cnpj":"98765432000110","documento":[)J"
    R"J({"id_entrada":"1","numero":"8812","serie":"1","data_emissao":"01\/03\/2024","valor":"2310.40","chave":"35240245678901000123550010000088121000088125","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <nfeProc versao=\"4.00\"><NFe><infNFe><emit><xNome>Laticínios Serra Azul Ltda<\/xNome><\/emit><\/infNFe><\/NFe>  <\/nfeProc>","fornecedor":"Laticínios Serra Azul Ltda"},)J"
    R"J({"id_entrada":"2","numero":"315","serie":"2","data_emissao":"02\/03\/2024","valor":"0","chave":"35240256789012000134550020000003151000003150","xml":"","fornecedor":"Torrefação \"Grão de Ouro\""})J"
    "]}";

// The four settings that switch the fiscal steps on and off; executa writes each of them on every
// call.
const QStringList FLAGS_FISCAIS = {QStringLiteral("SYNC_XML_SAT"), QStringLiteral("SYNC_XML_NFE"),
                                   QStringLiteral("SYNC_XML_NFE_COMPRA"), QStringLiteral("SYNC_XML_NFCE")};

class FiscalMirdane : public ::testing::Test {
  protected:
    // Clearing the receiver before each test makes requisicoes() and the acknowledgement mode
    // reflect this test alone.
    void SetUp() override { receiver().reset(); }

    // One run with these fiscal steps on (the MIRDANE run has every step off by default).
    void executa(const QStringList& flags) {
        // All four flags are written, as "1" or "0", so a flag left on by an earlier executa call
        // in the same test cannot turn an unwanted step back on.
        for (const QString& flag : FLAGS_FISCAIS)
            mirdane.configura(flag, flags.contains(flag) ? QStringLiteral("1") : QStringLiteral("0"));
        mirdane.adaptador()->doSyncronizaVendas();
    }

    // Google Test builds a new fixture object for each test, so each test gets its own Instalacao
    // of type tsMIRDANE.
    Instalacao mirdane{tsMIRDANE};
};

// One parameterised step case. After the run, the single column returned by consultaMarcados must
// equal marcados, listed in the query's order.
struct CasoPasso {
    const char* nome;
    const char* flag;
    const char* mensagem; // the run's line before the step
    const char* endpoint;
    const char* documento; // as the service must receive it
    const char* consultaMarcados;
    QStringList marcados;
};
// Lets Google Test name a failing case by nome instead of dumping the struct's bytes.
void PrintTo(const CasoPasso& c, std::ostream* os) {
    *os << c.nome;
}

class FiscalMirdanePasso : public FiscalMirdane, public ::testing::WithParamInterface<CasoPasso> {};

// Runs a single fiscal step and checks three things: the one request's body, the five log lines
// the step writes, and which rows end up marked online.
TEST_P(FiscalMirdanePasso, SendsTheBatchAsStoredAndMarksWhatWasAcknowledged) {
    const CasoPasso& c = GetParam();
    executa({QString::fromUtf8(c.flag)});

    // Stops here when the count is not exactly one, before documento() reads a request that may
    // not exist.
    ASSERT_EQ(requisicoes().size(), 1);
    EXPECT_EQ(documento(QString::fromUtf8(c.endpoint)), tx(c.documento));
    EXPECT_EQ(mirdane.log(), QStringList({tx(c.mensagem), QStringLiteral("Enviando requisição ..."),
                                          QStringLiteral("[202] Informação recebida e inserida com sucesso"),
                                          QStringLiteral("Atualizando status local ..."),
                                          QStringLiteral("Finalizando ...")}));
    // In the SAT and NFC-e cases, 6 and 9 appear in both lists, so they are rows already online
    // before the run. The rest are the ids of the batch. In the same way, 54/1/0 and purchase 4
    // were already marked.
    EXPECT_EQ(mirdane.coluna(QString::fromUtf8(c.consultaMarcados)), c.marcados);
}

// The lambda turns nome into the test-name suffix, so each nome must be unique and valid as a
// Google Test name.
INSTANTIATE_TEST_SUITE_P(
    Passos, FiscalMirdanePasso,
    ::testing::Values(
        CasoPasso{"SAT", "SYNC_XML_SAT", "Consultando SAT FISCAL pendente e montando JSON ...",
                  "documento-fiscal", SAT_DOCUMENTO, "SELECT ID FROM NFC_E WHERE ONLINE = 1 ORDER BY ID",
                  tl({"3", "4", "6", "7", "9"})},
        CasoPasso{"NFCe", "SYNC_XML_NFCE", "Consultando NFC-E pendente e montando JSON ...",
                  "documento-fiscal", NFCE_DOCUMENTO, "SELECT ID FROM NFC_E WHERE ONLINE = 1 ORDER BY ID",
                  tl({"1", "2", "6", "9"})},
        // The acknowledgement of 55_1 marks the note numbered 55 of series 1.
        CasoPasso{
            "NFe", "SYNC_XML_NFE", "Consultando NF-E de Venda pendente e montando JSON ...",
            "documento-fiscal", NFE_DOCUMENTO,
            "SELECT NUMERO || '/' || SERIE || '/' || AMBIENTE FROM NFE WHERE ONLINE = 1 ORDER BY NUMERO",
            tl({"12/2/0", "54/1/0", "55/1/0", "56/1/0"})},
        CasoPasso{"Compra", "SYNC_XML_NFE_COMPRA", "Consultando NF-E de Compra pendente e montando JSON ...",
                  "documento-fiscal-entrada", ENTRADA_DOCUMENTO,
                  "SELECT ID FROM ENTRADA_NF WHERE ONLINE = 1 ORDER BY ID", tl({"1", "2", "4"})}),
    [](const ::testing::TestParamInfo<CasoPasso>& info) { return std::string(info.param.nome); });

// Switches on all four steps in one run. It then checks the order of the requests, the model of
// each batch, and the rows that remain offline.
TEST_F(FiscalMirdane, RunWithEveryFiscalStepSendsThemInTheFixedOrder) {
    executa(FLAGS_FISCAIS);

    QStringList caminhos, modelos;
    // For each request, this records its path and the modelo_documento of the first document in
    // its batch.
    for (const QJsonValue& r : requisicoes()) {
        const QJsonObject o = r.toObject();
        caminhos << o.value(QStringLiteral("path")).toString();
        const QJsonObject doc =
            QJsonDocument::fromJson(o.value(QStringLiteral("document")).toString().toUtf8()).object();
        modelos << doc.value(QStringLiteral("documento"))
                       .toArray()
                       .first()
                       .toObject()
                       .value(QStringLiteral("modelo_documento"))
                       .toString();
    }
    EXPECT_EQ(caminhos, tl({"/api/v2/public/documento-fiscal", "/api/v2/public/documento-fiscal",
                            "/api/v2/public/documento-fiscal-entrada", "/api/v2/public/documento-fiscal"}));
    // The entrada batch has no modelo_documento key, so value() returns an undefined value and
    // toString() gives "".
    EXPECT_EQ(modelos, tl({"SAT", "NF-E", "", "NFC-E"}));
    // These rows stay offline even with every step on, so they are not part of any batch the steps
    // sent.
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 0 ORDER BY ID")),
              tl({"5", "8"}));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT NUMERO FROM NFE WHERE ONLINE = 0 ORDER BY NUMERO")),
              tl({"57", "58"}));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT ID FROM ENTRADA_NF WHERE ONLINE = 0")), tl({"3"}));

    // GERAR_JSON is not honoured by any MIRDANE export: the next run sends as usual.
    receiver().reset();
    // Puts one NFC-e row back offline. Every other NFC-e row was marked by the first run, so it is
    // the only row the next run can send.
    mirdane.sql(QStringLiteral("UPDATE NFC_E SET ONLINE = 0 WHERE ID = 1"));
    mirdane.configura(QStringLiteral("GERAR_JSON"), QStringLiteral("1"));
    executa({QStringLiteral("SYNC_XML_NFCE")});
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal")), tl({"1"}));
}

// The NF-e id is number "_" series: a malformed one fails with the conversion's
// own message, without the marking's prefix, and marks nothing.
TEST_F(FiscalMirdane, NFeMarkingSplitsTheIdIntoNumberAndSeries) {
    // An accepted answer that names nothing, so that the marking runs.
    receiver().setFault({{"mode", "none"}});
    // Sends the NF-e batch while the receiver names no ids, so this call leaves every NF-e row as
    // it was before the marking checks below.
    auto a = mirdane.adaptadorComo<TExportacaoMIRDANE>();
    a->doSyncronizaNFeVendaOFFLINE();

    // Worked cases. "55" has no series part, so the empty string fails the conversion. "55-1" has
    // no "_", so the whole text fails as the number. "x_1" fails on its number part.
    const std::vector<std::pair<const char*, const char*>> invalidos = {
        {"55", "'' is not a valid integer value"},
        {"55-1", "'55-1' is not a valid integer value"},
        {"x_1", "'x' is not a valid integer value"},
    };
    for (const auto& [id, mensagem] : invalidos) {
        try {
            a->doAlterarNFeParaOnline(QString::fromUtf8(id));
            // Reaching this line means the marking accepted a malformed id.
            ADD_FAILURE() << id;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), tx(mensagem)) << id;
        }
    }
    // Only 54, which was online from the start, is marked, so none of the failed calls changed a
    // row.
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT NUMERO FROM NFE WHERE ONLINE = 1")), tl({"54"}));

    // Parts after the series are ignored.
    a->doAlterarNFeParaOnline(QStringLiteral("56_1_9"));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT NUMERO FROM NFE WHERE ONLINE = 1 ORDER BY NUMERO")),
              tl({"54", "56"}));
}

TEST_F(FiscalMirdane, FailingSaleTotalLookupFailsTheExportBehindItsPrefix) {
    // With VENDA and its two related tables gone, the SAT step's lookup of the sale total has no
    // table to read, and it throws.
    mirdane.sql(QStringLiteral("DROP TABLE PAGAMENTO_VENDA; DROP TABLE ITEM_VENDA; DROP TABLE VENDA;"));
    try {
        mirdane.adaptador()->doSyncronizaSATOFFLINE();
        ADD_FAILURE() << "the export should have failed";
    } catch (const Exception& e) {
        // The message stacks the step's prefix and the total lookup's prefix, separated by "\r\n",
        // in front of the database's own text.
        EXPECT_TRUE(
            e.message().startsWith(QStringLiteral("[CONSULTAR SAT OFFLINE]\r\n[CAPTURAR VALOR DA VENDA] ")))
            << e.message().toStdString();
    }
    // The step fails while building its batch, before any request is sent.
    EXPECT_EQ(requisicoes().size(), 0);
}

TEST_F(FiscalMirdane, ExportWithNothingPendingLogsItsMessageAndSendsNothing) {
    // Marks every row of the three tables online, so each export finds nothing pending.
    mirdane.sql(QStringLiteral(
        "UPDATE NFC_E SET ONLINE = 1; UPDATE NFE SET ONLINE = 1; UPDATE ENTRADA_NF SET ONLINE = 1;"));
    auto a = mirdane.adaptadorComo<TExportacaoMIRDANE>();
    const std::vector<std::pair<std::function<void()>, const char*>> casos = {
        {[&] { a->doSyncronizaSATOFFLINE(); }, "Não existe SAT FISCAL pendente ..."},
        {[&] { a->doSyncronizaNFeVendaOFFLINE(); }, "Não existe NF-E pendente ..."},
        {[&] { a->doSyncronizaNFeCompraOFFLINE(); }, "Não existe NF-E de Compra pendente ..."},
        {[&] { a->doSyncronizaNFCeOFFLINE(); }, "Não existe NFC-E pendente ..."},
    };
    // The log is cleared before each export so that each check sees only that export's two lines:
    // its nothing-pending message and "Finalizando ...".
    for (const auto& [exporta, mensagem] : casos) {
        mirdane.limpaLog();
        exporta();
        EXPECT_EQ(mirdane.log(), QStringList({tx(mensagem), QStringLiteral("Finalizando ...")}));
    }
    EXPECT_EQ(requisicoes().size(), 0);
}

TEST_F(FiscalMirdane, AcknowledgementOfPartOfTheBatchMarksOnlyThatPart) {
    // The receiver acknowledges 7, 5 and 1, but the SAT batch holds 3, 4 and 7. Only 7 is newly
    // marked, which gives 6, 7 and 9 together with the rows already online.
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"7", "5", "1"}}});
    executa({QStringLiteral("SYNC_XML_SAT")});
    // 5 and 1 exist but were not in this request.
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 1 ORDER BY ID")),
              tl({"6", "7", "9"}));
}

} // namespace
