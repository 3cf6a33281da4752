#include "export/comum/Vendas.h"
#include "db/TDatasetHelper.h"
#include "util/ValueForms.h"

namespace Vendas {

QString decimal(const TDataSet& ds, const QString& campo, const QString& padrao) {
    return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, campo, padrao));
}

void escrevePagamento(TJsonWriter& json, const TDataSet& ds, const QString& venda) {
    json.beginObject()
        .member(u"id_sistema", TDatasetHelper::ValueStr(ds, QStringLiteral("item")))
        .member(u"id_venda", venda)
        .member(u"forma_pagamento", TDatasetHelper::ValueStr(ds, QStringLiteral("descricao")))
        .member(u"valor", decimal(ds, QStringLiteral("valor"), QStringLiteral("0")))
        .endObject();
}

} // namespace Vendas
