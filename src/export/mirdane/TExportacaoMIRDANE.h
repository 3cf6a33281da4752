#pragma once
#include "engine/TExportacaoBase.h"

// MIRDANE retail point of sale on Firebird. Its descriptor and steps:
// export/mirdane/PassosMIRDANE.h; each contract operation names its step.
class TExportacaoMIRDANE : public TExportacaoBase {
  public:
    // On aConexao when given (a connection kept between runs), else on a new one.
    static iExportacaoPtr New(iConexaoPtr aConexao = {});
    explicit TExportacaoMIRDANE(iConexaoPtr aConexao = {});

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

    // Whether the database has the newer payment method table.
    bool isSistemaNovo();
    // VAL_TOTAL of the sale numbered aIdVenda.
    double doCapturaValorVenda(const QString& aIdVenda);

  private:
    iDatasetPtr fConsulta;
};
