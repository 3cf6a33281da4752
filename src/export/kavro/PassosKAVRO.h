#pragma once
#include "engine/TDescritorProduto.h"
#include "engine/TPasso.h"

// KAVRO, the restaurant point of sale on PostgreSQL: its descriptor and its
// export steps.
namespace PassosKAVRO {

// The product: its steps in run order, its CNPJ, its adapter.
const TDescritorProduto& descritor();

const TPasso& vendasFinalizadas(); // finished and cancelled sales, marked by this step
const TPasso& vendasCanceladas();  // reached only through the contract
const TPasso& estoque();
const TPasso& sat();
const TPasso& nfe();
const TPasso& eventosNFe();
const TPasso& inutilizacoesNFe();
const TPasso& nfeCompra();
const TPasso& nfce();
const TPasso& eventosNFCe();
const TPasso& inutilizacoesNFCe();

} // namespace PassosKAVRO
