// Fiscal exports of TEZLO (Firebird): issued NF-e, NF-e events and NF-e
// number voidings. Everything else of the adapter is not offered.
//
// How acknowledgements find their rows: the service names each record by the
// "id_registro" it was sent with, and the request remembers which rows each
// identifier stands for.
//   - NF-e: number "_" series; marked by number and series of the production
//     environment, the only one the export reads.
//   - events: the SEFAZ protocol of the event, which names one row (an NF-e
//     has several events, so number and series would not).
//   - voidings: year "_" series, as the service files them; its
//     acknowledgement marks the voidings of that year and series that the
//     request carried (by their protocols), not others sent before or after.
#include "engine/TFamilias.h"
#include "engine/Urls.h"
#include "export/comum/DocumentosFiscais.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/Exception.h"

using namespace Fiscal;

namespace {

namespace NFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO as DATA_EMISSAO, "
    "VL_TOTAL_NF, RDB$RECORD_VERSION AS VERSAO_LINHA "
    "FROM TB_NFE WHERE (ONLINE = 0 OR ONLINE IS NULL) AND SITUACAO IN ('E', 'C') AND AMBIENTE = 0 "
    "ORDER BY NUMERO");
// Direct calls mark by what the identifier holds.
const QString SQL_UPDATE =
    QStringLiteral("UPDATE TB_NFE SET ONLINE = 1 WHERE NUMERO = :NUMERO AND SERIE = :SERIE AND AMBIENTE = 0");

const TPasso& passo() {
    static const TPasso p{
        .familia = Familias::NFE_TEZLO,
        .chaveSync = QString(), // TEZLO's run sends nothing: no key switches its steps on
        .sql = SQL_CONSULTA_NFE,
        .colunasChave = {QStringLiteral("NUMERO"), QStringLiteral("SERIE")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            const QString id = juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE"));
            documento(lote, ds,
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
                          texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("E")
                              ? QStringLiteral("VENDA")
                              : QStringLiteral("CANCELAMENTO"),
                      },
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QStringLiteral("nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
        .marcacao = {QStringLiteral("TB_NFE"),
                     QStringLiteral("ONLINE = 1"),
                     {QStringLiteral("NUMERO"), QStringLiteral("SERIE")},
                     VERSAO_FIREBIRD,
                     QStringLiteral("AMBIENTE = 0"),
                     QStringLiteral("[UPDATE NF-E PARA ONLINE]")},
        .sqlPendentes = QStringLiteral(
            "SELECT COUNT(*) AS QTDE, MIN(DT_EMISSAO) AS MAIS_ANTIGO FROM TB_NFE WHERE (ONLINE = 0 OR "
            "ONLINE IS NULL) AND SITUACAO IN ('E', 'C') AND AMBIENTE = 0"),
    };
    return p;
}
} // namespace NFe

namespace EventoNFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE E.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, "
    "E.XMOTIVO, E.OBSERVACAO, E.XML, E.RDB$RECORD_VERSION AS VERSAO_LINHA FROM TB_NFE_EVENTO E WHERE "
    "(E.ONLINE = 0 OR E.ONLINE IS NULL) "
    "ORDER BY E.NUMERO");
// Direct calls mark by what the identifier holds.
const QString SQL_UPDATE = QStringLiteral("UPDATE TB_NFE_EVENTO SET ONLINE = 1 WHERE PROTOCOLO = :PROTOCOLO");

const TPasso& passo() {
    static const TPasso p{
        .familia = Familias::EVENTOS_NFE,
        .chaveSync = QString(), // TEZLO's run sends nothing: no key switches its steps on
        .sql = SQL_CONSULTA_NFE,
        .colunasChave = {QStringLiteral("PROTOCOLO")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            evento(lote, ds,
                   {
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
        .url = &URL_EVENTO_SAIDA,
        .arquivo = QStringLiteral("evento_nfe"),
        .nadaPendente = QStringLiteral("Não existem eventos para NF-e pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR EVENTOS NF-E]"),
        .marcacao = {QStringLiteral("TB_NFE_EVENTO"),
                     QStringLiteral("ONLINE = 1"),
                     {QStringLiteral("PROTOCOLO")},
                     VERSAO_FIREBIRD,
                     QString(),
                     QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]")},
        .sqlPendentes =
            QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(DTHRRECBTO) AS MAIS_ANTIGO FROM TB_NFE_EVENTO "
                           "WHERE (ONLINE = 0 OR ONLINE IS NULL)"),
    };
    return p;
}
} // namespace EventoNFe

namespace InutilizacaoNFe {
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT FIRST :LIMITE ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML, "
    "RDB$RECORD_VERSION AS VERSAO_LINHA FROM TB_NFE_INUTILIZACAO WHERE (ONLINE = 0 OR ONLINE IS NULL)");
// Direct calls mark by what the identifier holds.
const QString SQL_UPDATE =
    QStringLiteral("UPDATE TB_NFE_INUTILIZACAO SET ONLINE = 1 WHERE PROTOCOLO = :PROTOCOLO");

const TPasso& passo() {
    static const TPasso p{
        .familia = Familias::INUTILIZACOES_NFE,
        .chaveSync = QString(), // TEZLO's run sends nothing: no key switches its steps on
        .sql = SQL_CONSULTA_NFE,
        .colunasChave = {QStringLiteral("PROTOCOLO")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            inutilizacao(lote, ds,
                         {
                             juntos(ds, QStringLiteral("ANO"), QStringLiteral("SERIE")),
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
        .url = &URL_INUTILIZACAO_SAIDA,
        .arquivo = QStringLiteral("inutilizacao_nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-e Inutilizada pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E INUTILIZADAS]"),
        .marcacao = {QStringLiteral("TB_NFE_INUTILIZACAO"),
                     QStringLiteral("ONLINE = 1"),
                     {QStringLiteral("PROTOCOLO")},
                     VERSAO_FIREBIRD,
                     QString(),
                     QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]")},
        .sqlPendentes =
            QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(DTHRRECBTO) AS MAIS_ANTIGO FROM TB_NFE_INUTILIZACAO "
                           "WHERE (ONLINE = 0 OR ONLINE IS NULL)"),
    };
    return p;
}
} // namespace InutilizacaoNFe

} // namespace

namespace PassosTEZLO {

const TPasso& nfe() {
    return NFe::passo();
}
const TPasso& eventosNFe() {
    return EventoNFe::passo();
}
const TPasso& inutilizacoesNFe() {
    return InutilizacaoNFe::passo();
}

const QList<const TPasso*>& todos() {
    static const QList<const TPasso*> passos = {&nfe(), &eventosNFe(), &inutilizacoesNFe()};
    return passos;
}

void marcaNFe(iDataset& aComandos, const QString& aId) {
    try {
        const QStringList partes = aId.split(QLatin1Char('_'));
        if (partes.size() != 2)
            throw Exception(QStringLiteral("Identificador de NF-e inválido: '%1'").arg(aId));
        TParams params;
        params.AddInteger(QStringLiteral("NUMERO"), inteiroEstrito(partes[0]));
        params.AddInteger(QStringLiteral("SERIE"), inteiroEstrito(partes[1]));
        aComandos.ExecSQL(NFe::SQL_UPDATE, params);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE NF-E PARA ONLINE]"), errorText(e));
    }
}

void marcaPorProtocolo(iDataset& aComandos, const TPasso& aPasso, const QString& aId) {
    const QString sql = &aPasso == &eventosNFe() ? EventoNFe::SQL_UPDATE : InutilizacaoNFe::SQL_UPDATE;
    try {
        TParams params;
        params.AddString(QStringLiteral("PROTOCOLO"), aId);
        aComandos.ExecSQL(sql, params);
    } catch (const std::exception& e) {
        throw wrapError(aPasso.marcacao.prefixoErro, errorText(e));
    }
}

} // namespace PassosTEZLO
