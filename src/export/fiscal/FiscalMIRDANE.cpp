// Fiscal exports of MIRDANE (Firebird): NFC-e and SAT CF-e (both kept in
// NFC_E), NF-e de venda and purchase invoices.
#include "db/TDatasetHelper.h"
#include "engine/TExportacaoMIRDANE.h"
#include "engine/Urls.h"
#include "export/fiscal/TExportacaoFiscal.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

using namespace Fiscal;

namespace {

// NFC_E rows (NFC-e and SAT CF-e) carry no amount of their own: the total
// comes from their sale, looked up per row with the adapter's sale total lookup.
using TValorVenda = std::function<double(const QString& aIdVenda)>;

// NFC-e and SAT share this mapping. Each row costs one valorVenda call, whose amount is written as
// decimal text, and the caller's ehVenda picks VENDA or CANCELAMENTO. Both closures are moved into
// the mapping.
TMontagem montaNFC_E(TValorVenda valorVenda, std::function<bool(const TDataSet&)> ehVenda) {
    return porLinha(
        [valorVenda = std::move(valorVenda), ehVenda = std::move(ehVenda)](const TDataSet& ds, TLote& lote) {
            // A null N_VENDA reaches the lookup as the text "0" rather than as a sale number.
            const double total =
                valorVenda(TDatasetHelper::ValueStr(ds, QStringLiteral("N_VENDA"), QStringLiteral("0")));
            // Order C record. The sale id is N_VENDA, the model comes from the DOCUMENTO column
            // instead of a fixed text, and DATA_EMISSAO goes through joinedDateTime.
            lote.documento(
                {
                    texto(ds, QStringLiteral("ID")),
                    texto(ds, QStringLiteral("N_VENDA")),
                    ValueForms::joinedDateTime(texto(ds, QStringLiteral("DATA_EMISSAO"))),
                    ValueForms::decimalText(ValueForms::floatText(total)),
                    texto(ds, QStringLiteral("DOCUMENTO")),
                    texto(ds, QStringLiteral("NUMERO_NFC_E")),
                    texto(ds, QStringLiteral("SERIE")),
                    texto(ds, QStringLiteral("CHAVE")),
                    plano(ds, QStringLiteral("XML")),
                    ehVenda(ds) ? QStringLiteral("VENDA") : QStringLiteral("CANCELAMENTO"),
                },
                TOrdemDocumento::C);
        });
}

namespace NFCe {
// Firebird takes the row cap with FIRST. Only rows with STATUS 6000 or 7000 and DOCUMENTO 'NFC-E'
// are read, oldest id first.
const QString SQL_CONSULTA_NFCE = QStringLiteral("SELECT FIRST (:LIMITE) ID, N_VENDA, NUMERO_NFC_E, CHAVE, "
                                                 "XML, TIPO, DTH_EMISSAO as DATA_EMISSAO, DOCUMENTO, "
                                                 "SERIE, SITUACAO_ENVIO  FROM NFC_E WHERE online = 0 AND "
                                                 "STATUS IN ('6000', '7000') AND DOCUMENTO = 'NFC-E' "
                                                 "ORDER BY ID");
// NFC-e and SAT rows share the NFC_E table, so both are marked by ID with the same update.
const QString SQL_UPDATE = QStringLiteral("UPDATE NFC_E SET online = 1 WHERE ID = :ID");

// The export is built per call because the sale total lookup it holds belongs to one adapter
// instance.
TExportacao exportacao(TValorVenda valorVenda) {
    return {
        SQL_CONSULTA_NFCE,
        &URL_DOCUMENTO,
        QString(), // always sent
        QStringLiteral("Não existe NFC-E pendente ..."),
        QStringLiteral("[CONSULTAR NFC-E OFFLINE]"),
        montaNFC_E(std::move(valorVenda),
                   [](const TDataSet& ds) {
                       // Only SITUACAO_ENVIO exactly "ENVIADA" counts as a sale; any other value,
                       // null included, goes as a cancellation.
                       return texto(ds, QStringLiteral("SITUACAO_ENVIO")) == QLatin1String("ENVIADA");
                   }),
    };
}
} // namespace NFCe

namespace SAT {
// The emission moment is DATA and HORA joined by a blank, and joinedDateTime receives it in that
// form.
const QString SQL_CONSULTA_SAT = QStringLiteral(
    "SELECT FIRST (:LIMITE) ID, N_VENDA, NUMERO_NFC_E, CHAVE, XML, TIPO, (DATA || ' ' || HORA) as "
    "DATA_EMISSAO, "
    "DOCUMENTO, SERIE  FROM NFC_E WHERE online = 0 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'SAT' "
    "ORDER BY ID");
const QString SQL_UPDATE = QStringLiteral("UPDATE NFC_E SET online = 1 WHERE ID = :ID");

// Unlike NFC-e, the sale test reads TIPO: "V" is a sale and any other value a cancellation.
TExportacao exportacao(TValorVenda valorVenda) {
    return {
        SQL_CONSULTA_SAT,
        &URL_DOCUMENTO,
        QString(), // always sent
        QStringLiteral("Não existe SAT FISCAL pendente ..."),
        QStringLiteral("[CONSULTAR SAT OFFLINE]"),
        montaNFC_E(
            std::move(valorVenda),
            [](const TDataSet& ds) { return texto(ds, QStringLiteral("TIPO")) == QLatin1String("V"); }),
    };
}
} // namespace SAT

namespace NFe {
// Rows in 'Enviada' or 'Cancelada' of environment 0 are read. CODIGO_NUMERICO is selected, but the
// mapping builds the id only from number and series.
const QString SQL_CONSULTA_NFE =
    QStringLiteral("SELECT FIRST (:LIMITE) CODIGO_NUMERICO, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, "
                   "DTHR_EMISSAO as DATA_EMISSAO, VL_TOTAL_NF  FROM NFE WHERE online = 0 "
                   "AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0 ORDER BY NUMERO");
// Keyed by number and series, matching the "number_series" id the mapping sends.
const QString SQL_UPDATE =
    QStringLiteral("UPDATE NFE SET online = 1 WHERE NUMERO = :NUMERO AND SERIE = :SERIE");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFE,
    &URL_DOCUMENTO,
    QString(), // always sent
    QStringLiteral("Não existe NF-E pendente ..."),
    QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        // The NF-e table has no identifier column of its own: number and series name the row.
        const QString id = juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE"));
        // The record uses order A, as for KAVRO, but here the status "Enviada" marks a sale.
        lote.documento(
            {
                id,
                id,
                texto(ds, QStringLiteral("DATA_EMISSAO")),
                valor(ds, QStringLiteral("VL_TOTAL_NF")),
                QStringLiteral("NF-E"),
                texto(ds, QStringLiteral("NUMERO")),
                texto(ds, QStringLiteral("SERIE")),
                texto(ds, QStringLiteral("CHAVE_ACESSO")),
                texto(ds, QStringLiteral("XML")),
                texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("Enviada")
                    ? QStringLiteral("VENDA")
                    : QStringLiteral("CANCELAMENTO"),
            },
            TOrdemDocumento::A);
    }),
};
} // namespace NFe

namespace NFeCompra {
// The aliases give the column names read by the mapping below, NUMERO, CHAVE and SERIE, which are
// also the names the KAVRO purchase query produces.
const QString SQL_CONSULTA_ENTRADA = QStringLiteral(
    "SELECT FIRST (:LIMITE) E.ID, E.N_NOTA AS NUMERO, E.CHAVE_NFE AS CHAVE, E.SERIE_NFE AS SERIE,E.XML, "
    "E.DATA_EMISSAO, E.VALOR_TOTAL, F.DESC_FORN AS FORNECEDOR  FROM ENTRADA_NF E INNER JOIN FORNECEDOR F "
    "ON E.COD_FORN = F.COD_FORN WHERE online = 0 ORDER BY E.ID");
const QString SQL_UPDATE = QStringLiteral("UPDATE ENTRADA_NF SET online = 1 WHERE ID = :ID");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_ENTRADA,
    &URL_DOCUMENTO_ENTRADA,
    QString(), // always sent
    QStringLiteral("Não existe NF-E de Compra pendente ..."),
    QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        // Only the XML is flattened; the total goes through valor, so a null VALOR_TOTAL is sent
        // as "0".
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

} // namespace

iExportacao& TExportacaoMIRDANE::doSyncronizaNFCeOFFLINE() {
    // The lookup captures this, so the export must not outlive the adapter. Each NFC-e row calls
    // doCapturaValorVenda with its N_VENDA text.
    exporta(ADAPTADOR_FISCAL,
            NFCe::exportacao([this](const QString& venda) { return doCapturaValorVenda(venda); }));
    return *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaSATOFFLINE() {
    // The SAT export gets the same per-row sale total lookup as NFC-e.
    exporta(ADAPTADOR_FISCAL,
            SAT::exportacao([this](const QString& venda) { return doCapturaValorVenda(venda); }));
    return *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeVendaOFFLINE() {
    exporta(ADAPTADOR_FISCAL, NFe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeCompraOFFLINE() {
    exporta(ADAPTADOR_FISCAL, NFeCompra::EXPORTACAO);
    return *this;
}

iExportacao& TExportacaoMIRDANE::doAlterarNFCeParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, NFCe::SQL_UPDATE, QStringLiteral("[UPDATE NFC-E PARA ONLINE]"),
               aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarSATParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, SAT::SQL_UPDATE,
               QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarNFeCompraParaOnline(const QString& aId) {
    marcaPorId(respostaAceita(), *fDataSet, NFeCompra::SQL_UPDATE,
               QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]"), aId, &toIntStrict);
    return *this;
}
// The id is number "_" series. Its conversion comes before the guarded part,
// so a malformed id fails with the conversion's own message.
iExportacao& TExportacaoMIRDANE::doAlterarNFeParaOnline(const QString& aId) {
    if (!respostaAceita())
        return *this;
    // "15_1" gives the parts 15 and 1. Without a "_", partes.value(1) returns a default QString
    // instead of reading out of range.
    const QStringList partes = aId.split(QLatin1Char('_'));
    TParams params;
    params.AddInteger(QStringLiteral("NUMERO"), toIntStrict(partes.value(0)));
    params.AddInteger(QStringLiteral("SERIE"), toIntStrict(partes.value(1)));
    // The acceptance was already checked, so marca gets true. The lambda only returns the
    // parameters built above.
    marca(true, *fDataSet, NFe::SQL_UPDATE, QStringLiteral("[UPDATE NF-E PARA ONLINE]"),
          [&] { return params; });
    return *this;
}
