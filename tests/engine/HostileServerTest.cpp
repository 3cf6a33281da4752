// A cloud service that misbehaves on purpose (the stand-in receiver's faults): an answer
// trickled for ever, answers too big to hold, statuses the status table does not name,
// redirects, floods of ids that were not sent. Every case runs the real executable with
// --sync-once on a KAVRO stock batch and checks how the run ends, its exit code, its log,
// what was marked, and that nothing marked failed to arrive.
#include "EngineFixture.h"
#include "engine/TEstadoSync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <csignal>

namespace {

const QString CABECALHO_ESTOQUE = QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] ");

struct Execucao {
    bool sinalizado = false; // SIGTERM reached it while it ran
    bool terminou = false;
    int codigo = -1;
    QStringList log;
};

// The executable with --sync-once (or --headless); with aoSinalAposEnvio, SIGTERM goes to it as
// soon as the receiver has stored its first request, and the run must then end by itself.
Execucao executa(const QString& pasta, ReceiverProcess* aoSinalAposEnvio = nullptr, bool headless = false) {
    Execucao e;
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), pasta,
                    headless ? QStringLiteral("--headless") : QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    p.waitForStarted();
    if (aoSinalAposEnvio) {
        QElapsedTimer t;
        t.start();
        while (aoSinalAposEnvio->requests().isEmpty() && t.elapsed() < 60000)
            p.waitForFinished(200);
        // The answer is now being waited for.
        p.waitForFinished(1500);
        if (p.state() == QProcess::Running && p.processId() > 0)
            e.sinalizado = ::kill(static_cast<pid_t>(p.processId()), SIGTERM) == 0;
    }
    // Far longer than any bounded request of these settings: a run still going is a hang.
    p.waitForFinished(60000);
    e.terminou = p.state() == QProcess::NotRunning;
    if (!e.terminou) {
        p.kill();
        p.waitForFinished();
    }
    e.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.log = QString::fromUtf8(p.readAllStandardOutput())
                .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return e;
}

struct CasoHostil {
    const char* nome;
    QJsonObject falha;
    QMap<QString, QString> nuvem; // NUVEM settings of the case
    int codigo;                   // exit code of --sync-once
    int marcados;                 // products marked (of 2 sent)
    const char* linha;            // a log line that must be there, in full or as its start
    bool ultimaLinha;             // it is the last line, and starts with it
};
void PrintTo(const CasoHostil& c, std::ostream* os) {
    *os << c.nome;
}

class ServidorHostil : public EngineFixture, public ::testing::WithParamInterface<CasoHostil> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        useKavro();
        set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
        set(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
        setNuvem(QStringLiteral("TIMEOUT_TOTAL"), QStringLiteral("4"));
        // On, as the window's default has it: every answer goes to the log.
        set(QStringLiteral("EXIBE_LOG_RETORNO"), QStringLiteral("1"));
        startReceiver();
    }

    QSet<QString> marcadosAgora() const {
        const QString ids = testsupport::scalarPg(
            dbName, QStringLiteral("SELECT string_agg(mat_001::text, ',') FROM materiais WHERE online"));
        const QStringList lista = ids.split(QLatin1Char(','), Qt::SkipEmptyParts);
        return QSet<QString>(lista.begin(), lista.end());
    }
    QSet<QString> recebidos() const {
        QSet<QString> ids;
        for (const QJsonValue& r : receiver.records(QStringLiteral("estoque")))
            ids.insert(r[QStringLiteral("id")].toString());
        return ids;
    }
};

} // namespace

TEST_P(ServidorHostil, TheRunEndsAsTheAnswerDeservesAndMarksOnlyWhatArrived) {
    const CasoHostil& c = GetParam();
    for (auto it = c.nuvem.begin(); it != c.nuvem.end(); ++it)
        setNuvem(it.key(), it.value());
    const QSet<QString> antes = marcadosAgora();
    receiver.setFault(c.falha);

    const Execucao e = executa(config->path());
    const QString log = e.log.join(QLatin1Char('\n'));
    ASSERT_TRUE(e.terminou) << "the run hangs:\n" << log.toStdString();
    EXPECT_EQ(e.codigo, c.codigo) << log.toStdString();
    // A multi-line error arrives on standard output as lines of its own.
    const QString esperada = QString::fromUtf8(c.linha).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (c.ultimaLinha)
        EXPECT_TRUE(log.contains(QLatin1Char('\n') + esperada)) << log.toStdString();
    else
        EXPECT_TRUE(e.log.contains(esperada)) << log.toStdString();

    const QSet<QString> marcados = marcadosAgora() - antes;
    EXPECT_EQ(marcados.size(), c.marcados) << log.toStdString();
    // Nothing acknowledged is lost: whatever was marked reached the service.
    EXPECT_TRUE((marcados - recebidos()).isEmpty());
    // Only a run whose every request was acknowledged with 202 counts as a normal one.
    EXPECT_EQ(EstadoSync::le().ultimaExecucaoOk.isValid(), c.codigo == 0);
    // No line of the log holds more than the cut of a logged answer, and no line names an id
    // beyond its cut.
    for (const QString& linha : e.log) {
        EXPECT_LT(linha.size(), 70000);
        if (linha.startsWith(QStringLiteral("Registro "))) {
            EXPECT_LE(linha.size(), 300) << linha.left(300).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ServidorHostil,
    ::testing::Values(
        // One byte every half second: the read time-out never fires, the total one does.
        CasoHostil{"Gotejamento",
                   {{"mode", "trickle"}, {"delay_ms", 500}, {"pad_to", 100000}},
                   {},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] Tempo total da requisição esgotado",
                   true},
        // A valid acknowledgement, padded past the bound: refused whole, nothing marked.
        CasoHostil{"RespostaEnorme",
                   {{"mode", "all"}, {"pad_to", 3 * 1024 * 1024}},
                   {{"LIMITE_RESPOSTA_MB", "2"}},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] Resposta do servidor maior que o limite",
                   true},
        // Under the bound the answer is read and marks; its log copy is cut, its size said.
        CasoHostil{"RespostaGrandeNoLog",
                   {{"mode", "all"}, {"pad_to", 300000}},
                   {},
                   0,
                   2,
                   "... (resposta de 300000 caracteres; registrados apenas os primeiros 65536) ...",
                   false},
        CasoHostil{"Status404",
                   {{"status", 404}},
                   {},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 404 Not Found",
                   true},
        CasoHostil{"Redirecao302",
                   {{"status", 302}},
                   {},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 302 Found",
                   true},
        CasoHostil{"Redirecao307",
                   {{"status", 307}},
                   {},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 307 Temporary Redirect",
                   true},
        CasoHostil{"Status204",
                   {{"status", 204}},
                   {},
                   1,
                   0,
                   "[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] HTTP/1.1 204 No Content",
                   true},
        // A status the table names keeps its line and the step goes on, but the run is not a
        // normal one: nothing it sent was acknowledged.
        CasoHostil{
            "Status401",
            {{"status", 401}},
            {},
            1,
            0,
            "Sincronização com requisição não confirmada pelo servidor (HTTP/1.1 401 Unauthorized) ...",
            false},
        // Ids of 1.5 MB and an id with a line break in it: each named in one line of its own, escaped
        // and cut, so the log neither grows by megabytes nor carries a line the server wrote.
        CasoHostil{
            "IdsEnormesEComQuebraDeLinha",
            {{"mode", "extra-ids"},
             {"extra_ids",
              QJsonArray{QString(1572864, u'7'), QString(1572864, u'8'), QString(1572864, u'9'),
                         "99\n17/12/2026 03:00:00 Sincronização finalizada, próxima em 5 minuto(s) ..."}}},
            {},
            0,
            2,
            "Registro 99\\n17/12/2026 03:00:00 Sincronização finalizada, próxima em 5 minuto(s) ... "
            "confirmado pelo "
            "servidor mas não enviado nesta requisição; ignorado ...",
            false},
        // 5000 acknowledged ids that were not sent: a few named, the rest counted in one line.
        CasoHostil{
            "EnxurradaDeIds",
            {{"mode", "extra-ids"}, {"extra_count", 5000}},
            {},
            0,
            2,
            "Mais 4990 registros confirmados pelo servidor mas não enviados nesta requisição; ignorados ...",
            false}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(ServidorHostil, AFloodOfIdsNotSentNamesOnlyAFew) {
    receiver.setFault({{"mode", "extra-ids"}, {"extra_count", 5000}});
    const Execucao e = executa(config->path());
    ASSERT_TRUE(e.terminou);
    int nomeados = 0;
    for (const QString& linha : e.log)
        if (linha.endsWith(
                QStringLiteral(" confirmado pelo servidor mas não enviado nesta requisição; ignorado ...")))
            ++nomeados;
    EXPECT_EQ(nomeados, 10) << e.log.join(QLatin1Char('\n')).toStdString();
}

// SIGTERM while the answer trickles: the request is given up at once, nothing is marked, and
// the process ends by itself well before the total time-out (here ten minutes).
TEST_F(ServidorHostil, SigtermAbortsARequestWaitingForItsAnswer) {
    setNuvem(QStringLiteral("TIMEOUT_TOTAL"), QStringLiteral("600"));
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "--headless" : "--sync-once");
        receiver.reset();
        receiver.setFault({{"mode", "trickle"}, {"delay_ms", 500}});
        QElapsedTimer t;
        t.start();
        const Execucao e = executa(config->path(), &receiver, headless);
        const QString log = e.log.join(QLatin1Char('\n'));
        ASSERT_TRUE(e.sinalizado) << log.toStdString();
        ASSERT_TRUE(e.terminou) << log.toStdString();
        EXPECT_LT(t.elapsed(), 30000) << log.toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("[ENVIAR REQUEST] Requisição interrompida: encerramento solicitado")))
            << log.toStdString();
        if (headless) {
            EXPECT_EQ(e.codigo, 0);
            EXPECT_TRUE(e.log.last().endsWith(QStringLiteral("Monitoramento encerrado ...")))
                << log.toStdString();
        } else {
            EXPECT_EQ(e.codigo, 1);
        }
        EXPECT_EQ(pendingKavroStock(), 25);
    }
}
