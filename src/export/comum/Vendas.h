#pragma once
#include "db/TDataSet.h"
#include "engine/TPasso.h"
#include "util/TJsonWriter.h"
#include <QString>
#include <functional>

// What the KAVRO and MIRDANE sale documents share.
namespace Vendas {

// Decimal text of a column: '.' as separator, `padrao` on null.
QString decimal(const TDataSet& ds, const QString& campo, const QString& padrao);

// One payment object of the sale `venda` from the current payment row.
void escrevePagamento(TJsonWriter& json, const TDataSet& ds, const QString& venda);

// The items and payments of a batch's sales, read with one query each for up
// to a few hundred sales at a time instead of two queries per sale: each
// query's %1 becomes the list of those sales' numbers, and it yields the sale
// number as VENDA_DETALHE, ordered by it (then by the detail's own key). The
// sales of the batch come in ascending number.
struct TDetalhes {
    QString sqlItens;
    QString sqlPagamentos;
};
// Calls aEscreve for every sale of the batch, in its order, with the two
// detail results positioned on that sale's first row (or past it, when it has
// none): read them while estaNaVenda holds.
void porVenda(
    TDataSet& aVendas, const QString& aColunaVenda, TLoteEnvio& aLote, const TDetalhes& aDetalhes,
    const std::function<void(const TDataSet& venda, TDataSet& itens, TDataSet& pagamentos)>& aEscreve);
bool estaNaVenda(const TDataSet& aDetalhe, qint64 aVenda);
// The "itens" and "pagamentos" members of the sale aNumero (text aVenda): its
// rows of both detail results, each written by the product's item writer or the
// shared payment writer, with a log line for a row whose catalogue row is gone.
void escreveDetalhes(TLoteEnvio& aLote, TDataSet& aItens, TDataSet& aPagamentos, qint64 aNumero,
                     const QString& aVenda,
                     void (*aEscreveItem)(TJsonWriter& json, const TDataSet& ds, const QString& venda));
// Logs, for a detail row whose catalogue row is gone (its column INCOMPLETO
// is 1), that the sale travels with "N/C" in its place; past the run's limit
// (TAvisosLimitados) such rows are only counted.
void avisaIncompleto(const TLoteEnvio& aLote, const TDataSet& aDetalhe, const QString& aVenda,
                     const QString& aTipo);

} // namespace Vendas
