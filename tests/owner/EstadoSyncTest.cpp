// The state file beside the settings, across runs and restarts, and the wait
// that a 429 answer with Retry-After asks for, against the stand-in receiver.
#include "EngineFixture.h"
#include "engine/TAlertaSync.h"
#include "engine/TEstadoSync.h"
#include "export/kavro/PassosKAVRO.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "util/THelperSystem.h"

#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QThread>

namespace {
// Uses the C locale so that day and month names come out in English whatever the system locale.
// Converts to UTC to match the GMT suffix.
QString dataHttp(const QDateTime& d) {
    return QLocale::c().toString(d.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}
} // namespace

TEST(RetryAfter, SecondsAndHttpDatesBecomeAMomentCappedAtOneHour) {
    const QDateTime agora(QDate(2026, 6, 1), QTime(10, 0, 0), Qt::UTC);
    struct Caso {
        QString valor;
        qint64 segundos; // after agora; -1: not understood
    };
    // 86400 and the three-hour date are both capped at 3600 seconds. The date 10:15:30 is 930
    // seconds after agora, and a date in the past gives 0. Negative numbers, text, empty values
    // and the older Monday, 01-Jun-26 date form all return an invalid moment.
    const Caso casos[] = {
        {QStringLiteral("120"), 120},
        {QStringLiteral(" 0 "), 0},
        {QStringLiteral("3600"), 3600},
        {QStringLiteral("86400"), 3600},
        {QStringLiteral("-5"), -1},
        {QStringLiteral("soon"), -1},
        {QString(), -1},
        {QStringLiteral("Mon, 01 Jun 2026 10:15:30 GMT"), 930},
        {QStringLiteral("Mon, 01 Jun 2026 13:00:00 GMT"), 3600},
        {QStringLiteral("Mon, 01 Jun 2026 09:00:00 GMT"), 0}, // already past: no wait
        {QStringLiteral("Monday, 01-Jun-26 10:15:30 GMT"), -1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.valor.toStdString());
        // The result is an absolute moment, not a duration. It is invalid when the value is not
        // understood.
        const QDateTime ate = EstadoSync::interpretaRetryAfter(c.valor, agora);
        if (c.segundos < 0) {
            EXPECT_FALSE(ate.isValid());
            continue;
        }
        ASSERT_TRUE(ate.isValid());
        EXPECT_EQ(agora.secsTo(ate), c.segundos);
    }
}

TEST(EstadoSyncArquivo, SurvivesARestartAndIsWrittenBesideTheSettings) {
    testsupport::TempConfigDir config;
    // An empty settings folder reads as a state with every moment invalid and no acknowledgements.
    const TEstadoSync vazio = EstadoSync::le();
    EXPECT_FALSE(vazio.ultimaExecucaoOk.isValid());
    EXPECT_TRUE(vazio.confirmacoes.isEmpty());
    EXPECT_FALSE(vazio.aguardarAte.isValid());

    const QDateTime ok(QDate(2026, 2, 3), QTime(4, 5, 6));
    EstadoSync::registraExecucaoOk(ok);
    EstadoSync::registraConfirmacao(Familias::INUTILIZACOES_NFCE, ok.addSecs(-60));
    // This family is unknown to EstadoSync. It is recorded here only to show below that it is not
    // read back.
    const TFamilia desconhecida{"DESCONHECIDA", QStringLiteral("família desconhecida")};
    EstadoSync::registraConfirmacao(desconhecida, ok);
    EstadoSync::registraAguardarAte(ok.addSecs(300));
    ASSERT_TRUE(QFile::exists(config.path() + QStringLiteral("/Estado.ini")));

    // Every read goes to the file, as a new process would.
    const TEstadoSync e = EstadoSync::le();
    EXPECT_EQ(e.ultimaExecucaoOk, ok);
    // Acknowledgements are keyed by the family's display name. The unknown family is absent from
    // what le returns.
    EXPECT_EQ(e.confirmacoes.keys(), QStringList{QStringLiteral("Inutilizações de NFC-e")});
    EXPECT_EQ(e.confirmacoes.value(QStringLiteral("Inutilizações de NFC-e")), ok.addSecs(-60));
    // The wait holds while the current moment is before aguardarAte. At exactly 300 seconds it is
    // over.
    EXPECT_TRUE(EstadoSync::aguardando(e, ok.addSecs(299)));
    EXPECT_FALSE(EstadoSync::aguardando(e, ok.addSecs(300)));
    // The moment is written as dd/MM/yyyy HH:mm:ss.
    EXPECT_EQ(
        EstadoSync::mensagemAguardando(QDateTime(QDate(2026, 2, 3), QTime(4, 10, 6))),
        QStringLiteral(
            "Servidor pediu para aguardar até 03/02/2026 04:10:06; sincronização agendada não iniciada ..."));
}

// A clock that went back (a day's jump, a dead CMOS battery) leaves the stored moments ahead of
// it. A wait can never be longer than an hour and a good run never ends in the future: beyond
// that the stored moment is ignored, and said once.
TEST(EstadoSyncArquivo, MomentsLeftAheadOfAClockThatWentBackAreIgnoredAndToldOnce) {
    testsupport::TempConfigDir config;
    const QDateTime agora(QDate(2026, 6, 1), QTime(10, 0, 0));
    // Monitoring began an hour ago, past the 15-minute limit. If the stored good run is ignored,
    // the no-run warning fires.
    const QDateTime desde = agora.addSecs(-3600); // monitoring began
    const TLimitesAlerta limites{15, 60};
    struct Caso {
        const char* nome;
        qint64 esperaEm;   // seconds ahead of agora the stored wait ends; 0: none
        qint64 execucaoEm; // seconds ahead of agora the last good run ended
        bool aguarda;
        bool alerta;
        QStringList avisos;
    };
    const QString estado = config.path() + QStringLiteral("/Estado.ini");
    // A wait of up to an hour, the full hour included, is honoured. At 25 hours it is ignored with
    // one warning line that names Estado.ini. A good run 20 seconds ahead passes silently. A good
    // run a day ahead is dropped from the alert check, which then warns, and the drop is reported.
    const Caso casos[] = {
        {"a wait of half an hour", 1800, -60, true, false, {}},
        {"a wait of a whole hour", 3600, -60, true, false, {}},
        {"a wait left by a clock a day ahead",
         25 * 3600,
         -60,
         false,
         false,
         {QStringLiteral(
              "Espera pedida pelo servidor até 02/06/2026 11:00:00 (%1) ignorada: está mais de 1 hora "
              "à frente do relógio, que voltou desde então ...")
              .arg(estado)}},
        {"a good run a few seconds ahead (the clock set right)", 0, 20, false, false, {}},
        {"a good run a day ahead while runs fail",
         0,
         24 * 3600,
         false,
         true,
         {QStringLiteral(
              "Última sincronização concluída em 02/06/2026 10:00:00 (%1) ignorada nos alertas: está "
              "à frente do relógio, que voltou desde então ...")
              .arg(estado)}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TEstadoSync e;
        if (c.esperaEm)
            e.aguardarAte = agora.addSecs(c.esperaEm);
        e.ultimaExecucaoOk = agora.addSecs(c.execucaoEm);
        EXPECT_EQ(EstadoSync::aguardando(e, agora), c.aguarda);
        EXPECT_EQ(!AlertaSync::motivo(e, QDateTime(), limites, desde, agora).isEmpty(), c.alerta);
        EXPECT_EQ(EstadoSync::avisosDeRelogio(e, agora), c.avisos);
        // A second call with the same state returns nothing, so each clock warning reaches the log
        // once.
        EXPECT_TRUE(EstadoSync::avisosDeRelogio(e, agora).isEmpty()) << "told twice";
    }
}

// Each step records its acknowledgements under its own family, the name the
// status table prints.
TEST(EstadoSyncArquivo, FamiliesOfEveryStepMatchTheStatusTable) {
    struct Caso {
        const TPasso& passo;
        QString familia;
    };
    // KAVRO sends finalized and cancelled sales under one shared family, while MIRDANE keeps them
    // apart.
    const Caso casos[] = {
        {PassosKAVRO::vendasFinalizadas(), QStringLiteral("Vendas (finalizadas e canceladas)")},
        {PassosKAVRO::vendasCanceladas(), QStringLiteral("Vendas (finalizadas e canceladas)")},
        {PassosMIRDANE::vendasFinalizadas(), QStringLiteral("Vendas finalizadas")},
        {PassosMIRDANE::vendasCanceladas(), QStringLiteral("Vendas canceladas")},
        {PassosMIRDANE::estoque(), QStringLiteral("Estoque")},
        {PassosKAVRO::sat(), QStringLiteral("SAT CF-e")},
        {PassosKAVRO::nfe(), QStringLiteral("NF-e de venda")},
        {PassosKAVRO::nfce(), QStringLiteral("NFC-e")},
        {PassosKAVRO::nfeCompra(), QStringLiteral("NF-e de compra")},
        {PassosKAVRO::eventosNFCe(), QStringLiteral("Eventos de NFC-e")},
        {PassosKAVRO::inutilizacoesNFe(), QStringLiteral("Inutilizações de NF-e")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.passo.prefixoErro.toStdString());
        EXPECT_EQ(c.passo.familia->nome, c.familia);
    }
    // Every step of both products must use a family that EstadoSync::familias lists.
    for (const TDescritorProduto* produto : {&PassosKAVRO::descritor(), &PassosMIRDANE::descritor()})
        for (const TPasso* p : produto->passos())
            EXPECT_TRUE(EstadoSync::familias().contains(p->familia->nome)) << p->familia->nome.toStdString();
}

class EstadoSyncRun : public EngineFixture {};

TEST_F(EstadoSyncRun, AGoodRunRecordsItsEndAndTheAcknowledgedFamilyAFailedOneChangesNothing) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    const int pendentes = pendingKavroStock();
    // One second of slack, so that a moment kept only to the whole second is still not earlier
    // than antes.
    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    // The run must have sent stock records for an acknowledgement to be expected.
    ASSERT_LT(pendingKavroStock(), pendentes);
    const TEstadoSync primeiro = EstadoSync::le();
    ASSERT_TRUE(primeiro.ultimaExecucaoOk.isValid());
    EXPECT_GE(primeiro.ultimaExecucaoOk, antes);
    // Only SYNC_ESTOQUE is switched on, so Estoque is the one family acknowledged.
    EXPECT_EQ(primeiro.confirmacoes.keys(), QStringList{QStringLiteral("Estoque")});
    EXPECT_GE(primeiro.confirmacoes.value(QStringLiteral("Estoque")), antes);
    EXPECT_FALSE(primeiro.aguardarAte.isValid());

    // norvalis --status shows it next to the pending counts, from another process.
    QProcess status;
    // A separate process that reads the same settings folder, so the check goes through Estado.ini
    // rather than memory.
    status.start(QStringLiteral(NORVALIS_EXECUTABLE),
                 {QStringLiteral("--config-dir"), config->path(), QStringLiteral("--status")});
    ASSERT_TRUE(status.waitForFinished(120000));
    const QString saida = QString::fromUtf8(status.readAllStandardOutput());
    EXPECT_EQ(status.exitCode(), 0) << saida.toStdString();
    EXPECT_TRUE(saida.contains(QStringLiteral("Última sincronização concluída: ") +
                               EstadoSync::formataMomento(primeiro.ultimaExecucaoOk)))
        << saida.toStdString();
    // The status table row is the family name after two spaces, padded with 29 spaces before its
    // moment. A change to the column width breaks this match.
    EXPECT_TRUE(
        saida.contains(QStringLiteral("  Estoque") + QString(29, QLatin1Char(' ')) +
                       EstadoSync::formataMomento(primeiro.confirmacoes.value(QStringLiteral("Estoque")))))
        << saida.toStdString();

    // Nothing pending: a good run, but no new acknowledgement.
    testsupport::execPg(dbName, QStringLiteral("UPDATE materiais SET online = true"));
    // The sleep makes the second run end in a later whole second, so the EXPECT_GT below can hold.
    QThread::msleep(1100);
    ASSERT_TRUE(runOnce());
    const TEstadoSync segundo = EstadoSync::le();
    EXPECT_GT(segundo.ultimaExecucaoOk, primeiro.ultimaExecucaoOk);
    // With nothing pending the run still counts as good, but no family receives a new
    // acknowledgement.
    EXPECT_EQ(segundo.confirmacoes, primeiro.confirmacoes);

    // A run that ends in an error leaves the last good run where it was.
    testsupport::execPg(dbName, QStringLiteral("UPDATE materiais SET online = false"));
    // Every request now gets a 500 answer, so the run ends with an error.
    receiver.setFault(QJsonObject{{QStringLiteral("status"), 500}});
    ASSERT_FALSE(runOnce());
    const TEstadoSync terceiro = EstadoSync::le();
    EXPECT_EQ(terceiro.ultimaExecucaoOk, segundo.ultimaExecucaoOk);
    EXPECT_EQ(terceiro.confirmacoes, primeiro.confirmacoes);
}

TEST_F(EstadoSyncRun, A429WithRetryAfterInEitherFormIsRememberedAndNothingIsMarked) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    const int pendentes = pendingKavroStock();
    // Needs pending records, so that the unchanged count after each 429 shows nothing was marked
    // as sent.
    ASSERT_GT(pendentes, 0);

    struct Caso {
        QString valor;
        qint64 segundos;
    };
    // An HTTP date 600 seconds ahead, the date form of Retry-After.
    const QDateTime daquiA = QDateTime::currentDateTimeUtc().addSecs(600);
    // 7200 seconds is capped at 3600.
    for (const Caso& c : {Caso{QStringLiteral("120"), 120}, Caso{dataHttp(daquiA), 600},
                          Caso{QStringLiteral("7200"), 3600}}) {
        SCOPED_TRACE(c.valor.toStdString());
        // Each case starts with no wait stored by the case before it.
        QFile::remove(config->path() + QStringLiteral("/Estado.ini"));
        receiver.setFault(QJsonObject{{QStringLiteral("mode"), QStringLiteral("retry-after")},
                                      {QStringLiteral("retry_after"), c.valor}});
        const QDateTime antes = QDateTime::currentDateTime();
        // The result is not checked here. The 429 is found through the log line below.
        runOnce();
        EXPECT_TRUE(log.contains(QStringLiteral("[429] Limite de requisições excedido")))
            << log.join('\n').toStdString();
        EXPECT_EQ(pendingKavroStock(), pendentes);
        const TEstadoSync e = EstadoSync::le();
        ASSERT_TRUE(e.aguardarAte.isValid());
        // Seconds of slack for the run itself and the second-resolution date.
        EXPECT_NEAR(double(antes.secsTo(e.aguardarAte)), double(c.segundos), 5.0);
        EXPECT_TRUE(EstadoSync::aguardando(e, QDateTime::currentDateTime()));
        // One second past the stored moment the wait is over.
        EXPECT_FALSE(EstadoSync::aguardando(e, e.aguardarAte.addSecs(1)));
    }
}
