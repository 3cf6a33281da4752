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

// TEZLO's flags were added to old rows without a value: NULL is pending too.
const TFlagEnvio FLAG{QStringLiteral("ONLINE"), QStringLiteral("0"), QStringLiteral("1"), true};

} // namespace

namespace PassosTEZLO {

const TPasso& nfe() {
    static const TPasso p{
        .familia = &Familias::NFE_TEZLO,
        .chaveSync = QString(), // TEZLO's run sends nothing: no key switches its steps on
        .tabela = QStringLiteral("TB_NFE"),
        .apelido = QStringLiteral("t"),
        .chaves = {{QStringLiteral("NUMERO"), QStringLiteral("NUMERO")},
                   {QStringLiteral("SERIE"), QStringLiteral("SERIE")}},
        .flag = FLAG,
        // Only the production environment is read, and marked.
        .condicao = QStringLiteral("t.SITUACAO IN ('E', 'C') AND t.AMBIENTE = 0"),
        .momento = QStringLiteral("t.DT_EMISSAO"),
        .colunas = QStringLiteral("NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DT_EMISSAO as DATA_EMISSAO, "
                                  "VL_TOTAL_NF"),
        .ordem = QStringLiteral("t.NUMERO"),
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
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E PARA ONLINE]"),
    };
    return p;
}

// An NF-e has several events: the SEFAZ protocol of each names its row.
const TPasso& eventosNFe() {
    static const TPasso p{
        .familia = &Familias::EVENTOS_NFE,
        .chaveSync = QString(),
        .tabela = QStringLiteral("TB_NFE_EVENTO"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("PROTOCOLO"), QStringLiteral("PROTOCOLO"), true}},
        .flag = FLAG,
        .momento = QStringLiteral("E.DTHRRECBTO"),
        .colunas =
            QStringLiteral("E.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, "
                           "E.XMOTIVO, E.OBSERVACAO, E.XML"),
        .ordem = QStringLiteral("E.NUMERO"),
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
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]"),
    };
    return p;
}

// Voidings travel as year "_" series, as the service files them; the request
// remembers which rows (by protocol) each such id stands for.
const TPasso& inutilizacoesNFe() {
    static const TPasso p{
        .familia = &Familias::INUTILIZACOES_NFE,
        .chaveSync = QString(),
        .tabela = QStringLiteral("TB_NFE_INUTILIZACAO"),
        .apelido = QStringLiteral("i"),
        .chaves = {{QStringLiteral("PROTOCOLO"), QStringLiteral("PROTOCOLO"), true}},
        .flag = FLAG,
        .momento = QStringLiteral("i.DTHRRECBTO"),
        .colunas =
            QStringLiteral("ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML"),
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
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]"),
    };
    return p;
}

} // namespace PassosTEZLO
