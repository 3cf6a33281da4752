// Fiscal exports of TEZLO (Firebird): issued NF-e, NF-e events and NF-e
// number voidings. Everything else of the adapter is not offered.
//
// How acknowledgements find their rows: the service names each record by the
// "id_registro" it was sent with, so every marking statement looks the row up
// by exactly what that identifier holds.
//   - NF-e: number "_" series; marked by number and series of the production
//     environment, the only one the export reads.
//   - events and voidings: the SEFAZ protocol of the event or voiding, which
//     names one row. Number and series would not: an NF-e has several events,
//     and a year and series usually several voided ranges.
#include "engine/TExportacaoTEZLO.h"
#include "engine/Urls.h"
#include "export/fiscal/TExportacaoFiscal.h"
#include "util/Exception.h"

using namespace Fiscal;

namespace {

namespace NFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO as DATA_EMISSAO, "
    "VL_TOTAL_NF "
    "FROM TB_NFE WHERE (ONLINE = 0 OR ONLINE IS NULL) AND SITUACAO IN ('E', 'C') AND AMBIENTE = 0 "
    "ORDER BY NUMERO");
const QString SQL_UPDATE =
    QStringLiteral("UPDATE TB_NFE SET ONLINE = 1 WHERE NUMERO = :NUMERO AND SERIE = :SERIE AND AMBIENTE = 0");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFE,
    &URL_DOCUMENTO,
    QStringLiteral("nfe"),
    QStringLiteral("Não existe NF-E pendente ..."),
    QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        const QString id = juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE"));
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
                texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("E") ? QStringLiteral("VENDA")
                                                                            : QStringLiteral("CANCELAMENTO"),
            },
            TOrdemDocumento::A);
    }),
};
} // namespace NFe

namespace EventoNFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE E.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, "
    "E.XMOTIVO, E.OBSERVACAO, E.XML FROM TB_NFE_EVENTO E WHERE (E.ONLINE = 0 OR E.ONLINE IS NULL) "
    "ORDER BY E.NUMERO");
const QString SQL_UPDATE = QStringLiteral("UPDATE TB_NFE_EVENTO SET ONLINE = 1 WHERE PROTOCOLO = :PROTOCOLO");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFE,
    &URL_EVENTO_SAIDA,
    QStringLiteral("evento_nfe"),
    QStringLiteral("Não existem eventos para NF-e pendente ..."),
    QStringLiteral("[CONSULTAR EVENTOS NF-E]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        lote.evento({
            texto(ds, QStringLiteral("PROTOCOLO")),
            texto(ds, QStringLiteral("NUMERO")),
            texto(ds, QStringLiteral("TIPO")),
            QStringLiteral("NF-E"),
            texto(ds, QStringLiteral("DESCRICAO")),
            texto(ds, QStringLiteral("SEQUENCIA")),
            texto(ds, QStringLiteral("PROTOCOLO")),
            texto(ds, QStringLiteral("DTHRRECBTO")),
            texto(ds, QStringLiteral("CSTAT")),
            plano(ds, QStringLiteral("XMOTIVO")),
            plano(ds, QStringLiteral("OBSERVACAO")),
            plano(ds, QStringLiteral("XML")),
        });
    }),
};
} // namespace EventoNFe

namespace InutilizacaoNFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML "
    "FROM TB_NFE_INUTILIZACAO WHERE (ONLINE = 0 OR ONLINE IS NULL)");
const QString SQL_UPDATE =
    QStringLiteral("UPDATE TB_NFE_INUTILIZACAO SET ONLINE = 1 WHERE PROTOCOLO = :PROTOCOLO");

const TExportacao EXPORTACAO{
    SQL_CONSULTA_NFE,
    &URL_INUTILIZACAO_SAIDA,
    QStringLiteral("inutilizacao_nfe"),
    QStringLiteral("Não existe NF-e Inutilizada pendente ..."),
    QStringLiteral("[CONSULTAR NF-E INUTILIZADAS]"),
    porLinha([](const TDataSet& ds, TLote& lote) {
        lote.inutilizacao(
            {
                texto(ds, QStringLiteral("PROTOCOLO")),
                QStringLiteral("NF-E"),
                texto(ds, QStringLiteral("ANO")),
                texto(ds, QStringLiteral("NUM_INICIAL")),
                texto(ds, QStringLiteral("NUM_FINAL")),
                texto(ds, QStringLiteral("SERIE")),
                texto(ds, QStringLiteral("PROTOCOLO")),
                texto(ds, QStringLiteral("DTHRRECBTO")),
                plano(ds, QStringLiteral("JUSTIFICATIVA")),
                plano(ds, QStringLiteral("XML")),
            },
            TOrdemInutilizacao::NFe);
    }),
};
} // namespace InutilizacaoNFe

} // namespace

// TEZLO has no run to set the document kind, and all its documents are NF-e:
// each export sets it, so that the acknowledgement reaches its marking.
iExportacao& TExportacaoTEZLO::doSyncronizaNFeVendaOFFLINE() {
    fDocumento = dfNFe;
    exporta(ADAPTADOR_FISCAL, NFe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFeOFFLINE() {
    fDocumento = dfNFe;
    exporta(ADAPTADOR_FISCAL, EventoNFe::EXPORTACAO);
    return *this;
}
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFeOFFLINE() {
    fDocumento = dfNFe;
    exporta(ADAPTADOR_FISCAL, InutilizacaoNFe::EXPORTACAO);
    return *this;
}

iExportacao& TExportacaoTEZLO::doAlterarNFeParaOnline(const QString& aId) {
    marca(respostaAceita(), *fDataSet, NFe::SQL_UPDATE, QStringLiteral("[UPDATE NF-E PARA ONLINE]"), [&] {
        const QStringList partes = aId.split(QLatin1Char('_'));
        if (partes.size() != 2)
            throw Exception(QStringLiteral("Identificador de NF-e inválido: '%1'").arg(aId));
        TParams params;
        params.AddInteger(QStringLiteral("NUMERO"), toIntStrict(partes[0]));
        params.AddInteger(QStringLiteral("SERIE"), toIntStrict(partes[1]));
        return params;
    });
    return *this;
}
iExportacao& TExportacaoTEZLO::doAlterarNFeEventoParaOnline(const QString& aId) {
    marca(respostaAceita(), *fDataSet, EventoNFe::SQL_UPDATE,
          QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]"), [&] {
              TParams params;
              params.AddString(QStringLiteral("PROTOCOLO"), aId);
              return params;
          });
    return *this;
}
iExportacao& TExportacaoTEZLO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    marca(respostaAceita(), *fDataSet, InutilizacaoNFe::SQL_UPDATE,
          QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]"), [&] {
              TParams params;
              params.AddString(QStringLiteral("PROTOCOLO"), aId);
              return params;
          });
    return *this;
}
