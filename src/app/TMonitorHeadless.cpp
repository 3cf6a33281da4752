#include "app/TMonitorHeadless.h"
#include "app/TStatusPendencias.h"
#include "engine/TEstadoSync.h"
#include "engine/TExecucao.h"
#include "util/THelperSystem.h"
#include <QDateTime>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int minutosIntervalo() {
    const int minutos = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                                 QStringLiteral("INTERVALO"), 5);
    return qBound(1, minutos, 60);
}

int gPipeSinal[2] = {-1, -1};

extern "C" void aoSinalPosix(int sinal) {
    const unsigned char b = static_cast<unsigned char>(sinal);
    [[maybe_unused]] const ssize_t n = ::write(gPipeSinal[1], &b, 1);
}
} // namespace

TMonitorHeadless::TMonitorHeadless(std::function<void(const QString&)> escreve, QObject* parent)
    : QObject(parent), fEscreve(std::move(escreve)) {
    fLogHistorico.defineAviso([this](const QString& aviso) { registra(aviso); });
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, &TMonitorHeadless::executa);
    connect(&fExecucao, &QFutureWatcher<TFimExecucao>::finished, this, &TMonitorHeadless::concluiExecucao);
}

TMonitorHeadless::~TMonitorHeadless() {
    fTimer.stop();
    fExecucao.waitForFinished();
}

void TMonitorHeadless::registra(const QString& texto) {
    // Every line carries its own time, also the lines of a multi-line message.
    QString normal = texto;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    fLogHistorico.registra(texto);
    const QString agora = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    for (const QString& linha : normal.split(QLatin1Char('\n')))
        fEscreve(agora + QLatin1Char(' ') + linha);
}

void TMonitorHeadless::inicia() {
    fInicio = QDateTime::currentDateTime();
    registra(
        QStringLiteral("Monitoramento iniciado (configuração em %1) ...").arg(THelperSystem::settingsDir()));
    executa();
}

void TMonitorHeadless::executa() {
    if (fEncerrando || fExecucao.isRunning())
        return;
    // Every run here is a timed one: honour the service's request to wait, and
    // come back when the wait is over.
    const TEstadoSync estado = EstadoSync::le();
    const QDateTime agora = QDateTime::currentDateTime();
    if (EstadoSync::aguardando(estado, agora)) {
        registra(EstadoSync::mensagemAguardando(estado.aguardarAte));
        fTimer.start(int(qBound<qint64>(1000, agora.msecsTo(estado.aguardarAte) + 1000, 3600000LL + 1000)));
        return;
    }
    registra(QStringLiteral("Iniciando sincronização ..."));
    // No adapter is kept between runs: an embedded database file stays free
    // for other programs while the monitor waits.
    fExecucao.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this] {
        iExportacaoPtr adapter;
        const bool ok = executaSincronizacao([this](const QString& linha) { registra(linha); }, &adapter);
        // Asked on the run's own connection and thread, then the adapter goes with its connection.
        TFimExecucao fim{ok, TStatusPendencias::maisAntigoAposExecucao(adapter)};
        adapter.reset();
        return fim;
    }));
}

void TMonitorHeadless::concluiExecucao() {
    if (fEncerrando) {
        encerra();
        return;
    }
    const TFimExecucao fim = fExecucao.result();
    fMaisAntigoPendente = fim.maisAntigoPendente;
    avaliaAlerta(fim.ok);
    const int minutos = minutosIntervalo();
    registra(QStringLiteral("Sincronização finalizada, próxima em %1 minuto(s) ...").arg(minutos));
    fTimer.start(minutos * 60000);
}

void TMonitorHeadless::avaliaAlerta(bool AExecucaoOk) {
    TEstadoSync estado;
    try {
        estado = EstadoSync::le();
    } catch (...) {
    }
    const QDateTime agora = QDateTime::currentDateTime();
    const QString motivo =
        AlertaSync::motivo(estado, fMaisAntigoPendente, AlertaSync::leLimites(), fInicio, agora);
    switch (fAlerta.avalia(motivo, AExecucaoOk)) {
    case TAlertaSync::TMudanca::Ativou:
        registra(QStringLiteral("ATENÇÃO: dados não estão chegando à nuvem: %1 ...").arg(motivo));
        break;
    case TAlertaSync::TMudanca::Limpou:
        registra(QStringLiteral("Dados voltaram a chegar à nuvem ..."));
        break;
    case TAlertaSync::TMudanca::Nenhuma:
        break;
    }
}

void TMonitorHeadless::solicitaEncerramento() {
    if (fEncerrado || fEncerrando)
        return;
    fEncerrando = true;
    fTimer.stop();
    if (fExecucao.isRunning()) {
        registra(QStringLiteral("Encerrando após a sincronização em andamento ..."));
        return; // concluiExecucao finishes the job
    }
    encerra();
}

void TMonitorHeadless::encerra() {
    if (fEncerrado)
        return;
    fEncerrado = true;
    registra(QStringLiteral("Monitoramento encerrado ..."));
    emit encerrado();
}

void instalaSinaisEncerramento(QObject* contexto, std::function<void(int)> aoSinal) {
    if (gPipeSinal[0] < 0) {
        if (::pipe(gPipeSinal) != 0)
            return;
        for (int fd : gPipeSinal)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notificador = new QSocketNotifier(gPipeSinal[0], QSocketNotifier::Read, contexto);
    QObject::connect(notificador, &QSocketNotifier::activated, contexto, [aoSinal](QSocketDescriptor fd) {
        unsigned char b = 0;
        if (::read(int(fd), &b, 1) == 1)
            aoSinal(int(b));
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinalPosix;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}
