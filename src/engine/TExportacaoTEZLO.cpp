#include "engine/TExportacaoTEZLO.h"
#include "engine/Urls.h"
#include "util/Exception.h"

TExportacaoTEZLO::TExportacaoTEZLO() : TExportacaoBase(tsTEZLO) {}

iExportacaoPtr TExportacaoTEZLO::New() { return std::make_shared<TExportacaoTEZLO>(); }

QString TExportacaoTEZLO::sqlCNPJ() const {
    return QStringLiteral(
        "SELECT FIRST 1 CNPJ FROM TB_EMPRESA WHERE EMISSOR_PADRAO = 1 ORDER BY ID_EMPRESA DESC");
}
QString TExportacaoTEZLO::colunaCNPJ() const { return QStringLiteral("CNPJ"); }

// TEZLO runs no step: its NF-e exports are reached through the contract only.
iExportacao& TExportacaoTEZLO::doSyncronizaVendas() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaVendasFinalizadasOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaVendasCanceladasOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaEstoqueOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaNFeCompraOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaNFCeOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaSATOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarParaOnline(const QString&, const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}
iExportacao& TExportacaoTEZLO::doAlterarEstoqueParaOnline(const QString&) { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarSATParaOnline(const QString&) { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarNFeCompraParaOnline(const QString&) { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarNFCeParaOnline(const QString&) { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaEventoNFCeOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doSyncronizaInutilizacaoNFCeOFFLINE() { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarNFCeEventoParaOnline(const QString&) { throw Exception(MSG_NAO_IMPLEMENTADO); }
iExportacao& TExportacaoTEZLO::doAlterarNFCeInutilizacaoParaOnline(const QString&) {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}

bool TExportacaoTEZLO::doDespachaRetorno(const QString& aId, const QString&) {
    const QString endereco = fRestClient->BaseURL;
    auto e = [&](const QString& url) { return endereco == doTrataUrlAmbiente(url); };
    if (e(URL_DOCUMENTO()) && fDocumento == dfNFe)
        doAlterarNFeParaOnline(aId);
    else if (e(URL_EVENTO_SAIDA()) && fDocumento == dfNFe)
        doAlterarNFeEventoParaOnline(aId);
    else if (e(URL_INUTILIZACAO_SAIDA()) && fDocumento == dfNFe)
        doAlterarNFeInutilizacaoParaOnline(aId);
    else
        return false;
    return true;
}
