#pragma once
#include <QFutureWatcher>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include "db/TConexaoMantida.h"
#include "util/TLinhaPropria.h"
#include "engine/TAlertaSync.h"
#include "util/TLogHistorico.h"
#include <QElapsedTimer>
#include <atomic>
#include <functional>

// The monitoring cycle without a window (norvalis --headless): a run at once,
// then one every INTERVALO minutes counted from the end of the previous run,
// all on one thread of their own, which keeps a server database's connection
// (and its prepared statements) from one run to the next. Every line goes to the writer with its date and
// time. Asked to stop during a run, it lets the run finish first. Lines also go to the log history; timed
// runs wait while the service asked for it (429 with Retry-After); stale data is reported once as a warning
// line. Under systemd (NOTIFY_SOCKET) it reports READY=1 once started, a STATUS= line after every run, and
// WATCHDOG=1 while the cycle shows life: waiting between runs, or a run that logged something within the
// watchdog time.
//
//
// Under systemd, whose journal stamps and keeps every line itself, setDiario(true)
// leaves out the time and the log history files, and marks the error that ended
// a run and the warning with their journal priority ("<3>", "<4>").
class TMonitorHeadless : public QObject {
    Q_OBJECT
  public:
    explicit TMonitorHeadless(std::function<void(const QString&)> escreve, QObject* parent = nullptr);
    ~TMonitorHeadless() override;

    void setDiario(bool ADiario) { fDiario = ADiario; }
    // Whether standard output is the journal's stream (JOURNAL_STREAM names its device and inode).
    static bool saidaNoDiario();

    void inicia();
    void solicitaEncerramento();
    bool execucaoEmAndamento() const { return fExecucao.isRunning(); }

  signals:
    // Stopped for good; nothing runs any more.
    void encerrado();

  private:
    void executa();
    void concluiExecucao();
    void avaliaAlerta(bool AExecucaoOk);
    enum class TPrioridade { Normal, Aviso, Erro };
    void registra(const QString& texto, TPrioridade prioridade = TPrioridade::Normal);
    void encerra();
    void sinalDeVida();
    // Closes the kept connection, on the thread that opened it.
    void liberaConexao();

    std::function<void(const QString&)> fEscreve;
    QTimer fTimer;
    // Whether the run ended normally, and the oldest pending record seen right after it.
    struct TFimExecucao {
        bool ok = false;
        QDateTime maisAntigoPendente;
        qint64 pendentes = -1; // -1: unknown
    };
    QFutureWatcher<TFimExecucao> fExecucao;
    // The runs' thread, the same for every run: the connection kept between runs belongs
    // to it. Joined when the monitor goes.
    TLinhaPropria fLinha{"sincronizacao"};
    TConexaoMantida fConexao; // used on fLinha's thread only
    bool fEncerrando = false;
    bool fEncerrado = false;
    bool fDiario = false;
    TLogHistorico fLogHistorico;
    TAlertaSync fAlerta;
    QDateTime fInicio;
    // Oldest pending record after the latest run, for the warning (invalid: none or unknown).
    QDateTime fMaisAntigoPendente;
    QTimer fVivo;
    QElapsedTimer fRelogio;
    // fRelogio's reading at the latest line logged (lines come from the run's thread too).
    std::atomic<qint64> fUltimaAtividadeMs{0};
};

// SIGINT and SIGTERM call aoSinal on the thread of `contexto`, from its event
// loop (the handler itself only writes to a pipe).
void instalaSinaisEncerramento(QObject* contexto, std::function<void(int)> aoSinal);
