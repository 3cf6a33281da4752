#pragma once
#include "db/iConexao.h"
#include "db/iDataset.h"
#include "engine/TRestClient.h"
#include "engine/iExportacao.h"
#include "util/Constantes.h"
#include <QSet>
#include <QString>
#include <memory>

namespace Estoque {
struct TMapa;
}

// What the three adapters share: members, construction, transport, CNPJ lookup,
// log and acknowledgement handling. Each adapter adds its run, its exports and
// its dispatch of acknowledgements to marking operations.
class TExportacaoBase : public iExportacao {
  public:
    ~TExportacaoBase() override;

    iExportacao& doEnviaJSONServidor(const QString& aJSON, const QString& aURL) override;
    iExportacao& doTrataHTTPCode() override;
    iExportacao& doTrataRetorno(const QString& aStatus) override;
    iExportacao& doSetEventoLog(TEvLog AEvento) override;
    iExportacao& doEnviaLog(const QString& AValue) override;
    QString doRetornaCNPJ() override;
    QString doTrataUrlAmbiente(const QString& aURL) override;

    // Writes the payload to aTabela + ".json" in the current directory instead of sending it.
    void doGravaLogJson(const QString& aJSON, const QString& aTabela);

    // doEnviaJSONServidor for a document that is already UTF-8 (what the export
    // steps' writer produces): the same request, without a UTF-16 copy of a
    // whole batch beside the bytes that are sent.
    void doEnviaDocumento(QByteArray aUtf8, const QString& aURL);

    // For inspection by tests and the monitor.
    TTipoDocumentoFiscal documento() const { return fDocumento; }
    const QString& cnpj() const { return fCNPJ; }
    int lastStatusCode() const { return fRestResponse ? fRestResponse->StatusCode : 0; }
    const TRestResponse& lastResponse() const { return *fRestResponse; }
    const TRestClient& restClient() const { return *fRestClient; }
    // The run's own connection, for read-only questions asked right after a run on the same thread.
    const iConexaoPtr& conexao() const { return fConexao; }
    // Whether some request of this adapter was not acknowledged with 202 (another status,
    // or no answer at all), and the status line of the latest such answer.
    bool houveRequisicaoNaoConfirmada() const { return fRequisicaoNaoConfirmada; }
    const QString& statusNaoConfirmado() const { return fStatusNaoConfirmado; }

  protected:
    explicit TExportacaoBase(TTipoSoftware aTipo);

    // The adapter's CNPJ query and its column.
    virtual QString sqlCNPJ() const = 0;
    virtual QString colunaCNPJ() const = 0;
    // Calls the marking operation for one acknowledged id; false when no row
    // of the adapter's dispatch table applies.
    virtual bool doDespachaRetorno(const QString& aId, const QString& aStatus) = 0;

    // Export steps record every id they put in a request, so that an
    // acknowledgement can only mark what was actually sent.
    void iniciaLote() { fIdsEnviados.clear(); }
    void registraIdEnviado(const QString& aId) { fIdsEnviados.insert(aId); }
    bool idFoiEnviado(const QString& aId) const { return fIdsEnviados.contains(aId); }

    // Test seam for crash tests: when the environment variable NORVALIS_CRASH_AT names this point
    // (lido, confirmado, marcando), the process kills itself with SIGKILL right here, as a power
    // cut or an OOM kill would. Unset in normal use, where it costs one getenv.
    static void pontoDeFalha(const char* ponto);

    // The stock step and its marking, the same for KAVRO and MIRDANE but for
    // their statements and columns (bodies in export/sales/Estoque.cpp).
    void exportaEstoque(const QString& aSQL, const Estoque::TMapa& aMapa);
    // While an answer is being dispatched, stock ids are only checked and
    // collected, then marked a few hundred per statement by concluiMarcacao: one
    // round trip per chunk instead of one per product.
    void marcaEstoque(const QString& aSQL, const QString& aIdEstoque);
    // Marks what was collected, in the answer's order; also called before an
    // error of the answer ends the step, so what came before it stays marked.
    void concluiMarcacao();

    // Shorthands used by the export steps.
    bool respostaAceita() const { return lastStatusCode() == 202; }
    static int lerQtdeLote();                             // MONITORAMENTO_BANCO/QTDE_LOTE, default 10
    static bool leFlag(const QString& key, bool aPadrao); // MONITORAMENTO_BANCO truth value
    static int toIntStrict(const QString& text); // raises Exception "'x' is not a valid integer value"

    QString fCNPJ;
    iConexaoPtr fConexao;
    iDatasetPtr fDSVenda;
    iDatasetPtr fDSItem;
    iDatasetPtr fDSPagamento;
    iDatasetPtr fDataSet;
    TEvLog fEvLog;
    TTipoDocumentoFiscal fDocumento = dfNone;
    std::unique_ptr<TRestClient> fRestClient;
    std::unique_ptr<TRestRequest> fRestRequest;
    std::unique_ptr<TRestResponse> fRestResponse;

  private:
    bool fRequisicaoNaoConfirmada = false;
    QString fStatusNaoConfirmado;
    QSet<QString> fIdsEnviados;
    bool fMarcacaoAdiada = false;
    QString fSqlMarcaEstoque;
    QList<qint64> fEstoqueAMarcar;
};

// Message of every operation a product does not offer.
inline const QString MSG_NAO_IMPLEMENTADO = QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO");
// Separator line of the KAVRO run.
inline const QString LINHA_SEPARADORA = QString(55, QLatin1Char('-'));
