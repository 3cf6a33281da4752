#pragma once
#include "engine/TDescritorProduto.h"
#include "engine/TPasso.h"

// TEZLO, the fiscal-document issuer on Firebird: its descriptor and its export
// steps (issued NF-e, their events and number voidings), which only the
// contract's own operations reach: its run sends nothing.
namespace PassosTEZLO {

const TDescritorProduto& descritor();

const TPasso& nfe();
const TPasso& eventosNFe();
const TPasso& inutilizacoesNFe();

} // namespace PassosTEZLO
