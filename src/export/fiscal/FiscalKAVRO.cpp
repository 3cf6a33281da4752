// Fiscal exports of KAVRO (PostgreSQL): NFC-e, NF-e de venda, SAT CF-e,
// purchase invoices, and the events and number voidings of NF-e and NFC-e.
#include "db/TDatasetHelper.h"
#include "engine/TExportacaoKAVRO.h"
#include "engine/Urls.h"
#include "export/fiscal/TExportacaoFiscal.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

using namespace Fiscal;

namespace {

// The issued document record of an NFC-e or NF-e row (order A).
TDocumento documentoNota(const TDataSet& ds, const QString& colunaTotal, const QString& modelo) {
    // Order A record. The sale id is the number and series joined by "_", so number 15 and series
    // 1 give "15_1". Only SITUACAO exactly "Autorizada" is sent as VENDA; any other status is sent
    // as CANCELAMENTO, and the queries only admit "Cancelada" besides it.
    return {
        texto(ds, QStringLiteral("ID")),
        juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE")),
        texto(ds, QStringLiteral("DATA_EMISSAO")),
        valor(ds, colunaTotal),
        modelo,
        texto(ds, QStringLiteral("NUMERO")),
        texto(ds, QStringLiteral("SERIE")),
        texto(ds, QStringLiteral("CHAVE_ACESSO")),
        texto(ds, QStringLiteral("XML")),
        texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("Autorizada") ? QStringLiteral("VENDA")
                                                                             : QStringLiteral("CANCELAMENTO"),
    };
}

namespace NFCe {
// Reads pending NFC-e that are authorized or cancelled, of environments 0 and 1, lowest numbers
// first; :LIMITE caps how many rows one query returns.
const QString SQL_CONSULTA_NFCE = QStringLiteral(
    "SELECT ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DHRECBTO AS TIMESTAMP) as DATA_EMISSAO, "
    "VL_TOTAL_NFCE  FROM NFCE WHERE not online AND SITUACAO IN ('Autorizada', 'Cancelada') "
    "AND AMBIENTE IN (0, 1) ORDER BY NUMERO LIMIT (:LIMITE) ");
// Marks one NFC-e row as sent, by the id it was exported with; doAlterarNFCeParaOnline runs it.
const QString SQL_UPDATE = QStringLiteral("UPDATE nfce SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFCE,
    &URL_DOCUMENTO,
    QStringLiteral("nfce"),
    QStringLiteral("Não existe NFC-E pendente ..."),
    QStringLiteral("[CONSULTAR NFC-E OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        // The total is read from VL_TOTAL_NFCE, which valor turns into text with "." as separator
        // and "0" when null.
        lote.documento(documentoNota(ds, QStringLiteral("VL_TOTAL_NFCE"), QStringLiteral("NFC-E")),
                       TOrdemDocumento::A);
    }),
};
} // namespace NFCe

namespace NFe {
// Unlike the NFC-e query, only environment 0 is read here.
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DTHR_EMISSAO AS TIMESTAMP) as DATA_EMISSAO, "
    "VL_TOTAL_NF  FROM NFE WHERE not online AND SITUACAO IN ('Autorizada', 'Cancelada') AND AMBIENTE = 0 "
    "ORDER BY NUMERO LIMIT (:LIMITE) ");
// Marks one NF-e row as sent, by its ID column.
const QString SQL_UPDATE = QStringLiteral("UPDATE nfe SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFE,
    &URL_DOCUMENTO,
    QStringLiteral("nfe"),
    QStringLiteral("Não existe NF-E pendente ..."),
    QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        // The same record as NFC-e except for the total column VL_TOTAL_NF and the model text.
        lote.documento(documentoNota(ds, QStringLiteral("VL_TOTAL_NF"), QStringLiteral("NF-E")),
                       TOrdemDocumento::A);
    }),
};
} // namespace NFe

namespace SAT {
// One row per sale; a cancelled sale (tipo 2) is sent as its sale and as its cancellation.
const QString SQL_CONSULTA_SAT = QStringLiteral(
    " SELECT ven_001 as venda, cupom_sat as cupom_venda, ven_038 AS chave_venda, "
    "ven_034 as chave_cancelamento, ven_009 as valor, xml as xml_venda, xml_cancelamento, sit_001 as tipo, "
    "CAST(ven_037 AS TIMESTAMP) as data_emissao, CAST(dat_001_2 AS TIMESTAMP) as data_cancelamento "
    "FROM venda WHERE tipofiscal = 'SAT' AND sit_001 in (1, 2) AND ven_037 IS NOT NULL AND "
    "NOT xml_online ORDER BY cupom_sat LIMIT :LIMITE");
// The key is the sale number ven_001, which is also the id of both records a cancelled sale
// produces, so either one marks the same row.
const QString SQL_UPDATE = QStringLiteral("UPDATE venda SET xml_online = true WHERE ven_001 = :ID");

// The CF-e number inside a CF-e access key: the six characters from position 32.
int numeroDaChave(const QString& chave) {
    // mid(31, 6) takes zero-based positions 31 to 36. A key of 40 characters gives six characters,
    // while a key of 35 gives only four and is rejected below.
    const QString parte = chave.mid(31, 6);
    // A short key would give a partial, wrong number.
    if (parte.size() < 6)
        throw Exception(QStringLiteral("Chave de CF-e inválida, sem o número do cupom: '%1'").arg(chave));
    bool ok = false;
    // toInt fails on text that is not a base-10 number, so a key with other characters in that
    // span throws rather than sending a wrong number.
    const int numero = parte.toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(parte));
    return numero;
}

int numeroDoCupom(const QString& cupom) {
    bool ok = false;
    // Blanks around the coupon are dropped first. An empty or non-numeric coupon throws, which
    // ends montaSAT for the whole batch.
    const int numero = cupom.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(cupom));
    return numero;
}

void montaSAT(TDataSet& ds, TLote& lote) {
    // Number, key and XML of the record being built.
    int vNumeroCupom = 0;
    QString vChave;
    QString vXML;

    // Both ids are the sale number, the series is always "0" and the number comes from
    // vNumeroCupom. The caller picks the date column: data_emissao for a sale, data_cancelamento
    // for a cancellation.
    auto registro = [&](const QString& tipoDocumento, const QString& colunaData) {
        const QString venda = texto(ds, QStringLiteral("venda"));
        lote.documento(
            {
                venda,
                venda,
                ValueForms::formattedDateTime(TDatasetHelper::ValueDateTime(ds, colunaData)),
                valor(ds, QStringLiteral("valor")),
                QStringLiteral("SAT"),
                QString::number(vNumeroCupom),
                QStringLiteral("0"),
                vChave,
                vXML,
                tipoDocumento,
            },
            TOrdemDocumento::B);
    };
    auto carregaVenda = [&] {
        vNumeroCupom = numeroDoCupom(texto(ds, QStringLiteral("cupom_venda")));
        vChave = texto(ds, QStringLiteral("chave_venda"));
        vXML = plano(ds, QStringLiteral("xml_venda"));
    };
    // The query admits only sit_001 values 1 and 2; 2 marks a cancelled sale.
    auto cancelada = [&] { return texto(ds, QStringLiteral("tipo")) == QLatin1String("2"); };

    // First the sales that were cancelled afterwards, as sales.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!cancelada())
            continue;
        carregaVenda();
        registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
    }

    // Then every sale in query order: standing sales as sales, cancelled ones
    // as their cancellation CF-e.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        // A standing sale is loaded from its own columns and sent as a sale; it is never seen by
        // the first pass.
        if (!cancelada()) {
            carregaVenda();
            registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
            continue;
        }
        if (TDatasetHelper::ValueIsNull(ds, QStringLiteral("chave_cancelamento"))) {
            // Without the cancellation key its number is unknown; "0" rather
            // than the number of the record before, which is another CF-e.
            vChave.clear();
            vNumeroCupom = 0;
        } else {
            vChave = texto(ds, QStringLiteral("chave_cancelamento"));
            // The cancellation's number comes from its own key, since cupom_venda holds the number
            // of the sale it cancels.
            vNumeroCupom = numeroDaChave(vChave);
        }
        // The cancellation XML is flattened into a single line even when the record ends up not
        // sent.
        vXML = plano(ds, QStringLiteral("xml_cancelamento"));
        // A cancellation without its date is not sent.
        if (!TDatasetHelper::ValueIsNull(ds, QStringLiteral("data_cancelamento")))
            registro(QStringLiteral("CANCELAMENTO"), QStringLiteral("data_cancelamento"));
    }
}

// montaSAT is used directly instead of porLinha because it walks the rows twice itself.
const TExportacao EXPORTACAO{
    SQL_CONSULTA_SAT,
    &URL_DOCUMENTO,
    QString(), // always sent
    QStringLiteral("Não existe SAT FISCAL pendente ..."),
    QStringLiteral("[CONSULTAR SAT OFFLINE]"),
    montaSAT,
};
} // namespace SAT

namespace NFeCompra {
// The inner join leaves out any entry whose supplier row does not exist, so such an entry is never
// read or sent.
const QString SQL_CONSULTA_ENTRADA =
    QStringLiteral("SELECT E.ID, E.NUMERO, E.CHAVE, E.SERIE, E.XML, E.DATA_EMISSAO, E.VALOR_TOTAL, "
                   "F.NOME_FANTASIA AS FORNECEDOR  FROM ENTRADA_NF E INNER JOIN FORNECEDOR F "
                   "ON E.ID_FORNECEDOR = F.ID_FORNECEDOR WHERE not online ORDER BY E.ID ASC LIMIT (:LIMITE)");
const QString SQL_UPDATE = QStringLiteral("UPDATE ENTRADA_NF SET online = true WHERE ID = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_ENTRADA,
    &URL_DOCUMENTO_ENTRADA,
    QString(), // always sent
    QStringLiteral("Não existe NF-E de Compra pendente ..."),
    QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        // The fields follow the TEntrada order. The total goes through valor and only the XML is
        // flattened with plano.
        lote.entrada({
            texto(ds, QStringLiteral("ID")),
            texto(ds, QStringLiteral("NUMERO")),
            texto(ds, QStringLiteral("SERIE")),
            texto(ds, QStringLiteral("DATA_EMISSAO")),
            valor(ds, QStringLiteral("VALOR_TOTAL")),
            texto(ds, QStringLiteral("CHAVE")),
            plano(ds, QStringLiteral("XML")),
            texto(ds, QStringLiteral("FORNECEDOR")),
        });
    }),
};
} // namespace NFeCompra

// Events and voidings: the same record for both models, only the model differs.
TMontagem montaEventos(const QString& modelo) {
    // modelo is copied into the closure. DTHRRECBTO becomes dataEmissao, CSTAT becomes status,
    // XMOTIVO becomes mensagem and OBSERVACAO becomes justificativa; the last two and the XML are
    // flattened into one line each.
    return porLinha([modelo](const TDataSet& ds, TLote& lote) {
        lote.evento({
            texto(ds, QStringLiteral("ID")),
            texto(ds, QStringLiteral("NUMERO")),
            texto(ds, QStringLiteral("TIPO")),
            modelo,
            texto(ds, QStringLiteral("DESCRICAO")),
            texto(ds, QStringLiteral("SEQUENCIA")),
            texto(ds, QStringLiteral("PROTOCOLO")),
            texto(ds, QStringLiteral("DTHRRECBTO")),
            texto(ds, QStringLiteral("CSTAT")),
            plano(ds, QStringLiteral("XMOTIVO")),
            plano(ds, QStringLiteral("OBSERVACAO")),
            plano(ds, QStringLiteral("XML")),
        });
    });
}

TMontagem montaInutilizacoes(const QString& modelo, TOrdemInutilizacao ordem) {
    // The values are the same for both models; ordem only decides where "modelo_documento" is
    // placed in the written record.
    return porLinha([modelo, ordem](const TDataSet& ds, TLote& lote) {
        lote.inutilizacao(
            {
                texto(ds, QStringLiteral("ID")),
                modelo,
                texto(ds, QStringLiteral("ANO")),
                texto(ds, QStringLiteral("NUM_INICIAL")),
                texto(ds, QStringLiteral("NUM_FINAL")),
                texto(ds, QStringLiteral("SERIE")),
                texto(ds, QStringLiteral("PROTOCOLO")),
                texto(ds, QStringLiteral("DTHRRECBTO")),
                plano(ds, QStringLiteral("JUSTIFICATIVA")),
                plano(ds, QStringLiteral("XML")),
            },
            ordem);
    });
}

namespace EventoNFCe {
// NUMERO comes from the NFC-e the event belongs to, so an event whose NFC-e row does not exist is
// not read.
const QString SQL_CONSULTA_EVENTO = QStringLiteral(
    "SELECT E.ID, N.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, E.XMOTIVO, "
    "E.OBSERVACAO, E.XML  FROM NFCE_EVENTO E INNER JOIN NFCE N ON E.ID_NFCE = N.ID WHERE not E.online "
    "ORDER BY E.ID LIMIT (:LIMITE) ");
// Marks one NFC-e event as sent, by the event's own id rather than the NFC-e's.
const QString SQL_UPDATE = QStringLiteral("UPDATE nfce_evento SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_EVENTO,
    &URL_EVENTO_SAIDA,
    QStringLiteral("evento_nfce"),
    QStringLiteral("Não existem eventos para NFC-e pendente ..."),
    QStringLiteral("[CONSULTAR EVENTOS NFC-E]"),
    montaEventos(QStringLiteral("NFC-E")),
};
} // namespace EventoNFCe

namespace EventoNFe {
// Here the NF-e is joined through ID_NOTA; otherwise the query matches the NFC-e event query.
const QString SQL_CONSULTA_EVENTO = QStringLiteral(
    "SELECT E.ID, N.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, E.XMOTIVO, "
    "E.OBSERVACAO, E.XML  FROM NFE_EVENTO E INNER JOIN NFE N ON E.ID_NOTA = N.ID WHERE not E.online "
    "ORDER BY E.ID LIMIT (:LIMITE) ");
const QString SQL_UPDATE = QStringLiteral("UPDATE nfe_evento SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_EVENTO,
    &URL_EVENTO_SAIDA,
    QStringLiteral("evento_nfe"),
    QStringLiteral("Não existem eventos para NF-e pendente ..."),
    QStringLiteral("[CONSULTAR EVENTOS NF-E]"),
    montaEventos(QStringLiteral("NF-E")),
};
} // namespace EventoNFe

namespace InutilizacaoNFCe {
// ANO, NUM_INICIAL and NUM_FINAL give the voided number range of one row, oldest id first.
const QString SQL_CONSULTA_INUTILIZACAO = QStringLiteral(
    "SELECT ID, ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML  "
    "FROM NFCE_INUTILIZACAO WHERE not online ORDER BY ID LIMIT (:LIMITE) ");
const QString SQL_UPDATE = QStringLiteral("UPDATE nfce_inutilizacao SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_INUTILIZACAO,
    &URL_INUTILIZACAO_SAIDA,
    QStringLiteral("inutilizacao_nfce"),
    QStringLiteral("Não existe NFC-e Inutilizada pendente ..."),
    QStringLiteral("[CONSULTAR NFC-E INUTILIZADAS]"),
    montaInutilizacoes(QStringLiteral("NFC-E"), TOrdemInutilizacao::NFCe),
};
} // namespace InutilizacaoNFCe

namespace InutilizacaoNFe {
// This matches the NFC-e voiding query except for the table read.
const QString SQL_CONSULTA_INUTILIZACAO = QStringLiteral(
    "SELECT ID, ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML  "
    "FROM NFE_INUTILIZACAO WHERE not online ORDER BY ID LIMIT (:LIMITE) ");
const QString SQL_UPDATE = QStringLiteral("UPDATE nfe_inutilizacao SET online = true WHERE id = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_INUTILIZACAO,
    &URL_INUTILIZACAO_SAIDA,
    QStringLiteral("inutilizacao_nfe"),
    QStringLiteral("Não existe NF-e Inutilizada pendente ..."),
    QStringLiteral("[CONSULTAR NF-E INUTILIZADAS]"),
    montaInutilizacoes(QStringLiteral("NF-E"), TOrdemInutilizacao::NFe),
};
} // namespace InutilizacaoNFe

} // namespace

// Each sync entry point runs one export through the fiscal adapter and returns *this, so calls can
// be chained.
iExportacao& TExportacaoKAVRO::doSyncronizaNFCeOFFLINE() {
    exporta(ADAPTADOR_FISCAL, NFCe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeVendaOFFLINE() {
    exporta(ADAPTADOR_FISCAL, NFe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaSATOFFLINE() {
    exporta(ADAPTADOR_FISCAL, SAT::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeCompraOFFLINE() {
    exporta(ADAPTADOR_FISCAL, NFeCompra::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFCeOFFLINE() {
    exporta(ADAPTADOR_FISCAL, EventoNFCe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFeOFFLINE() {
    exporta(ADAPTADOR_FISCAL, EventoNFe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFCeOFFLINE() {
    exporta(ADAPTADOR_FISCAL, InutilizacaoNFCe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFeOFFLINE() {
    exporta(ADAPTADOR_FISCAL, InutilizacaoNFe::EXPORTACAO);
    return *this;
}

// respostaAceita(), the update and the strict integer conversion of aId for :ID are handed to
// marcaPorId together; the other marking entry points differ only in the update and the log
// prefix.
iExportacao& TExportacaoKAVRO::doAlterarNFCeParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, NFCe::SQL_UPDATE, QStringLiteral("[UPDATE NFC-E PARA ONLINE]"),
               aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, NFe::SQL_UPDATE, QStringLiteral("[UPDATE NF-E PARA ONLINE]"), aId,
               &toIntStrict);
    return *this;
}
// Marks the sale itself; either record of a cancelled sale marks it.
iExportacao& TExportacaoKAVRO::doAlterarSATParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, SAT::SQL_UPDATE,
               QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeCompraParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, NFeCompra::SQL_UPDATE,
               QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
// Events are marked by their own id, the same one montaEventos sent as idRegistro.
iExportacao& TExportacaoKAVRO::doAlterarNFCeEventoParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, EventoNFCe::SQL_UPDATE,
               QStringLiteral("[UPDATE NFC-E EVENTO PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeEventoParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, EventoNFe::SQL_UPDATE,
               QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
// Voidings are marked by the ID column read in the voiding query.
iExportacao& TExportacaoKAVRO::doAlterarNFCeInutilizacaoParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, InutilizacaoNFCe::SQL_UPDATE,
               QStringLiteral("[UPDATE NFC-E INUTILIZADA PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, InutilizacaoNFe::SQL_UPDATE,
               QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
