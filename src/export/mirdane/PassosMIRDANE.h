#pragma once
#include "db/iDataset.h"
#include "engine/TDescritorProduto.h"
#include "engine/TPasso.h"

// MIRDANE, the retail point of sale on Firebird: its descriptor, its export
// steps and the two lookups on its sales tables.
namespace PassosMIRDANE {

// The product: its steps in run order, its CNPJ, its adapter.
const TDescritorProduto& descritor();

const TPasso& vendasFinalizadas(); // finished and cancelled sales; marks the finished ones
const TPasso& vendasCanceladas();
const TPasso& estoque();
const TPasso& sat();
const TPasso& nfe();
const TPasso& nfeCompra();
const TPasso& nfce();

// The rows MIRDANE's flags mark: integers, 0 pending and 1 sent.
inline const TFlagEnvio FLAG{QStringLiteral("online"), QStringLiteral("0"), QStringLiteral("1")};

// Whether the database has the newer payment method table.
bool sistemaNovo(iDataset& aConsulta);
// VAL_TOTAL of the sale numbered aIdVenda; 0 when there is none.
double valorVenda(iDataset& aConsulta, const QString& aIdVenda);

} // namespace PassosMIRDANE
