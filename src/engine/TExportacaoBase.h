#pragma once
#include "db/iConexao.h"
#include "engine/TDescritorProduto.h"
#include "engine/TEnvioNuvem.h"
#include "engine/TExecutorPassos.h"
#include "engine/iExportacao.h"
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

// What the three adapters share: the connection, the HTTP objects and the step
// runner of one run, the contract's transport operations, the CNPJ lookup and the
// log. Each product (src/export/<product>) adds its descriptor and names the step
// of each of its contract operations.
class TExportacaoBase : public iExportacao {
  public:
    ~TExportacaoBase() override;

    // The product's run, as its descriptor states it.
    iExportacao& doSyncronizaVendas() override;
    iExportacao& doEnviaJSONServidor(const QString& aJSON, const QString& aURL) override;
    iExportacao& doTrataHTTPCode() override;
    iExportacao& doTrataRetorno(const QString& aStatus) override;
    iExportacao& doSetEventoLog(TEvLog AEvento) override;
    iExportacao& doEnviaLog(const QString& AValue) override;
    QString doRetornaCNPJ() override;
    QString doTrataUrlAmbiente(const QString& aURL) override;

    const TDescritorProduto& descritor() const { return fDescritor; }
    TExecutorPassos& executor() { return *fExecutor; }

    // For inspection by tests and the monitor.
    int lastStatusCode() const { return fEnvio->status(); }
    const TRestResponse& lastResponse() const { return fEnvio->resposta(); }
    // The run's own connection, for read-only questions asked right after a run on the same thread.
    const iConexaoPtr& conexao() const { return fConexao; }
    // Families whose step read its batch in this adapter's run, and whether that
    // batch came back empty (nothing pending then), by family key: what the run
    // already knows, so that the questions asked after it need not read those tables again.
    const QHash<QString, bool>& lotesVazios() const { return fExecutor->lotesVazios(); }
    // Whether some request of this adapter was not acknowledged with 202 (another status,
    // or no answer at all), and the status line of the latest such answer.
    bool houveRequisicaoNaoConfirmada() const { return fEnvio->houveNaoConfirmada(); }
    // Records that this run's 202 answers left unacknowledged.
    int registrosNaoConfirmados() const { return fExecutor->registrosNaoConfirmados(); }
    const QString& statusNaoConfirmado() const { return fEnvio->statusNaoConfirmado(); }

  protected:
    // aConexao: an open connection of the product's database to run on; empty: a new one.
    TExportacaoBase(const TDescritorProduto& aDescritor, iConexaoPtr aConexao);

    // A contract operation's step, whole.
    iExportacao& executa(const TPasso& aPasso) {
        fExecutor->executa(aPasso);
        return *this;
    }
    // A contract operation's direct marking of one acknowledged id.
    iExportacao& marca(const TPasso& aPasso, const QString& aId) {
        fExecutor->marcaPorChave(aPasso, aId);
        return *this;
    }
    // Every operation a product does not offer.
    [[noreturn]] static void naoImplementado();

  private:
    const TDescritorProduto& fDescritor;
    iConexaoPtr fConexao;
    std::unique_ptr<TEnvioNuvem> fEnvio;
    std::unique_ptr<TExecutorPassos> fExecutor;
    iDatasetPtr fDataSet;
    TEvLog fEvLog;
};

// Separator line of the KAVRO run.
inline const QString LINHA_SEPARADORA = QString(55, QLatin1Char('-'));
