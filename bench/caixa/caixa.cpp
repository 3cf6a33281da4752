// A busy shop's tills, writing to the database as the point of sale does, while
// Norvalis runs beside them or not: every transaction's time as the till feels it.
//
//   bench_caixa --kavro CONNINFO [--amostra CONNINFO] [--amostra-ms 20]     (PostgreSQL; password:
//   PGPASSWORD) bench_caixa --mirdane "127.0.0.1/PORT:/path.fdb" --user U              (Firebird; password:
//   ISC_PASSWORD)
//       [--caixas 2] [--taxa 5] [--produtos 2000] [--semente 1] --saida FILE [--pronto FILE]
//
// Each till is a thread with a connection of its own. It rings up transactions at a
// steady rate (--taxa per second; the tills take turns, evenly spread), in a fixed
// round of four: a sale (the header, 5 items, its closing and 2 payments, each its own
// statement, one commit), a stock sale, another stock sale (stock on hand down by one,
// the product back to pending), and the cancellation of one of the till's own recent
// sales. A transaction's time runs from its first statement to the return of its
// commit; the next one starts at its turn in the schedule (or at once when late).
//
// It runs until SIGTERM or SIGINT, then writes one line per transaction to --saida,
// tab-separated:
//   start  end (Unix time, s)  till  kind  ms  ok|falha  blocker  waits  message
// blocker: on Firebird, the owner of the transaction whose row the till's statement
// waited for and conflicted with ("norvalis" or "caixa": only the tills and Norvalis
// write during the benchmark, and the tills know their own transaction numbers); "-"
// otherwise (PostgreSQL's lock waits are in its server log, log_lock_waits).
// waits (PostgreSQL, with --amostra): a sampler on a connection of its own reads
// pg_stat_activity every --amostra-ms; for each sample taken while the transaction
// ran, what the till's server process was doing: its wait event (IO:WALSync,
// Lock:transactionid, ...), CPU when running without one, Client while it waited
// for the till program's next statement. --pronto is written once every till is
// connected: the tills' server process ids, one a line.
#include <ibase.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> gParar{false};
int gProdutos = 2000; // products 1..gProdutos exist

[[noreturn]] void morre(const std::string& msg) {
    std::fprintf(stderr, "bench_caixa: %s\n", msg.c_str());
    std::exit(1);
}

double agoraUnix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Sleeps until the given Unix time or until told to stop.
void dormeAte(double t) {
    while (!gParar) {
        const double falta = t - agoraUnix();
        if (falta <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::duration<double>(falta < 0.05 ? falta : 0.05));
    }
}

// Text on one line, without the output's tab separator.
std::string umaLinha(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s.empty() ? "-" : s;
}

enum class Tipo { Venda, Estoque, Cancela };
const char* nome(Tipo t) {
    return t == Tipo::Venda ? "venda" : t == Tipo::Estoque ? "estoque" : "cancela";
}

struct Registro {
    double inicio = 0, fim = 0;
    int caixa = 0;
    Tipo tipo = Tipo::Venda;
    double ms = 0;
    bool ok = true;
    std::string bloqueador = "-";
    std::string esperas = "-";
    std::string mensagem = "-";
};

// --- the sampler (PostgreSQL) --------------------------------------------------------
struct Amostra {
    double t;
    std::map<int, std::string> caixas; // server pid of a till -> what it was doing
};

class Amostrador {
  public:
    Amostrador(std::string conninfo, int intervaloMs)
        : fConninfo(std::move(conninfo)), fIntervalo(intervaloMs) {}
    ~Amostrador() { para(); }
    void inicia() {
        fConexao = PQconnectdb(fConninfo.c_str());
        if (PQstatus(fConexao) != CONNECTION_OK)
            morre(std::string("sampler connection: ") + PQerrorMessage(fConexao));
        PGresult* r = PQprepare(fConexao, "amostra",
                                "SELECT pid, state, coalesce(wait_event_type || ':' || wait_event, '') "
                                "FROM pg_stat_activity WHERE usename = 'caixa'",
                                0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            morre(std::string("sampler: ") + PQerrorMessage(fConexao));
        PQclear(r);
        fThread = std::thread([this] { roda(); });
    }
    void para() {
        fFim = true;
        if (fThread.joinable())
            fThread.join();
        if (fConexao)
            PQfinish(fConexao);
        fConexao = nullptr;
    }
    // What the samples taken while r ran say of the till's server process (pid).
    // Called once sampling has stopped.
    void anota(int pid, Registro& r) const {
        auto it = std::lower_bound(fAmostras.begin(), fAmostras.end(), r.inicio,
                                   [](const Amostra& a, double t) { return a.t < t; });
        std::string esperas;
        for (; it != fAmostras.end() && it->t <= r.fim; ++it) {
            const auto c = it->caixas.find(pid);
            if (c != it->caixas.end())
                esperas += (esperas.empty() ? "" : ",") + c->second;
        }
        if (!esperas.empty())
            r.esperas = esperas;
    }

  private:
    void roda() {
        const auto passo = std::chrono::milliseconds(fIntervalo);
        auto proxima = std::chrono::steady_clock::now();
        while (!fFim) {
            Amostra a;
            a.t = agoraUnix();
            PGresult* r = PQexecPrepared(fConexao, "amostra", 0, nullptr, nullptr, nullptr, 0);
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                for (int i = 0; i < PQntuples(r); ++i) {
                    const std::string estado = PQgetvalue(r, i, 1), espera = PQgetvalue(r, i, 2);
                    // Running (on the CPU or waiting for something), or inside a
                    // transaction waiting for the till program's next statement.
                    if (estado == "active")
                        a.caixas[std::atoi(PQgetvalue(r, i, 0))] = espera.empty() ? "CPU" : espera;
                    else if (estado == "idle in transaction")
                        a.caixas[std::atoi(PQgetvalue(r, i, 0))] = "Client";
                }
            }
            PQclear(r);
            fAmostras.push_back(std::move(a));
            proxima += passo;
            std::this_thread::sleep_until(proxima);
        }
    }
    std::string fConninfo;
    int fIntervalo;
    PGconn* fConexao = nullptr;
    std::atomic<bool> fFim{false};
    std::vector<Amostra> fAmostras; // in time order; read only after para()
    std::thread fThread;
};

// --- one till's database -----------------------------------------------------------
class Banco {
  public:
    virtual ~Banco() = default;
    // One transaction; fills ok, bloqueador and mensagem of r. venda: the sale's number
    // (Venda: the new one; Cancela: the one cancelled); produto: the product sold.
    virtual void transacao(Tipo t, long venda, int produto, Registro& r) = 0;
    virtual int pid() const { return 0; }
};

class BancoPg : public Banco {
  public:
    explicit BancoPg(const std::string& conninfo) : fC(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(fC) != CONNECTION_OK)
            morre(std::string("till connection: ") + PQerrorMessage(fC));
        fPid = PQbackendPID(fC);
        prepara(
            "venda",
            "INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, nro_pessoas, "
            "nro_couvert_f, nro_couvert_m, usu_001_1, xml_online, online) VALUES ($1, 1, localtimestamp, 0, "
            "$2, $3, 'BALCAO', 1, 0, 0, $4, true, false)");
        prepara("item",
                "INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, acrescimo, "
                "desconto, gar_001, origem_pedido, sit_001) VALUES ($1, $2, $3, 1, $4, $4, 0, 0, $5, "
                "'BALCAO', 4)");
        prepara("encerra",
                "INSERT INTO encerravenda (enc_001, ven_001, dat_001) VALUES ($1, $1, localtimestamp)");
        prepara("pagamento",
                "INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) VALUES ($1, $2, $3)");
        prepara("estoque",
                "UPDATE materiais SET mat_016 = COALESCE(mat_016, 0) - 1, online = false WHERE mat_001 = $1");
        prepara("cancela", "UPDATE venda SET sit_001 = 2, usu_001_3 = 2, dat_001_3 = localtimestamp, "
                           "id_justificativa = 1, online = false WHERE ven_001 = $1 AND sit_001 = 1");
    }
    ~BancoPg() override { PQfinish(fC); }
    int pid() const override { return fPid; }

    void transacao(Tipo t, long venda, int produto, Registro& r) override {
        try {
            simples("BEGIN");
            if (t == Tipo::Venda) {
                const std::string v = std::to_string(venda);
                executa("venda", {v, "1.50", "61.50", std::to_string(1 + venda % 10)});
                for (int k = 0; k < 5; ++k)
                    executa("item",
                            {std::to_string(venda * 5 + k), v,
                             std::to_string(1 + (produto + k * 7) % gProdutos),
                             std::to_string(6 + 2 * k) + ".00", std::to_string(1 + (venda + k) % 10)});
                executa("encerra", {v});
                executa("pagamento", {v, "1", "30.00"});
                executa("pagamento", {v, std::to_string(2 + venda % 3), "31.50"});
            } else if (t == Tipo::Estoque) {
                executa("estoque", {std::to_string(produto)});
            } else {
                executa("cancela", {std::to_string(venda)});
            }
            simples("COMMIT");
        } catch (const std::string& erro) {
            r.ok = false;
            r.mensagem = umaLinha(erro);
            PQclear(PQexec(fC, "ROLLBACK"));
        }
    }

  private:
    void prepara(const char* nome, const char* sql) {
        PGresult* r = PQprepare(fC, nome, sql, 0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            morre(std::string("prepare ") + nome + ": " + PQerrorMessage(fC));
        PQclear(r);
    }
    void confere(PGresult* r) {
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
            PQclear(r);
            return;
        }
        const char* estado = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        std::string erro = std::string(estado ? estado : "?????") + " " + PQresultErrorMessage(r);
        PQclear(r);
        throw erro;
    }
    void simples(const char* sql) { confere(PQexec(fC, sql)); }
    void executa(const char* nome, const std::vector<std::string>& valores) {
        std::vector<const char*> p;
        for (const std::string& v : valores)
            p.push_back(v.c_str());
        confere(PQexecPrepared(fC, nome, int(p.size()), p.data(), nullptr, nullptr, 0));
    }
    PGconn* fC;
    int fPid = 0;
};

// The tills' own Firebird transaction numbers, to tell a conflict with another till
// from one with Norvalis.
std::mutex gMutexTransacoes;
std::set<long> gTransacoesDosCaixas;

class BancoFb : public Banco {
  public:
    BancoFb(const std::string& banco, const std::string& usuario, const std::string& senha) {
        std::string dpb(1, char(isc_dpb_version1));
        auto parametro = [&](char codigo, const std::string& valor) {
            dpb += codigo;
            dpb += char(valor.size());
            dpb += valor;
        };
        parametro(isc_dpb_user_name, usuario);
        parametro(isc_dpb_password, senha);
        parametro(isc_dpb_lc_ctype, "UTF8");
        ISC_STATUS_ARRAY st;
        if (isc_attach_database(st, 0, banco.c_str(), &fDb, short(dpb.size()), dpb.data()))
            morre("till connection: " + texto(st));
    }
    ~BancoFb() override {
        ISC_STATUS_ARRAY st;
        isc_detach_database(st, &fDb);
    }

    void transacao(Tipo t, long venda, int produto, Registro& r) override {
        // Read committed, newest committed version, waiting for a row another
        // transaction holds: a till's ordinary transaction.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_wait};
        ISC_STATUS_ARRAY st;
        isc_tr_handle tr = 0;
        if (isc_start_transaction(st, &tr, 1, &fDb, short(sizeof tpb), tpb)) {
            r.ok = false;
            r.mensagem = umaLinha(texto(st));
            return;
        }
        // Its number, known before any of its rows can hold anyone up; the look-up
        // itself is not part of the till's time.
        const auto antes = std::chrono::steady_clock::now();
        registraNumero(tr);
        fDescontoMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count();
        std::vector<std::string> comandos;
        if (t == Tipo::Venda) {
            const std::string v = std::to_string(venda);
            comandos.push_back(
                "INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, DESCONTO, "
                "ACRESCIMO, VAL_TOTAL, COD_FUNC, ONLINE) VALUES (" +
                v + ", 'F', 'PDV', CURRENT_DATE, CURRENT_TIME, 0, 1.50, 61.50, " +
                std::to_string(1 + venda % 10) + ", 0)");
            for (int k = 0; k < 5; ++k)
                comandos.push_back(
                    "INSERT INTO ITEM_VENDA (ID_ITEM, N_VENDA, COD_PROD, QTDE, VAL_PROD, TOTAL_PROD, "
                    "ACRESCIMO, DESCONTO, UND, STATUS) VALUES (" +
                    std::to_string(venda * 5 + k) + ", " + v + ", " +
                    std::to_string(1 + (produto + k * 7) % gProdutos) + ", 1, " + std::to_string(6 + 2 * k) +
                    ", " + std::to_string(6 + 2 * k) + ", 0, 0, 'UN', 'F')");
            comandos.push_back(
                "INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS) "
                "VALUES (" +
                std::to_string(venda * 2) + ", " + v + ", 1, 30.00, 'F')");
            comandos.push_back(
                "INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS) "
                "VALUES (" +
                std::to_string(venda * 2 + 1) + ", " + v + ", 3, 31.50, 'F')");
        } else if (t == Tipo::Estoque) {
            comandos.push_back("UPDATE ESTOQUE SET QTDE = COALESCE(QTDE, 0) - 1, ONLINE = 0 WHERE ID = " +
                               std::to_string(produto));
        } else {
            comandos.push_back(
                "UPDATE VENDA SET STATUS = 'C', ONLINE = 0, COD_ADMIN = 1, DATA_CANCELAMENTO = "
                "CURRENT_DATE, HORA_CANCELAMENTO = CURRENT_TIME WHERE N_VENDA = " +
                std::to_string(venda) + " AND STATUS = 'F'");
        }
        for (const std::string& sql : comandos) {
            if (isc_dsql_execute_immediate(st, &fDb, &tr, 0, sql.c_str(), 3, nullptr)) {
                r.ok = false;
                r.mensagem = umaLinha(texto(st) + " (" + sql.substr(0, 24) + ")");
                const long outra = transacaoConcorrente(st);
                if (outra > 0) {
                    std::lock_guard<std::mutex> trava(gMutexTransacoes);
                    r.bloqueador = gTransacoesDosCaixas.count(outra) ? "caixa" : "norvalis";
                }
                ISC_STATUS_ARRAY st2;
                isc_rollback_transaction(st2, &tr);
                return;
            }
        }
        if (isc_commit_transaction(st, &tr)) {
            r.ok = false;
            r.mensagem = umaLinha(texto(st) + " (COMMIT)");
            ISC_STATUS_ARRAY st2;
            isc_rollback_transaction(st2, &tr);
        }
    }
    // Time spent learning transaction numbers since the last call (ms).
    double tomaDesconto() {
        const double d = fDescontoMs;
        fDescontoMs = 0;
        return d;
    }

  private:
    static std::string texto(const ISC_STATUS* st) {
        std::string msg;
        char buf[512];
        const ISC_STATUS* p = st;
        while (fb_interpret(buf, sizeof buf, &p))
            msg += (msg.empty() ? "" : "; ") + std::string(buf);
        return msg;
    }
    // "concurrent transaction number is N" of a conflict, 0 when there is none.
    // The number comes as a number or, from the remote protocol, as text.
    static long transacaoConcorrente(const ISC_STATUS* st) {
        for (const ISC_STATUS* p = st; *p != isc_arg_end;) {
            const ISC_STATUS tipo = p[0];
            if (tipo == isc_arg_gds && p[1] == isc_concurrent_transaction) {
                if (p[2] == isc_arg_number)
                    return long(p[3]);
                if (p[2] == isc_arg_string)
                    return std::atol(reinterpret_cast<const char*>(p[3]));
                if (p[2] == isc_arg_cstring)
                    return std::atol(std::string(reinterpret_cast<const char*>(p[4]), size_t(p[3])).c_str());
                return 0;
            }
            p += (tipo == isc_arg_cstring) ? 3 : 2;
        }
        return 0;
    }
    void registraNumero(isc_tr_handle& tr) {
        const char itens[] = {isc_info_tra_id};
        char buf[32];
        ISC_STATUS_ARRAY st;
        if (isc_transaction_info(st, &tr, short(sizeof itens), itens, short(sizeof buf), buf) ||
            buf[0] != isc_info_tra_id)
            return;
        const short n = short(isc_vax_integer(buf + 1, 2));
        const long numero = long(isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buf + 3), n));
        std::lock_guard<std::mutex> trava(gMutexTransacoes);
        gTransacoesDosCaixas.insert(numero);
    }
    isc_db_handle fDb = 0;
    double fDescontoMs = 0;
};

struct Opcoes {
    std::string kavro, mirdane, usuario, saida, pronto, amostra;
    int caixas = 2, produtos = 2000, amostraMs = 20;
    double taxa = 5;
    unsigned semente = 1;
};

} // namespace

int main(int argc, char** argv) {
    Opcoes o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--kavro")
            o.kavro = v;
        else if (a == "--mirdane")
            o.mirdane = v;
        else if (a == "--user")
            o.usuario = v;
        else if (a == "--saida")
            o.saida = v;
        else if (a == "--pronto")
            o.pronto = v;
        else if (a == "--amostra")
            o.amostra = v;
        else if (a == "--amostra-ms")
            o.amostraMs = std::atoi(v.c_str());
        else if (a == "--caixas")
            o.caixas = std::atoi(v.c_str());
        else if (a == "--taxa")
            o.taxa = std::atof(v.c_str());
        else if (a == "--produtos")
            o.produtos = std::atoi(v.c_str());
        else if (a == "--semente")
            o.semente = unsigned(std::atol(v.c_str()));
        else
            morre("unknown option " + a);
    }
    if (o.kavro.empty() == o.mirdane.empty() || o.saida.empty() || o.caixas < 1 || o.taxa <= 0 ||
        o.produtos < 1 || (!o.mirdane.empty() && o.usuario.empty()))
        morre("usage: --kavro CONNINFO | --mirdane DATABASE --user U, --saida FILE [--pronto FILE] "
              "[--caixas N] [--taxa PER_SECOND] [--produtos N] [--semente N] [--amostra CONNINFO] "
              "[--amostra-ms MS]");
    gProdutos = o.produtos;
    // Only the main thread takes the stop signal (sigwait below): a signal that lands
    // in a till's thread would break the database call it is waiting in.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    std::vector<std::unique_ptr<Banco>> bancos;
    for (int i = 0; i < o.caixas; ++i) {
        if (!o.kavro.empty()) {
            bancos.push_back(std::make_unique<BancoPg>(o.kavro));
        } else {
            const char* senha = std::getenv("ISC_PASSWORD");
            bancos.push_back(std::make_unique<BancoFb>(o.mirdane, o.usuario, senha ? senha : ""));
        }
    }
    std::unique_ptr<Amostrador> amostrador;
    if (!o.amostra.empty() && !o.kavro.empty() && o.amostraMs > 0) {
        amostrador = std::make_unique<Amostrador>(o.amostra, o.amostraMs);
        amostrador->inicia();
    }

    const double inicio = agoraUnix() + 0.5;
    const double intervalo = 1.0 / o.taxa; // between two transactions of one till
    std::vector<std::vector<Registro>> registros(size_t(o.caixas));
    std::vector<std::thread> threads;
    for (int i = 0; i < o.caixas; ++i) {
        threads.emplace_back([&, i] {
            Banco& banco = *bancos[size_t(i)];
            std::mt19937 sorte(o.semente * 7919u + unsigned(i));
            std::deque<long> recentes; // this till's sales not cancelled yet, newest last
            long proximaVenda = 1000000L * (i + 1);
            for (long k = 0; !gParar; ++k) {
                dormeAte(inicio + (double(i) / o.caixas + double(k)) * intervalo);
                if (gParar)
                    break;
                Tipo tipo = k % 4 == 0 ? Tipo::Venda : k % 4 == 3 ? Tipo::Cancela : Tipo::Estoque;
                if (tipo == Tipo::Cancela && recentes.empty())
                    tipo = Tipo::Estoque;
                const int produto = 1 + int(sorte() % unsigned(o.produtos));
                long venda = 0;
                if (tipo == Tipo::Venda) {
                    venda = ++proximaVenda;
                } else if (tipo == Tipo::Cancela) {
                    // One of its last few sales: the customer changed their mind.
                    const size_t n = recentes.size() < 5 ? recentes.size() : 5;
                    const size_t escolhida = recentes.size() - 1 - sorte() % n;
                    venda = recentes[escolhida];
                    recentes.erase(recentes.begin() + long(escolhida));
                }
                Registro r;
                r.caixa = i + 1;
                r.tipo = tipo;
                r.inicio = agoraUnix();
                const auto t0 = std::chrono::steady_clock::now();
                banco.transacao(tipo, venda, produto, r);
                r.ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (auto* fb = dynamic_cast<BancoFb*>(&banco))
                    r.ms -= fb->tomaDesconto();
                r.fim = agoraUnix();
                if (tipo == Tipo::Venda && r.ok) {
                    recentes.push_back(venda);
                    if (recentes.size() > 50)
                        recentes.pop_front();
                }
                registros[size_t(i)].push_back(std::move(r));
            }
        });
    }
    if (!o.pronto.empty()) {
        std::FILE* f = std::fopen(o.pronto.c_str(), "w");
        if (!f)
            morre("cannot write " + o.pronto);
        for (const auto& b : bancos)
            std::fprintf(f, "%d\n", b->pid());
        std::fclose(f);
    }
    int sinal = 0;
    sigwait(&sinais, &sinal);
    gParar = true;
    for (std::thread& t : threads)
        t.join();
    // Annotated once the run is over, so that the samples after each transaction's end are in.
    if (amostrador) {
        amostrador->para();
        for (int i = 0; i < o.caixas; ++i)
            for (Registro& r : registros[size_t(i)])
                amostrador->anota(bancos[size_t(i)]->pid(), r);
    }
    std::FILE* f = std::fopen(o.saida.c_str(), "w");
    if (!f)
        morre("cannot write " + o.saida);
    long total = 0;
    for (const auto& lista : registros)
        for (const Registro& r : lista) {
            std::fprintf(f, "%.6f\t%.6f\t%d\t%s\t%.3f\t%s\t%s\t%s\t%s\n", r.inicio, r.fim, r.caixa,
                         nome(r.tipo), r.ms, r.ok ? "ok" : "falha", r.bloqueador.c_str(), r.esperas.c_str(),
                         r.mensagem.c_str());
            ++total;
        }
    std::fclose(f);
    std::fprintf(stderr, "bench_caixa: %ld transactions written to %s\n", total, o.saida.c_str());
    return 0;
}
