/*
 * Builds the stock object sent for each product row. escreveItem reads every column named by a
 * TMapa, registers the row under its id and writes one JSON object into the batch. monta wraps
 * escreveItem in a per-row mapping that holds its own copy of the map, so each product only
 * supplies column names and its two conversion choices.
 */
#include "export/comum/Estoque.h"
#include "db/TDatasetHelper.h"
#include "util/ValueForms.h"

namespace Estoque {

// Removes every apostrophe, acute accent and comma wherever they occur, e.g. "D'AGUA, 1L" becomes
// "DAGUA 1L"; other characters are left as they are.
QString limpaDescricao(QString text) {
    text.remove(QChar(0x0027));
    text.remove(QChar(0x00B4));
    text.remove(QLatin1Char(','));
    return text;
}

void escreveItem(TLoteEnvio& lote, const TDataSet& ds, const TMapa& m) {
    auto texto = [&](const QString& col) { return TDatasetHelper::ValueStr(ds, col, QString()); };
    auto decimal = [&](const QString& col) {
        return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, col, QStringLiteral("0")));
    };
    const QString id = texto(m.id);
    QString categoria;
    // With categoriaVazia set, a null category is sent as that text and a value such as "1,5" is
    // sent as "1.5"; without it, the text is sent exactly as read, null included.
    if (m.categoriaVazia.isEmpty())
        categoria = texto(m.categoria);
    else
        categoria = TDatasetHelper::ValueStr(ds, m.categoria, m.categoriaVazia)
                        .replace(QLatin1Char(','), QLatin1Char('.'));

    // The row is registered under the same id text that the object carries as "id".
    lote.registra(id, ds);
    // Any status other than exactly statusAtivo, a null one included, is sent as "I".
    lote.json()
        .beginObject()
        .member(u"id", id)
        .member(u"codigo", texto(m.codigo))
        .member(u"gtin", texto(m.gtin))
        .member(u"descricao", limpaDescricao(texto(m.descricao)))
        .member(u"und", texto(m.und))
        .member(u"qtde_atual", decimal(m.qtdeAtual))
        .member(u"qtde_minima", decimal(m.qtdeMinima))
        .member(u"valor_custo", decimal(m.valorCusto))
        .member(u"valor_varejo", decimal(m.valorVarejo))
        .member(u"valor_atacado", decimal(m.valorAtacado))
        .member(u"categoria", categoria)
        .member(u"status", texto(m.status) == m.statusAtivo ? QStringLiteral("A") : QStringLiteral("I"))
        .endObject();
}

TMontagem monta(const TMapa& aMapa) {
    // aMapa is captured by value, so the mapping stays valid after the caller's map is gone.
    return porLinha([aMapa](const TDataSet& ds, TLoteEnvio& lote) { escreveItem(lote, ds, aMapa); });
}

} // namespace Estoque
