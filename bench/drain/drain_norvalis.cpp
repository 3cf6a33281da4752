// Runs Norvalis the way the monitoring cycle does (a fresh adapter per run,
// its log callback, doSyncronizaVendas) inside this process and times it.
//
//   bench_drain_norvalis drain   --config-dir DIR
//       runs until a run sends nothing; prints "runs=N requests=R seconds=S"
//   bench_drain_norvalis vazio   --config-dir DIR [--vezes N]
//       N timed runs (after one warm-up run); prints "runs=N median_ms=M min_ms=A max_ms=B
//       connect_median_ms=C": the run itself, and apart from it the adapter's construction
//   bench_drain_norvalis memoria --config-dir DIR
//       one run with every step off (connections, drivers and buffers warm), then
//       SYNC_VENDAS_FINALIZADAS on and one more run; prints
//       "rss_before_kb=A rss_peak_kb=B sent=R"
//
// Progress and the run's log go to stderr only when NORVALIS_BENCH_VERBOSE is set.
// Exit 1 when a run ends in an error (its message on stderr).
#include "engine/TEstadoSync.h"
#include "engine/TExecucao.h"
#include "engine/TFactoryExportacao.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

struct Resultado {
    bool ok = false;
    int enviados = 0; // requests made ("Enviando requisição ...")
    QString ultima;   // last log line (the error of a failed run)
};

bool verbose() {
    return std::getenv("NORVALIS_BENCH_VERBOSE") != nullptr;
}

Resultado umaExecucao() {
    Resultado r;
    const QString enviando = QStringLiteral("Enviando requisição ...");
    const bool falar = verbose();
    QElapsedTimer relogio;
    relogio.start();
    TEvLog log = [&](const QString& linha) {
        if (linha == enviando)
            ++r.enviados;
        r.ultima = linha;
        if (falar)
            std::fprintf(stderr, "%9.3f ms  %s\n", relogio.nsecsElapsed() / 1e6, linha.toUtf8().constData());
    };
    iExportacaoPtr adapter;
    r.ok = executaSincronizacao(log, &adapter);
    return r;
}

long rssPicoKb() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

int falha(const Resultado& r) {
    std::fprintf(stderr, "bench_drain_norvalis: the run failed: %s\n", r.ultima.toUtf8().constData());
    return 1;
}

void escreveFlag(const QString& chave, bool valor) {
    THelperSystem::GravaBoolean(QString(), QStringLiteral("MONITORAMENTO_BANCO"), chave, valor);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: bench_drain_norvalis drain|vazio|memoria --config-dir DIR [--vezes N]\n");
        return 2;
    }
    const QString modo = args.at(1);
    QString pasta;
    int vezes = 30;
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--config-dir"))
            pasta = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--vezes"))
            vezes = args.at(i + 1).toInt();
    }
    if (pasta.isEmpty()) {
        std::fprintf(stderr, "bench_drain_norvalis: --config-dir is required\n");
        return 2;
    }
    THelperSystem::setSettingsDir(QDir(pasta).absolutePath());

    if (modo == QLatin1String("drain")) {
        QElapsedTimer relogio;
        relogio.start();
        int runs = 0, requests = 0;
        for (;;) {
            const Resultado r = umaExecucao();
            ++runs;
            if (!r.ok)
                return falha(r);
            requests += r.enviados;
            if (r.enviados == 0)
                break;
        }
        const double segundos = relogio.nsecsElapsed() / 1e9;
        std::printf("runs=%d requests=%d seconds=%.6f\n", runs, requests, segundos);
        return 0;
    }

    if (modo == QLatin1String("vazio")) {
        // What a timed run does, in two parts timed apart: the adapter's
        // construction (its database connection) and the run itself (the steps
        // and the state file), as executaSincronizacao performs them.
        const Resultado aquecimento = umaExecucao();
        if (!aquecimento.ok)
            return falha(aquecimento);
        const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                                  QStringLiteral("TIPO_SOFTWARE"), 0);
        std::vector<double> execucao, construcao;
        for (int i = 0; i < vezes; ++i) {
            Resultado r;
            const QString enviando = QStringLiteral("Enviando requisição ...");
            TEvLog log = [&](const QString& linha) {
                if (linha == enviando)
                    ++r.enviados;
                r.ultima = linha;
            };
            QElapsedTimer relogio;
            relogio.start();
            try {
                iExportacaoPtr adapter = TFactoryExportacao::New(tipo);
                construcao.push_back(relogio.nsecsElapsed() / 1e6);
                relogio.restart();
                adapter->doSetEventoLog(log);
                adapter->doSyncronizaVendas();
                EstadoSync::registraExecucaoOk(QDateTime::currentDateTime());
                execucao.push_back(relogio.nsecsElapsed() / 1e6);
            } catch (const std::exception& e) {
                r.ultima = errorText(e);
                return falha(r);
            }
            if (r.enviados != 0) {
                std::fprintf(stderr, "bench_drain_norvalis: a run with nothing pending sent %d requests\n",
                             r.enviados);
                return 1;
            }
        }
        auto mediana = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf("runs=%zu median_ms=%.3f min_ms=%.3f max_ms=%.3f connect_median_ms=%.3f\n",
                    execucao.size(), mediana(execucao), *std::min_element(execucao.begin(), execucao.end()),
                    *std::max_element(execucao.begin(), execucao.end()), mediana(construcao));
        return 0;
    }

    if (modo == QLatin1String("memoria")) {
        // Same settings file, every step off: the same code paths are loaded and
        // the connection made, so what grows afterwards is the batch.
        const char* passos[] = {"SYNC_VENDAS_FINALIZADAS",
                                "SYNC_VENDAS_CANCELADAS",
                                "SYNC_ESTOQUE",
                                "SYNC_XML_SAT",
                                "SYNC_XML_NFE",
                                "SYNC_XML_NFE_COMPRA",
                                "SYNC_XML_NFCE"};
        for (const char* p : passos)
            escreveFlag(QString::fromLatin1(p), false);
        const Resultado aquecimento = umaExecucao();
        if (!aquecimento.ok)
            return falha(aquecimento);
        const long antes = rssPicoKb();
        escreveFlag(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), true);
        const Resultado r = umaExecucao();
        if (!r.ok)
            return falha(r);
        std::printf("rss_before_kb=%ld rss_peak_kb=%ld sent=%d\n", antes, rssPicoKb(), r.enviados);
        return 0;
    }

    std::fprintf(stderr, "bench_drain_norvalis: unknown mode %s\n", qPrintable(modo));
    return 2;
}
