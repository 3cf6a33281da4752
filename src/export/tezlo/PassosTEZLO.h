#pragma once
#include "db/iDataset.h"
#include "engine/TPasso.h"
#include <QList>

// The export steps of TEZLO (Firebird): issued NF-e, their events and number
// voidings, and the statements of the marking operations called directly.
namespace PassosTEZLO {

const TPasso& nfe();
const TPasso& eventosNFe();
const TPasso& inutilizacoesNFe();

const QList<const TPasso*>& todos();

// Marking by what the identifier holds, for direct calls.
void marcaNFe(iDataset& aComandos, const QString& aId);
void marcaPorProtocolo(iDataset& aComandos, const TPasso& aPasso, const QString& aId);

} // namespace PassosTEZLO
