#pragma once
#include "db/TDialetoSQL.h"
#include "db/TParams.h"
#include "db/iConexao.h"
#include "db/iDataset.h"
#include "engine/TComandosPasso.h"
#include "engine/TDescritorProduto.h"
#include "engine/TEnvioNuvem.h"
#include "engine/TPasso.h"
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The procedure every export step follows, written once for every step of every
// product: CNPJ, batch, document, request (or payload file), answer, marking of
// what the answer acknowledged. The step and the batch being answered are handed
// along as values and end with the answer: nothing of one step's request can
// mark through another's.
class TExecutorPassos {
  public:
    using TLog = std::function<void(const QString&)>;

    // aLog writes a line of the activity log; aCNPJ gives the company's CNPJ
    // (asked once per runner: a runner lives for one run).
    TExecutorPassos(iConexaoPtr aConexao, TEnvioNuvem& aEnvio, TLog aLog, std::function<QString()> aCNPJ);

    // A product's run: its steps in order, each switched on by its SYNC_ key, with
    // their log lines.
    void executaProduto(const TDescritorProduto& aProduto);
    // One step, whole.
    void executa(const TPasso& aPasso);
    // The document the next run would send for aPasso: the same bytes, before
    // Base64 and form encoding, read by the same procedure with QTDE_LOTE as a
    // run uses it; nullopt when nothing is pending. Sends and marks nothing.
    std::optional<QByteArray> previa(const TPasso& aPasso);

    // Reads the last answer of the transport as the answer to aLote's request and
    // marks what it acknowledged of it; with no batch, marks nothing (only ids a
    // request carried are ever marked).
    void trataResposta(const TLoteEnvio* aLote);

    // A direct marking call: the row the id names, by key alone, when the last
    // answer was accepted. aExtra is one more condition, with its parameters.
    void marcaPorChave(const TPasso& aPasso, const QString& aId, const QString& aExtra = QString(),
                       const TParams& aParametrosExtra = TParams());

    // Makes the connection refuse writes for the rest of its life (PostgreSQL);
    // what a preview runs before reading.
    void somenteLeitura();

    TDialetoSQL dialeto() const;
    const iConexaoPtr& conexao() const { return fConexao; }
    // Families whose step read its batch in this run, and whether that batch came back
    // empty (nothing pending then), by family key.
    const QHash<QString, bool>& lotesVazios() const { return fLotesVazios; }
    // Records that requests of this run carried and that their 202 answers did not
    // acknowledge: they stay pending and travel again.
    int registrosNaoConfirmados() const { return fRegistrosNaoConfirmados; }

    // Rows set aside past this many in one batch mean the batch query itself is broken.
    static constexpr int LIMITE_SEPARADAS_POR_LOTE = 10;

    // The batch size of a run: the monitor key QTDE_LOTE, held to at least 1.
    static int lerQtdeLote();

    // Test seam for crash tests: when the environment variable NORVALIS_CRASH_AT names this point
    // (lido, confirmado, marcando), the process kills itself with SIGKILL right here, as a power
    // cut or an OOM kill would. Unset in normal use, where it costs one getenv.
    static void pontoDeFalha(const char* ponto);

  private:
    // Reads the batch and writes its document into a new request; empty when no row is pending.
    std::unique_ptr<TLoteEnvio> montaDocumento(const TPasso& aPasso);
    void montaPorPartes(const TComandosPasso& aComandos, TLoteEnvio& aLote, int aLimite,
                        const QString& aErro);
    // Whether the batch query reads one of the step's sent rows without failing.
    bool leLinhaEnviada(const TComandosPasso& aComandos);
    // Remembers the rows the step set aside in this run, for --status and the next run.
    void registraSeparadas(const TPasso& aPasso, const TLoteEnvio* aLote);
    int marcaConfirmados(const TLoteEnvio& aLote, const QStringList& aIds);
    int contaNaoConfirmados(const TLoteEnvio& aLote, const QStringList& aIds);
    // Every row of aLote outside aConfirmadas (keys as chaveNoBanco gives them) waits
    // for the rest of the run.
    void lembraNaoConfirmadas(const TLoteEnvio& aLote, const QSet<QString>& aConfirmadas);
    static QHash<QString, int> vezesConfirmadas(const QStringList& aIds);
    // A row as the database knows it: its table and key, whatever step carried it.
    static QString chaveNoBanco(const TPasso& aPasso, const TLinhaEnviada& aLinha);
    void log(const QString& aLinha) const {
        if (fLog)
            fLog(aLinha);
    }

    iConexaoPtr fConexao;
    TEnvioNuvem& fEnvio;
    TLog fLog;
    std::function<QString()> fLeCNPJ;
    QString fCNPJ;
    iDatasetPtr fDSLote;
    iDatasetPtr fComandos;
    QHash<QString, bool> fLotesVazios;
    QSet<QString> fNaoConfirmadas;
    int fRegistrosNaoConfirmados = 0;
    // Lines given once per row, limited per run; counted at the end of the run (or of a step
    // called on its own).
    TAvisosLimitados fAvisos;
    bool fEmProduto = false;
};

// Message of every operation a product does not offer.
inline const QString MSG_NAO_IMPLEMENTADO = QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO");
