// A schedule of faults drawn from a fixed seed over many runs of the stock
// export, then runs without faults until nothing is pending. Short here; the
// long version is bench/chaos, which runs this test with bigger numbers:
//   NORVALIS_CHAOS_RUNS (runs with faults), NORVALIS_CHAOS_ROWS (extra pending
//   rows), NORVALIS_CHAOS_SEED.
#include "ChaosSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

enum Falha {
    fNenhuma,
    f500,
    f503,
    f429,
    f401,
    f400,
    fParcial,
    fIdsNaoEnviados,
    fIdNaoInteiro,
    fIdsHostis,
    fLento,
    fConexaoCortada,
    fNaoJson,
    fReceiverReiniciado,
    fServidorReiniciadoMarcando,
    fSigkill,
    fConfigReescrita,
    fTotal
};
const char* const NOMES[fTotal] = {"none",
                                   "500",
                                   "503",
                                   "429",
                                   "401",
                                   "400",
                                   "partial ack",
                                   "ids not sent",
                                   "id not integer",
                                   "hostile ids",
                                   "slower than read time-out",
                                   "reset mid-answer",
                                   "not JSON",
                                   "receiver restarted",
                                   "db server restarted while marking",
                                   "SIGKILL",
                                   "settings rewritten"};

int envInt(const char* nome, int padrao) {
    const QByteArray v = qgetenv(nome);
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : padrao;
}

class ChaosSchedule : public ::testing::TestWithParam<Produto> {};

TEST_P(ChaosSchedule, FaultsThenDrainLoseNothing) {
    const int execucoes = envInt("NORVALIS_CHAOS_RUNS", 24);
    const int linhas = envInt("NORVALIS_CHAOS_ROWS", 150);
    const unsigned semente = static_cast<unsigned>(envInt("NORVALIS_CHAOS_SEED", 20261216));
    // Servers of its own: the schedule restarts them.
    testsupport::PrivateServers servidores;
    Cenario c(GetParam(), &servidores, linhas);
    const int limiteMs = 2 * (3 + 2) * 1000; // twice the connect plus read time-outs of the settings

    std::mt19937 rng(semente ^ (GetParam() == Produto::KAVRO ? 0u : 0x9e3779b9u));
    int injetadas[fTotal] = {};
    int quedas = 0, travamentos = 0, rodadas = 0;

    auto cronometra = [&](auto&& corpo) {
        QElapsedTimer t;
        t.start();
        const qint64 descontar = corpo();
        if (t.elapsed() - descontar > limiteMs)
            ++travamentos;
        ++rodadas;
    };

    for (int i = 0; i < execucoes; ++i) {
        const Falha f = static_cast<Falha>(rng() % fTotal);
        ++injetadas[f];
        const int lote = 5 + static_cast<int>(rng() % 11);
        c.set(QStringLiteral("QTDE_LOTE"), QString::number(lote));
        QJsonObject falha;
        switch (f) {
        case f500:
        case f503:
        case f429:
        case f401:
        case f400:
            falha = {{"status", QString::fromLatin1(NOMES[f]).toInt()}};
            break;
        case fParcial:
            falha = {{"mode", "first"}, {"n", 1 + static_cast<int>(rng() % (lote - 1))}};
            break;
        case fIdsNaoEnviados:
            falha = {{"mode", "extra-ids"}};
            break;
        case fIdNaoInteiro:
            falha = {{"mode", "non-integer"}};
            break;
        case fIdsHostis:
            falha = {{"mode", "ids"},
                     {"ids", QJsonArray{"1; UPDATE materiais SET online=true", "1' OR '1'='1", "-1", "",
                                        "99999999999999999999"}}};
            break;
        case fLento:
            falha = {{"mode", "delay"}, {"delay_ms", 2600}};
            break;
        case fConexaoCortada:
            falha = {{"mode", "close-mid-answer"}};
            break;
        case fNaoJson:
            falha = {{"mode", "not-json"}};
            break;
        default:
            break;
        }
        if (!falha.isEmpty()) {
            falha.insert(QStringLiteral("times"), 1);
            c.receiver().setFault(falha);
        }

        if (f == fSigkill) {
            static const char* const PONTOS[] = {"lido", "enviado", "confirmado", "marcando"};
            const char* ponto = PONTOS[rng() % 4];
            cronometra([&]() -> qint64 {
                const Cenario::Saida s = qstrcmp(ponto, "enviado") == 0
                                             ? c.rodaExecutavelMataAposEnvio()
                                             : c.rodaExecutavel(QString::fromLatin1(ponto));
                if (s.codigo == -2)
                    ++travamentos;
                return 0;
            });
        } else if (f == fServidorReiniciadoMarcando) {
            cronometra([&]() -> qint64 {
                QElapsedTimer r;
                qint64 gasto = 0;
                c.rodaAqui([&](const QString& linha) {
                    if (linha == QStringLiteral("Atualizando status local ...") && gasto == 0) {
                        r.start();
                        servidores.restart();
                        gasto = r.elapsed();
                    }
                });
                return gasto;
            });
        } else if (f == fConfigReescrita) {
            std::atomic<bool> fim{false};
            std::thread escritor([&] {
                for (int k = 0; !fim; ++k)
                    c.set(QStringLiteral("QTDE_LOTE"), QString::number(5 + k % 11));
            });
            // The real executable reads the file while this process rewrites it.
            cronometra([&]() -> qint64 {
                const Cenario::Saida s = c.rodaExecutavel();
                if (s.caiu)
                    ++quedas;
                if (s.codigo == -2)
                    ++travamentos;
                return 0;
            });
            fim = true;
            escritor.join();
        } else {
            if (f == fReceiverReiniciado)
                c.reiniciaReceiver();
            cronometra([&]() -> qint64 {
                c.rodaAqui();
                return 0;
            });
        }
        c.receiver().clearFault();
    }

    c.set(QStringLiteral("QTDE_LOTE"), QStringLiteral("50"));
    const bool drenou = c.drena(400);
    rodadas += 1;
    const Contagem n = c.confere();

    int total = 0;
    for (int k = 1; k < fTotal; ++k)
        total += injetadas[k];
    std::printf("\nchaos %s seed %u\n", nomeProduto(GetParam()), semente);
    for (int k = 1; k < fTotal; ++k)
        std::printf("  %-36s %5d\n", NOMES[k], injetadas[k]);
    std::printf("| %-14s | %5s | %7s | %12s | %23s | %19s | %7s | %5s |\n", "faults injected", "runs",
                "records", "records lost", "marked, never received", "duplicates max/total", "crashes",
                "hangs");
    std::printf("| %-14d | %5d | %7d | %12d | %23d | %9d/%-9d | %7d | %5d |\n", total, rodadas, n.registros,
                n.perdidos, n.marcadosNaoRecebidos, n.duplicadosMax, n.duplicadosTotal, quedas, travamentos);
    std::fflush(stdout);

    EXPECT_TRUE(drenou) << c.log.join('\n').toStdString();
    EXPECT_EQ(n.perdidos, 0);
    EXPECT_EQ(n.marcadosNaoRecebidos, 0);
    EXPECT_EQ(quedas, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, ChaosSchedule, ::testing::Values(Produto::KAVRO, Produto::MIRDANE),
                         [](const auto& info) { return std::string(nomeProduto(info.param)); });

} // namespace
