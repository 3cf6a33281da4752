/*
 * Declares the abstract interface that source adapters implement and the log callback type they
 * report through, with std::shared_ptr as the owning handle. Most operations return the adapter so
 * calls can be chained. A run, as executaSincronizacao drives it, first gives the adapter its log
 * callback and then calls doSyncronizaVendas.
 */
#pragma once
#include <QString>
#include <functional>
#include <memory>

// Log callback: every progress and error line of an adapter goes through it.
using TEvLog = std::function<void(const QString& AValue)>;

// The contract of the three source adapters, in slot order. Every operation
// but doRetornaCNPJ and doTrataUrlAmbiente returns the adapter itself.
class iExportacao {
  public:
    // The virtual destructor lets an iExportacaoPtr destroy the concrete adapter it holds.
    virtual ~iExportacao() = default;
    // executaSincronizacao calls this as the whole run, right after doSetEventoLog.
    virtual iExportacao& doSyncronizaVendas() = 0;
    virtual iExportacao& doSyncronizaVendasFinalizadasOFFLINE() = 0;
    virtual iExportacao& doSyncronizaVendasCanceladasOFFLINE() = 0;
    virtual iExportacao& doSyncronizaEstoqueOFFLINE() = 0;
    virtual iExportacao& doSyncronizaNFeVendaOFFLINE() = 0;
    virtual iExportacao& doSyncronizaNFeCompraOFFLINE() = 0;
    virtual iExportacao& doSyncronizaNFCeOFFLINE() = 0;
    virtual iExportacao& doSyncronizaSATOFFLINE() = 0;
    virtual iExportacao& doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) = 0;
    virtual iExportacao& doAlterarEstoqueParaOnline(const QString& aIdEstoque) = 0;
    virtual iExportacao& doAlterarSATParaOnline(const QString& aId) = 0;
    virtual iExportacao& doAlterarNFeParaOnline(const QString& aId) = 0;
    virtual iExportacao& doAlterarNFeCompraParaOnline(const QString& aId) = 0;
    virtual iExportacao& doAlterarNFCeParaOnline(const QString& aId) = 0;
    // Sends aJSON to aURL; the status and body are then handled by doTrataHTTPCode and
    // doTrataRetorno.
    virtual iExportacao& doEnviaJSONServidor(const QString& aJSON, const QString& aURL) = 0;
    virtual iExportacao& doTrataHTTPCode() = 0;
    virtual iExportacao& doTrataRetorno(const QString& aStatus) = 0;
    // Should be called before any operation that logs, as executaSincronizacao does, so no
    // progress line is lost.
    virtual iExportacao& doSetEventoLog(TEvLog AEvento) = 0;
    virtual iExportacao& doEnviaLog(const QString& AValue) = 0;
    virtual QString doRetornaCNPJ() = 0;
    virtual QString doTrataUrlAmbiente(const QString& aURL) = 0;
};
using iExportacaoPtr = std::shared_ptr<iExportacao>;
