// Runs Norvalis the way the monitoring cycle does (a fresh adapter per run,
// its log callback, doSyncronizaVendas) inside this process and times it.
//
//   bench_drain_norvalis drain   --config-dir DIR [--vezes N]
//       runs until a run sends nothing, or N runs at most (where something else keeps
//       writing, as the tills of bench/till do); prints "runs=N requests=R seconds=S"
//   bench_drain_norvalis vazio   --config-dir DIR [--vezes N] [--controle CONNINFO] [--conexao nova|mantida]
//       N timed runs (after one warm-up run) that must send nothing; prints "runs=N median_ms=M
//       min_ms=A max_ms=B connect_median_ms=C": the run itself, and apart from it the adapter's
//       construction. With --controle, also the database's own time (below). With --conexao
//       mantida the runs keep their connection from one to the next as --headless does
//       (TConexaoMantida): the run is then everything --headless does for one, from taking the
//       kept connection (its liveness check) and building the adapter to handing the
//       connection back, and "connect_median_ms" is the part before the steps.
//   bench_drain_norvalis historico --config-dir DIR --vezes N --controle CONNINFO
//                                  --antes-sql FILE --pendentes-sql SQL --pendentes P
//       the same, each run (the warm-up too) preceded by FILE run on the control connection
//       (a till writing new sales); the pending count (SQL, on the control connection) must
//       read P before each run and 0 after it, and the run must have sent something with
//       every request acknowledged
//
// The database's own time (PostgreSQL, pg_stat_statements loaded by the server): the control
// connection (a libpq connection of its own, as a role other than the one Norvalis uses, to the
// same database) resets the statistics after the adapter is built and reads them after the run:
// execution plus planning time of the top-level statements the other roles ran in that database.
// Nothing else runs statements there meanwhile, so that is what the run's statements cost the
// server. The extra fields: "db_per_run_ms" (total over the timed runs / runs), "db_median_ms",
// "own_median_ms" (median of run time minus database time, run by run) and "db_calls_per_run".
//   bench_drain_norvalis repete --conninfo CONNINFO --sql FILE [--vezes N]
//       the database alone on given statements, measured apart from any run: FILE holds
//       statements separated by NUL bytes (those a run sent, as the server logged them);
//       N times (after one warm-up), a fresh libpq connection is opened (not timed) and the
//       statements are sent one by one as simple queries, as the run's driver sent them;
//       prints "replays=N statements=K median_ms=M min_ms=A"
//   bench_drain_norvalis indices
//       every index --diagnostico may advise for KAVRO (PostgreSQL), one CREATE INDEX per line,
//       derived from the steps as --diagnostico derives it
//   bench_drain_norvalis memoria --config-dir DIR
//       one run with every step off (connections, drivers and buffers warm), then
//       SYNC_VENDAS_FINALIZADAS on and one more run; prints
//       "rss_before_kb=A rss_peak_kb=B sent=R"
//
// Progress and the run's log go to stderr only when NORVALIS_BENCH_VERBOSE is set.
// Exit 1 when a run ends in an error (its message on stderr).
#include "engine/TComandosPasso.h"
#include "engine/TEstadoSync.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/TExecucao.h"
#include "engine/TExportacaoBase.h"
#include "export/TFactoryExportacao.h"
#include "db/TConexaoMantida.h"
#include "export/Produtos.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <optional>
#include <sys/resource.h>
#include <tuple>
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

// The bench's own connection to the database under test (libpq, not Norvalis's layers).
class Controle {
  public:
    explicit Controle(const QString& conninfo) : fConexao(PQconnectdb(conninfo.toUtf8().constData())) {
        if (PQstatus(fConexao) != CONNECTION_OK)
            erro(QStringLiteral("control connection"));
    }
    ~Controle() { PQfinish(fConexao); }
    Controle(const Controle&) = delete;
    Controle& operator=(const Controle&) = delete;

    // Runs SQL (one or more statements); returns the first field of the last result.
    QString executa(const QString& sql) {
        if (!PQsendQuery(fConexao, sql.toUtf8().constData()))
            erro(sql);
        QString valor;
        bool falhou = false;
        QString mensagem;
        while (PGresult* r = PQgetResult(fConexao)) {
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0)
                valor = QString::fromUtf8(PQgetvalue(r, 0, 0));
            else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !falhou) {
                falhou = true;
                mensagem = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
            }
            PQclear(r);
        }
        if (falhou)
            throw Exception(QStringLiteral("control connection: %1 (%2)").arg(mensagem, sql.left(200)));
        return valor;
    }

    void zeraEstatisticas() { executa(QStringLiteral("SELECT pg_stat_statements_reset()")); }

    // Execution and planning time (ms) and calls of the top-level statements that the other
    // roles ran in this database since the last reset.
    std::pair<double, long> tempoDoBanco() {
        const QString v = executa(QStringLiteral(
            "SELECT coalesce(sum(total_exec_time + total_plan_time), 0) || ' ' || coalesce(sum(calls), 0) "
            "FROM pg_stat_statements WHERE toplevel AND dbid = (SELECT oid FROM pg_database WHERE datname = "
            "current_database()) AND userid <> (SELECT oid FROM pg_roles WHERE rolname = current_user)"));
        const QStringList partes = v.split(QLatin1Char(' '));
        if (partes.size() != 2)
            throw Exception(QStringLiteral("control connection: unexpected statistics '%1'").arg(v));
        return {partes.at(0).toDouble(), partes.at(1).toLong()};
    }

  private:
    [[noreturn]] void erro(const QString& onde) {
        throw Exception(QStringLiteral("%1: %2").arg(onde.left(200),
                                                     QString::fromUtf8(PQerrorMessage(fConexao)).trimmed()));
    }
    PGconn* fConexao;
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Opcoes {
    int vezes = 30;
    QString controle;     // conninfo of the control connection; empty: no database time
    QString antesSql;     // SQL run before each run (the till's new sales)
    QString pendentesSql; // counts what is pending
    int pendentes = 0;    // what it must count before each run
    bool mantida = false; // the connection kept from run to run, as --headless keeps it
};

// One run timed as the monitor performs it, in two parts: the adapter's construction
// (its database connection) and the run itself (the steps and the state file).
struct Medida {
    // receptor: from "Enviando requisição ..." to the status line of its answer,
    // summed over the run's requests (the stand-in receiver's handling and the
    // transfer, plus the form encoding of the body, a fraction of a millisecond)
    double construcao = 0, execucao = 0, banco = 0, receptor = 0;
    long chamadas = 0;
    int enviados = 0;
};

Medida medeUmaExecucao(const Opcoes& o, Controle* controle, TConexaoMantida* mantida) {
    if (controle && !o.antesSql.isEmpty()) {
        controle->executa(o.antesSql);
        const long antes = controle->executa(o.pendentesSql).toLong();
        if (antes != o.pendentes)
            throw Exception(
                QStringLiteral("%1 records pending before the run, expected %2").arg(antes).arg(o.pendentes));
    }
    const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                              QStringLiteral("TIPO_SOFTWARE"), 0);
    Medida m;
    QString ultima;
    const QString enviando = QStringLiteral("Enviando requisição ...");
    const bool falar = verbose();
    QElapsedTimer relogio;
    qint64 enviouEm = -1;
    TEvLog log = [&](const QString& linha) {
        if (linha == enviando) {
            ++m.enviados;
            enviouEm = relogio.nsecsElapsed();
        } else if (enviouEm >= 0 && linha.startsWith(QLatin1Char('['))) {
            // "[202] Informação recebida ..." or the status line of any other answer
            m.receptor += (relogio.nsecsElapsed() - enviouEm) / 1e6;
            enviouEm = -1;
        }
        ultima = linha;
        if (falar)
            std::fprintf(stderr, "%9.3f ms  %s\n", relogio.nsecsElapsed() / 1e6, linha.toUtf8().constData());
    };
    relogio.start();
    iExportacaoPtr adapter = mantida ? Produtos::doTipo(tipo)->cria(mantida->toma(TTipoSoftware(tipo)))
                                     : TFactoryExportacao::New(tipo);
    m.construcao = relogio.nsecsElapsed() / 1e6;
    if (controle)
        controle->zeraEstatisticas();
    relogio.restart();
    adapter->doSetEventoLog(log);
    adapter->doSyncronizaVendas();
    EstadoSync::registraExecucaoOk(QDateTime::currentDateTime());
    const auto* base = dynamic_cast<const TExportacaoBase*>(adapter.get());
    bool naoConfirmada = base && base->houveRequisicaoNaoConfirmada();
    const QString status = base ? base->statusNaoConfirmado() : QString();
    if (mantida) {
        mantida->guarda(TTipoSoftware(tipo), base->conexao());
        adapter.reset();
    }
    m.execucao = relogio.nsecsElapsed() / 1e6;
    // With the connection kept, no statement runs before the steps (the liveness check
    // of PostgreSQL reads the socket): the run is the whole of it.
    if (mantida)
        m.execucao += m.construcao;
    if (controle)
        std::tie(m.banco, m.chamadas) = controle->tempoDoBanco();

    if (naoConfirmada)
        throw Exception(
            QStringLiteral("a request was not acknowledged (%1); last log line: %2").arg(status, ultima));
    if (o.antesSql.isEmpty()) {
        if (m.enviados != 0)
            throw Exception(QStringLiteral("a run with nothing pending sent %1 requests").arg(m.enviados));
    } else {
        if (m.enviados == 0)
            throw Exception(QStringLiteral("the run sent nothing; last log line: %1").arg(ultima));
        const long depois = controle->executa(o.pendentesSql).toLong();
        if (depois != 0)
            throw Exception(QStringLiteral("%1 records still pending after the run; last log line: %2")
                                .arg(depois)
                                .arg(ultima));
    }
    return m;
}

int medeVezes(const Opcoes& o) {
    try {
        std::optional<Controle> controle;
        if (!o.controle.isEmpty())
            controle.emplace(o.controle);
        if (controle)
            controle->zeraEstatisticas(); // fails here when pg_stat_statements is not loaded
        std::optional<TConexaoMantida> mantida;
        if (o.mantida)
            mantida.emplace();
        TConexaoMantida* conexao = mantida ? &*mantida : nullptr;
        medeUmaExecucao(o, controle ? &*controle : nullptr, conexao); // warm-up, not counted
        std::vector<double> execucao, construcao, banco, proprio, receptor, semReceptor;
        double bancoTotal = 0;
        long chamadas = 0, requests = 0;
        for (int i = 0; i < o.vezes; ++i) {
            const Medida m = medeUmaExecucao(o, controle ? &*controle : nullptr, conexao);
            execucao.push_back(m.execucao);
            construcao.push_back(m.construcao);
            banco.push_back(m.banco);
            proprio.push_back(m.execucao - m.banco);
            receptor.push_back(m.receptor);
            semReceptor.push_back(m.execucao - m.receptor);
            bancoTotal += m.banco;
            chamadas += m.chamadas;
            requests += m.enviados;
        }
        std::printf("runs=%zu median_ms=%.3f min_ms=%.3f max_ms=%.3f connect_median_ms=%.3f requests=%ld",
                    execucao.size(), mediana(execucao), *std::min_element(execucao.begin(), execucao.end()),
                    *std::max_element(execucao.begin(), execucao.end()), mediana(construcao), requests);
        if (requests > 0)
            std::printf(" receiver_median_ms=%.3f without_receiver_median_ms=%.3f", mediana(receptor),
                        mediana(semReceptor));
        if (controle)
            std::printf(" db_per_run_ms=%.3f db_median_ms=%.3f own_median_ms=%.3f db_calls_per_run=%.1f",
                        bancoTotal / o.vezes, mediana(banco), mediana(proprio), double(chamadas) / o.vezes);
        std::printf("\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_drain_norvalis: %s\n", errorText(e).toUtf8().constData());
        return 1;
    }
}

} // namespace

// The statements of FILE (NUL-separated), each replayed in order over a fresh
// connection; the wall time of the statements alone, connection excluded.
int repete(const QString& conninfo, const QString& arquivo, int vezes) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_drain_norvalis: cannot read %s\n", qPrintable(arquivo));
        return 2;
    }
    std::vector<QByteArray> comandos;
    for (const QByteArray& c : f.readAll().split('\0'))
        if (!c.trimmed().isEmpty())
            comandos.push_back(c);
    if (comandos.empty()) {
        std::fprintf(stderr, "bench_drain_norvalis: %s holds no statement\n", qPrintable(arquivo));
        return 1;
    }
    std::vector<double> tempos;
    for (int i = 0; i <= vezes; ++i) {
        PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK) {
            std::fprintf(stderr, "bench_drain_norvalis: %s", PQerrorMessage(c));
            PQfinish(c);
            return 1;
        }
        QElapsedTimer relogio;
        relogio.start();
        for (const QByteArray& comando : comandos) {
            PGresult* r = PQexec(c, comando.constData());
            const ExecStatusType st = PQresultStatus(r);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
                std::fprintf(stderr, "bench_drain_norvalis: replaying \"%s\": %s",
                             comando.left(200).constData(), PQresultErrorMessage(r));
                PQclear(r);
                PQfinish(c);
                return 1;
            }
            PQclear(r);
        }
        const double ms = relogio.nsecsElapsed() / 1e6;
        PQfinish(c);
        if (i > 0) // the first is the warm-up
            tempos.push_back(ms);
    }
    std::printf("replays=%zu statements=%zu median_ms=%.3f min_ms=%.3f\n", tempos.size(), comandos.size(),
                mediana(tempos), *std::min_element(tempos.begin(), tempos.end()));
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: bench_drain_norvalis drain|vazio|historico|memoria --config-dir DIR [--vezes N] "
                     "[--controle CONNINFO] [--conexao nova|mantida] [--antes-sql FILE --pendentes-sql SQL "
                     "--pendentes P]\n"
                     "       bench_drain_norvalis repete --conninfo CONNINFO --sql FILE [--vezes N]\n");
        return 2;
    }
    const QString modo = args.at(1);
    if (modo == QLatin1String("indices")) {
        QStringList vistos;
        for (const TPasso* p : PassosKAVRO::descritor().passos()) {
            const QString indice = TComandosPasso(*p, TDialetoSQL(bdPostgreSQL)).indiceSugerido();
            if (!indice.isEmpty() && !vistos.contains(indice)) {
                vistos << indice;
                std::printf("%s\n", qPrintable(indice));
            }
        }
        return 0;
    }
    QString pasta, conninfo, arquivoSql;
    Opcoes opcoes;
    for (int i = 2; i + 1 < args.size(); i += 2) {
        const QString& valor = args.at(i + 1);
        if (args.at(i) == QLatin1String("--config-dir")) {
            pasta = valor;
        } else if (args.at(i) == QLatin1String("--vezes")) {
            opcoes.vezes = valor.toInt();
        } else if (args.at(i) == QLatin1String("--controle")) {
            opcoes.controle = valor;
        } else if (args.at(i) == QLatin1String("--antes-sql")) {
            QFile f(valor);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "bench_drain_norvalis: cannot read %s\n", qPrintable(valor));
                return 2;
            }
            opcoes.antesSql = QString::fromUtf8(f.readAll());
        } else if (args.at(i) == QLatin1String("--pendentes-sql")) {
            opcoes.pendentesSql = valor;
        } else if (args.at(i) == QLatin1String("--pendentes")) {
            opcoes.pendentes = valor.toInt();
        } else if (args.at(i) == QLatin1String("--conexao")) {
            if (valor != QLatin1String("nova") && valor != QLatin1String("mantida")) {
                std::fprintf(stderr, "bench_drain_norvalis: --conexao is nova or mantida\n");
                return 2;
            }
            opcoes.mantida = valor == QLatin1String("mantida");
        } else if (args.at(i) == QLatin1String("--conninfo")) {
            conninfo = valor;
        } else if (args.at(i) == QLatin1String("--sql")) {
            arquivoSql = valor;
        } else {
            std::fprintf(stderr, "bench_drain_norvalis: unknown option %s\n", qPrintable(args.at(i)));
            return 2;
        }
    }
    if (opcoes.vezes < 1) {
        std::fprintf(stderr, "bench_drain_norvalis: --vezes must be at least 1\n");
        return 2;
    }
    if (modo == QLatin1String("repete")) {
        if (conninfo.isEmpty() || arquivoSql.isEmpty()) {
            std::fprintf(stderr, "bench_drain_norvalis: repete needs --conninfo and --sql\n");
            return 2;
        }
        return repete(conninfo, arquivoSql, opcoes.vezes);
    }
    if (pasta.isEmpty()) {
        std::fprintf(stderr, "bench_drain_norvalis: --config-dir is required\n");
        return 2;
    }
    THelperSystem::setSettingsDir(QDir(pasta).absolutePath());

    if (modo == QLatin1String("drain")) {
        // Without --vezes, as many runs as it takes.
        const int limite = args.contains(QStringLiteral("--vezes")) ? opcoes.vezes : -1;
        QElapsedTimer relogio;
        relogio.start();
        int runs = 0, requests = 0;
        while (limite < 0 || runs < limite) {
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
        opcoes.antesSql.clear();
        return medeVezes(opcoes);
    }

    if (modo == QLatin1String("historico")) {
        if (opcoes.controle.isEmpty() || opcoes.antesSql.isEmpty() || opcoes.pendentesSql.isEmpty() ||
            opcoes.pendentes < 1) {
            std::fprintf(stderr,
                         "bench_drain_norvalis: historico needs --controle, --antes-sql, --pendentes-sql "
                         "and --pendentes\n");
            return 2;
        }
        return medeVezes(opcoes);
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
