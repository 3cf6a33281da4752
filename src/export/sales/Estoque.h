#pragma once
#include "db/TDataSet.h"
#include "util/TJsonWriter.h"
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

// Writes one stock object of the current row; returns its "id".
QString escreveItem(TJsonWriter& json, const TDataSet& ds, const TMapa& mapa);

// Description without apostrophes, acute accents and commas.
QString limpaDescricao(QString text);

} // namespace Estoque
