#include "app/Comandos.h"
#include "app/TMonitorHeadless.h"
#include "app/TDiagnostico.h"
#include "app/TStatusPendencias.h"
#include "app/TTravaMonitor.h"
#include "db/TFactoryConexao.h"
#include "engine/TEstadoSync.h"
#include "export/TExecucao.h"
#include "engine/TExportacaoBase.h"
#include "engine/TFamilias.h"
#include "export/Produtos.h"
#include "engine/TReenvio.h"
#include "util/TLogHistorico.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/TEncerramento.h"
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

// The Firebird client shuts its attachments down when SIGINT or SIGTERM
// arrives, which would break the run that the monitor lets finish (its marking
// statements would fail on a dead connection). The monitor ends by itself.
int recusaDesligamentoPorSinal(const int reason, const int, void*) {
    return reason == fb_shutrsn_signal ? 1 : 0;
}

void recusaDesligamentoDoFirebirdPorSinal() {
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, recusaDesligamentoPorSinal, fb_shut_confirmation, nullptr);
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

// Exit code of a command line that does not apply (unknown family, bad dates).
constexpr int SAIDA_USO = 2;

// The configured product, as a run reads it; null (with its message) when unknown.
const TDescritorProduto* leProduto() {
    try {
        return &Produtos::exigeConfigurado();
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return nullptr;
    }
}

// The product's steps of a family key; empty, with the message printed, when
// the key is unknown or the product sends no such family.
QList<const TPasso*> passosDaChave(const QString& aFamilia, const TDescritorProduto& aProduto) {
    const QString sync = ChavesSync::daFamilia(aFamilia);
    if (sync.isEmpty()) {
        escreve(stderr, QStringLiteral("Família desconhecida: %1. Famílias: %2.")
                            .arg(aFamilia, ChavesSync::listaFamilias()));
        return {};
    }
    const QList<const TPasso*> passos = aProduto.passosDaChave(sync);
    if (passos.isEmpty())
        escreve(stderr,
                QStringLiteral("A integração %1 não envia a família %2.").arg(aProduto.nome, aFamilia));
    return passos;
}

} // namespace

extern "C" void interrompeSyncOnce(int) {
    Encerramento::solicita();
}

int runPrevia(const QString& aFamilia) {
    const TDescritorProduto* produto = leProduto();
    if (!produto)
        return 1;
    const QList<const TPasso*> passos = passosDaChave(aFamilia, *produto);
    if (passos.isEmpty())
        return SAIDA_USO;
    const QString sync = ChavesSync::daFamilia(aFamilia);
    if (!produto->leSync(sync))
        escreve(
            stderr,
            QStringLiteral("Aviso: %1 está desligado; a próxima execução não envia essa família.").arg(sync));
    try {
        iExportacaoPtr adapter = produto->cria();
        auto* base = dynamic_cast<TExportacaoBase*>(adapter.get());
        if (!base)
            throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(int(produto->tipo)));
        // What the mapping logs (a sale whose product is gone, ...) is for the reader, not the document.
        adapter->doSetEventoLog([](const QString& linha) { escreve(stderr, linha); });
        base->executor().somenteLeitura();
        for (const TPasso* p : passos) {
            const std::optional<QByteArray> documento = base->executor().previa(*p);
            if (!documento) {
                escreve(stderr, QStringLiteral("%1: %2").arg(p->familia->nome, p->nadaPendente));
                continue;
            }
            escreve(stderr, QStringLiteral("%1: documento para %2").arg(p->familia->nome, p->url()));
            std::fwrite(documento->constData(), 1, size_t(documento->size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return 1;
    }
}

int runReenviar(const QString& aFamilia, const QString& aDesde, const QString& aAte, bool aConfirmar) {
    const TDescritorProduto* produto = leProduto();
    if (!produto)
        return 1;
    const QList<const TPasso*> passos = passosDaChave(aFamilia, *produto);
    if (passos.isEmpty())
        return SAIDA_USO;
    bool temData = false;
    for (const TPasso* p : passos) {
        // A step whose rows another step clears is resent by that one.
        if (!p->contaPendentes) {
            escreve(
                stderr,
                QStringLiteral("A família %1 não pode ser reenviada (%2).").arg(aFamilia, p->familia->nome));
            return SAIDA_USO;
        }
        temData = temData || !p->dia.isEmpty();
    }

    Reenvio::TPeriodo periodo;
    if (!temData) {
        if (!aDesde.isEmpty() || !aAte.isEmpty()) {
            escreve(stderr, QStringLiteral("A família %1 não tem data: --reenviar %1 vale para todos os "
                                           "registros, sem --desde nem --ate.")
                                .arg(aFamilia));
            return SAIDA_USO;
        }
    } else {
        if (aDesde.isEmpty()) {
            escreve(stderr, QStringLiteral("Informe --desde AAAA-MM-DD (e, se quiser, --ate AAAA-MM-DD) para "
                                           "--reenviar %1.")
                                .arg(aFamilia));
            return SAIDA_USO;
        }
        const auto data = [](const QString& texto) {
            return QDate::fromString(texto, QStringLiteral("yyyy-MM-dd"));
        };
        periodo.desde = data(aDesde);
        periodo.ate = aAte.isEmpty() ? QDate() : data(aAte);
        if (!periodo.desde.isValid() || (!aAte.isEmpty() && !periodo.ate.isValid())) {
            escreve(stderr, QStringLiteral("Data inválida: %1 (use AAAA-MM-DD).")
                                .arg(!periodo.desde.isValid() ? aDesde : aAte));
            return SAIDA_USO;
        }
        if (periodo.ate.isValid() && periodo.ate < periodo.desde) {
            escreve(stderr, QStringLiteral("--ate %1 é anterior a --desde %2.").arg(aAte, aDesde));
            return SAIDA_USO;
        }
    }

    // Only the marking takes the folder from a monitor; counting is a read.
    TTravaMonitor trava;
    if (aConfirmar && !tomaTrava(trava))
        return 1;
    const QString descricao = !periodo.temDatas() ? QStringLiteral("--reenviar %1").arg(aFamilia)
                              : periodo.ate.isValid()
                                  ? QStringLiteral("--reenviar %1 de %2 a %3").arg(aFamilia, aDesde, aAte)
                                  : QStringLiteral("--reenviar %1 desde %2").arg(aFamilia, aDesde);
    try {
        const iConexaoPtr conexao = TFactoryConexao::New(produto->tipo);
        const QList<Reenvio::TContagem> contagens = aConfirmar ? Reenvio::executa(passos, periodo, conexao)
                                                               : Reenvio::conta(passos, periodo, conexao);
        QStringList linhas;
        for (const Reenvio::TContagem& c : contagens)
            linhas << QStringLiteral("%1  %2  %3")
                          .arg(c.passo->familia->nome, c.dia.isEmpty() ? QStringLiteral("-") : c.dia)
                          .arg(c.quantidade);
        const qint64 total = Reenvio::total(contagens);
        if (aConfirmar) {
            const QString resumo =
                QStringLiteral("%1: %2 registro(s) voltaram a ficar pendentes").arg(descricao).arg(total);
            TLogHistorico historico;
            historico.registra(resumo);
            for (const QString& l : linhas)
                historico.registra(QStringLiteral("  ") + l);
            escreve(stdout, resumo);
            for (const QString& l : linhas)
                escreve(stdout, QStringLiteral("  ") + l);
        } else {
            escreve(
                stdout,
                QStringLiteral("%1: %2 registro(s) voltariam a ficar pendentes").arg(descricao).arg(total));
            for (const QString& l : linhas)
                escreve(stdout, QStringLiteral("  ") + l);
            escreve(stdout, QStringLiteral(
                                "Nada foi alterado. Para marcá-los como pendentes, repita com --confirmar."));
        }
        return 0;
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return 1;
    }
}

int runSyncOnce() {
    TTravaMonitor trava;
    if (!tomaTrava(trava))
        return 1;
    // SIGINT/SIGTERM give up the request waiting for its answer and the statement waiting
    // for the database, and start nothing more: the run then ends as a failed one (nothing
    // is marked before an answer is read). A second signal kills.
    struct sigaction sa {};
    sa.sa_handler = interrompeSyncOnce;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    recusaDesligamentoDoFirebirdPorSinal();
    // Like every line of the run, a setting out of its bounds goes to standard output.
    Config::defineAviso([](const QString& linha) { escreve(stdout, linha); });
    const bool ok = executaSincronizacao([](const QString& linha) { escreve(stdout, linha); });
    return ok ? 0 : 1;
}

int runHeadless() {
    TTravaMonitor trava;
    if (!tomaTrava(trava))
        return 1;
    // A reader of the log that went away must not end the monitor.
    std::signal(SIGPIPE, SIG_IGN);
    recusaDesligamentoDoFirebirdPorSinal();
    TMonitorHeadless monitor([](const QString& linha) { escreve(stdout, linha); });
    monitor.setDiario(TMonitorHeadless::saidaNoDiario());
    instalaSinaisEncerramento(&monitor, [&monitor](int) {
        // The step in progress may finish if it can do so promptly, but no other step or
        // request starts; a request or statement still waiting after that is given up
        // (nothing is marked before an answer is read), and the run then ends as a failed
        // one. A second signal gives up at once.
        static int sinais = 0;
        Encerramento::solicita(++sinais > 1 ? 0 : PRAZO_ENCERRAMENTO_MS);
        monitor.solicitaEncerramento();
    });
    QObject::connect(&monitor, &TMonitorHeadless::encerrado, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    monitor.inicia();
    return QCoreApplication::exec();
}

int runStatus() {
    escreve(stdout, QStringLiteral("Configuração: %1").arg(THelperSystem::settingsPath(QString())));
    const TDescritorProduto* produto = leProduto();
    if (!produto)
        return 1;
    try {
        const TParametrosConexao p =
            TFactoryConexao::LerConfiguracao(produto->tipo, TFactoryConexao::EngineConexao());
        escreve(stdout, QStringLiteral("Banco: %1%2")
                            .arg(p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':'), p.DataBase));
        const QList<TPendencia> pendencias = TStatusPendencias::consulta(*produto);
        const QDateTime agora = QDateTime::currentDateTime();
        std::fputs(TStatusPendencias::formata(*produto, pendencias, agora).toUtf8().constData(), stdout);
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
    const TDescritorProduto* produto = leProduto();
    if (!produto)
        return 1;
    try {
        const TParametrosConexao p =
            TFactoryConexao::LerConfiguracao(produto->tipo, TFactoryConexao::EngineConexao());
        const QList<TPendencia> pendencias = TStatusPendencias::consulta(*produto);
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
        QJsonArray separados;
        for (const TRegistroSeparado& r : estado.separados)
            separados.append(QJsonObject{
                {QStringLiteral("familia"), r.familia},
                {QStringLiteral("nome"), r.nome},
                {QStringLiteral("registro"), r.chave},
                {QStringLiteral("motivo"), r.motivo},
            });
        const QJsonObject saida{
            {QStringLiteral("configuracao"), THelperSystem::settingsPath(QString())},
            {QStringLiteral("banco"),
             (p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':')) + p.DataBase},
            {QStringLiteral("produto"), produto->nome},
            {QStringLiteral("consultado_em"), momentoIso(agora)},
            {QStringLiteral("familias"), familias},
            {QStringLiteral("total_pendentes"), TStatusPendencias::total(pendencias)},
            {QStringLiteral("ultima_sincronizacao"), momentoIso(estado.ultimaExecucaoOk)},
            {QStringLiteral("ultimos_confirmados"), confirmados},
            {QStringLiteral("separados"), separados},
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
