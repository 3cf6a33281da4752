#pragma once
#include "db/iDataset.h"
#include "engine/TPasso.h"
#include <QList>

// The export steps of MIRDANE (Firebird), the two lookups on its sales tables,
// and the statements of the marking operations that the adapter offers to
// direct calls.
namespace PassosMIRDANE {

const TPasso& vendasFinalizadas(); // finished and cancelled sales; marks the finished ones
const TPasso& vendasCanceladas();
const TPasso& estoque();
const TPasso& sat();
const TPasso& nfe();
const TPasso& nfeCompra();
const TPasso& nfce();

// The steps in run order.
const QList<const TPasso*>& todos();

// Whether the database has the newer payment method table.
bool sistemaNovo(iDataset& aConsulta);
// VAL_TOTAL of the sale numbered aIdVenda; 0 when there is none.
double valorVenda(iDataset& aConsulta, const QString& aIdVenda);

// Marking by key alone, for direct calls of the marking operations.
void marcaVenda(iDataset& aComandos, const QString& aIdVenda, const QString& aStatus);
void marcaNFe(iDataset& aComandos, const QString& aId);

} // namespace PassosMIRDANE
