#include "app/Comandos.h"
#include "app/TMonitorHeadless.h"
#include "app/TStatusPendencias.h"
#include "db/TFactoryConexao.h"
#include "engine/TEstadoSync.h"
#include "engine/TRestClient.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QCoreApplication>
#include <QDateTime>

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

// How long a run in progress may still wait for answers once the monitor is asked to stop.
constexpr int PRAZO_ENCERRAMENTO_MS = 10000;

} // namespace

int runHeadless() {
    // A reader of the log that went away must not end the monitor.
    std::signal(SIGPIPE, SIG_IGN);
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, recusaDesligamentoPorSinal, fb_shut_confirmation, nullptr);
    TMonitorHeadless monitor([](const QString& linha) { escreve(stdout, linha); });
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
                        .arg(THelperSystem::settingsPath(EstadoSync::ARQUIVO), gravacao));
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return 1;
    }
}
