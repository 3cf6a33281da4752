/*
 * Runs the headless sync cycle. inicia starts the first run, executa hands each sync to the fLinha
 * thread through fExecucao, and concluiExecucao, on its finish, evaluates the alert, reports
 * status to systemd and arms the single-shot fTimer for the next run. registra is the one logging
 * path, called from both threads, and it stamps fUltimaAtividadeMs for the watchdog check in
 * sinalDeVida. Stopping goes from solicitaEncerramento to encerra, through concluiExecucao when a
 * run is in flight. Signals reach the event loop through a pipe that the POSIX handler writes and
 * a QSocketNotifier reads.
 */
#include "app/TMonitorHeadless.h"
#include "app/TConferenciaDiaria.h"
#include "app/TNotificaSystemd.h"
#include "app/TStatusPendencias.h"
#include "engine/TEstadoSync.h"
#include "export/TExecucao.h"
#include "util/Config.h"
#include "util/TEncerramento.h"
#include "util/THelperSystem.h"
#include <QDateTime>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int minutosIntervalo() {
    return Config::inteiro(Config::Intervalo);
}

// Pipe shared by the signal handler, which writes end 1, and the notifier, which reads end 0; both
// ends stay -1 until instalaSinaisEncerramento creates it.
int gPipeSinal[2] = {-1, -1};

// Only write() is called here, since it is async-signal-safe; the signal number is cut to one
// byte, which holds SIGINT and SIGTERM, and a failed write is ignored.
extern "C" void aoSinalPosix(int sinal) {
    const unsigned char b = static_cast<unsigned char>(sinal);
    [[maybe_unused]] const ssize_t n = ::write(gPipeSinal[1], &b, 1);
}
} // namespace

TMonitorHeadless::TMonitorHeadless(std::function<void(const QString&)> escreve, QObject* parent)
    : QObject(parent), fEscreve(std::move(escreve)) {
    fLogHistorico.defineAviso([this](const QString& aviso) { registra(aviso); });
    // A setting out of its bounds is said once, as a warning of this log (and so of the journal).
    Config::defineAviso([this](const QString& aviso) { registra(aviso, TPrioridade::Aviso); });
    // Single-shot: the next run is armed only by concluiExecucao or by the wait branch of executa,
    // so the interval counts from the end of a run and runs never overlap.
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, &TMonitorHeadless::executa);
    connect(&fExecucao, &QFutureWatcher<TFimExecucao>::finished, this, &TMonitorHeadless::concluiExecucao);
    connect(&fVivo, &QTimer::timeout, this, &TMonitorHeadless::sinalDeVida);
    // fUltimaAtividadeMs is read from this clock, so it must run before the first registra.
    fRelogio.start();
}

TMonitorHeadless::~TMonitorHeadless() {
    fTimer.stop();
    // A run still in flight is waited for before its connection is released on its own thread and
    // before the Config warning callback, which captures this, is cleared.
    fExecucao.waitForFinished();
    liberaConexao();
    Config::defineAviso({});
}

void TMonitorHeadless::liberaConexao() {
    // The release is queued on fLinha and waited for, because fConexao is used on that thread
    // only.
    fLinha.executa([this] { fConexao.libera(); }).waitForFinished();
}

bool TMonitorHeadless::saidaNoDiario() {
    // JOURNAL_STREAM holds "device:inode" of the journal's stream; for example "64770:12345"
    // matches stdout only when fstat gives st_dev 64770 and st_ino 12345.
    const QByteArray fluxo = qgetenv("JOURNAL_STREAM");
    if (fluxo.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0)
        return false;
    // Not inherited by something that redirected our output elsewhere.
    return fluxo == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

void TMonitorHeadless::registra(const QString& texto, TPrioridade prioridade) {
    // Every line carries its own time (or priority), also the lines of a multi-line message.
    QString normal = texto;
    // CRLF becomes LF so that the split below leaves no trailing '\r' on any line.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Stamped on every line from either thread, which is why the field is atomic; sinalDeVida
    // measures silence from it.
    fUltimaAtividadeMs = fRelogio.elapsed();
    QString prefixo;
    // In journal mode there is no timestamp and no history file, and only errors and warnings get
    // a priority prefix.
    if (fDiario) {
        prefixo = prioridade == TPrioridade::Erro    ? QStringLiteral("<3>")
                  : prioridade == TPrioridade::Aviso ? QStringLiteral("<4>")
                                                     : QString();
    } else {
        fLogHistorico.registra(texto);
        prefixo =
            QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QLatin1Char(' ');
    }
    // Example: "a\r\nb" outside the journal writes two lines, each led by the same date and time.
    for (const QString& linha : normal.split(QLatin1Char('\n')))
        fEscreve(prefixo + linha);
}

void TMonitorHeadless::inicia() {
    fInicio = QDateTime::currentDateTime();
    registra(
        QStringLiteral("Monitoramento iniciado (configuração em %1) ...").arg(THelperSystem::settingsDir()));
    NotificaSystemd::pronto();
    // Watchdog pings start only when systemd asked for them; the first goes out at once, and the
    // rest come from fVivo every ms.
    if (const int ms = NotificaSystemd::intervaloVivoMs(); ms > 0) {
        NotificaSystemd::vivo();
        fVivo.start(ms);
    }
    // The first run starts at once rather than after one interval.
    executa();
}

void TMonitorHeadless::executa() {
    // A timer that fires during a run or after a stop request does nothing.
    if (fEncerrando || fExecucao.isRunning())
        return;
    // Every run here is a timed one: honour the service's request to wait, and
    // come back when the wait is over.
    const TEstadoSync estado = EstadoSync::le();
    const QDateTime agora = QDateTime::currentDateTime();
    for (const QString& aviso : EstadoSync::avisosDeRelogio(estado, agora))
        registra(aviso, TPrioridade::Aviso);
    if (EstadoSync::aguardando(estado, agora)) {
        registra(EstadoSync::mensagemAguardando(estado.aguardarAte));
        // The timer is set to the wait's end plus one second, clamped between 1 s and 1 h + 1 s: a
        // wait ending in 30 s gives 31000 ms, and one ending in 3 h gives 3601000 ms, so the wait
        // is checked again each hour.
        fTimer.start(int(qBound<qint64>(1000, agora.msecsTo(estado.aguardarAte) + 1000, 3600000LL + 1000)));
        return;
    }
    registra(QStringLiteral("Iniciando sincronização ..."));
    // No adapter is kept between runs, only a server database's connection: an
    // embedded database file stays free for other programs while the monitor waits.
    fExecucao.setFuture(fLinha.executa([this] {
        // Passed by address to executaSincronizacao and read afterwards for the pending count.
        iExportacaoPtr adapter;
        const bool ok = executaSincronizacao(
            [this](const QString& linha) { registra(linha); }, &adapter,
            [this](const QString& erro) { registra(erro, TPrioridade::Erro); }, &fConexao);
        // Asked on the run's own connection and thread, then the adapter goes (its connection
        // too, unless kept for the next run); not when the monitor is stopping, which reports
        // nothing more.
        TFimExecucao fim{ok, {}, -1};
        QList<TPendencia> pendencias;
        if (!Encerramento::solicitado() && TStatusPendencias::consultaAposExecucao(adapter, &pendencias)) {
            fim.maisAntigoPendente = TStatusPendencias::maisAntigo(pendencias);
            fim.pendentes = TStatusPendencias::total(pendencias);
        }
        adapter.reset();
        if (ok && !Encerramento::solicitado())
            TConferenciaDiaria::executaSeDevida(
                QDate::currentDate(), [this](const QString& aviso) { registra(aviso, TPrioridade::Aviso); });
        // fim reaches concluiExecucao through fExecucao.result(); pendentes stays -1 when no count
        // was taken.
        return fim;
    }));
}

void TMonitorHeadless::concluiExecucao() {
    // A stop requested during the run ends here, with no alert, status line or next timer.
    if (fEncerrando) {
        encerra();
        return;
    }
    const TFimExecucao fim = fExecucao.result();
    fMaisAntigoPendente = fim.maisAntigoPendente;
    avaliaAlerta(fim.ok);
    QDateTime ultimaOk;
    // A state that cannot be read leaves ultimaOk invalid for the status line instead of ending
    // the cycle.
    try {
        ultimaOk = EstadoSync::le().ultimaExecucaoOk;
    } catch (...) {
    }
    NotificaSystemd::status(
        QStringLiteral("Última sincronização concluída: %1; pendentes: %2")
            .arg(EstadoSync::formataMomento(ultimaOk),
                 fim.pendentes < 0 ? QStringLiteral("não consultados") : QString::number(fim.pendentes)));
    const int minutos = minutosIntervalo();
    registra(QStringLiteral("Sincronização finalizada, próxima em %1 minuto(s) ...").arg(minutos));
    // Example: INTERVALO 5 arms the timer for 300000 ms, five minutes after this run ended.
    fTimer.start(minutos * 60000);
}

void TMonitorHeadless::avaliaAlerta(bool AExecucaoOk) {
    TEstadoSync estado;
    // A state that cannot be read is judged as a default-built TEstadoSync.
    try {
        estado = EstadoSync::le();
    } catch (...) {
    }
    const QDateTime agora = QDateTime::currentDateTime();
    for (const QString& aviso : EstadoSync::avisosDeRelogio(estado, agora))
        registra(aviso, TPrioridade::Aviso);
    const QString motivo =
        AlertaSync::motivo(estado, fMaisAntigoPendente, AlertaSync::leLimites(), fInicio, agora);
    // fAlerta reports only changes, so a lasting problem is logged once when it starts and once
    // when it clears.
    switch (fAlerta.avalia(motivo, AExecucaoOk)) {
    case TAlertaSync::TMudanca::Ativou:
        registra(QStringLiteral("ATENÇÃO: dados não estão chegando à nuvem: %1 ...").arg(motivo),
                 TPrioridade::Aviso);
        break;
    case TAlertaSync::TMudanca::Limpou:
        registra(QStringLiteral("Dados voltaram a chegar à nuvem ..."));
        break;
    case TAlertaSync::TMudanca::Nenhuma:
        break;
    }
}

void TMonitorHeadless::sinalDeVida() {
    // A run that has logged nothing for a whole watchdog period counts as stuck:
    // systemd then restarts the service.
    const qint64 limite = 2LL * fVivo.interval();
    // Between runs the ping always goes out. Example: with a 15000 ms interval the limit is 30000
    // ms, so a run silent for 30 s or more stops the pings.
    if (!fExecucao.isRunning() || fRelogio.elapsed() - fUltimaAtividadeMs.load() < limite)
        NotificaSystemd::vivo();
}

void TMonitorHeadless::solicitaEncerramento() {
    // Repeated signals are ignored once stopping has begun.
    if (fEncerrado || fEncerrando)
        return;
    fEncerrando = true;
    // No new run is scheduled; a run in flight still completes.
    fTimer.stop();
    NotificaSystemd::encerrando();
    if (fExecucao.isRunning()) {
        registra(QStringLiteral("Encerrando após a sincronização em andamento ..."));
        return; // concluiExecucao finishes the job
    }
    encerra();
}

void TMonitorHeadless::encerra() {
    // Reached directly and from concluiExecucao, but it acts only once.
    if (fEncerrado)
        return;
    fEncerrado = true;
    fVivo.stop();
    liberaConexao();
    registra(QStringLiteral("Monitoramento encerrado ..."));
    emit encerrado();
}

void instalaSinaisEncerramento(QObject* contexto, std::function<void(int)> aoSinal) {
    // The pipe is created once per process; later calls reuse it and only add another notifier.
    if (gPipeSinal[0] < 0) {
        if (::pipe(gPipeSinal) != 0)
            return;
        // FD_CLOEXEC keeps the pipe's ends out of programs this process executes.
        for (int fd : gPipeSinal)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Owned by contexto, so its slot runs on contexto's thread and is removed along with it.
    auto* notificador = new QSocketNotifier(gPipeSinal[0], QSocketNotifier::Read, contexto);
    QObject::connect(notificador, &QSocketNotifier::activated, contexto, [aoSinal](QSocketDescriptor fd) {
        unsigned char b = 0;
        // One byte is read per activation, and each byte is one signal number.
        if (::read(int(fd), &b, 1) == 1)
            aoSinal(int(b));
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinalPosix;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}
