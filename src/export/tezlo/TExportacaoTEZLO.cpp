/*
 * Binds the TEZLO descriptor to the shared export engine and routes each operation. The three NF-e
 * sync operations hand a PassosTEZLO step to executa. The matching mark-online operations hand the
 * same step and the record id to marca. Every other operation only calls naoImplementado.
 */
#include "export/tezlo/TExportacaoTEZLO.h"
#include "export/tezlo/PassosTEZLO.h"

using namespace PassosTEZLO;

// The descriptor reaches the base before any operation runs. An empty aConexao is forwarded as is.
TExportacaoTEZLO::TExportacaoTEZLO(iConexaoPtr aConexao)
    : TExportacaoBase(PassosTEZLO::descritor(), std::move(aConexao)) {}

iExportacaoPtr TExportacaoTEZLO::New(iConexaoPtr aConexao) {
    return std::make_shared<TExportacaoTEZLO>(std::move(aConexao));
}

iExportacao& TExportacaoTEZLO::doSyncronizaVendasFinalizadasOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaVendasCanceladasOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaEstoqueOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaNFeCompraOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaNFCeOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaSATOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarParaOnline(const QString&, const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarEstoqueParaOnline(const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarSATParaOnline(const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarNFeCompraParaOnline(const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeParaOnline(const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFCeOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFCeOFFLINE() {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeEventoParaOnline(const QString&) {
    naoImplementado();
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeInutilizacaoParaOnline(const QString&) {
    naoImplementado();
}

// Each sync and its mark-online counterpart share one step accessor (nfe, eventosNFe,
// inutilizacoesNFe), so changing a step changes both what is exported and what gets marked.
iExportacao& TExportacaoTEZLO::doSyncronizaNFeVendaOFFLINE() {
    return executa(nfe());
}
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFeOFFLINE() {
    return executa(eventosNFe());
}
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFeOFFLINE() {
    return executa(inutilizacoesNFe());
}

// aId is passed through unchanged to marca together with the step that exported it.
iExportacao& TExportacaoTEZLO::doAlterarNFeParaOnline(const QString& aId) {
    return marca(nfe(), aId);
}
iExportacao& TExportacaoTEZLO::doAlterarNFeEventoParaOnline(const QString& aId) {
    return marca(eventosNFe(), aId);
}
iExportacao& TExportacaoTEZLO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    return marca(inutilizacoesNFe(), aId);
}
