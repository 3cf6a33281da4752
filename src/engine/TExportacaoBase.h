#pragma once
#include "db/iConexao.h"
#include "db/iDataset.h"
#include "engine/TPasso.h"
#include "engine/TRestClient.h"
#include "engine/iExportacao.h"
#include "util/Constantes.h"
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

// What the three adapters share: members, construction, transport, CNPJ lookup,
// log, the procedure of every export step and the marking of what an answer
// acknowledged. Each adapter adds its run and names its steps (src/export).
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

    // Writes the payload to aTabela + ".json" in the state folder instead of sending it.
    void doGravaLogJson(const QString& aJSON, const QString& aTabela);

    // doEnviaJSONServidor for a document that is already UTF-8 (what the export
    // steps' writer produces): the same request, without a UTF-16 copy of a
    // whole batch beside the bytes that are sent.
    void doEnviaDocumento(QByteArray aUtf8, const QString& aURL);

    // The document the next run would send for aPasso: the same bytes, before
    // Base64 and form encoding, read by the same procedure with QTDE_LOTE as a
    // run uses it; nullopt when nothing is pending. Sends and marks nothing.
    std::optional<QByteArray> previa(const TPasso& aPasso);
    // Makes this adapter's connection refuse writes for the rest of its life
    // (PostgreSQL); what a preview runs before reading.
    void somenteLeitura();

    // For inspection by tests and the monitor.
    const QString& cnpj() const { return fCNPJ; }
    int lastStatusCode() const { return fRestResponse ? fRestResponse->StatusCode : 0; }
    const TRestResponse& lastResponse() const { return *fRestResponse; }
    const TRestClient& restClient() const { return *fRestClient; }
    // The run's own connection, for read-only questions asked right after a run on the same thread.
    const iConexaoPtr& conexao() const { return fConexao; }
    // Families whose step read its batch in this adapter's run, and whether that
    // batch came back empty (nothing pending then): what the run already knows,
    // so that the questions asked after it need not read those tables again.
    const QHash<QString, bool>& lotesVazios() const { return fLotesVazios; }
    // Whether some request of this adapter was not acknowledged with 202 (another status,
    // or no answer at all), and the status line of the latest such answer.
    bool houveRequisicaoNaoConfirmada() const { return fRequisicaoNaoConfirmada; }
    const QString& statusNaoConfirmado() const { return fStatusNaoConfirmado; }

  protected:
    explicit TExportacaoBase(TTipoSoftware aTipo);

    // The adapter's CNPJ query and its column.
    virtual QString sqlCNPJ() const = 0;
    virtual QString colunaCNPJ() const = 0;

    // Runs one export step: CNPJ, batch, document, request (or payload file),
    // answer, marking of what the answer acknowledged (engine/TExecutaPasso.cpp).
    void executaPasso(const TPasso& aPasso);
    // Its first half: CNPJ, batch, document in fLoteEmEnvio; whether the batch had rows.
    bool montaDocumento(const TPasso& aPasso);

    // Test seam for crash tests: when the environment variable NORVALIS_CRASH_AT names this point
    // (lido, confirmado, marcando), the process kills itself with SIGKILL right here, as a power
    // cut or an OOM kill would. Unset in normal use, where it costs one getenv.
    static void pontoDeFalha(const char* ponto);

    // The statements of the marking operations called directly.
    iDataset& comandos() { return *fDataSet; }
    // Shorthands used by the operations.
    bool respostaAceita() const { return lastStatusCode() == 202; }
    // Marks, when the last answer was accepted, the row aId names by a single
    // integer key, by key alone (a direct call knows no row version).
    void marcaPorId(const TPasso& aPasso, const QString& aId);
    static int lerQtdeLote();                             // MONITORAMENTO_BANCO/QTDE_LOTE, default 10
    static bool leFlag(const QString& key, bool aPadrao); // MONITORAMENTO_BANCO truth value
    // A SYNC_ key as the product's run reads it (engine/TFamilias.h).
    bool leSync(const QString& key) const;

  private:
    // Marks the rows of the acknowledged ids of the request in flight.
    int marcaConfirmados(const QStringList& aIds);

    TTipoSoftware fTipo;
    QString fCNPJ;
    iConexaoPtr fConexao;
    iDatasetPtr fDSLote;
    iDatasetPtr fDataSet;
    TEvLog fEvLog;
    std::unique_ptr<TRestClient> fRestClient;
    std::unique_ptr<TRestRequest> fRestRequest;
    std::unique_ptr<TRestResponse> fRestResponse;
    // The step whose request is in flight and what that request carried; an
    // acknowledgement marks through them and nothing else.
    const TPasso* fPassoEmEnvio = nullptr;
    QHash<QString, bool> fLotesVazios;
    std::unique_ptr<TLoteEnvio> fLoteEmEnvio;
    bool fRequisicaoNaoConfirmada = false;
    QString fStatusNaoConfirmado;
};

// Message of every operation a product does not offer.
inline const QString MSG_NAO_IMPLEMENTADO = QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO");
// Separator line of the KAVRO run.
inline const QString LINHA_SEPARADORA = QString(55, QLatin1Char('-'));
