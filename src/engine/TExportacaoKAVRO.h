/*
 * Declares the KAVRO adapter: the full run, one method per step, and one marking method per
 * document kind, plus the CNPJ query and the dispatch of answers that override the base. The NF-e
 * and NFC-e event and voiding methods are plain members, not overrides. fEnderecoLido keeps the
 * base address and environment together with the identity of the settings file they came from.
 */
#pragma once
#include "engine/TExportacaoBase.h"

// KAVRO restaurant point of sale on PostgreSQL.
// Run and dispatch: engine/TExportacaoKAVRO.cpp; sales and stock steps:
// export/sales/; fiscal steps: export/fiscal/.
class TExportacaoKAVRO : public TExportacaoBase {
public:
    static iExportacaoPtr New();
    TExportacaoKAVRO();

    iExportacao& doSyncronizaVendas() override;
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

    // Not overrides: they are reached through this class's own run and by callers that hold the
    // concrete type.
    iExportacao& doSyncronizaEventoNFeOFFLINE();
    iExportacao& doSyncronizaInutilizacaoNFeOFFLINE();
    iExportacao& doSyncronizaEventoNFCeOFFLINE();
    iExportacao& doSyncronizaInutilizacaoNFCeOFFLINE();
    iExportacao& doAlterarNFeEventoParaOnline(const QString& aId);
    iExportacao& doAlterarNFeInutilizacaoParaOnline(const QString& aId);
    iExportacao& doAlterarNFCeEventoParaOnline(const QString& aId);
    iExportacao& doAlterarNFCeInutilizacaoParaOnline(const QString& aId);

protected:
    QString sqlCNPJ() const override;
    QString colunaCNPJ() const override;
    bool doDespachaRetorno(const QString& aId, const QString& aStatus) override;

private:
    // Base address and environment as the settings file gave them, with the
    // identity of the file they were read from (see doDespachaRetorno).
    struct TEnderecoLido {
        // The defaults describe nothing read yet: valido false, device, inode and size zero, both
        // times -1.
        bool valido = false;
        // Device, inode and size identify the settings file the address was read from.
        quint64 dispositivo = 0, inode = 0, tamanho = 0;
        // Times in nanoseconds; -1 stands for no time recorded.
        qint64 modificadoNs = -1, alteradoNs = -1;
        QString base, ambiente;
    };
    const TEnderecoLido& enderecoAtual();
    TEnderecoLido fEnderecoLido;
};
