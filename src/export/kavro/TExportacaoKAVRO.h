#pragma once
#include "engine/TExportacaoBase.h"

// KAVRO restaurant point of sale on PostgreSQL. Its descriptor and steps:
// export/kavro/PassosKAVRO.h; each contract operation names its step.
class TExportacaoKAVRO : public TExportacaoBase {
  public:
    // On aConexao when given (a connection kept between runs), else on a new one.
    static iExportacaoPtr New(iConexaoPtr aConexao = {});
    explicit TExportacaoKAVRO(iConexaoPtr aConexao = {});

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
