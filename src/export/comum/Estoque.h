#pragma once
#include "engine/TPasso.h"
#include <QString>

// The stock object is the same for KAVRO and MIRDANE; only the columns it is
// read from and two conversions differ.
namespace Estoque {

struct TMapa {
    QString id, codigo, gtin, descricao, und, qtdeAtual, qtdeMinima, valorCusto, valorVarejo, valorAtacado,
        categoria, status;
    // Empty: category sent as read with "" when null. Otherwise: commas become
    // dots and a null category is sent as this text.
    QString categoriaVazia;
    // The stored text that means an active product.
    QString statusAtivo;
};

// Writes one stock object of the current row and registers it by its "id".
void escreveItem(TLoteEnvio& lote, const TDataSet& ds, const TMapa& mapa);

// Description without apostrophes, acute accents and commas.
QString limpaDescricao(QString text);

// The stock step of a product: its batch query, columns and marking; the
// texts are the same for every product.
TPasso passo(const QString& aSQL, const TMapa& aMapa, const TMarcacao& aMarcacao,
             const QString& aSqlPendentes, const TReenvio& aReenvio);

} // namespace Estoque
