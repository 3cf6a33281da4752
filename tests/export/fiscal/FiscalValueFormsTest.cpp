// The value forms of the fiscal payloads as they come out of real columns:
// one table of cases, each a row written to the database and the member it
// must yield once the export has read it and the service has received it.
#include "FiscalTestSupport.h"
#include "export/kavro/TExportacaoKAVRO.h"
#include "export/mirdane/TExportacaoMIRDANE.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

using namespace fiscaltest;

namespace {

enum class Exportacao { NFCe, SAT, EventoNFe };

struct CasoForma {
    const char* nome;
    TTipoSoftware produto;
    const char* linha; // statement writing the row under test
    Exportacao exportacao;
    const char* id; // its "id_registro"
    const char* membro;
    const char* esperado;
};

// KAVRO rows: NFC-e and events 2xx, SAT sales 92xx; MIRDANE: NFC_E 3xx with sales 72xx.
const CasoForma CASOS[] = {
    // timestamp text: Brazilian date, the time left out at midnight exactly
    {"hora do dia", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, dhrecbto, ambiente) VALUES (201, 201, 1, 'Autorizada', "
     "'2024-12-31T23:59:59-03:00', 0)",
     Exportacao::NFCe, "201", "data_emissao", "31/12/2024 23:59:59"},
    {"meia-noite", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, dhrecbto, ambiente) VALUES (202, 202, 1, 'Autorizada', "
     "'2025-01-01T00:00:00-03:00', 0)",
     Exportacao::NFCe, "202", "data_emissao", "01/01/2025"},
    {"um segundo depois da meia-noite", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, dhrecbto, ambiente) VALUES (203, 203, 1, 'Autorizada', "
     "'2025-01-01T00:00:01-03:00', 0)",
     Exportacao::NFCe, "203", "data_emissao", "01/01/2025 00:00:01"},
    {"data nula", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, dhrecbto, ambiente) VALUES (204, 204, 1, 'Autorizada', "
     "NULL, 0)",
     Exportacao::NFCe, "204", "data_emissao", ""},
    // amounts read as text: the column's own decimals, "0" for null
    {"valor com casas", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, vl_total_nfce, ambiente) VALUES (205, 205, 1, "
     "'Autorizada', "
     "1234567890123.40, 0)",
     Exportacao::NFCe, "205", "valor", "1234567890123.40"},
    {"valor zero", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, vl_total_nfce, ambiente) VALUES (206, 206, 1, "
     "'Autorizada', "
     "0, 0)",
     Exportacao::NFCe, "206", "valor", "0.00"},
    {"valor nulo", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, situacao, ambiente) VALUES (207, 207, 1, 'Cancelada', 0)",
     Exportacao::NFCe, "207", "valor", "0"},
    // texts are trimmed; inner blanks stay
    {"texto aparado", tsKAVRO,
     "INSERT INTO nfce (id, numero, serie, chave_acesso, situacao, ambiente) VALUES (208, 208, 1, "
     "E'  3524 0312\\t\\r\\n', 'Autorizada', 0)",
     Exportacao::NFCe, "208", "chave_documento", "3524 0312"},
    // "yyyy-mm-dd hh:mm:ss" of the SAT CF-e, midnight included
    {"sat data formatada", tsKAVRO,
     "INSERT INTO venda (ven_001, sit_001, online, tipofiscal, cupom_sat, ven_037) VALUES (9201, 1, true, "
     "'SAT', "
     "'000007', '2024-01-02 03:04:05')",
     Exportacao::SAT, "9201", "data_emissao", "2024-01-02 03:04:05"},
    {"sat meia-noite", tsKAVRO,
     "INSERT INTO venda (ven_001, sit_001, online, tipofiscal, cupom_sat, ven_037) VALUES (9202, 1, true, "
     "'SAT', "
     "'000008', '2024-01-02 00:00:00')",
     Exportacao::SAT, "9202", "data_emissao", "2024-01-02 00:00:00"},
    {"sat numero sem zeros", tsKAVRO,
     "INSERT INTO venda (ven_001, sit_001, online, tipofiscal, cupom_sat, ven_037) VALUES (9203, 1, true, "
     "'SAT', "
     "'000900', '2024-01-02 10:00:00')",
     Exportacao::SAT, "9203", "numero_documento", "900"},
    // flattening: every LF, then every CR, becomes one blank; nothing else changes
    {"cr lf", tsKAVRO,
     "INSERT INTO nfe_evento (id, id_nota, tipo, xmotivo) VALUES (201, 1, '110110', E'linha 1\\r\\nlinha 2')",
     Exportacao::EventoNFe, "201", "mensagem", "linha 1  linha 2"},
    {"so lf", tsKAVRO,
     "INSERT INTO nfe_evento (id, id_nota, tipo, xmotivo) VALUES (202, 1, '110110', E'a\\nb\\n\\nc')",
     Exportacao::EventoNFe, "202", "mensagem", "a b  c"},
    {"so cr", tsKAVRO,
     "INSERT INTO nfe_evento (id, id_nota, tipo, xmotivo) VALUES (203, 1, '110110', E'a\\rb')",
     Exportacao::EventoNFe, "203", "mensagem", "a b"},
    {"lf cr", tsKAVRO,
     "INSERT INTO nfe_evento (id, id_nota, tipo, xmotivo) VALUES (204, 1, '110110', E'a\\n\\rb')",
     Exportacao::EventoNFe, "204", "mensagem", "a  b"},
    {"tab e espacos ficam", tsKAVRO,
     "INSERT INTO nfe_evento (id, id_nota, tipo, xmotivo) VALUES (205, 1, '110110', E'a\\t b   c')",
     Exportacao::EventoNFe, "205", "mensagem", "a\t b   c"},
    // sale totals: shortest general form, up to 15 significant digits
    {"total 10.10", tsMIRDANE,
     "INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7201, 'F', 10.10, 1); "
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS, DATA, HORA) VALUES (301, 7201, 'SAT', 'V', "
     "'6000', "
     "'2024-02-29', '23:59:59')",
     Exportacao::SAT, "301", "valor", "10.1"},
    {"total inteiro", tsMIRDANE,
     "INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7202, 'F', 100.00, 1); "
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS) VALUES (302, 7202, 'SAT', 'V', '6000')",
     Exportacao::SAT, "302", "valor", "100"},
    {"total de centavos", tsMIRDANE,
     "INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7203, 'F', 0.07, 1); "
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS) VALUES (303, 7203, 'SAT', 'V', '6000')",
     Exportacao::SAT, "303", "valor", "0.07"},
    {"total de 15 digitos", tsMIRDANE,
     "INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7204, 'F', 9999999999999.99, 1); "
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS) VALUES (304, 7204, 'SAT', 'V', '6000')",
     Exportacao::SAT, "304", "valor", "9999999999999.99"},
    {"total zero", tsMIRDANE,
     "INSERT INTO VENDA (N_VENDA, STATUS, VAL_TOTAL, ONLINE) VALUES (7205, 'F', 0, 1); "
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS) VALUES (305, 7205, 'SAT', 'V', '6000')",
     Exportacao::SAT, "305", "valor", "0"},
    // joined date and time of the SAT CF-e, and the NFC-e's stored text, without ".0000"
    {"data e hora juntas", tsMIRDANE, "", Exportacao::SAT, "301", "data_emissao", "2024-02-29 23:59:59"},
    {"texto com .0000", tsMIRDANE,
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS, SITUACAO_ENVIO, DTH_EMISSAO) VALUES (306, "
     "7201, "
     "'NFC-E', 'V', '6000', 'ENVIADA', '2024-03-05 14:22:10.0000')",
     Exportacao::NFCe, "306", "data_emissao", "2024-03-05 14:22:10"},
    {"texto sem .0000", tsMIRDANE,
     "INSERT INTO NFC_E (ID, N_VENDA, DOCUMENTO, TIPO, STATUS, SITUACAO_ENVIO, DTH_EMISSAO) VALUES (307, "
     "7201, "
     "'NFC-E', 'V', '6000', 'ENVIADA', '2024-03-05T14:22:10-03:00')",
     Exportacao::NFCe, "307", "data_emissao", "2024-03-05T14:22:10-03:00"},
};

const char* endpoint(Exportacao e) {
    return e == Exportacao::EventoNFe ? "documento-fiscal-evento" : "documento-fiscal";
}

// The member of the record sent with this id, from every request received.
QString membroRecebido(Exportacao e, const QString& id, const QString& membro) {
    for (const QJsonValue& v : receiver().records(QString::fromLatin1(endpoint(e)), id)) {
        const QJsonObject registro =
            QJsonDocument::fromJson(v.toObject().value(QStringLiteral("json")).toString().toUtf8()).object();
        return registro.value(membro).toString(QStringLiteral("<ausente>"));
    }
    return QStringLiteral("<não enviado>");
}

class FiscalValueForms : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }

    // Writes every row of the product's cases, with the seed's pending rows out of the way, and runs the
    // exports.
    void exporta(Instalacao& inst, TTipoSoftware produto) {
        if (produto == tsKAVRO)
            inst.sql(QStringLiteral("UPDATE nfce SET online = true; UPDATE venda SET xml_online = true; "
                                    "UPDATE nfe_evento SET online = true;"));
        else
            inst.sql(QStringLiteral("UPDATE NFC_E SET ONLINE = 1;"));
        for (const CasoForma& c : CASOS)
            if (c.produto == produto && *c.linha)
                inst.sql(QString::fromUtf8(c.linha) + QLatin1Char(';'));
        inst.configura(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
        iExportacaoPtr a = inst.adaptador();
        a->doSyncronizaNFCeOFFLINE();
        a->doSyncronizaSATOFFLINE();
        if (auto kavro = std::dynamic_pointer_cast<TExportacaoKAVRO>(a))
            kavro->doSyncronizaEventoNFeOFFLINE();
    }
};

TEST_F(FiscalValueForms, EachColumnValueReachesThePayloadInItsForm) {
    {
        Instalacao kavro(tsKAVRO);
        exporta(kavro, tsKAVRO);
    }
    {
        Instalacao mirdane(tsMIRDANE);
        exporta(mirdane, tsMIRDANE);
    }
    for (const CasoForma& c : CASOS) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(membroRecebido(c.exportacao, QString::fromLatin1(c.id), QString::fromLatin1(c.membro)),
                  QString::fromUtf8(c.esperado));
    }
}

} // namespace
