// A schedule of faults drawn from a fixed seed over many runs of every export
// the product has (sales, cancellations, stock, SAT CF-e, NF-e and NFC-e with
// their events and voidings, purchase invoices), then runs without faults until
// nothing is pending. All the while the faults go on, a till writes to the
// same database (cancels sales, sells stock, rings up new sales, cancels NFC-e
// and NF-e), and after the drain the last document the receiver holds of every
// record must be what the database holds. Short here; the long version is
// bench/chaos, which runs this test with bigger numbers: NORVALIS_CHAOS_RUNS
// (runs with faults), NORVALIS_CHAOS_ROWS (extra pending records of every
// family), NORVALIS_CHAOS_SEED, NORVALIS_CHAOS_TILL (the till's transactions at
// most, 0: no till) and NORVALIS_CHAOS_TILL_MS (its pace).
#include "ChaosSupport.h"
#include "db/TVigiaComandos.h"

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
    fGotejamento,
    fStatusSemNome,
    fTravaSegurada,
    fSigtermHeadless,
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
                                   "settings rewritten",
                                   "answer trickled past total time-out",
                                   "status outside the table",
                                   "row held by the till for seconds",
                                   "SIGTERM to --headless, a row held"};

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
    Cenario c(GetParam(), &servidores, linhas, {}, Alcance::Tudo);
    // One request per family at most in a run: the answer faults pick one of them.
    const int requisicoesPorRodada = static_cast<int>(c.familias().size());
    // The till writes while the faulty runs go on and stops before the drain; it stops by itself
    // too, after its transactions or twenty seconds per run.
    const int transacoesCaixa = envInt("NORVALIS_CHAOS_TILL", 25 * execucoes);
    if (transacoesCaixa > 0)
        c.iniciaCaixa(transacoesCaixa, envInt("NORVALIS_CHAOS_TILL_MS", 50), 20 * execucoes, semente);

    // A run makes one request per batch it sends, and one request can take at most its connect
    // plus read time-outs (3 s + 2 s in the settings), and never more than its total time-out (4 s)
    // once its answer is moving. A run's own work between
    // requests (queries, marking, starting the executable) is small next to that, so twice the
    // time-outs per request is a generous bound, and a run that exceeds it is stuck somewhere
    // that no time-out guards. Requests are counted at the receiver, at least one per run (a run
    // whose only request never arrived still waited for it). The database restart of the
    // marking fault is subtracted: it is the schedule's time, not the run's.
    const qint64 limitePorRequisicaoMs = 2 * (3 + 2) * 1000;

    std::mt19937 rng(semente ^ (GetParam() == Produto::KAVRO ? 0u : 0x9e3779b9u));
    int injetadas[fTotal] = {};
    int quedas = 0, travamentos = 0, rodadas = 0;
    qint64 piorMs = 0;
    int piorRequisicoes = 0;
    double piorFracao = 0;
    // Acknowledgements lost in a family that the run's fault could not reach: a fault-free run, an
    // answer fault aimed at a request of other families, or a fault that loses nothing by itself
    // (ids that were not sent, the receiver restarted before the run, the settings rewritten).
    int perdasSemFalha = 0;
    int faltaDeRequisicao = 0; // answer faults whose run made fewer requests than the one aimed at
    QStringList exemplosFaltaDeRequisicao;
    QStringList execucoesNaoMortas, execucoesComErro;
    QStringList exemplosSemFalha;
    // SIGTERM to --headless while the till holds a row of a batch: how long until it ended, and
    // whether a request reached the receiver after the signal.
    qint64 piorParadaMs = -1;
    int paradasSemFim = 0, requisicoesAposSigterm = 0;
    QStringList exemplosParada;
    // Statements of the runs in this process against their bounds (TIMEOUT_CONSULTA, TIMEOUT_MARCACAO).
    const TVigiaComandos::TEstatistica comandosAntes = TVigiaComandos::estatistica();

    // One run: timed against its bound, and its receptions noted record by record. `expostas`: the
    // families whose acknowledgement the run's fault may lose.
    auto rodada = [&](const QSet<QString>& expostas, auto&& corpo) {
        const QMap<QString, int> antes = c.recebidos();
        const int requisicoesAntes = c.requisicoes();
        QElapsedTimer t;
        t.start();
        const qint64 descontar = corpo();
        const qint64 gasto = t.elapsed() - descontar;
        const int requisicoes = c.requisicoes() - requisicoesAntes;
        const qint64 limite = limitePorRequisicaoMs * qMax(1, requisicoes);
        if (gasto > limite)
            ++travamentos;
        if (static_cast<double>(gasto) / limite > piorFracao) {
            piorFracao = static_cast<double>(gasto) / limite;
            piorMs = gasto;
            piorRequisicoes = requisicoes;
        }
        for (const QString& chave : c.anotaRodada(antes))
            if (!expostas.contains(chave.section(QLatin1Char(':'), 0, 0))) {
                ++perdasSemFalha;
                if (exemplosSemFalha.size() < 10)
                    exemplosSemFalha << QStringLiteral("run %1: %2").arg(rodadas).arg(chave);
            }
        ++rodadas;
    };
    const QSet<QString> nenhuma;
    QSet<QString> todas;
    for (const Familia& f : c.familias())
        todas.insert(f.nome);
    const Familia* estoque = nullptr;
    for (const Familia& f : c.familias())
        if (f.nome == QLatin1String("estoque"))
            estoque = &f;

    for (int i = 0; i < execucoes; ++i) {
        const Falha f = static_cast<Falha>(rng() % fTotal);
        ++injetadas[f];
        const int lote = 5 + static_cast<int>(rng() % 11);
        // The answer faults hit the n-th request of the run, whichever family it carries.
        const int alvo = 1 + static_cast<int>(rng() % static_cast<unsigned>(requisicoesPorRodada));
        c.set(QStringLiteral("QTDE_LOTE"), QString::number(lote));
        QJsonObject falha;
        QSet<QString> expostas;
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
            falha = {
                {"mode", "ids"},
                {"ids", QJsonArray{"1; UPDATE materiais SET online=true", "101; UPDATE venda SET online=true",
                                   "1' OR '1'='1", "-1", "", "99999999999999999999"}}};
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
        case fGotejamento:
            falha = {{"mode", "trickle"}, {"delay_ms", 500}};
            break;
        case fStatusSemNome: {
            static const int STATUS[] = {302, 404, 418};
            falha = {{"status", STATUS[rng() % 3]}};
            break;
        }
        default:
            break;
        }
        // Ids the run did not send are passed over and the others are marked: those two lose nothing.
        const bool perdeConfirmacao = f != fIdsNaoEnviados && f != fIdNaoInteiro;
        if (!falha.isEmpty())
            falha.insert(QStringLiteral("times"), 1);

        if (f == fSigkill) {
            static const char* const PONTOS[] = {"lido", "enviado", "confirmado", "marcando"};
            const char* ponto = PONTOS[rng() % 4];
            // The seam's "lido" is in the stock step: with no stock left it is never reached.
            if (qstrcmp(ponto, "lido") == 0 &&
                c.sql(QStringLiteral("SELECT count(*) FROM (%1) q").arg(estoque->elegiveis)).toInt() == 0)
                ponto = "confirmado";
            rodada(todas, [&]() -> qint64 {
                const Cenario::Saida s = qstrcmp(ponto, "enviado") == 0
                                             ? c.rodaExecutavelMataAposEnvio()
                                             : c.rodaExecutavel(QString::fromLatin1(ponto));
                if (s.codigo == -2)
                    ++travamentos;
                // While anything is pending, every seam point is reached; a run that ends on its own
                // (an executable that does not start, say) would leave the fault untried.
                if (!s.caiu && qstrcmp(ponto, "enviado") != 0)
                    execucoesNaoMortas << QStringLiteral("%1: %2").arg(QString::fromLatin1(ponto), s.texto);
                return 0;
            });
        } else if (f == fServidorReiniciadoMarcando) {
            // While the acknowledgement of one of the run's requests is being marked.
            const int marcacao = 1 + static_cast<int>(rng() % static_cast<unsigned>(requisicoesPorRodada));
            rodada(todas, [&]() -> qint64 {
                QElapsedTimer r;
                qint64 gasto = 0;
                int vistas = 0;
                c.rodaAqui([&](const QString& linha) {
                    if (linha == QStringLiteral("Atualizando status local ...") && ++vistas == marcacao) {
                        r.start();
                        servidores.restart();
                        gasto = r.elapsed();
                    }
                });
                return gasto;
            });
        } else if (f == fTravaSegurada) {
            // The till holds a row of a batch about to go out, changed and not committed, for a few
            // seconds while the run reads, sends and marks; the run must neither wait for it nor mark
            // it. Its change is committed before the run's trips are judged.
            const int ms = 2000 + static_cast<int>(rng() % 4000);
            const unsigned sorte = rng();
            rodada(nenhuma, [&]() -> qint64 {
                c.seguraLinha(ms, sorte);
                c.rodaAqui();
                QElapsedTimer r;
                r.start();
                c.esperaSegurada();
                return r.elapsed();
            });
        } else if (f == fSigtermHeadless) {
            // The service is stopped in the middle of a run while the till holds a row of a batch
            // longer than the stop's grace: it must end within 15 s and start no request after it.
            const unsigned sorte = rng();
            rodada(todas, [&]() -> qint64 {
                c.seguraLinha(12000, sorte);
                const Cenario::Parada p = c.rodaHeadlessEPara();
                if (!p.terminou || p.codigo != 0) {
                    ++paradasSemFim;
                    exemplosParada << p.texto.right(2000);
                }
                requisicoesAposSigterm += p.requisicoesDepois;
                piorParadaMs = qMax(piorParadaMs, p.msAteSair);
                QElapsedTimer r;
                r.start();
                c.esperaSegurada();
                return r.elapsed();
            });
        } else if (f == fConfigReescrita) {
            std::atomic<bool> fim{false};
            std::thread escritor([&] {
                for (int k = 0; !fim; ++k)
                    c.set(QStringLiteral("QTDE_LOTE"), QString::number(5 + k % 11));
            });
            // The real executable reads the file while this process rewrites it.
            rodada(nenhuma, [&]() -> qint64 {
                const Cenario::Saida s = c.rodaExecutavel();
                if (s.caiu)
                    ++quedas;
                else if (s.codigo != 0)
                    execucoesComErro << s.texto;
                if (s.codigo == -2)
                    ++travamentos;
                return 0;
            });
            fim = true;
            escritor.join();
        } else {
            if (f == fReceiverReiniciado)
                c.reiniciaReceiver();
            // The fault is set as the run announces the request it is aimed at, so it hits that one;
            // the families of that request's records are the ones it may lose.
            int vistas = 0, requisicaoAlvo = 0;
            rodada(expostas, [&]() -> qint64 {
                c.rodaAqui([&](const QString& linha) {
                    if (!falha.isEmpty() && linha == QStringLiteral("Enviando requisição ...") &&
                        ++vistas == alvo) {
                        requisicaoAlvo = c.requisicoesNoReceiver() + 1;
                        c.receiver().setFault(falha);
                    }
                });
                if (requisicaoAlvo > 0 && c.requisicoesNoReceiver() >= requisicaoAlvo) {
                    if (perdeConfirmacao)
                        expostas = c.familiasDaRequisicao(requisicaoAlvo);
                } else if (!falha.isEmpty()) {
                    ++faltaDeRequisicao;
                    if (exemplosFaltaDeRequisicao.size() < 10)
                        exemplosFaltaDeRequisicao << QStringLiteral("run %1: %2 aimed at request %3 of %4")
                                                         .arg(rodadas)
                                                         .arg(QString::fromLatin1(NOMES[f]))
                                                         .arg(alvo)
                                                         .arg(vistas);
                }
                return 0;
            });
        }
        c.receiver().clearFault();
    }

    const Caixa::Resumo caixa = c.paraCaixa();
    c.set(QStringLiteral("QTDE_LOTE"), QStringLiteral("50"));
    bool drenou = false;
    for (int k = 0; k < 400 && !drenou; ++k) {
        bool ok = false;
        rodada(nenhuma, [&]() -> qint64 {
            ok = c.rodaAqui();
            return 0;
        });
        drenou = ok && c.nadaPendenteNoLog();
    }
    const Contagem n = c.confere();
    const TVigiaComandos::TEstatistica comandos = TVigiaComandos::estatistica();
    const qint64 alemDoLimite = comandos.alemDoLimite - comandosAntes.alemDoLimite;

    int total = 0;
    for (int k = 1; k < fTotal; ++k)
        total += injetadas[k];
    QStringList porFamilia;
    for (const Familia& f : c.familias())
        porFamilia << QStringLiteral("%1 %2").arg(f.nome).arg(n.porFamilia.value(f.nome));
    std::printf("\nchaos %s seed %u, %d extra rows per family: %s; slowest run %lld ms for %d request(s) "
                "(%.0f%% of its bound)\n",
                nomeProduto(GetParam()), semente, linhas, qPrintable(porFamilia.join(QStringLiteral(", "))),
                static_cast<long long>(piorMs), piorRequisicoes, 100 * piorFracao);
    for (int k = 1; k < fTotal; ++k)
        std::printf("  %-36s %5d\n", NOMES[k], injetadas[k]);
    std::printf(
        "till: %d changes (%d sales cancelled, %d products sold, %d new sales, %d NFC-e and %d NF-e "
        "cancelled; %d of them held open for seconds), %d on rows changed meanwhile, %d refused by the "
        "database\n",
        caixa.mudancas(), caixa.vendasCanceladas, caixa.produtosVendidos, caixa.vendasNovas,
        caixa.nfceCanceladas, caixa.nfeCanceladas, caixa.seguradas, caixa.semEfeito, caixa.recusadas);
    const QString parada =
        piorParadaMs < 0 ? QStringLiteral("-") : QString::number(piorParadaMs / 1000.0, 'f', 1);
    std::printf("| %-15s | %5s | %7s | %12s | %22s | %18s | %20s | %26s | %7s | %5s | %21s | %22s |\n",
                "faults injected", "runs", "records", "records lost", "marked, never received",
                "stale in the cloud", "duplicates max/total", "duplicates without lost ack", "crashes",
                "hangs", "statements past bound", "SIGTERM to exit max s");
    std::printf("| %-15d | %5d | %7d | %12d | %22d | %18d | %9d/%-10d | %26d | %7d | %5d | %21lld | %22s |\n",
                total, rodadas, n.registros, n.perdidos, n.marcadosNaoRecebidos, n.desatualizados,
                n.duplicadosMax, n.duplicadosTotal, n.duplicadosSemPerda, quedas, travamentos,
                static_cast<long long>(alemDoLimite), qPrintable(parada));
    std::printf(
        "statements of the runs in this process: %lld, cancelled at their bound: %lld; SIGTERMs that did "
        "not end --headless normally: %d; requests that reached the receiver after a SIGTERM: %d\n",
        static_cast<long long>(comandos.comandos - comandosAntes.comandos),
        static_cast<long long>(comandos.canceladosNoLimite - comandosAntes.canceladosNoLimite), paradasSemFim,
        requisicoesAposSigterm);
    std::printf("trips after which a record stayed pending because it had changed since it was read: %d; "
                "extra trips that carried a changed record: %d\n",
                n.mantidosPelaVersao, n.reenviosPorMudanca);
    std::printf("acknowledgements lost where no fault could lose one: %d\n", perdasSemFalha);
    std::printf("answer faults whose run ended before the request aimed at: %d\n", faltaDeRequisicao);
    for (const QString& exemplo : exemplosFaltaDeRequisicao)
        std::printf("  %s\n", qPrintable(exemplo));
    std::printf(
        "seam SIGKILLs that did not happen: %d; executable runs under settings rewrites that failed: %d\n",
        static_cast<int>(execucoesNaoMortas.size()), static_cast<int>(execucoesComErro.size()));
    std::fflush(stdout);

    EXPECT_TRUE(drenou) << c.log.join('\n').toStdString();
    for (const Familia& f : c.familias())
        EXPECT_GT(n.porFamilia.value(f.nome), 0) << f.nome.toStdString();
    EXPECT_EQ(n.perdidos, 0);
    EXPECT_EQ(n.marcadosNaoRecebidos, 0);
    EXPECT_EQ(n.desatualizados, 0);
    if (transacoesCaixa > 0) {
        EXPECT_GT(caixa.mudancas(), 0) << "the till changed nothing";
    }
    EXPECT_EQ(n.duplicadosSemPerda, 0);
    EXPECT_EQ(perdasSemFalha, 0) << exemplosSemFalha.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(quedas, 0);
    EXPECT_EQ(alemDoLimite, 0);
    EXPECT_EQ(paradasSemFim, 0) << exemplosParada.join(QStringLiteral("\n----\n")).toStdString();
    EXPECT_LT(piorParadaMs, 15000);
    EXPECT_TRUE(execucoesNaoMortas.isEmpty()) << execucoesNaoMortas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(execucoesComErro.isEmpty()) << execucoesComErro.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, ChaosSchedule, ::testing::Values(Produto::KAVRO, Produto::MIRDANE),
                         [](const auto& info) { return std::string(nomeProduto(info.param)); });

} // namespace
