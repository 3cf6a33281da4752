// Placeholder until the fiscal export lands: the steps fail loudly, never silently.
#include "engine/TExportacaoKAVRO.h"
#include "engine/TExportacaoMIRDANE.h"
#include "engine/TExportacaoTEZLO.h"
#include "util/Exception.h"

// The one message every operation below fails with. Each body throws an Exception built from it
// before doing anything else, so none of them returns *this, and a call chain on the result never
// continues.
static const QString MSG_PENDENTE = QStringLiteral("Exportação fiscal ainda não disponível nesta versão.");

// KAVRO: all eight sync steps throw here, so no batch query runs and nothing is sent or logged by
// them. The steps are NF-e de venda and de compra, NFC-e, SAT, and the events and voidings of NF-e
// and NFC-e.
iExportacao& TExportacaoKAVRO::doSyncronizaNFeVendaOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaNFeCompraOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaNFCeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaSATOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFCeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFCeOFFLINE() { throw Exception(MSG_PENDENTE); }
// The KAVRO markings receive the acknowledged identifier, but the throw comes first. An
// acknowledgement of any of these eight kinds therefore reaches no row and surfaces as this
// failure.
iExportacao& TExportacaoKAVRO::doAlterarSATParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFeParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFeCompraParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFCeParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFeEventoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFeInutilizacaoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFCeEventoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoKAVRO::doAlterarNFCeInutilizacaoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
// MIRDANE: four sync steps (NF-e de venda and de compra, NFC-e, SAT) and their four markings fail
// the same way.
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeVendaOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeCompraOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doSyncronizaNFCeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doSyncronizaSATOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doAlterarSATParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doAlterarNFeParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doAlterarNFeCompraParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoMIRDANE::doAlterarNFCeParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
// TEZLO: the NF-e, NF-e event and NF-e voiding steps and their three markings fail the same way,
// with the identifier unused.
iExportacao& TExportacaoTEZLO::doSyncronizaNFeVendaOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFeOFFLINE() { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoTEZLO::doAlterarNFeParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoTEZLO::doAlterarNFeEventoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
iExportacao& TExportacaoTEZLO::doAlterarNFeInutilizacaoParaOnline(const QString&) { throw Exception(MSG_PENDENTE); }
