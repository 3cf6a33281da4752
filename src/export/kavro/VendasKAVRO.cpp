// KAVRO sales and cancellations: the queries over venda, vendaitem and the
// closing tables, the sale and cancellation documents, and the marking.
#include "db/TDatasetHelper.h"
#include "engine/TFamilias.h"
#include "engine/Urls.h"
#include "export/comum/Vendas.h"
#include "export/kavro/PassosKAVRO.h"
#include "util/Exception.h"
#include "util/TJsonWriter.h"
#include "util/ValueForms.h"

namespace {

using H = TDatasetHelper;

// The cloud service expects every backslash of an observation doubled.
QString dobraBarras(QString text) {
    // The copy taken by value is edited in place, so a one-backslash text such as a\b leaves as
    // a\\b and the caller's string is untouched.
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// The observation of a sale carries the cancellation justification after it,
// on one line.
QString observacaoVenda(const QString& observacao, const QString& justificativa) {
    // For example, the observation "sem sal" with the justification "desistiu" gives "sem sal,
    // desistiu". An empty observation gives the justification alone, and an empty justification
    // leaves the observation as it was.
    QString texto = observacao;
    if (!justificativa.isEmpty())
        texto = texto.isEmpty() ? justificativa : texto + QStringLiteral(", ") + justificativa;
    // flatten turns the joined text into a single line before it is doubled and written.
    return ValueForms::flatten(texto);
}

using Vendas::decimal;

// Items of a batch's sales; only items that stand (status 4) travel. Every
// one of them does: an item whose product or category is no longer in the
// catalogue goes with "N/C" in their place, so the sale keeps its total.
const QString SQL_CONSULTA_ITEM = QStringLiteral(
    "SELECT i.ven_001 AS VENDA_DETALHE, ite_001 as item, COALESCE(ite_002, 0.0) as qtde, "
    "COALESCE(ite_003, 0.0) as valor_unitario, COALESCE(ite_005, 0.0) as valor_total, i.mat_001 as codigo, "
    "CASE WHEN m.mat_001 IS NULL THEN 'N/C' ELSE m.mat_003 END as descricao, "
    "COALESCE(m.gtin, 'N/C') as gtin, CASE WHEN c.cat_001 IS NULL THEN 'N/C' ELSE c.cat_002 END as "
    "categoria, "
    "origem_pedido, COALESCE(acrescimo, 0.0) as acrescimo, COALESCE(desconto, 0.0) as desconto, "
    "ite_006 as observacao, COALESCE(uni_003, 'N/C') as unidade, COALESCE(u.usu_002, 'N/C') as atendente, "
    "i.sit_001 as status, CASE WHEN m.mat_001 IS NULL OR c.cat_001 IS NULL THEN 1 ELSE 0 END AS incompleto "
    "FROM vendaitem i "
    "LEFT JOIN materiais m ON i.mat_001 = m.mat_001 "
    "LEFT JOIN categoria c ON m.cat_001 = c.cat_001 "
    "LEFT JOIN usuarios u ON i.gar_001 = u.usu_001 "
    "LEFT JOIN unidades un ON m.uni_001 = un.uni_001 "
    "WHERE i.sit_001 = 4 AND i.ven_001 IN (%1) ORDER BY i.ven_001, i.ite_001");

// One item object per detail row. The item number fills both id_sistema and item, and sub_total is
// always the literal "0". Null quantity and unit price come out as empty text, while the other
// amounts default to "0".
void escreveItem(TJsonWriter& json, const TDataSet& ds, const QString& venda) {
    const QString item = H::ValueStr(ds, QStringLiteral("item"));
    json.beginObject()
        .member(u"id_sistema", item)
        .member(u"id_venda", venda)
        .member(u"item", item)
        .member(u"codigo", H::ValueStr(ds, QStringLiteral("codigo")))
        .member(u"gtin", H::ValueStr(ds, QStringLiteral("gtin")))
        .member(u"descricao", H::ValueStr(ds, QStringLiteral("descricao")))
        .member(u"qtde", decimal(ds, QStringLiteral("qtde"), QString()))
        .member(u"und", H::ValueStr(ds, QStringLiteral("unidade")))
        .member(u"valor_unitario", decimal(ds, QStringLiteral("valor_unitario"), QString()))
        .member(u"sub_total", u"0")
        .member(u"acrescimo", decimal(ds, QStringLiteral("acrescimo"), QStringLiteral("0")))
        .member(u"desconto", decimal(ds, QStringLiteral("desconto"), QStringLiteral("0")))
        .member(u"valor_total", decimal(ds, QStringLiteral("valor_total"), QStringLiteral("0")))
        .member(u"status", H::ValueInt(ds, QStringLiteral("status")) == 4 ? u"F" : u"C")
        .member(u"responsavel", H::ValueStr(ds, QStringLiteral("atendente")))
        .member(u"categoria", H::ValueStr(ds, QStringLiteral("categoria")))
        .endObject();
}

// Payments of a batch's sales, through their closing records; a payment whose
// method is no longer in the catalogue goes with "N/C" as its method (put in by
// the payment writer).
const QString SQL_CONSULTA_PAGAMENTO =
    QStringLiteral("SELECT e.ven_001 AS VENDA_DETALHE, i.enc_001 as item, i.ite_003 as valor, "
                   "f.for_002 as descricao, "
                   "CASE WHEN f.for_001 IS NULL THEN 1 ELSE 0 END AS incompleto "
                   "FROM encerravendaitem i "
                   "INNER JOIN encerravenda e ON i.enc_001 = e.enc_001 "
                   "LEFT JOIN formapgto f ON i.id_formapgto = f.for_001 "
                   "WHERE e.ven_001 IN (%1) ORDER BY e.ven_001, i.eni_001");

// The same sale column is read twice: as text for the document and its registration, and as a
// number for escreveDetalhes.
void escreveVenda(const TDataSet& vendas, TDataSet& itens, TDataSet& pagamentos, TLoteEnvio& lote) {
    TJsonWriter& json = lote.json();
    const QString venda = H::ValueStr(vendas, QStringLiteral("venda"));
    const qint64 numero = H::ValueInt(vendas, QStringLiteral("venda"));
    const QString observacao = observacaoVenda(H::ValueStr(vendas, QStringLiteral("observacao")),
                                               H::ValueStr(vendas, QStringLiteral("justificativa")));
    // Status 1 is written as F. Any other status is written as C, and only then is the
    // cancellation moment formatted; a finished sale sends an empty data_cancelamento.
    const bool finalizada = H::ValueInt(vendas, QStringLiteral("status")) == 1;
    // The sale object is left open here so escreveDetalhes can write the items and payments inside
    // it. The json.endObject() call that follows closes it.
    json.beginObject()
        .member(u"id", venda)
        .member(u"tipo", H::ValueStr(vendas, QStringLiteral("tipo")))
        .member(u"responsavel_recebimento", H::ValueStr(vendas, QStringLiteral("responsavel_recebimento")))
        .member(u"sub_total", u"0")
        .member(u"acrescimo", decimal(vendas, QStringLiteral("acrescimo"), QStringLiteral("0")))
        .member(u"desconto", decimal(vendas, QStringLiteral("desconto"), QStringLiteral("0")))
        .member(u"total", decimal(vendas, QStringLiteral("total"), QStringLiteral("0")))
        .member(u"data_venda",
                ValueForms::formattedDateTime(H::ValueDateTime(vendas, QStringLiteral("data_venda"))))
        .member(u"status", finalizada ? u"F" : u"C")
        .member(u"data_cancelamento", finalizada ? QString()
                                                 : ValueForms::formattedDateTime(H::ValueDateTime(
                                                       vendas, QStringLiteral("data_cancelamento"))))
        .member(u"responsavel_cancelamento", H::ValueStr(vendas, QStringLiteral("responsavel_cancelamento")))
        .member(u"observacao", dobraBarras(observacao))
        .member(u"qtde_pessoas", H::ValueStr(vendas, QStringLiteral("qtde_pessoas"), QStringLiteral("0")))
        .member(u"qtde_homem", H::ValueStr(vendas, QStringLiteral("couvert_homem"), QStringLiteral("0")))
        .member(u"qtde_mulher", H::ValueStr(vendas, QStringLiteral("couvert_mulher"), QStringLiteral("0")))
        .member(u"integracao", H::ValueStr(vendas, QStringLiteral("integracao")));

    // escreveItem is passed in so the shared detail writer shapes KAVRO items; payments are
    // written by the shared writer.
    Vendas::escreveDetalhes(lote, itens, pagamentos, numero, venda, escreveItem);

    json.endObject();
    // The sale is registered in the batch only after its object is complete.
    lote.registra(venda, vendas);
}

// A cancellation document carries the bare observation with no justification appended, unlike the
// sale document, but its backslashes are still doubled.
void escreveCancelamento(const TDataSet& vendas, TLoteEnvio& lote) {
    const QString venda = H::ValueStr(vendas, QStringLiteral("ven_001"));
    const QString observacao = ValueForms::flatten(H::ValueStr(vendas, QStringLiteral("observacao")));
    // A null cancellation moment is sent as empty text instead of being formatted.
    const QString cancelamento =
        H::ValueIsNull(vendas, QStringLiteral("data_cancelamento"))
            ? QString()
            : ValueForms::formattedDateTime(H::ValueDateTime(vendas, QStringLiteral("data_cancelamento")));
    lote.json()
        .beginObject()
        .member(u"id", venda)
        .member(u"observacao", dobraBarras(observacao))
        .member(u"responsavel_cancelamento", H::ValueStr(vendas, QStringLiteral("responsavel_cancelamento")))
        .member(u"data_cancelamento", cancelamento)
        .endObject();
    lote.registra(venda, vendas);
}

} // namespace

namespace PassosKAVRO {

// Built once on first call and shared afterwards. The key column ven_001 is read from the VENDA
// alias in colunas. The day and the moment of a sale both come from ven_004.
const TPasso& vendasFinalizadas() {
    static const TPasso p{
        .familia = &Familias::VENDAS,
        .chaveSync = QStringLiteral("SYNC_VENDAS_FINALIZADAS"),
        .tabela = QStringLiteral("venda"),
        .apelido = QStringLiteral("v"),
        .chaves = {{QStringLiteral("ven_001"), QStringLiteral("VENDA")}},
        // Finished (1) and cancelled (2) alike: every acknowledged sale is marked
        // whatever its status, since this step is the only one of a run that
        // carries KAVRO cancellations.
        .condicao = QStringLiteral("v.sit_001 IN (1, 2)"),
        .dia = QStringLiteral("to_char(v.ven_004, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("v.ven_004"),
        .colunas = QStringLiteral(
            "v.ven_001 as VENDA, v.sit_001 AS STATUS, ven_024 as TIPO, COALESCE(ven_007, 0.0) AS DESCONTO, "
            "COALESCE(ven_008, 0.0) AS ACRESCIMO, COALESCE(ven_009, 0.0) AS TOTAL, nro_pessoas AS "
            "QTDE_PESSOAS, "
            "nro_couvert_f AS COUVERT_MULHER, nro_couvert_m AS COUVERT_HOMEM, ven_027 AS OBSERVACAO, "
            "COALESCE(integracao, 'NENHUMA') as integracao, COALESCE(uv.usu_002, 'N/I') as "
            "responsavel_recebimento, COALESCE(uc.usu_002, 'N/I') as responsavel_cancelamento, "
            "CAST(ven_004 AS TIMESTAMP) as data_venda, CAST(v.dat_001_3 AS TIMESTAMP) as data_cancelamento, "
            "CASE WHEN j.nome is null THEN '' ELSE j.nome END AS justificativa"),
        .juncoes = QStringLiteral("LEFT JOIN usuarios uv ON v.usu_001_1 = uv.usu_001 "
                                  "LEFT JOIN usuarios uc ON v.usu_001_3 = uc.usu_001 "
                                  "LEFT JOIN tipo_justificativa j ON j.id = v.id_justificativa"),
        .ordem = QStringLiteral("v.ven_001"),
        .sqlDetalhes = {SQL_CONSULTA_ITEM, SQL_CONSULTA_PAGAMENTO},
        .raiz = QStringLiteral("vendas"),
        .monta =
            [](TDataSet& ds, TLoteEnvio& lote) {
                // Both detail queries run with %1 standing for the batch's sales. The lambda
                // writes one sale together with its item and payment rows.
                Vendas::porVenda(ds, QStringLiteral("venda"), lote,
                                 {SQL_CONSULTA_ITEM, SQL_CONSULTA_PAGAMENTO},
                                 [&](const TDataSet& venda, TDataSet& itens, TDataSet& pagamentos) {
                                     escreveVenda(venda, itens, pagamentos, lote);
                                 });
            },
        .url = &URL_VENDA_FINALIZADA,
        .nadaPendente = QStringLiteral("Não existem vendas FINALIZADAS ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR VENDA OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE PARA ONLINE]"),
    };
    return p;
}

// The key maps ven_001 to itself because colunas selects v.ven_001 without an alias. porLinha
// writes one cancellation object per row through escreveCancelamento.
const TPasso& vendasCanceladas() {
    static const TPasso p{
        .familia = &Familias::VENDAS,
        .chaveSync = QStringLiteral("SYNC_VENDAS_CANCELADAS"),
        .tabela = QStringLiteral("venda"),
        .apelido = QStringLiteral("v"),
        .chaves = {{QStringLiteral("ven_001"), QStringLiteral("ven_001")}},
        // Marked only while the sale is still cancelled.
        .condicao = QStringLiteral("v.sit_001 = 2"),
        // The sales step counts and resends these sales.
        .contaPendentes = false,
        .colunas =
            QStringLiteral("v.ven_001, CAST(v.dat_001_3 AS TIMESTAMP) as data_cancelamento, ven_027 as "
                           "observacao, COALESCE(uc.usu_002, 'N/I') as responsavel_cancelamento"),
        .juncoes = QStringLiteral("LEFT JOIN usuarios uc ON v.usu_001_3 = uc.usu_001"),
        .ordem = QStringLiteral("v.ven_001"),
        .raiz = QStringLiteral("vendas"),
        .monta = porLinha(escreveCancelamento),
        .url = &URL_VENDA_CANCELADA,
        .nadaPendente = QStringLiteral("Não existem vendas CANCELADAS ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR VENDA CANCELADAS OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE PARA ONLINE]"),
    };
    return p;
}

} // namespace PassosKAVRO
