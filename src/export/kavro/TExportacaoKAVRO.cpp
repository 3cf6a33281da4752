/*
 * Connects the KAVRO product to the shared export engine. The constructor gives the base the KAVRO
 * descriptor and the connection. Each sync operation runs one step from PassosKAVRO through
 * executa. Each mark operation flags acknowledged records of one step through marca. Sales marking
 * adds two extra checks: it proceeds only after a 202 answer, and when given a status it touches a
 * sale only if the sale still has that status.
 */
#include "export/kavro/TExportacaoKAVRO.h"
#include "export/kavro/PassosKAVRO.h"
#include "util/Exception.h"

using namespace PassosKAVRO;

TExportacaoKAVRO::TExportacaoKAVRO(iConexaoPtr aConexao)
    : TExportacaoBase(PassosKAVRO::descritor(), std::move(aConexao)) {}

// An empty aConexao is passed on as it is, so the engine decides whether to open a connection.
iExportacaoPtr TExportacaoKAVRO::New(iConexaoPtr aConexao) {
    return std::make_shared<TExportacaoKAVRO>(std::move(aConexao));
}

// Each sync operation returns what executa returns, so calls can be chained on the same object.
iExportacao& TExportacaoKAVRO::doSyncronizaVendasFinalizadasOFFLINE() {
    return executa(vendasFinalizadas());
}
iExportacao& TExportacaoKAVRO::doSyncronizaVendasCanceladasOFFLINE() {
    return executa(vendasCanceladas());
}
iExportacao& TExportacaoKAVRO::doSyncronizaEstoqueOFFLINE() {
    return executa(estoque());
}
iExportacao& TExportacaoKAVRO::doSyncronizaSATOFFLINE() {
    return executa(sat());
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeVendaOFFLINE() {
    return executa(nfe());
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFeOFFLINE() {
    return executa(eventosNFe());
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFeOFFLINE() {
    return executa(inutilizacoesNFe());
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeCompraOFFLINE() {
    return executa(nfeCompra());
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFCeOFFLINE() {
    return executa(nfce());
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFCeOFFLINE() {
    return executa(eventosNFCe());
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFCeOFFLINE() {
    return executa(inutilizacoesNFCe());
}

// A sale by its number and, when given, with the status of the step that sent it.
iExportacao& TExportacaoKAVRO::doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) {
    // Any answer other than 202 leaves every sale unmarked and reports nothing.
    if (lastStatusCode() != 202)
        return *this;
    // With no status, the step's own condition applies, so a finished or a cancelled sale with
    // this number is marked.
    if (aStatus.isEmpty())
        return marca(vendasFinalizadas(), aIdVenda);
    TParams status;
    try {
        // The sale's number is checked before its status.
        inteiroEstrito(aIdVenda);
        status.AddInteger(QStringLiteral("STATUS"), inteiroEstrito(aStatus));
    } catch (const std::exception& e) {
        // Both parse failures surface under the marking prefix of the sales step, not under its
        // query prefix.
        throw wrapError(vendasFinalizadas().prefixoMarcacao, errorText(e));
    }
    // For example, a status of "2" marks sale 10 only while its sit_001 is still 2, so a sale
    // whose status changed after it was sent is left for the next run.
    executor().marcaPorChave(vendasFinalizadas(), aIdVenda, QStringLiteral("v.sit_001 = :STATUS"), status);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarEstoqueParaOnline(const QString& aId) {
    return marca(estoque(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarSATParaOnline(const QString& aId) {
    return marca(sat(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFeParaOnline(const QString& aId) {
    return marca(nfe(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFeCompraParaOnline(const QString& aId) {
    return marca(nfeCompra(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeParaOnline(const QString& aId) {
    return marca(nfce(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFeEventoParaOnline(const QString& aId) {
    return marca(eventosNFe(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    return marca(inutilizacoesNFe(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeEventoParaOnline(const QString& aId) {
    return marca(eventosNFCe(), aId);
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeInutilizacaoParaOnline(const QString& aId) {
    return marca(inutilizacoesNFCe(), aId);
}
