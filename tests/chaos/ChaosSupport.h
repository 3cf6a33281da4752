#pragma once
// An export under test: a product database (KAVRO on PostgreSQL, MIRDANE on Firebird) with pending
// stock and, when asked for, pending sales or every family the product sends; a settings folder
// pointing at it, and the stand-in receiver; plus the bookkeeping that tells, record by record over
// all those families, what was lost, what was sent twice (and whether an acknowledgement was lost
// each time) and what was marked without having arrived.
//
// Records are named by family and id, as the receiver files them (endpoint, and for fiscal documents
// their model, then the id the record was sent with): "estoque:17", "venda:101", "sat:9102",
// "nfe-evento:3", "nfe:55_1" (MIRDANE names its NF-e by number and series).
#include "TestServers.h"
#include "engine/iExportacao.h"
#include "receiver/ReceiverProcess.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSqlDatabase;

enum class Produto { KAVRO, MIRDANE };
const char* nomeProduto(Produto p);

// Which steps a scenario turns on.
enum class Alcance {
    Estoque, // the stock step only
    Vendas,  // finalized sales and stock
    Tudo,    // every step the product has (MIRDANE: cancellations too)
};

// One family of records: how the product's database says which of its records the step would send
// and which are marked as sent. Both queries give one column, ID, as the receiver files it.
struct Familia {
    QString nome;         // key prefix: "estoque", "venda", "sat", ...
    QString nadaPendente; // what the step logs when it finds nothing to send
    QString elegiveis;    // the step's own condition
    QString marcados;
    bool idTexto = false; // ids are not integers (MIRDANE NF-e "55_1")
    // ID and ESTADO of every row the step sends, whatever its flag: the fields of the document that
    // the till changes (sale status and total, stock on hand, VENDA or CANCELAMENTO), as the
    // receiver's copy is read (estadoRecebido). Empty: the family is compared by presence only.
    QString estados = {};
};

struct Contagem {
    int registros = 0;             // records that had to travel
    QMap<QString, int> porFamilia; // of those, per family
    int perdidos = 0;              // still pending after the drain, or never received
    int marcadosNaoRecebidos = 0;
    int duplicadosTotal = 0;    // receptions beyond the first, summed over records
    int duplicadosMax = 0;      // most receptions beyond the first of one record
    int duplicadosSemPerda = 0; // receptions beyond the first explained neither by a lost
                                // acknowledgement nor by a change of the record since its last trip
    int reenviosPorMudanca = 0; // receptions beyond the first that carried a changed record
    int desatualizados = 0;     // records whose last document in the receiver is not what the database holds
    int mantidosPelaVersao = 0; // trips after which the record stayed pending because it had changed
};

// A busy till beside the runs, on a connection and a thread of its own: small transactions at a
// steady pace, each one of these changes: a finished sale cancelled, a product sold (stock on hand
// down, flag back to pending), a new sale rung up with its items and payments, an NFC-e or an NF-e
// cancelled. Most changes go to the lowest pending records, the ones a run is about to send or is
// sending, the others to any record. It stops by itself after `maximo` transactions or
// `limiteS` seconds, or when told to.
class Caixa {
  public:
    struct Resumo {
        int vendasCanceladas = 0;
        int produtosVendidos = 0;
        int vendasNovas = 0;
        int nfceCanceladas = 0;
        int nfeCanceladas = 0;
        int semEfeito = 0; // the row picked was changed meanwhile: nothing to do
        int recusadas = 0; // refused by the database (a lock, the server restarting): rolled back
        int seguradas = 0; // changes of a row in flight held open for seconds before their commit
        int mudancas() const {
            return vendasCanceladas + produtosVendidos + vendasNovas + nfceCanceladas + nfeCanceladas;
        }
    };
    struct Alvo {
        Produto produto;
        testsupport::PgServer pg; // KAVRO
        QString banco;
        testsupport::FbServer fb; // MIRDANE
        QString arquivo;
    };
    Caixa(const Alvo& alvo, int maximo, int intervaloMs, int limiteS, unsigned semente);
    ~Caixa();
    Caixa(const Caixa&) = delete;
    Caixa& operator=(const Caixa&) = delete;

    void para(); // returns once the last transaction has ended
    // One change of a row in flight (one of the five lowest pending rows of a family, as most of the
    // till's changes) on a connection and a thread of their own, held open `ms` before its commit, as
    // a cashier's sale left open holds its rows. Returns once the row is held (or none could be),
    // while runs go on; esperaSegurada returns once it has committed.
    void segura(int ms, unsigned sorte);
    void esperaSegurada();
    Resumo resumo() const;
    QSet<QString> novos() const; // "venda:id" of the sales it rang up
    // Records that now travel under another family: a MIRDANE sale cancelled ("venda:7" ->
    // "venda-cancelada:7").
    QMap<QString, QString> movidos() const;

  private:
    void roda();
    QSqlDatabase abre(const QString& nome) const;
    bool umaTransacao(QSqlDatabase& db, unsigned sorte, int sequencia, int segurarMs = 0,
                      const std::function<void()>& segurando = {});

    Alvo fAlvo;
    int fMaximo, fIntervaloMs, fLimiteS;
    unsigned fSemente;
    std::atomic<bool> fParar{false};
    mutable std::mutex fMutex;
    std::condition_variable fAcorda;
    Resumo fResumo;
    QSet<QString> fNovos;
    QMap<QString, QString> fMovidos;
    std::thread fThread;
    std::thread fSegurada;
};

class Cenario {
  public:
    // servers == nullptr: the shared servers of the test run. linhasExtras: pending products added
    // to the stock fixture, and as many pending records of every other family of the alcance
    // (sales with items and payments, cancelled sales, fiscal documents, events, voidings,
    // purchase invoices); the alcance also turns the steps on and adds their fixtures.
    // textoLegado: a KAVRO database as old installations have it, created SQL_ASCII and written in
    // Windows-1252 (CONEXAO/CHARSET says so).
    Cenario(Produto produto, testsupport::PrivateServers* servers = nullptr, int linhasExtras = 0,
            const QStringList& sementesExtras = {}, Alcance alcance = Alcance::Estoque,
            bool textoLegado = false);

    Produto produto() const { return fProduto; }
    const QList<Familia>& familias() const { return fFamilias; }
    testsupport::TempConfigDir& config() { return *fConfig; }
    ReceiverProcess& receiver() { return *fReceiver; }

    void set(const QString& key, const QString& value);      // MONITORAMENTO_BANCO
    void setNuvem(const QString& key, const QString& value); // NUVEM
    // Starts a fresh receiver; what the previous one received is kept in the tally.
    void reiniciaReceiver();

    // One run in this process, as the monitor does it; false when it ended in an error.
    bool rodaAqui(const std::function<void(const QString&)>& aoLogar = {});
    struct Saida {
        bool caiu = false; // killed by a signal
        int codigo = -1;
        QString texto;
    };
    // One run of the real executable; crashAt names a point of the crash seam (or empty).
    Saida rodaExecutavel(const QString& crashAt = {});
    // Same, killed from outside as soon as the receiver has stored a new request.
    Saida rodaExecutavelMataAposEnvio();
    // The real executable with --headless, sent SIGTERM as soon as the receiver has stored a new
    // request (or after 30 s without one).
    struct Parada {
        bool terminou = false;     // ended by itself within a minute of the signal
        qint64 msAteSair = -1;     // from SIGTERM to its end
        int requisicoesDepois = 0; // stored by the receiver after the signal
        int codigo = -1;
        QString texto;
    };
    Parada rodaHeadlessEPara();

    // The till of the scenario's database (see Caixa), writing from now on until it stops by
    // itself or paraCaixa is called; paraCaixa returns what it did.
    void iniciaCaixa(int maximo, int intervaloMs, int limiteS, unsigned semente);
    Caixa::Resumo paraCaixa();
    // A row in flight held by the till for `ms` while runs go on (Caixa::segura; a till is started for
    // it when none writes), and the wait for its commit.
    void seguraLinha(int ms, unsigned sorte);
    void esperaSegurada();

    // After a run that started when recebidos() was `antes`: every record that arrived during the
    // run and is not marked after it either changed after it was read (the database no longer holds
    // what the run sent: it stays pending to travel again) or had its acknowledgement lost in that
    // run. Returns the latter.
    QSet<QString> anotaRodada(const QMap<QString, int>& antes);

    // Runs (each one noted with anotaRodada) until a run finds nothing pending in any family it
    // exports; false when that did not happen within `maximo` runs.
    bool drena(int maximo = 60);
    // The last in-process run found nothing pending in any family it exports.
    bool nadaPendenteNoLog() const;
    // Every line of every run so far (in this process or of the executable) that set a record aside.
    const QStringList& separacoes() const { return fSeparacoes; }

    QSet<QString> pendentesElegiveis() const; // records the enabled steps would still send
    QSet<QString> marcados() const;           // records marked as sent
    // Firebird: the values of `coluna` (an expression over the query's columns) of every row,
    // `parteMax` rows per query.
    QSet<QString> listaEmPartes(const QString& consulta, const QString& coluna = QStringLiteral("ID"),
                                int parteMax = 500) const;
    QSet<QString> ids(const Familia& f, const QString& consulta) const; // keys "family:id" of ID
    QMap<QString, int> recebidos() const; // record -> receptions over all receivers
    // Record -> its state as each request that carried it had it (estadoRecebido), oldest first,
    // over all receivers; `so` non-empty: only those records.
    QMap<QString, QStringList> estadosRecebidos(const QSet<QString>& so = {}) const;
    // Record -> its state in the database now, for the families with `estados`; `so` non-empty:
    // only those records. A record absent is no longer a row of its family.
    QMap<QString, QString> estadosNoBanco(const QSet<QString>& so = {}) const;
    int requisicoes() const;           // requests stored over all receivers
    int requisicoesNoReceiver() const; // requests stored by the current receiver (its last id)
    // Families whose acknowledgement a fault on request `id` of the current receiver may lose:
    // those of its records (and, on MIRDANE, a sales request's cancellations).
    QSet<QString> familiasDaRequisicao(int id) const;
    Contagem confere() const; // after a drain
    // Rows of a query on the current receiver's SQLite file, columns joined by '|'.
    QStringList consultaReceiver(const QString& consulta) const;
    // The text of the member `campo` in the last document received of record `chave` (over all
    // receivers, once vigiaTexto has named it); empty when none was received.
    void vigiaTexto(const QString& chave, const QString& campo);
    QString textoRecebido(const QString& chave) const;

    QString sql(const QString& consulta) const; // first column of the first row
    void exec(const QString& comandos) const;
    QString dbName;
    QString fbPath;
    QStringList log;

  private:
    QSet<QString> marcadosDentre(const QSet<QString>& chaves) const;
    bool canceladasForaDaVenda() const;
    void apontaReceiver();

    Produto fProduto;
    QList<Familia> fFamilias;
    testsupport::PrivateServers* fServers;
    std::unique_ptr<testsupport::TempConfigDir> fConfig;
    std::unique_ptr<ReceiverProcess> fReceiver;
    QMap<QString, int> fRecebidosAntes; // from receivers already stopped
    int fRequisicoesAntes = 0;
    QSet<QString> fElegiveisInicio;
    QSet<QString> fMarcadosInicio;
    QMap<QString, int> fPerdas;               // record -> runs that lost its acknowledgement
    QMap<QString, QStringList> fEstadosAntes; // from receivers already stopped
    int fMantidosPelaVersao = 0;
    std::unique_ptr<Caixa> fCaixa;
    QStringList fSeparacoes;
    QMap<QString, QString> fVigiados;    // record -> member whose text is kept
    QMap<QString, QString> fTextosAntes; // from receivers already stopped
    void anotaSeparacoes(const QString& texto);
};
