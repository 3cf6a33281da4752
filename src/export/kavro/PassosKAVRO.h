#pragma once
#include "db/iDataset.h"
#include "engine/TPasso.h"
#include <QList>

// The export steps of KAVRO (PostgreSQL), and the statements of the marking
// operations that the adapter offers to direct calls.
namespace PassosKAVRO {

const TPasso& vendasFinalizadas(); // finished and cancelled sales, marked by this step
const TPasso& vendasCanceladas();
const TPasso& estoque();
const TPasso& sat();
const TPasso& nfe();
const TPasso& eventosNFe();
const TPasso& inutilizacoesNFe();
const TPasso& nfeCompra();
const TPasso& nfce();
const TPasso& eventosNFCe();
const TPasso& inutilizacoesNFCe();

// The steps in run order, each once; the status table lists those with a pending query.
const QList<const TPasso*>& todos();

// Marking by key alone, for direct calls of the marking operations.
void marcaVenda(iDataset& aComandos, const QString& aIdVenda, const QString& aStatus);
void marcaPorId(iDataset& aComandos, const TPasso& aPasso, const QString& aId);

} // namespace PassosKAVRO
