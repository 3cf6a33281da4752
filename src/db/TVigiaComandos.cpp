#include "db/TVigiaComandos.h"
#include "util/Exception.h"
#include "util/TEncerramento.h"

#include <ibase.h>
#include <libpq-fe.h>

#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

const QString MSG_INTERROMPIDO = QStringLiteral("Comando SQL interrompido: encerramento solicitado");
const QString MSG_TEMPO_ESGOTADO =
    QStringLiteral("Tempo limite do comando SQL esgotado (%1 s); comando cancelado");
const QString TEXTO_TEMPO_ESGOTADO = QStringLiteral("Tempo limite do comando SQL esgotado");

// How late past its bound a statement may end before the bound counts as not kept: the
// cancel travels to the server and the statement unwinds.
constexpr qint64 TOLERANCIA_MS = 1000;
// A statement still running this long after its cancel is cancelled again: a cancel that
// reached the server between two of its checks may have been lost.
constexpr qint64 REPETICAO_MS = 1000;
constexpr qint64 NUNCA = std::numeric_limits<qint64>::max();

class TCancelador {
  public:
    virtual ~TCancelador() = default;
    // From the watchdog's thread, while the statement runs on its own.
    virtual void cancela() = 0;
    // On the statement's thread, after it ended and was cancelled.
    virtual void limpa() {}
};

class TCanceladorPostgres : public TCancelador {
  public:
    explicit TCanceladorPostgres(PGcancel* ACancel) : fCancel(ACancel) {}
    ~TCanceladorPostgres() override { PQfreeCancel(fCancel); }
    void cancela() override {
        char erro[256];
        PQcancel(fCancel, erro, int(sizeof erro));
    }

  private:
    PGcancel* fCancel;
};

class TCanceladorFirebird : public TCancelador {
  public:
    explicit TCanceladorFirebird(isc_db_handle AAnexo) : fAnexo(AAnexo) {}
    void cancela() override {
        ISC_STATUS_ARRAY status;
        isc_db_handle anexo = fAnexo;
        fb_cancel_operation(status, &anexo, fb_cancel_raise);
    }
    // A cancel that arrives when the statement has just ended stays on the attachment and
    // would fail its next statement: switching cancels off and on again drops it.
    void limpa() override {
        ISC_STATUS_ARRAY status;
        isc_db_handle anexo = fAnexo;
        fb_cancel_operation(status, &anexo, fb_cancel_disable);
        fb_cancel_operation(status, &anexo, fb_cancel_enable);
    }

  private:
    isc_db_handle fAnexo;
};

enum class TMotivo { Nenhum, Limite, Encerramento };

struct TConexaoVigiada {
    std::unique_ptr<TCancelador> cancelador;
    bool ocupada = false;
    qint64 prazo = 0; // CLOCK_MONOTONIC ms of the running statement's bound; 0: none
    TMotivo motivo = TMotivo::Nenhum;
    qint64 canceladaEm = 0;
};

// The bound a statement must keep: its own or the end of the stop's grace, whichever comes first.
qint64 prazoEfetivo(qint64 APrazo, TMotivo* AMotivo = nullptr) {
    const qint64 fim = Encerramento::fimDoPrazoMs();
    if (fim != 0 && (APrazo == 0 || fim <= APrazo)) {
        if (AMotivo)
            *AMotivo = TMotivo::Encerramento;
        return fim;
    }
    if (AMotivo)
        *AMotivo = TMotivo::Limite;
    return APrazo;
}

class TVigia {
  public:
    std::mutex mutex;
    std::map<int, TConexaoVigiada> conexoes;
    TVigiaComandos::TEstatistica estatistica;

    int registra(std::unique_ptr<TCancelador> ACancelador) {
        std::lock_guard trava(mutex);
        iniciaSePreciso();
        const int numero = ++fUltima;
        conexoes[numero].cancelador = std::move(ACancelador);
        return numero;
    }

    // Under the mutex: a bound earlier than the watchdog's next look wakes it.
    void avisaPrazo(qint64 APrazo) {
        if (APrazo != 0 && APrazo < fDespertarEm && fAviso[1] >= 0) {
            fDespertarEm = APrazo;
            const char b = 1;
            [[maybe_unused]] const ssize_t n = ::write(fAviso[1], &b, 1);
        }
    }

  private:
    void iniciaSePreciso() {
        if (fAviso[0] >= 0)
            return;
        if (::pipe2(fAviso, O_CLOEXEC | O_NONBLOCK) != 0) {
            fAviso[0] = fAviso[1] = -1;
            return;
        }
        Encerramento::avisaEm(fAviso[1]);
        // Lives as long as the process: it may be asleep in poll() when the process ends.
        std::thread([this] { roda(); }).detach();
    }

    void roda() {
        for (;;) {
            qint64 espera = -1;
            {
                std::lock_guard trava(mutex);
                const qint64 agora = Encerramento::agoraMonotonicoMs();
                qint64 proximo = NUNCA;
                for (auto& [numero, c] : conexoes) {
                    if (!c.ocupada)
                        continue;
                    TMotivo motivo;
                    qint64 prazo = prazoEfetivo(c.prazo, &motivo);
                    if (prazo == 0)
                        continue;
                    if (c.motivo != TMotivo::Nenhum)
                        prazo = c.canceladaEm + REPETICAO_MS;
                    if (agora >= prazo) {
                        if (c.motivo == TMotivo::Nenhum)
                            c.motivo = motivo;
                        c.canceladaEm = agora;
                        c.cancelador->cancela();
                        prazo = agora + REPETICAO_MS;
                    }
                    proximo = std::min(proximo, prazo);
                }
                fDespertarEm = proximo;
                if (proximo != NUNCA)
                    espera = std::max<qint64>(1, proximo - Encerramento::agoraMonotonicoMs());
            }
            pollfd p{fAviso[0], POLLIN, 0};
            ::poll(&p, 1, espera < 0 ? -1 : int(std::min<qint64>(espera, 3600000)));
            char lixo[64];
            while (::read(fAviso[0], lixo, sizeof lixo) > 0) {
            }
        }
    }

    int fUltima = 0;
    int fAviso[2] = {-1, -1};
    qint64 fDespertarEm = NUNCA;
};

TVigia& vigia() {
    // Never destroyed: its thread may still look at it while the process ends.
    static auto* v = new TVigia;
    return *v;
}

} // namespace

int TVigiaComandos::registraPostgres(pg_conn* AConexao) {
    PGcancel* cancel = AConexao ? PQgetCancel(AConexao) : nullptr;
    if (!cancel)
        return 0;
    return vigia().registra(std::make_unique<TCanceladorPostgres>(cancel));
}

int TVigiaComandos::registraFirebird(unsigned AAnexo) {
    static_assert(sizeof(isc_db_handle) == sizeof(unsigned));
    if (!AAnexo)
        return 0;
    return vigia().registra(std::make_unique<TCanceladorFirebird>(isc_db_handle(AAnexo)));
}

void TVigiaComandos::remove(int AConexao) {
    if (!AConexao)
        return;
    TVigia& v = vigia();
    std::unique_ptr<TCancelador> cancelador;
    {
        std::lock_guard trava(v.mutex);
        auto it = v.conexoes.find(AConexao);
        if (it == v.conexoes.end())
            return;
        cancelador = std::move(it->second.cancelador);
        v.conexoes.erase(it);
    }
}

TVigiaComandos::TComando::TComando(int AConexao, int ALimiteMs)
    : fConexao(AConexao), fLimiteMs(qMax(0, ALimiteMs)), fInicio(Encerramento::agoraMonotonicoMs()) {
    TVigia& v = vigia();
    std::lock_guard trava(v.mutex);
    if (Encerramento::prazoVencido()) {
        ++v.estatistica.interrompidos;
        throw Exception(MSG_INTERROMPIDO);
    }
    ++v.estatistica.comandos;
    auto it = v.conexoes.find(fConexao);
    if (it == v.conexoes.end()) {
        fConexao = 0;
        return;
    }
    TConexaoVigiada& c = it->second;
    c.ocupada = true;
    c.prazo = fLimiteMs > 0 ? fInicio + fLimiteMs : 0;
    c.motivo = TMotivo::Nenhum;
    v.avisaPrazo(prazoEfetivo(c.prazo));
}

TVigiaComandos::TComando::~TComando() {
    TVigia& v = vigia();
    std::lock_guard trava(v.mutex);
    TMotivo motivo = TMotivo::Nenhum;
    if (auto it = v.conexoes.find(fConexao); fConexao && it != v.conexoes.end()) {
        TConexaoVigiada& c = it->second;
        motivo = c.motivo;
        if (motivo != TMotivo::Nenhum)
            c.cancelador->limpa();
        c.ocupada = false;
        c.motivo = TMotivo::Nenhum;
    }
    const qint64 fim = Encerramento::agoraMonotonicoMs();
    const qint64 prazo = prazoEfetivo(fLimiteMs > 0 ? fInicio + fLimiteMs : 0);
    if (prazo != 0 && fim > qMax(prazo, fInicio) + TOLERANCIA_MS)
        ++v.estatistica.alemDoLimite;
    if (motivo == TMotivo::Limite)
        ++v.estatistica.canceladosNoLimite;
    else if (motivo == TMotivo::Encerramento)
        ++v.estatistica.interrompidos;
}

QString TVigiaComandos::TComando::mensagem(const QString& AErro) const {
    TVigia& v = vigia();
    std::lock_guard trava(v.mutex);
    auto it = v.conexoes.find(fConexao);
    if (!fConexao || it == v.conexoes.end())
        return AErro;
    switch (it->second.motivo) {
    case TMotivo::Limite:
        return MSG_TEMPO_ESGOTADO.arg(fLimiteMs / 1000.0);
    case TMotivo::Encerramento:
        return MSG_INTERROMPIDO;
    case TMotivo::Nenhum:
        break;
    }
    return AErro;
}

bool TVigiaComandos::cancelado(const QString& AErro) {
    // PostgreSQL's own bounds (statement_timeout, lock_timeout) and cancels all begin so.
    return AErro.contains(MSG_INTERROMPIDO) || AErro.contains(TEXTO_TEMPO_ESGOTADO) ||
           AErro.contains(QLatin1String("canceling statement due to"));
}

TVigiaComandos::TEstatistica TVigiaComandos::estatistica() {
    TVigia& v = vigia();
    std::lock_guard trava(v.mutex);
    return v.estatistica;
}
