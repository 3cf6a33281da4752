#pragma once
#include "engine/TExportacaoBase.h"

// TEZLO fiscal-document issuer on Firebird: only its NF-e exports work; its
// run and every other operation report MSG_NAO_IMPLEMENTADO. Its descriptor and
// steps: export/tezlo/PassosTEZLO.h.
class TExportacaoTEZLO : public TExportacaoBase {
  public:
    // On aConexao when given (a connection kept between runs), else on a new one.
    static iExportacaoPtr New(iConexaoPtr aConexao = {});
    explicit TExportacaoTEZLO(iConexaoPtr aConexao = {});

    iExportacao& doSyncronizaVendasFinalizadasOFFLINE() override;
    iExportacao& doSyncronizaVendasCanceladasOFFLINE() override;
    iExportacao& doSyncronizaEstoqueOFFLINE() override;
    iExportacao& doSyncronizaNFeVendaOFFLINE() override;
    iExportacao& doSyncronizaNFeCompraOFFLINE() override;
    iExportacao& doSyncronizaNFCeOFFLINE() override;
    iExportacao& doSyncronizaSATOFFLINE() override;
    iExportacao& doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) override;
    iExportacao& doAlterarEstoqueParaOnline(const QString& aIdEstoque) override;
    iExportacao& doAlterarSATParaOnline(const QString& aId) override;
    iExportacao& doAlterarNFeParaOnline(const QString& aId) override;
    iExportacao& doAlterarNFeCompraParaOnline(const QString& aId) override;
    iExportacao& doAlterarNFCeParaOnline(const QString& aId) override;

    iExportacao& doSyncronizaEventoNFeOFFLINE();
    iExportacao& doSyncronizaInutilizacaoNFeOFFLINE();
    iExportacao& doSyncronizaEventoNFCeOFFLINE();
    iExportacao& doSyncronizaInutilizacaoNFCeOFFLINE();
    iExportacao& doAlterarNFeEventoParaOnline(const QString& aId);
    iExportacao& doAlterarNFeInutilizacaoParaOnline(const QString& aId);
    iExportacao& doAlterarNFCeEventoParaOnline(const QString& aId);
    iExportacao& doAlterarNFCeInutilizacaoParaOnline(const QString& aId);
};
