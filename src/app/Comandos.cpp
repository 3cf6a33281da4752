#include "app/Comandos.h"
#include "app/TMonitorHeadless.h"
#include "app/TDiagnostico.h"
#include "app/TStatusPendencias.h"
#include "app/TTravaMonitor.h"
#include "db/TFactoryConexao.h"
#include "engine/TEstadoSync.h"
#include "engine/TExecucao.h"
#include "engine/TRestClient.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>

#include <ibase.h>

namespace {

void escreve(std::FILE* destino, const QString& texto) {
    std::fprintf(destino, "%s\n", texto.toUtf8().constData());
    std::fflush(destino);
}

// The embedded Firebird engine shuts itself down when SIGINT or SIGTERM
// arrives, which would break the run that the monitor lets finish (its marking
// statements would fail on a dead connection). The monitor ends by itself.
int recusaDesligamentoPorSinal(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

// One monitor per settings folder; a second one says who holds it and stops.
bool tomaTrava(TTravaMonitor& trava) {
    if (trava.adquire() == TTravaMonitor::TResultado::Adquirida)
        return true;
    escreve(stderr, trava.mensagem());
    return false;
}

// ISO 8601 with the local offset (2024-03-05T14:07:09-03:00); null when unknown.
QJsonValue momentoIso(const QDateTime& d) {
    if (!d.isValid())
        return QJsonValue::Null;
    return d.toOffsetFromUtc(d.offsetFromUtc()).toString(Qt::ISODate);
}

// How long a run in progress may still wait for answers once the monitor is asked to stop.
constexpr int PRAZO_ENCERRAMENTO_MS = 10000;

} // namespace

extern "C" void interrompeSyncOnce(int) { TRestClient::interrompeRequisicoes(); }

int runSyncOnce() {
    TTravaMonitor trava;
    if (!tomaTrava(trava))
        return 1;
    // SIGINT/SIGTERM give up the request that is waiting for its answer: the run then ends
    // as a failed one (nothing is marked before an answer is read). A second signal kills.
    struct sigaction sa {};
    sa.sa_handler = interrompeSyncOnce;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    const bool ok = executaSincronizacao([](const QString& linha) { escreve(stdout, linha); });
    return ok ? 0 : 1;
}

int runHeadless() {
    TTravaMonitor trava;
    if (!tomaTrava(trava))
        return 1;
    // A reader of the log that went away must not end the monitor.
    std::signal(SIGPIPE, SIG_IGN);
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, recusaDesligamentoPorSinal, fb_shut_confirmation, nullptr);
    TMonitorHeadless monitor([](const QString& linha) { escreve(stdout, linha); });
    monitor.setDiario(TMonitorHeadless::saidaNoDiario());
    instalaSinaisEncerramento(&monitor, [&monitor](int) {
        // The run in progress may finish if it can do so promptly; a request still waiting
        // for its answer after that is given up (nothing is marked before an answer is read),
        // and the run then ends as a failed one.
        TRestClient::interrompeRequisicoes(PRAZO_ENCERRAMENTO_MS);
        monitor.solicitaEncerramento();
    });
    QObject::connect(&monitor, &TMonitorHeadless::encerrado, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    monitor.inicia();
    return QCoreApplication::exec();
}

int runStatus() {
    escreve(stdout, QStringLiteral("Configuração: %1").arg(THelperSystem::settingsPath(QString())));
    const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                              QStringLiteral("TIPO_SOFTWARE"), 0);
    if (tipo < tsKAVRO || tipo > tsTEZLO) {
        escreve(stderr, QStringLiteral("Tipo de software desconhecido: %1").arg(tipo));
        return 1;
    }
    const auto produto = static_cast<TTipoSoftware>(tipo);
    try {
        const TParametrosConexao p =
            TFactoryConexao::LerConfiguracao(produto, TFactoryConexao::EngineConexao());
        escreve(stdout, QStringLiteral("Banco: %1%2")
                            .arg(p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':'), p.DataBase));
        const QList<TPendencia> pendencias = TStatusPendencias::consulta(produto);
        const QDateTime agora = QDateTime::currentDateTime();
        std::fputs(TStatusPendencias::formata(produto, pendencias, agora).toUtf8().constData(), stdout);
        std::fputs(
            EstadoSync::resumo(EstadoSync::le(), agora, &TStatusPendencias::idade).toUtf8().constData(),
            stdout);
        const QString gravacao = EstadoSync::problemaDeGravacao();
        if (!gravacao.isEmpty())
            escreve(stdout,
                    QStringLiteral("ATENÇÃO: o estado da sincronização não pode ser gravado em %1: %2")
                        .arg(TPastaEstado::caminho(EstadoSync::ARQUIVO), gravacao));
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return 1;
    }
}

int runStatusJson() {
    const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                              QStringLiteral("TIPO_SOFTWARE"), 0);
    if (tipo < tsKAVRO || tipo > tsTEZLO) {
        escreve(stderr, QStringLiteral("Tipo de software desconhecido: %1").arg(tipo));
        return 1;
    }
    const auto produto = static_cast<TTipoSoftware>(tipo);
    try {
        const TParametrosConexao p =
            TFactoryConexao::LerConfiguracao(produto, TFactoryConexao::EngineConexao());
        const QList<TPendencia> pendencias = TStatusPendencias::consulta(produto);
        const QDateTime agora = QDateTime::currentDateTime();
        const TEstadoSync estado = EstadoSync::le();

        QJsonArray familias;
        for (const TPendencia& f : pendencias)
            familias.append(QJsonObject{
                {QStringLiteral("nome"), f.familia},
                {QStringLiteral("envio"), f.habilitada},
                {QStringLiteral("pendentes"), f.pendentes},
                {QStringLiteral("mais_antigo"), f.pendentes > 0 ? momentoIso(f.maisAntigo) : QJsonValue()},
            });
        QJsonObject confirmados;
        for (auto it = estado.confirmacoes.cbegin(); it != estado.confirmacoes.cend(); ++it)
            confirmados.insert(it.key(), momentoIso(it.value()));
        const QJsonObject saida{
            {QStringLiteral("configuracao"), THelperSystem::settingsPath(QString())},
            {QStringLiteral("banco"),
             (p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':')) + p.DataBase},
            {QStringLiteral("produto"), TStatusPendencias::nomeProduto(produto)},
            {QStringLiteral("consultado_em"), momentoIso(agora)},
            {QStringLiteral("familias"), familias},
            {QStringLiteral("total_pendentes"), TStatusPendencias::total(pendencias)},
            {QStringLiteral("ultima_sincronizacao"), momentoIso(estado.ultimaExecucaoOk)},
            {QStringLiteral("ultimos_confirmados"), confirmados},
            {QStringLiteral("aguardar_ate"),
             EstadoSync::aguardando(estado, agora) ? momentoIso(estado.aguardarAte) : QJsonValue()},
        };
        std::fputs(QJsonDocument(saida).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return 1;
    }
}

int runDiagnostico() {
    TDiagnostico diagnostico([](const TLinhaDiagnostico& linha) { escreve(stdout, linha.texto()); });
    return diagnostico.executa() ? 0 : 1;
}
