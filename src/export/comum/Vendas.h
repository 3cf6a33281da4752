#pragma once
#include "db/TDataSet.h"
#include "util/TJsonWriter.h"
#include <QString>

// What the KAVRO and MIRDANE sale documents share.
namespace Vendas {

// Decimal text of a column: '.' as separator, `padrao` on null.
QString decimal(const TDataSet& ds, const QString& campo, const QString& padrao);

// One payment object of the sale `venda` from the current payment row.
void escrevePagamento(TJsonWriter& json, const TDataSet& ds, const QString& venda);

} // namespace Vendas
