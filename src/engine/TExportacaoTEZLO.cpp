/*
 * The TEZLO adapter, whose only operations are NF-e exports: sales, events and voidings. Each runs
 * as a PassosTEZLO step and is marked by direct commands, only when the last answer was accepted.
 * Every other contract operation throws MSG_NAO_IMPLEMENTADO, the full run included.
 */
#include "engine/TExportacaoTEZLO.h"
#include "export/tezlo/PassosTEZLO.h"
#include "util/Exception.h"

TExportacaoTEZLO::TExportacaoTEZLO() : TExportacaoBase(tsTEZLO) {}

iExportacaoPtr TExportacaoTEZLO::New() {
    return std::make_shared<TExportacaoTEZLO>();
}

// Takes one row: the default issuer with the highest ID_EMPRESA, so a newer default issuer wins
// over an older one.
QString TExportacaoTEZLO::sqlCNPJ() const {
    return QStringLiteral(
        "SELECT FIRST 1 CNPJ FROM TB_EMPRESA WHERE EMISSOR_PADRAO = 1 ORDER BY ID_EMPRESA DESC");
}
QString TExportacaoTEZLO::colunaCNPJ() const {
    return QStringLiteral("CNPJ");
}

// TEZLO runs no step: its NF-e exports are reached through the contract only.
iExportacao& TExportacaoTEZLO::doSyncronizaVendas() {
    // Throws before reading or sending anything; callers reach TEZLO's steps through the separate
    // NF-e methods instead.
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaVendasFinalizadasOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaVendasCanceladasOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaEstoqueOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaNFeCompraOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaNFCeOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaSATOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarParaOnline(const QString&, const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarEstoqueParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarSATParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarNFeCompraParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
// Declared for every adapter, but TEZLO offers no NFC-e event or voiding export.
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFCeOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFCeOFFLINE() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeEventoParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarNFCeInutilizacaoParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}

using namespace PassosTEZLO;

iExportacao& TExportacaoTEZLO::doSyncronizaNFeVendaOFFLINE() {
    return executaPasso(nfe()), *this;
}
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFeOFFLINE() {
    return executaPasso(eventosNFe()), *this;
}
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFeOFFLINE() {
    return executaPasso(inutilizacoesNFe()), *this;
}

iExportacao& TExportacaoTEZLO::doAlterarNFeParaOnline(const QString& aId) {
    // Marked by a direct command with the id only after an accepted answer; otherwise nothing
    // changes.
    if (respostaAceita())
        marcaNFe(comandos(), aId);
    return *this;
}
iExportacao& TExportacaoTEZLO::doAlterarNFeEventoParaOnline(const QString& aId) {
    // Events and voidings share marcaPorProtocolo; the step passed in tells it which of the two
    // the id belongs to.
    if (respostaAceita())
        marcaPorProtocolo(comandos(), eventosNFe(), aId);
    return *this;
}
iExportacao& TExportacaoTEZLO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    if (respostaAceita())
        marcaPorProtocolo(comandos(), inutilizacoesNFe(), aId);
    return *this;
}
