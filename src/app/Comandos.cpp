/*
 * Runs the commands that need no window: each run function is called with a core application
 * already built and returns the exit code, with 0 for success, 1 for a failed read or a held
 * settings folder, and SAIDA_USO (2) for a command line that does not apply. The product comes
 * from leProduto, and a family key becomes steps through passosDaChave. Read-only commands work
 * without the lock. --sync-once, --headless and --reenviar with --confirmar first take the
 * TTravaMonitor and keep it until they return. --status and --status --json both print one
 * TRelatorioStatus built by coletaStatus. The two monitoring commands also set how SIGINT and
 * SIGTERM end a run.
 */
#include "app/Comandos.h"
#include "app/TMonitorHeadless.h"
#include "app/TConferencia.h"
#include "app/TDiagnostico.h"
#include "app/TStatusPendencias.h"
#include "app/TTravaMonitor.h"
#include "db/TFactoryConexao.h"
#include "engine/TEstadoSync.h"
#include "export/TExecucao.h"
#include "engine/TRestClient.h"
#include "engine/Urls.h"
#include "util/TextoLog.h"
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
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

#include <ibase.h>

namespace {

// Each line is flushed as soon as it is written, so stdout and stderr leave in the order the
// command wrote them, even when they are pipes that would otherwise buffer.
void escreve(std::FILE* destino, const QString& texto) {
    std::fprintf(destino, "%s\n", texto.toUtf8().constData());
    std::fflush(destino);
}

// The Firebird client shuts its attachments down when SIGINT or SIGTERM
// arrives, which would break the run that the monitor lets finish (its marking
// statements would fail on a dead connection). The monitor ends by itself.
int recusaDesligamentoPorSinal(const int reason, const int, void*) {
    // The Firebird client calls this in its confirmation phase. A nonzero answer for the signal
    // reason declines the shutdown, and any other reason gets 0 and goes ahead.
    return reason == fb_shutrsn_signal ? 1 : 0;
}

void recusaDesligamentoDoFirebirdPorSinal() {
    ISC_STATUS_ARRAY status{};
    // Registering for fb_shut_confirmation makes the client ask recusaDesligamentoPorSinal before
    // it closes attachments on a signal.
    fb_shutdown_callback(status, recusaDesligamentoPorSinal, fb_shut_confirmation, nullptr);
}

// One monitor per settings folder; a second one says who holds it and stops.
bool tomaTrava(TTravaMonitor& trava) {
    // Any result other than Adquirida prints the lock's own message to stderr. The callers then
    // exit with 1 without touching the database.
    if (trava.adquire() == TTravaMonitor::TResultado::Adquirida)
        return true;
    escreve(stderr, trava.mensagem());
    return false;
}

// ISO 8601 with the local offset (2024-03-05T14:07:09-03:00); null when unknown.
QJsonValue momentoIso(const QDateTime& d) {
    if (!d.isValid())
        return QJsonValue::Null;
    // Pinning the value to its own current offset makes the ISO text carry that offset, as in the
    // example above.
    return d.toOffsetFromUtc(d.offsetFromUtc()).toString(Qt::ISODate);
}

// How long a run in progress may still wait for answers once the monitor is asked to stop.
constexpr int PRAZO_ENCERRAMENTO_MS = 10000;

// Exit code of a command line that does not apply (unknown family, bad dates).
constexpr int SAIDA_USO = 2;

// The configured product, as a run reads it; null (with its message) when unknown.
const TDescritorProduto* leProduto() {
    try {
        // exigeConfigurado throws when no product is configured. Its text goes to stderr and the
        // callers return 1, not SAIDA_USO.
        return &Produtos::exigeConfigurado();
    } catch (const std::exception& e) {
        escreve(stderr, errorText(e));
        return nullptr;
    }
}

// The product's steps of a family key; empty, with the message printed, when
// the key is unknown or the product sends no such family.
QList<const TPasso*> passosDaChave(const QString& aFamilia, const TDescritorProduto& aProduto) {
    // An empty sync key means the family name is unknown. The message then lists every known
    // family so the user can retry.
    const QString sync = ChavesSync::daFamilia(aFamilia);
    if (sync.isEmpty()) {
        escreve(stderr, QStringLiteral("Família desconhecida: %1. Famílias: %2.")
                            .arg(aFamilia, ChavesSync::listaFamilias()));
        return {};
    }
    const QList<const TPasso*> passos = aProduto.passosDaChave(sync);
    // A known family that this product does not send also gives an empty list. Callers treat both
    // cases as SAIDA_USO.
    if (passos.isEmpty())
        escreve(stderr,
                QStringLiteral("A integração %1 não envia a família %2.").arg(aProduto.nome, aFamilia));
    return passos;
}

} // namespace

extern "C" void interrompeSyncOnce(int) {
    // This handler only asks the run to stop and does nothing else inside the signal.
    Encerramento::solicita();
}

int runPrevia(const QString& aFamilia) {
    const TDescritorProduto* produto = leProduto();
    if (!produto)
        return 1;
    const QList<const TPasso*> passos = passosDaChave(aFamilia, *produto);
    if (passos.isEmpty())
        return SAIDA_USO;
    // It is looked up again only to check its switch, because passosDaChave has already checked
    // that the family is known.
    const QString sync = ChavesSync::daFamilia(aFamilia);
    // A family switched off still shows its documents, with a warning that a real run would skip
    // it.
    if (!produto->leSync(sync))
        escreve(
            stderr,
            QStringLiteral("Aviso: %1 está desligado; a próxima execução não envia essa família.").arg(sync));
    try {
        iExportacaoPtr adapter = produto->cria();
        // The preview goes through the TExportacaoBase executor. An adapter of any other type is
        // reported as an unknown software type and gives exit 1.
        auto* base = dynamic_cast<TExportacaoBase*>(adapter.get());
        if (!base)
            throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(int(produto->tipo)));
        // What the mapping logs (a sale whose product is gone, ...) is for the reader, not the document.
        adapter->doSetEventoLog([](const QString& linha) { escreve(stderr, linha); });
        // The executor is set to read only before the first previa, so the documents shown here
        // are not sent and no row is marked.
        base->executor().somenteLeitura();
        for (const TPasso* p : passos) {
            const std::optional<QByteArray> documento = base->executor().previa(*p);
            // No document means the step has nothing pending. Its own message goes to stderr, the
            // other steps still run, and the exit stays 0.
            if (!documento) {
                escreve(stderr, QStringLiteral("%1: %2").arg(p->familia->nome, p->nadaPendente));
                continue;
            }
            escreve(stderr, QStringLiteral("%1: documento para %2").arg(p->familia->nome, p->url()));
            // The document bytes are written as they are, followed by a newline, so stdout holds
            // only documents, one per line.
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
    // Every step is checked before anything is read. A single step with contaPendentes false
    // rejects the whole family with SAIDA_USO.
    for (const TPasso* p : passos) {
        // A step whose rows another step clears is resent by that one.
        if (!p->contaPendentes) {
            escreve(
                stderr,
                QStringLiteral("A família %1 não pode ser reenviada (%2).").arg(aFamilia, p->familia->nome));
            return SAIDA_USO;
        }
        // The family counts as dated when any of its steps has a day column. That decides whether
        // --desde is required or forbidden.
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
        // Leaving out --ate gives an invalid QDate, which the period treats as having no end.
        periodo.ate = aAte.isEmpty() ? QDate() : data(aAte);
        // For example, --desde 2024-02-30 does not parse and is reported by its own text. When
        // both dates fail, --desde is the one named.
        if (!periodo.desde.isValid() || (!aAte.isEmpty() && !periodo.ate.isValid())) {
            escreve(stderr, QStringLiteral("Data inválida: %1 (use AAAA-MM-DD).")
                                .arg(!periodo.desde.isValid() ? aDesde : aAte));
            return SAIDA_USO;
        }
        // The same date in both is accepted. --desde 2024-03-10 with --ate 2024-03-01 is refused
        // with 2.
        if (periodo.ate.isValid() && periodo.ate < periodo.desde) {
            escreve(stderr, QStringLiteral("--ate %1 é anterior a --desde %2.").arg(aAte, aDesde));
            return SAIDA_USO;
        }
    }

    // Only the marking takes the folder from a monitor; counting is a read.
    TTravaMonitor trava;
    // trava lives until the function returns, so the folder stays held through Reenvio::executa
    // and the history writes.
    if (aConfirmar && !tomaTrava(trava))
        return 1;
    // The description repeats the command as it was typed: no dates, a closed range, or an open
    // range from --desde.
    const QString descricao = !periodo.temDatas() ? QStringLiteral("--reenviar %1").arg(aFamilia)
                              : periodo.ate.isValid()
                                  ? QStringLiteral("--reenviar %1 de %2 a %3").arg(aFamilia, aDesde, aAte)
                                  : QStringLiteral("--reenviar %1 desde %2").arg(aFamilia, aDesde);
    try {
        const iConexaoPtr conexao = TFactoryConexao::New(produto->tipo);
        // With aConfirmar the records are made pending. Without it they are only counted, and both
        // give the same per-day counts.
        const QList<Reenvio::TContagem> contagens = aConfirmar ? Reenvio::executa(passos, periodo, conexao)
                                                               : Reenvio::conta(passos, periodo, conexao);
        QStringList linhas;
        // Each line is the family name, the day (or "-" for an undated step) and its count.
        for (const Reenvio::TContagem& c : contagens)
            linhas << QStringLiteral("%1  %2  %3")
                          .arg(c.passo->familia->nome, c.dia.isEmpty() ? QStringLiteral("-") : c.dia)
                          .arg(c.quantidade);
        const qint64 total = Reenvio::total(contagens);
        if (aConfirmar) {
            const QString resumo =
                QStringLiteral("%1: %2 registro(s) voltaram a ficar pendentes").arg(descricao).arg(total);
            TLogHistorico historico;
            // The summary and each per-day line go to the log history before the same text goes to
            // stdout.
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
            // Without --confirmar nothing changed, and the exit is still 0.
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
    // The lock is held for the whole run and is released when trava goes out of scope on return.
    TTravaMonitor trava;
    if (!tomaTrava(trava))
        return 1;
    // SIGINT/SIGTERM give up the request waiting for its answer and the statement waiting
    // for the database, and start nothing more: the run then ends as a failed one (nothing
    // is marked before an answer is read). A second signal kills.
    struct sigaction sa {};
    sa.sa_handler = interrompeSyncOnce;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND puts the default action back after the first call, which is why a second signal
    // ends the process.
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // This is set up after the handlers, so a signal that stops the run does not also close the
    // database connection under it.
    recusaDesligamentoDoFirebirdPorSinal();
    // Like every line of the run, a setting out of its bounds goes to standard output.
    Config::defineAviso([](const QString& linha) { escreve(stdout, linha); });
    const bool ok = executaSincronizacao([](const QString& linha) { escreve(stdout, linha); });
    // executaSincronizacao reports false for a run ended by an error or by a signal. Either gives
    // exit 1.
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
    // The handler counts signals in a static variable. The first gives the run
    // PRAZO_ENCERRAMENTO_MS (10000 ms), and the second gives 0, so ++sinais being 2 means give up
    // at once.
    instalaSinaisEncerramento(&monitor, [&monitor](int) {
        // The step in progress may finish if it can do so promptly, but no other step or
        // request starts; a request or statement still waiting after that is given up
        // (nothing is marked before an answer is read), and the run then ends as a failed
        // one. A second signal gives up at once.
        static int sinais = 0;
        Encerramento::solicita(++sinais > 1 ? 0 : PRAZO_ENCERRAMENTO_MS);
        monitor.solicitaEncerramento();
    });
    // The queued connection makes quit run from the event loop. An encerrado sent before exec
    // starts is therefore still delivered once the loop runs.
    QObject::connect(&monitor, &TMonitorHeadless::encerrado, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    monitor.inicia();
    // The exit code of a clean stop comes from the event loop once quit has run.
    return QCoreApplication::exec();
}

namespace {

// What --status knows, gathered so that one failure never hides the rest: the
// settings and state read, the last good run and the wait, and per family its
// count or its own error.
struct TRelatorioStatus {
    QDateTime agora;
    QString configuracao;
    QString pastaEstado;
    QString estadoLido; // the state file read (the settings folder's until it is moved)
    const TDescritorProduto* produto = nullptr;
    QString erroProduto;
    QString banco; // "server:database"; empty when the settings could not be read
    QString erroBanco;
    // This is set only after every family was queried. It stays false when the settings, the
    // connection or the count failed.
    bool contou = false; // the families were counted (each with its count or its own error)
    QList<TPendencia> pendencias;
    TEstadoSync estado;
    QString erroEstado;
    // Empty means the state file can be written. Otherwise it holds the reason.
    QString estadoNaoGravavel;

    // A family that is sent and could not be counted is a failure; a family that is
    // switched off shows its error, but the runs do not read its table.
    bool falhou() const {
        if (!erroProduto.isEmpty() || !erroBanco.isEmpty() || !erroEstado.isEmpty())
            return true;
        for (const TPendencia& p : pendencias)
            if (!p.erro.isEmpty() && p.habilitada)
                return true;
        return false;
    }
    // Unlike falhou, this lists the errors of switched-off families too. Every entry is squeezed
    // onto one line.
    QStringList erros() const {
        QStringList out;
        for (const QString& e : {erroProduto, erroBanco, erroEstado})
            if (!e.isEmpty())
                out << umaLinhaDe(e);
        for (const TPendencia& p : pendencias)
            if (!p.erro.isEmpty())
                out << QStringLiteral("%1: %2").arg(p.familia, umaLinhaDe(p.erro));
        return out;
    }
    QString avisoGravacao() const {
        return estadoNaoGravavel.isEmpty()
                   ? QString()
                   : QStringLiteral("o estado da sincronização não pode ser gravado em %1: %2")
                         .arg(TPastaEstado::caminho(EstadoSync::ARQUIVO), estadoNaoGravavel);
    }
    // "a\r\n  b\nc" becomes "a b c": both line endings turn into spaces before simplified
    // collapses the runs of whitespace.
    static QString umaLinhaDe(QString texto) {
        texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return texto.simplified();
    }
};

// Each source is read in its own try, so a failure in one is stored and the others are still
// gathered.
TRelatorioStatus coletaStatus() {
    TRelatorioStatus r;
    r.agora = QDateTime::currentDateTime();
    r.configuracao = THelperSystem::settingsPath(QString());
    r.pastaEstado = QDir::cleanPath(TPastaEstado::pasta());
    r.estadoLido = QDir::cleanPath(TPastaEstado::caminhoLeitura(EstadoSync::ARQUIVO));
    try {
        r.produto = &Produtos::exigeConfigurado();
    } catch (const std::exception& e) {
        r.erroProduto = errorText(e);
    }
    if (r.produto) {
        try {
            const TParametrosConexao p =
                TFactoryConexao::LerConfiguracao(r.produto->tipo, TFactoryConexao::EngineConexao());
            // Server "srv" with DataBase "/dados/x.fdb" gives "srv:/dados/x.fdb". An empty server
            // leaves just the path.
            r.banco = (p.Server.isEmpty() ? QString() : p.Server + QLatin1Char(':')) + p.DataBase;
            const iConexaoPtr conexao = TFactoryConexao::New(r.produto->tipo);
            r.pendencias = TStatusPendencias::consultaCada(*r.produto, conexao);
            r.contou = true;
        } catch (const std::exception& e) {
            // When only the connection or the count failed, banco stays filled and the error sits
            // beside it.
            r.erroBanco = errorText(e);
            // The families are still named, without a count.
            for (const TConsultaPendencia& c : TStatusPendencias::consultas(*r.produto, r.produto->banco)) {
                TPendencia p;
                p.familia = c.passo->familia->nome;
                p.chaveFamilia = c.passo->familia->chaveTexto();
                p.chaveSync = c.passo->chaveSync;
                p.habilitada = TStatusPendencias::habilitada(c);
                r.pendencias << p;
            }
        }
    }
    try {
        r.estado = EstadoSync::le();
    } catch (const std::exception& e) {
        r.erroEstado = errorText(e);
    }
    // The writability check runs even when reading the state failed. A throw from it becomes the
    // warning text itself.
    try {
        r.estadoNaoGravavel = EstadoSync::problemaDeGravacao();
    } catch (const std::exception& e) {
        r.estadoNaoGravavel = errorText(e);
    }
    return r;
}

} // namespace

int runStatus() {
    const TRelatorioStatus r = coletaStatus();
    escreve(stdout, QStringLiteral("Configuração: %1").arg(r.configuracao));
    escreve(stdout, QStringLiteral("Estado: %1").arg(r.estadoLido));
    // The product error goes to stderr. The settings and state paths above are still printed to
    // stdout.
    if (!r.erroProduto.isEmpty())
        escreve(stderr, r.erroProduto);
    if (r.produto) {
        if (!r.banco.isEmpty())
            escreve(stdout, QStringLiteral("Banco: %1").arg(r.banco));
        if (r.contou) {
            std::fputs(TStatusPendencias::formata(*r.produto, r.pendencias, r.agora).toUtf8().constData(),
                       stdout);
        } else {
            escreve(stdout, QStringLiteral("Produto: %1").arg(r.produto->nome));
            escreve(stderr, QStringLiteral("ERRO: os pendentes não foram contados: %1")
                                .arg(TRelatorioStatus::umaLinhaDe(r.erroBanco)));
        }
    }
    if (!r.erroEstado.isEmpty())
        escreve(stderr, QStringLiteral("ERRO: %1 não pôde ser lido: %2").arg(r.estadoLido, r.erroEstado));
    // The state summary is always printed. After a read error it reflects the default-built
    // estado.
    std::fputs(EstadoSync::resumo(r.estado, r.agora, &TStatusPendencias::idade).toUtf8().constData(), stdout);
    if (!r.estadoNaoGravavel.isEmpty())
        escreve(stdout, QStringLiteral("ATENÇÃO: %1").arg(r.avisoGravacao()));
    std::fflush(stdout);
    // The exit code comes from falhou, so a switched-off family with an error still exits 0.
    return r.falhou() ? 1 : 0;
}

int runStatusJson() {
    const TRelatorioStatus r = coletaStatus();
    const auto textoOuNulo = [](const QString& t) {
        return t.isEmpty() ? QJsonValue() : QJsonValue(TRelatorioStatus::umaLinhaDe(t));
    };
    QJsonArray familias;
    for (const TPendencia& f : r.pendencias) {
        // A family's count shows only when the families were counted and it has no error of its
        // own. Otherwise pendentes is null rather than 0.
        const bool contada = r.contou && f.erro.isEmpty();
        familias.append(QJsonObject{
            {QStringLiteral("chave"), f.chaveFamilia},
            {QStringLiteral("nome"), f.familia},
            {QStringLiteral("envio"), f.habilitada},
            {QStringLiteral("pendentes"), contada ? QJsonValue(f.pendentes) : QJsonValue()},
            {QStringLiteral("mais_antigo"),
             contada && f.pendentes > 0 ? momentoIso(f.maisAntigo) : QJsonValue()},
            {QStringLiteral("erro"), textoOuNulo(f.erro)},
        });
    }
    QJsonObject confirmados;
    for (auto it = r.estado.confirmacoes.cbegin(); it != r.estado.confirmacoes.cend(); ++it)
        confirmados.insert(it.key(), momentoIso(it.value()));
    QJsonArray separados;
    for (const TRegistroSeparado& sep : r.estado.separados)
        separados.append(QJsonObject{
            {QStringLiteral("familia"), sep.familia},
            {QStringLiteral("nome"), sep.nome},
            {QStringLiteral("registro"), sep.chave},
            {QStringLiteral("motivo"), sep.motivo},
        });
    QJsonArray avisos;
    if (!r.estadoNaoGravavel.isEmpty())
        avisos.append(r.avisoGravacao());
    // Keys whose value is unknown are present with null, so a reader can tell missing data from
    // zero.
    const QJsonObject saida{
        {QStringLiteral("configuracao"), r.configuracao},
        {QStringLiteral("pasta_estado"), r.pastaEstado},
        {QStringLiteral("estado_lido"), r.estadoLido},
        {QStringLiteral("banco"), textoOuNulo(r.banco)},
        {QStringLiteral("produto"), r.produto ? QJsonValue(r.produto->nome) : QJsonValue()},
        {QStringLiteral("consultado_em"), momentoIso(r.agora)},
        {QStringLiteral("familias"), familias},
        {QStringLiteral("total_pendentes"),
         r.contou ? QJsonValue(TStatusPendencias::total(r.pendencias)) : QJsonValue()},
        {QStringLiteral("ultima_sincronizacao"), momentoIso(r.estado.ultimaExecucaoOk)},
        {QStringLiteral("ultimos_confirmados"), confirmados},
        {QStringLiteral("separados"), separados},
        {QStringLiteral("aguardar_ate"),
         EstadoSync::aguardando(r.estado, r.agora) ? momentoIso(r.estado.aguardarAte) : QJsonValue()},
        {QStringLiteral("estado_gravavel"), r.estadoNaoGravavel.isEmpty()},
        {QStringLiteral("avisos"), avisos},
        {QStringLiteral("erro_banco"), textoOuNulo(r.erroBanco)},
        {QStringLiteral("erros"), QJsonArray::fromStringList(r.erros())},
    };
    // Compact output puts the whole object on one line, ended by the newline below.
    std::fputs(QJsonDocument(saida).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return r.falhou() ? 1 : 0;
}

int runConferir(bool aJson) {
    const TConferencia r = TConferencia::executa();
    // Credentials are removed from the address before it reaches either output form.
    const QString endereco = TextoLog::semCredenciais(r.endereco);
    if (aJson) {
        QJsonArray dias;
        for (const Reenvio::TContagem& c : r.faltando)
            dias.append(
                QJsonObject{{QStringLiteral("dia"), c.dia.isEmpty() ? QJsonValue() : QJsonValue(c.dia)},
                            {QStringLiteral("quantidade"), c.quantidade}});
        const auto textoOuNulo = [](const QString& t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
        const QJsonObject saida{
            {QStringLiteral("configuracao"), THelperSystem::settingsPath(QString())},
            {QStringLiteral("cnpj"), textoOuNulo(r.cnpj)},
            {QStringLiteral("endereco"), textoOuNulo(endereco)},
            {QStringLiteral("status_http"), r.status ? QJsonValue(qint64(r.status)) : QJsonValue()},
            {QStringLiteral("ultima_venda_nuvem"), textoOuNulo(r.ultima)},
            {QStringLiteral("consistente"), r.erro.isEmpty() && r.faltando.isEmpty()},
            {QStringLiteral("faltando"), r.erro.isEmpty() ? QJsonValue(r.total()) : QJsonValue()},
            {QStringLiteral("desde"), textoOuNulo(r.desde())},
            {QStringLiteral("dias"), dias},
            {QStringLiteral("comando"), textoOuNulo(r.comando())},
            {QStringLiteral("erro"), textoOuNulo(r.erro)},
        };
        std::fputs(QJsonDocument(saida).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return r.erro.isEmpty() && r.faltando.isEmpty() ? 0 : 1;
    }
    escreve(stdout, QStringLiteral("Configuração: %1").arg(THelperSystem::settingsPath(QString())));
    // The cloud's answer is printed whenever the query ran, even when an error follows.
    if (r.consultou)
        escreve(stdout,
                QStringLiteral("Nuvem: GET %1 respondeu %2: %3")
                    .arg(endereco)
                    .arg(r.status)
                    .arg(r.ultima.isEmpty() ? QStringLiteral("nenhuma venda recebida")
                                            : QStringLiteral("última venda recebida %1").arg(r.ultima)));
    if (!r.erro.isEmpty()) {
        escreve(stderr, r.erro);
        return 1;
    }
    // With no sale in the cloud, every sale marked as sent counts as missing.
    const QString referencia = r.ultima.isEmpty() ? QStringLiteral("sem venda alguma na nuvem")
                                                  : QStringLiteral("depois da venda %1").arg(r.ultima);
    if (r.faltando.isEmpty()) {
        escreve(stdout, QStringLiteral("OK: nenhuma venda marcada como enviada %1.").arg(referencia));
        return 0;
    }
    escreve(stdout, QStringLiteral("FALTA NA NUVEM: %1 venda(s) marcada(s) como enviada(s) %2%3:")
                        .arg(r.total())
                        .arg(referencia,
                             r.desde().isEmpty() ? QString() : QStringLiteral(", desde %1").arg(r.desde())));
    for (const Reenvio::TContagem& c : r.faltando)
        escreve(
            stdout,
            QStringLiteral("  %1  %2").arg(c.dia.isEmpty() ? QStringLiteral("-") : c.dia).arg(c.quantidade));
    // It finishes with the --reenviar command from TConferencia that makes those sales pending
    // again. The exit is 1 because a gap was found.
    escreve(stdout,
            QStringLiteral("Para enviá-las de novo (a próxima sincronização as envia): %1").arg(r.comando()));
    return 1;
}

int runDiagnostico() {
    TDiagnostico diagnostico([](const TLinhaDiagnostico& linha) { escreve(stdout, linha.texto()); });
    // Each check prints its line as soon as it finishes. executa returns false when any check
    // failed, which gives exit 1.
    return diagnostico.executa() ? 0 : 1;
}
