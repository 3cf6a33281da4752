// TEZLO fiscal exports end to end: a Firebird database made from the fixtures,
// the three NF-e exports reached through the adapter, the stand-in cloud service.
#include "FiscalTestSupport.h"
#include "export/tezlo/TExportacaoTEZLO.h"
#include "util/Exception.h"

#include <QDir>
#include <QFile>
#include <functional>

using namespace fiscaltest;

namespace {

// The literals carry accented text, so they are read as UTF-8, not Latin-1.
QString tx(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QStringList tl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// The expected record text for note 123, exactly as the export must write it, escaped slashes and
// the CRLF inside the XML included; the tests compare it as a whole string.
const char* const NFE_123 =
    R"J({"id_registro":"123_1","id_venda":"123_1","data_emissao":"05\/03\/2024 09:30:00","valor":"2750.00","modelo_documento":"NF-E","numero_documento":"123","numero_serie":"1","chave_documento":"35240322222222000122550010000001231000001231","xml":"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nfeProc versao=\"4.00\"><NFe><infNFe><emit><xNome>Tezlo Comércio de Alimentos Ltda<\/xNome><\/emit><dest><xNome>Restaurante \"Sabor da Terra\"<\/xNome><\/dest><\/infNFe><\/NFe>\r\n<\/nfeProc>","tipo_documento":"VENDA"})J";
const char* const NFE_124 =
    R"J({"id_registro":"124_1","id_venda":"124_1","data_emissao":"06\/03\/2024","valor":"0","modelo_documento":"NF-E","numero_documento":"124","numero_serie":"1","chave_documento":"35240322222222000122550010000001241000001246","xml":"<procEventoNFe>\n<evento><infEvento><detEvento><xJust>Mercadoria devolvida na entrega<\/xJust><\/detEvento><\/infEvento><\/evento>\n<\/procEventoNFe>","tipo_documento":"CANCELAMENTO"})J";

// The envelope of the issuer's CNPJ around these records.
QString documentoCom(const QStringList& registros) {
    // Records are joined with commas inside the "documento" array in the given order, so the
    // caller's list order is the expected sending order.
    return QStringLiteral("{\"cnpj\":\"22222222000122\",\"documento\":[") + registros.join(QLatin1Char(',')) +
           QStringLiteral("]}");
}

// Events 1 and 2 share note 123 and type and differ in sequence and protocol; the acknowledgement
// test relies on this to show that only the acknowledged one is marked.
const char* const EVENTO_1 =
    R"J({"id_registro":"135240000777001","numero_documento":"123","tipo":"110110","modelo_documento":"NF-E","descricao":"Carta de Correção","sequencia":"1","protocolo":"135240000777001","data_emissao":"05\/03\/2024 11:00:00","status":"135","mensagem":"Evento registrado e vinculado a NF-e","justificativa":"Placa do veículo: \"ABC1D23\"  motorista João","xml":"<procEventoNFe versao=\"1.00\">  <evento><infEvento><detEvento><xCorrecao>Placa do veículo<\/xCorrecao><\/detEvento><\/infEvento><\/evento>  <\/procEventoNFe>"})J";
const char* const EVENTO_2 =
    R"J({"id_registro":"135240000777002","numero_documento":"123","tipo":"110110","modelo_documento":"NF-E","descricao":"Carta de Correção","sequencia":"2","protocolo":"135240000777002","data_emissao":"05\/03\/2024 15:30:00","status":"135","mensagem":"Evento registrado e vinculado a NF-e","justificativa":"Volume: 12 caixas","xml":"<procEventoNFe\/>"})J";
const char* const EVENTO_3 =
    R"J({"id_registro":"135240000777003","numero_documento":"124","tipo":"110111","modelo_documento":"NF-E","descricao":"Cancelamento","sequencia":"1","protocolo":"135240000777003","data_emissao":"06\/03\/2024","status":"135","mensagem":"Evento registrado e vinculado a NF-e","justificativa":"","xml":""})J";

const char* const INUT_1 =
    R"J({"id_registro":"24_1","ano":"24","modelo_documento":"NF-E","numero_inicial":"130","numero_final":"135","serie":"1","protocolo":"135240000888001","data_emissao":"06\/03\/2024 18:00:00","justificativa":"Falha de comunicação com a SEFAZ  numeração perdida","xml":"<procInutNFe versao=\"4.00\">  <inutNFe><infInut><xJust>Falha de comunicação<\/xJust><\/infInut><\/inutNFe>  <\/procInutNFe>"})J";
// Same id_registro "24_1" as INUT_1: year and series form the id, so both voidings travel under
// one id.
const char* const INUT_2 =
    R"J({"id_registro":"24_1","ano":"24","modelo_documento":"NF-E","numero_inicial":"140","numero_final":"140","serie":"1","protocolo":"135240000888002","data_emissao":"07\/03\/2024 09:10:11","justificativa":"Número saltado","xml":""})J";

class FiscalTezlo : public ::testing::Test {
  protected:
    // The receiver is shared by the whole test program, so its recorded requests and any fault
    // mode are cleared before each test.
    void SetUp() override { receiver().reset(); }
    // A member, so each test gets a fresh database and settings folder and may change the schema
    // freely.
    Instalacao tezlo{tsTEZLO};
};

struct CasoExportacao {
    const char* nome;
    std::function<void(TExportacaoTEZLO&)> exporta;
    const char* endpoint;
    QStringList registros; // in any order where the query leaves it open
    const char* consultaMarcados;
    QStringList marcados;
};
// Lets gtest print a case by its name in failure output instead of its raw bytes.
void PrintTo(const CasoExportacao& c, std::ostream* os) {
    *os << c.nome;
}

class FiscalTezloExportacao : public FiscalTezlo, public ::testing::WithParamInterface<CasoExportacao> {};

TEST_P(FiscalTezloExportacao, SendsThePendingRowsAndTheAcknowledgementMarksExactlyThem) {
    const CasoExportacao& c = GetParam();
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    c.exporta(*a);

    // With no argument every endpoint counts, so this also proves that no second request went out.
    ASSERT_EQ(requisicoes().size(), 1);
    QStringList recebidos = registros(QString::fromUtf8(c.endpoint));
    QStringList esperados = c.registros;
    // Both sides are sorted because some queries leave the row order open; order is checked
    // separately by NFeDocumentIsSentInNumberOrder.
    recebidos.sort();
    esperados.sort();
    EXPECT_EQ(recebidos, esperados);
    // The four lines of a full round trip: the send, the accepted answer, the local update and the
    // end.
    EXPECT_EQ(tezlo.log(), QStringList({QStringLiteral("Enviando requisição ..."),
                                        QStringLiteral("[202] Informação recebida e inserida com sucesso"),
                                        QStringLiteral("Atualizando status local ..."),
                                        QStringLiteral("Finalizando ...")}));
    // The list includes rows already online in the seed: for NFe, row 6 was online before the run,
    // so {"1","2","6"} means rows 1 and 2 were marked.
    EXPECT_EQ(tezlo.coluna(QString::fromUtf8(c.consultaMarcados)), c.marcados);
}

// The last lambda names each instance after its case, so a failure reads as .../NFe, .../Eventos
// or .../Inutilizacoes.
INSTANTIATE_TEST_SUITE_P(
    Exportacoes, FiscalTezloExportacao,
    ::testing::Values(
        // The homologation note with the same number and series is left alone.
        CasoExportacao{"NFe",
                       [](TExportacaoTEZLO& a) { a.doSyncronizaNFeVendaOFFLINE(); },
                       "documento-fiscal",
                       {tx(NFE_123), tx(NFE_124)},
                       "SELECT ID_NFE FROM TB_NFE WHERE ONLINE = 1 ORDER BY ID_NFE",
                       tl({"1", "2", "6"})},
        CasoExportacao{"Eventos",
                       [](TExportacaoTEZLO& a) { a.doSyncronizaEventoNFeOFFLINE(); },
                       "documento-fiscal-evento",
                       {tx(EVENTO_1), tx(EVENTO_2), tx(EVENTO_3)},
                       "SELECT ID_EVENTO FROM TB_NFE_EVENTO WHERE ONLINE = 1 ORDER BY ID_EVENTO",
                       tl({"1", "2", "3", "4"})},
        CasoExportacao{
            "Inutilizacoes",
            [](TExportacaoTEZLO& a) { a.doSyncronizaInutilizacaoNFeOFFLINE(); },
            "documento-fiscal-inutilizacao",
            {tx(INUT_1), tx(INUT_2)},
            "SELECT ID_INUTILIZACAO FROM TB_NFE_INUTILIZACAO WHERE ONLINE = 1 ORDER BY ID_INUTILIZACAO",
            tl({"1", "2", "3"})}),
    [](const ::testing::TestParamInfo<CasoExportacao>& info) { return std::string(info.param.nome); });

// Ordered by number; number and series are the identifier, the XML goes as stored.
TEST_F(FiscalTezlo, NFeDocumentIsSentInNumberOrder) {
    tezlo.adaptador()->doSyncronizaNFeVendaOFFLINE();
    // Compared as the whole envelope text, so both the record order and every byte of the stored
    // XML count.
    EXPECT_EQ(documento(QStringLiteral("documento-fiscal")), documentoCom({tx(NFE_123), tx(NFE_124)}));
}

// Two events of the same note: the acknowledgement of one marks that one only.
// Voidings travel as year "_" series: the acknowledgement of a year and series
// marks the voidings of it that the request carried, and no other year's.
TEST_F(FiscalTezlo, AcknowledgementOfOneOfTwoSimilarRecordsMarksOnlyIt) {
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    const QString marcadas = QStringLiteral(
        "SELECT ID_INUTILIZACAO FROM TB_NFE_INUTILIZACAO WHERE ONLINE = 1 ORDER BY ID_INUTILIZACAO");
    // In "ids" mode the receiver acknowledges the listed ids. Neither matches a voiding sent here:
    // 23_1 is another year, and 135240000888002 is a protocol, not an id. So only the seed's row 3
    // stays online.
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"23_1", "135240000888002"}}});
    a->doSyncronizaInutilizacaoNFeOFFLINE();
    EXPECT_EQ(tezlo.coluna(marcadas), tl({"3"}));
    // Two voidings travel under 24_1: one element acknowledges one of them, and
    // which one it is cannot be told, so neither is marked; two elements mark both.
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"24_1"}}});
    a->doSyncronizaInutilizacaoNFeOFFLINE();
    EXPECT_EQ(tezlo.coluna(marcadas), tl({"3"}));
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"24_1", "24_1"}}});
    a->doSyncronizaInutilizacaoNFeOFFLINE();
    // Rows 1 and 2, the two voidings under 24_1, are now marked beside row 3.
    EXPECT_EQ(tezlo.coluna(marcadas), tl({"1", "2", "3"}));

    // Only 777002 was in this request, so only its row 2 joins row 4, which the seed already had
    // online.
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"135240000777002", "135240000777000"}}});
    a->doSyncronizaEventoNFeOFFLINE();
    // 777000 exists but was sent long ago, not in this request.
    EXPECT_EQ(tezlo.coluna(
                  QStringLiteral("SELECT ID_EVENTO FROM TB_NFE_EVENTO WHERE ONLINE = 1 ORDER BY ID_EVENTO")),
              tl({"2", "4"}));

    // 124_1 is note 124 sent in this request, row 2; 125_1 was not sent, so the result is rows 2
    // and 6.
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"124_1", "125_1"}}});
    a->doSyncronizaNFeVendaOFFLINE();
    EXPECT_EQ(tezlo.coluna(QStringLiteral("SELECT ID_NFE FROM TB_NFE WHERE ONLINE = 1 ORDER BY ID_NFE")),
              tl({"2", "6"}));
}

TEST_F(FiscalTezlo, MarkingFailuresCarryTheOperationsHeading) {
    receiver().setFault({{"mode", "none"}});
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    a->doSyncronizaNFeVendaOFFLINE(); // an accepted answer, so that the markings run
    try {
        // An identifier without a "_" series is rejected with the operation's heading on the first
        // line and CRLF before the detail.
        a->doAlterarNFeParaOnline(QStringLiteral("123"));
        ADD_FAILURE() << "the marking should have failed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), tx("[UPDATE NF-E PARA ONLINE]\r\nIdentificador de NF-e inválido: '123'"));
    }
    try {
        // A series that is not an integer fails with the conversion message under the same
        // heading.
        a->doAlterarNFeParaOnline(QStringLiteral("123_A"));
        ADD_FAILURE() << "the marking should have failed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), tx("[UPDATE NF-E PARA ONLINE]\r\n'A' is not a valid integer value"));
    }
    // Removing the table makes the event update fail inside the database, so only the heading is
    // checked and not the driver's text.
    tezlo.sql(QStringLiteral("DROP TABLE TB_NFE_EVENTO;"));
    try {
        a->doAlterarNFeEventoParaOnline(QStringLiteral("135240000777001"));
        ADD_FAILURE() << "the marking should have failed";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]\r\n")))
            << e.message().toStdString();
    }
    // Neither the failed markings nor the run under the "none" answer changed TB_NFE: only the
    // seed's row 6 is online.
    EXPECT_EQ(tezlo.coluna(QStringLiteral("SELECT ID_NFE FROM TB_NFE WHERE ONLINE = 1")), tl({"6"}));
}

TEST_F(FiscalTezlo, GerarJsonWritesTheThreePayloadFilesAndMarksNothing) {
    // With GERAR_JSON set, each export writes its payload file to the working folder instead of
    // sending it.
    tezlo.configura(QStringLiteral("GERAR_JSON"), QStringLiteral("1"));
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    a->doSyncronizaNFeVendaOFFLINE();
    a->doSyncronizaEventoNFeOFFLINE();
    a->doSyncronizaInutilizacaoNFeOFFLINE();

    EXPECT_EQ(requisicoes().size(), 0);
    // Only the closing line of each of the three exports is logged, with no send or update lines.
    EXPECT_EQ(tezlo.log(), QStringList(3, QStringLiteral("Finalizando ...")));
    QFile nfe(QDir(tezlo.pastaTrabalho()).filePath(QStringLiteral("nfe.json")));
    ASSERT_TRUE(nfe.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(nfe.readAll()),
              documentoCom({tx(NFE_123), tx(NFE_124)}) + QStringLiteral("\r\n"));
    for (const char* nome : {"evento_nfe.json", "inutilizacao_nfe.json"})
        EXPECT_TRUE(QFile::exists(QDir(tezlo.pastaTrabalho()).filePath(QString::fromUtf8(nome)))) << nome;
    // Nothing was acknowledged, so nothing is marked: only the seed's row 6 is online.
    EXPECT_EQ(tezlo.coluna(QStringLiteral("SELECT ID_NFE FROM TB_NFE WHERE ONLINE = 1")), tl({"6"}));
}

TEST_F(FiscalTezlo, NothingPendingLogsTheExportsMessage) {
    // Every fiscal row is put online first, so the three exports find nothing pending.
    tezlo.sql(QStringLiteral("UPDATE TB_NFE SET ONLINE = 1; UPDATE TB_NFE_EVENTO SET ONLINE = 1; "
                             "UPDATE TB_NFE_INUTILIZACAO SET ONLINE = 1;"));
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    a->doSyncronizaNFeVendaOFFLINE();
    a->doSyncronizaEventoNFeOFFLINE();
    a->doSyncronizaInutilizacaoNFeOFFLINE();
    // Each export logs its own nothing-pending line and then its closing line, in call order.
    EXPECT_EQ(tezlo.log(), tl({"Não existe NF-E pendente ...", "Finalizando ...",
                               "Não existem eventos para NF-e pendente ...", "Finalizando ...",
                               "Não existe NF-e Inutilizada pendente ...", "Finalizando ..."}));
    EXPECT_EQ(requisicoes().size(), 0);
}

// Everything TEZLO does not offer fails at once, whatever its arguments, and
// the run exports nothing.
TEST_F(FiscalTezlo, EveryOtherOperationIsNotImplemented) {
    auto a = tezlo.adaptadorComo<TExportacaoTEZLO>();
    const QString id = QStringLiteral("1");
    // Each lambda wraps one operation, so the loop can run them all and report a failure by index.
    const std::vector<std::function<void()>> operacoes = {
        [&] { a->doSyncronizaVendas(); },
        [&] { a->doSyncronizaVendasFinalizadasOFFLINE(); },
        [&] { a->doSyncronizaVendasCanceladasOFFLINE(); },
        [&] { a->doSyncronizaEstoqueOFFLINE(); },
        [&] { a->doSyncronizaNFeCompraOFFLINE(); },
        [&] { a->doSyncronizaNFCeOFFLINE(); },
        [&] { a->doSyncronizaSATOFFLINE(); },
        [&] { a->doSyncronizaEventoNFCeOFFLINE(); },
        [&] { a->doSyncronizaInutilizacaoNFCeOFFLINE(); },
        [&] { a->doAlterarParaOnline(id, QStringLiteral("F")); },
        [&] { a->doAlterarEstoqueParaOnline(id); },
        [&] { a->doAlterarSATParaOnline(id); },
        [&] { a->doAlterarNFeCompraParaOnline(id); },
        [&] { a->doAlterarNFCeParaOnline(id); },
        [&] { a->doAlterarNFCeEventoParaOnline(id); },
        [&] { a->doAlterarNFCeInutilizacaoParaOnline(id); },
    };
    for (size_t i = 0; i < operacoes.size(); ++i) {
        try {
            operacoes[i]();
            // Reached only if the operation returned normally; the index tells which one it was.
            ADD_FAILURE() << "operation " << i << " should have failed";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), tx("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO")) << i;
        }
    }
    // No operation logs or sends anything before it fails.
    EXPECT_TRUE(tezlo.log().isEmpty());
    EXPECT_EQ(requisicoes().size(), 0);
}

} // namespace
