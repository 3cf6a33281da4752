// A schedule of faults drawn from a fixed seed over many runs of every export
// the product has (sales, cancellations, stock, SAT CF-e, NF-e and NFC-e with
// their events and voidings, purchase invoices), then runs without faults until
// nothing is pending. All the while the faults go on, a till writes to the
// same database (cancels sales, sells stock, rings up new sales, cancels NFC-e
// and NF-e), and after the drain the last document the receiver holds of every
// record must be what the database holds. On KAVRO (a database created
// SQL_ASCII, its text in Windows-1252) the till also spoils rows: a SAT coupon
// number that is not a number and an NFC-e receipt time left empty must be set
// aside, named and left pending while every clean record travels, then sent
// once fixed; a sale's observation in Windows-1252 bytes must travel decoded.
// A cancelled SAT sale whose id the answer lists once for its two records must
// stay pending and travel again. Short here; the long version is
// bench/chaos, which runs this test with bigger numbers: NORVALIS_CHAOS_RUNS
// (runs with faults), NORVALIS_CHAOS_ROWS (extra pending records of every
// family), NORVALIS_CHAOS_SEED, NORVALIS_CHAOS_TILL (the till's transactions at
// most, 0: no till) and NORVALIS_CHAOS_TILL_MS (its pace).
#include "ChaosSupport.h"
#include "db/TVigiaComandos.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <algorithm>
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
    fMeiaConfirmacao,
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
                                   "SIGTERM to --headless, a row held",
                                   "one id for a two-record sale"};

// The till's dirty rows (KAVRO): a value the export cannot convert, which the runner must set aside
// while every other record travels, and text in Windows-1252 bytes, which must travel decoded.
enum class Sujeira { CupomNaoNumerico, RecebimentoVazio, TextoLatin1 };
struct LinhaSuja {
    Sujeira tipo;
    QString chave;            // "sat:300007"
    int recebidasAoSujar = 0; // receptions of the record when it was spoiled
    int recebidasAoCorrigir = -1;
    bool pendenteEnquantoRuim = false; // still pending and not received again when it was fixed
    bool ruim() const { return tipo != Sujeira::TextoLatin1; }
};
// The name its family has in the run's log, and the ids that may be spoiled.
const char* nomeNoLog(Sujeira s) {
    return s == Sujeira::CupomNaoNumerico ? "SAT CF-e" : s == Sujeira::RecebimentoVazio ? "NFC-e" : "Vendas";
}
const char* familiaSuja(Sujeira s) {
    return s == Sujeira::CupomNaoNumerico ? "sat" : s == Sujeira::RecebimentoVazio ? "nfce" : "venda";
}
const char* candidatasSujas(Sujeira s) {
    switch (s) {
    case Sujeira::CupomNaoNumerico:
        return "SELECT string_agg(ven_001::text, ',') FROM venda WHERE tipofiscal = 'SAT' "
               "AND sit_001 IN (1, 2) AND ven_037 IS NOT NULL AND NOT xml_online AND cupom_sat <> 'ABC'";
    case Sujeira::RecebimentoVazio:
        return "SELECT string_agg(id::text, ',') FROM nfce WHERE NOT online AND situacao IN ('Autorizada', "
               "'Cancelada') AND ambiente IN (0, 1) AND dhrecbto IS DISTINCT FROM ''";
    case Sujeira::TextoLatin1:
        return "SELECT string_agg(ven_001::text, ',') FROM venda WHERE NOT online AND sit_001 IN (1, 2) "
               "AND tipofiscal IS DISTINCT FROM 'SAT'";
    }
    return "";
}
// "Café com açúcar", written as the Windows-1252 till writes it: bytes the server keeps as they come.
const char* const LATIN1 = "E'Caf\\351 com a\\347\\372car ' || ven_001";
const QString LATIN1_LIDO = QString::fromUtf8("Café com açúcar ");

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
    // KAVRO's database as old installations have it: SQL_ASCII, its text in Windows-1252.
    const bool kavro = GetParam() == Produto::KAVRO;
    Cenario c(GetParam(), &servidores, linhas, {}, Alcance::Tudo, kavro);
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
    // Cancelled sales whose id the answer listed once for their two records, and those of them
    // that were marked all the same.
    QSet<QString> meiasConfirmadas, marcadasComMeia;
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

    // Dirty rows of the till, and clean records a bad one held back: in a run no fault hit (and whose
    // batch size is known), a family with dirty rows pending must still send as many clean records
    // as its batch holds, less the dirty rows' own places.
    QList<LinhaSuja> sujas;
    int sujeirasSemLinha = 0; // spoils with no pending row left to spoil
    int retidas = 0;
    QStringList exemplosRetidas;
    int loteRodada = -1;       // the batch size of the next run; -1: not known
    bool julgaRetidas = false; // no fault of the next run can hit a family
    auto chavesSujas = [&] {
        QSet<QString> out;
        for (const LinhaSuja& l : sujas)
            out.insert(l.chave);
        return out;
    };

    // One run: timed against its bound, and its receptions noted record by record. `expostas`: the
    // families whose acknowledgement the run's fault may lose.
    auto rodada = [&](const QSet<QString>& expostas, auto&& corpo) {
        const QMap<QString, int> antes = c.recebidos();
        const QSet<QString> sujasAgora = chavesSujas();
        QSet<QString> pendentesAntes;
        bool julgar = julgaRetidas && loteRodada > 0 && !sujas.isEmpty();
        if (julgar) {
            pendentesAntes = c.pendentesElegiveis();
            julgar = pendentesAntes.intersects(sujasAgora);
        }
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
        if (julgar) {
            const QMap<QString, int> depois = c.recebidos();
            for (const Familia& fam : c.familias()) {
                int sujasPendentes = 0, limpasPendentes = 0, limpasEnviadas = 0;
                for (const QString& chave : pendentesAntes)
                    if (chave.section(QLatin1Char(':'), 0, 0) == fam.nome)
                        ++(sujasAgora.contains(chave) ? sujasPendentes : limpasPendentes);
                if (sujasPendentes == 0)
                    continue;
                for (auto it = depois.cbegin(); it != depois.cend(); ++it)
                    if (it.key().section(QLatin1Char(':'), 0, 0) == fam.nome &&
                        !sujasAgora.contains(it.key()) && it.value() > antes.value(it.key()))
                        ++limpasEnviadas;
                const int faltam = qMin(loteRodada, limpasPendentes) - sujasPendentes - limpasEnviadas;
                if (faltam > 0) {
                    retidas += faltam;
                    if (exemplosRetidas.size() < 10)
                        exemplosRetidas
                            << QStringLiteral("run %1, %2: %3 clean pending, %4 dirty, batch %5, %6 sent")
                                   .arg(rodadas)
                                   .arg(fam.nome)
                                   .arg(limpasPendentes)
                                   .arg(sujasPendentes)
                                   .arg(loteRodada)
                                   .arg(limpasEnviadas);
                }
            }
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

    // A dirty row of each kind every few runs until three quarters of the faulty runs: the lowest
    // pending rows travel first, so one that has not travelled yet is picked, at random.
    const int passoSujeira = qMax(1, execucoes / 6);
    auto suja = [&](Sujeira tipo) {
        const QMap<QString, int> recebidos = c.recebidos();
        const QSet<QString> jaSujas = chavesSujas();
        const QString prefixo = QString::fromLatin1(familiaSuja(tipo)) + QLatin1Char(':');
        QStringList candidatas;
        for (const QString& id :
             c.sql(QString::fromLatin1(candidatasSujas(tipo))).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!recebidos.contains(prefixo + id) && !jaSujas.contains(prefixo + id))
                candidatas << id;
        if (candidatas.isEmpty()) {
            ++sujeirasSemLinha;
            return;
        }
        std::sort(candidatas.begin(), candidatas.end(),
                  [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
        // Any of them, the last pending row of its family included: a bad row alone in its
        // batch is set aside as well as one read beside clean rows.
        const QString id = candidatas[static_cast<int>(rng() % static_cast<unsigned>(candidatas.size()))];
        switch (tipo) {
        case Sujeira::CupomNaoNumerico:
            c.exec(QStringLiteral("UPDATE venda SET cupom_sat = 'ABC' WHERE ven_001 = %1").arg(id));
            break;
        case Sujeira::RecebimentoVazio:
            c.exec(QStringLiteral("UPDATE nfce SET dhrecbto = '' WHERE id = %1").arg(id));
            break;
        case Sujeira::TextoLatin1:
            c.exec(QStringLiteral("UPDATE venda SET ven_027 = %1 WHERE ven_001 = %2")
                       .arg(QString::fromLatin1(LATIN1), id));
            c.vigiaTexto(prefixo + id, QStringLiteral("observacao"));
            break;
        }
        sujas.append({tipo, prefixo + id, recebidos.value(prefixo + id)});
    };

    for (int i = 0; i < execucoes; ++i) {
        // The first run after the very first always answers a two-record sale's id once.
        const Falha sorteada = static_cast<Falha>(rng() % fTotal);
        const Falha f = i == 1 ? fMeiaConfirmacao : sorteada;
        if (kavro && i % passoSujeira == 0 && i < execucoes * 3 / 4)
            for (Sujeira tipo : {Sujeira::CupomNaoNumerico, Sujeira::RecebimentoVazio, Sujeira::TextoLatin1})
                suja(tipo);
        ++injetadas[f];
        const int lote = 5 + static_cast<int>(rng() % 11);
        // The answer faults hit the n-th request of the run, whichever family it carries.
        const int alvo = 1 + static_cast<int>(rng() % static_cast<unsigned>(requisicoesPorRodada));
        c.set(QStringLiteral("QTDE_LOTE"), QString::number(lote));
        loteRodada = f == fConfigReescrita ? -1 : lote;
        julgaRetidas = f == fNenhuma || f == fTravaSegurada || f == fIdsNaoEnviados || f == fIdNaoInteiro;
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
        } else if (f == fMeiaConfirmacao) {
            // The first fiscal request of the run (KAVRO: the SAT CF-e) is answered with every id
            // once: a cancelled sale sent as its sale and its cancellation had one of its two
            // records acknowledged, and must stay pending.
            const int ultimaAntes = c.requisicoesNoReceiver();
            c.receiver().setFault({{"mode", "distinct"}, {"endpoint", "documento-fiscal"}, {"times", 1}});
            rodada(expostas, [&]() -> qint64 {
                c.rodaAqui();
                const QStringList primeira = c.consultaReceiver(
                    QStringLiteral(
                        "SELECT min(id) FROM requests WHERE id > %1 AND endpoint = 'documento-fiscal'")
                        .arg(ultimaAntes));
                const int requisicao = primeira.value(0).toInt();
                if (requisicao <= 0)
                    return 0;
                expostas = c.familiasDaRequisicao(requisicao);
                QSet<QString> duplas;
                for (const QString& linha : c.consultaReceiver(
                         QStringLiteral(
                             "SELECT lower(replace(COALESCE(json_extract(json, '$.modelo_documento'), "
                             "''), '-', '')) || ':' || record_id FROM records WHERE request_id = %1 "
                             "GROUP BY 1 HAVING count(*) > 1")
                             .arg(requisicao)))
                    duplas.insert(linha);
                meiasConfirmadas.unite(duplas);
                // Reading what is marked is the schedule's time, not the run's.
                QElapsedTimer r;
                r.start();
                if (!duplas.isEmpty())
                    marcadasComMeia.unite(c.marcados() & duplas);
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
    loteRodada = 50;
    julgaRetidas = true;
    // Without faults, until only the bad rows are pending: each run must set them aside and send the
    // rest. Then the till fixes them, and they must travel like any other.
    QSet<QString> ruins;
    for (const LinhaSuja& l : sujas)
        if (l.ruim())
            ruins.insert(l.chave);
    bool soRuins = ruins.isEmpty();
    QSet<QString> alemDasRuins;
    for (int k = 0; k < 400 && !soRuins; ++k) {
        const int requisicoesAntes = c.requisicoes();
        rodada(nenhuma, [&]() -> qint64 {
            c.rodaAqui();
            return 0;
        });
        alemDasRuins = c.pendentesElegiveis() - ruins;
        // A family whose every pending row is bad fails its run with the database's error (such a
        // batch cannot be told from a broken query): only what is pending decides here.
        soRuins = alemDasRuins.isEmpty();
        if (!soRuins && c.requisicoes() == requisicoesAntes)
            break; // a run that sent nothing will not send more
    }
    EXPECT_TRUE(soRuins) << "pending besides the bad rows: "
                         << QStringList(alemDasRuins.values()).mid(0, 20).join(QLatin1Char(' ')).toStdString()
                         << "\n"
                         << c.log.join(QLatin1Char('\n')).toStdString();
    {
        const QSet<QString> pendentes = c.pendentesElegiveis();
        const QMap<QString, int> recebidos = c.recebidos();
        for (LinhaSuja& l : sujas) {
            if (!l.ruim())
                continue;
            l.pendenteEnquantoRuim =
                pendentes.contains(l.chave) && recebidos.value(l.chave) == l.recebidasAoSujar;
            l.recebidasAoCorrigir = recebidos.value(l.chave);
            const QString id = l.chave.section(QLatin1Char(':'), 1);
            if (l.tipo == Sujeira::CupomNaoNumerico) // a number again
                c.exec(QStringLiteral("UPDATE venda SET cupom_sat = lpad((ven_001 % 1000000)::text, 6, '0') "
                                      "WHERE ven_001 = %1")
                           .arg(id));
            else
                c.exec(QStringLiteral("UPDATE nfce SET dhrecbto = '2024-03-07T11:00:00-03:00' WHERE id = %1")
                           .arg(id));
        }
    }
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
    // The till's dirty rows, judged after the drain: each bad one named in a run's log, pending while
    // bad, and sent once fixed; each Latin-1 one never set aside and received decoded.
    const QSet<QString> pendentesNoFim = c.pendentesElegiveis();
    const QMap<QString, int> recebidosNoFim = c.recebidos();
    int ruinsTotal = 0, ruinsNomeadas = 0, ruinsPendentes = 0, ruinsEnviadas = 0;
    int latin1Total = 0, latin1Decodificadas = 0;
    QStringList falhasSujas;
    QSet<QString> separacoesDeRuins;
    for (const LinhaSuja& l : sujas) {
        const QString id = l.chave.section(QLatin1Char(':'), 1);
        const QString prefixo =
            QString::fromLatin1(nomeNoLog(l.tipo)) + QLatin1Char(' ') + id + QStringLiteral(": ");
        bool nomeada = false;
        for (const QString& linha : c.separacoes())
            if (linha.startsWith(prefixo)) {
                nomeada = true;
                separacoesDeRuins.insert(linha);
            }
        if (l.ruim()) {
            ++ruinsTotal;
            const bool enviada =
                recebidosNoFim.value(l.chave) > l.recebidasAoCorrigir && !pendentesNoFim.contains(l.chave);
            ruinsNomeadas += nomeada;
            ruinsPendentes += l.pendenteEnquantoRuim;
            ruinsEnviadas += enviada;
            if (!nomeada || !l.pendenteEnquantoRuim || !enviada)
                falhasSujas << QStringLiteral("%1: named %2, pending while bad %3, sent after fix %4")
                                   .arg(l.chave)
                                   .arg(nomeada)
                                   .arg(l.pendenteEnquantoRuim)
                                   .arg(enviada);
        } else {
            ++latin1Total;
            const QString texto = c.textoRecebido(l.chave);
            const bool decodificada = !nomeada && texto.startsWith(LATIN1_LIDO + id);
            latin1Decodificadas += decodificada;
            if (!decodificada)
                falhasSujas << QStringLiteral("%1: set aside %2, received \"%3\"")
                                   .arg(l.chave)
                                   .arg(nomeada)
                                   .arg(texto);
        }
    }
    // Set-aside lines that name no bad row: a clean record set aside.
    QStringList limpasSeparadas;
    for (const QString& linha : c.separacoes())
        if (!separacoesDeRuins.contains(linha) && limpasSeparadas.size() < 10)
            limpasSeparadas << linha;
    const QString separadas = kavro ? QString::number(ruinsTotal) : QStringLiteral("-");
    const QString retidasTexto = kavro ? QString::number(retidas) : QStringLiteral("-");

    std::printf(
        "| %-15s | %5s | %7s | %12s | %22s | %18s | %20s | %26s | %7s | %5s | %17s | %23s | %21s | %22s |\n",
        "faults injected", "runs", "records", "records lost", "marked, never received", "stale in the cloud",
        "duplicates max/total", "duplicates without lost ack", "crashes", "hangs", "records set aside",
        "clean records held back", "statements past bound", "SIGTERM to exit max s");
    std::printf("| %-15d | %5d | %7d | %12d | %22d | %18d | %9d/%-10d | %26d | %7d | %5d | %17s | %23s | "
                "%21lld | %22s |\n",
                total, rodadas, n.registros, n.perdidos, n.marcadosNaoRecebidos, n.desatualizados,
                n.duplicadosMax, n.duplicadosTotal, n.duplicadosSemPerda, quedas, travamentos,
                qPrintable(separadas), qPrintable(retidasTexto), static_cast<long long>(alemDoLimite),
                qPrintable(parada));
    if (kavro)
        std::printf(
            "dirty rows of the till: %d bad (%d named in the log, %d pending while bad, %d sent once "
            "fixed), %d in Windows-1252 bytes (%d received decoded and not set aside); %d spoils found no "
            "pending row; clean records set aside: %d\n",
            ruinsTotal, ruinsNomeadas, ruinsPendentes, ruinsEnviadas, latin1Total, latin1Decodificadas,
            sujeirasSemLinha, static_cast<int>(limpasSeparadas.size()));
    for (const QString& exemplo : exemplosRetidas)
        std::printf("  held back: %s\n", qPrintable(exemplo));
    std::printf("cancelled sales answered with their id once: %d, of them marked all the same: %d, pending "
                "after the drain: %d\n",
                static_cast<int>(meiasConfirmadas.size()), static_cast<int>(marcadasComMeia.size()),
                static_cast<int>((meiasConfirmadas & pendentesNoFim).size()));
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
    if (kavro) {
        EXPECT_GT(ruinsTotal, 0) << "the till spoiled no row";
        EXPECT_GT(latin1Total, 0) << "the till wrote no Windows-1252 text";
        EXPECT_TRUE(falhasSujas.isEmpty()) << falhasSujas.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(limpasSeparadas.isEmpty()) << limpasSeparadas.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(meiasConfirmadas.size(), 0) << "no cancelled SAT sale met the half answer";
    }
    EXPECT_EQ(retidas, 0) << exemplosRetidas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(marcadasComMeia.isEmpty())
        << QStringList(marcadasComMeia.values()).join(QLatin1Char(' ')).toStdString();
    for (const QString& chave : meiasConfirmadas)
        EXPECT_GE(recebidosNoFim.value(chave), 2) << chave.toStdString() << " did not travel again";
    if (injetadas[fTravaSegurada] + injetadas[fSigtermHeadless] > 0) {
        EXPECT_GT(caixa.seguradas, 0) << "no row of a batch in flight was held";
    }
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
