// The point-of-sale program holds locks while Norvalis runs. A row it holds is never waited
// for: the marking passes over it (PostgreSQL SKIP LOCKED) or is refused at once (Firebird
// NO WAIT), marks the other rows of the answer, and leaves the held one pending until a
// later run, once the till let it go. SIGTERM while a run waits on a lock (a table the till
// locked) or while the till holds a row of the batch in flight ends --headless and
// --sync-once within seconds, and no request starts after it. An answer is logged only
// under the step whose request received it.
#include "EngineFixture.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "db/TVigiaComandos.h"
#include "export/TExecucao.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <functional>

namespace {

struct CasoTrava {
    const char* nome;
    bool kavro;
    bool embarcado; // MIRDANE on the embedded engine (the till in this process too)
    TTipoEngineConexao camada;
};
void PrintTo(const CasoTrava& c, std::ostream* os) {
    *os << c.nome;
}

// The till and the test's own look at the database: connections of the layer under test,
// in this process (an embedded file admits no other process while the run holds it).
class ComCaixa : public EngineFixture {
  protected:
    void usa(bool kavro, bool embarcado, TTipoEngineConexao camada) {
        fKavro = kavro;
        if (kavro)
            useKavro();
        else
            useMirdane(embarcado);
        config->writeEngine(camada);
    }
    void TearDown() override { caixaSolta(); }

    iConexaoPtr conecta() const { return TFactoryConexao::New(fKavro ? tsKAVRO : tsMIRDANE); }
    QString valor(const QString& sql) const {
        const iDatasetPtr consulta = TFactoryDataset::New(conecta());
        return TDatasetHelper::ValueStr(consulta->Open(sql).Dataset(), QStringLiteral("V"));
    }
    // The first pending product of the stock step: the head of the batch in flight.
    QString primeiroEstoquePendente() const {
        return valor(fKavro ? QStringLiteral("SELECT MIN(mat_001) AS V FROM materiais WHERE NOT online")
                            : QStringLiteral("SELECT MIN(E.ID) AS V FROM ESTOQUE E JOIN PRODUTO P ON "
                                             "E.COD_PROD = P.COD_PROD WHERE E.ONLINE = 0 AND "
                                             "P.TIPO_PROD = 'PRODUTO'"));
    }
    // The till's transaction takes that product and keeps it: on KAVRO SELECT ... FOR UPDATE
    // (on a plain connection of its own, which can also LOCK TABLE), on MIRDANE an UPDATE not
    // committed, through the layer under test (an embedded file is this process's alone).
    void caixaSegura(const QString& id) {
        if (fKavro) {
            const testsupport::PgServer& pg = testsupport::postgres();
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("caixa"));
            db.setHostName(pg.host);
            db.setPort(pg.port);
            db.setUserName(pg.user);
            db.setPassword(pg.password);
            db.setDatabaseName(dbName);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            caixaExecuta(QStringLiteral("BEGIN"));
            caixaExecuta(
                QStringLiteral("SELECT mat_001 FROM materiais WHERE mat_001 = %1 FOR UPDATE").arg(id));
            return;
        }
        fCaixa = conecta();
        fCaixa->StartTransaction();
        TFactoryDataset::New(fCaixa)->ExecSQL(
            QStringLiteral("UPDATE ESTOQUE SET QTDE = QTDE WHERE ID = %1").arg(id));
    }
    void caixaExecuta(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("caixa"), false));
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }
    // The till rolls back: the row is as it was read.
    void caixaSolta() {
        if (fCaixa) {
            fCaixa->Rollback();
            fCaixa.reset();
        }
        if (QSqlDatabase::contains(QStringLiteral("caixa"))) {
            {
                QSqlDatabase db = QSqlDatabase::database(QStringLiteral("caixa"), false);
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("caixa"));
        }
    }
    bool marcado(const QString& id) const {
        const QString sql =
            fKavro ? QStringLiteral("SELECT COUNT(*) AS V FROM materiais WHERE online AND mat_001 = %1")
                   : QStringLiteral("SELECT COUNT(*) AS V FROM ESTOQUE WHERE ONLINE = 1 AND ID = %1");
        return valor(sql.arg(id)) == QStringLiteral("1");
    }
    QSet<QString> recebidos() const {
        QSet<QString> ids;
        for (const QJsonValue& r : receiver.records(QStringLiteral("estoque")))
            ids.insert(r[QStringLiteral("id")].toString());
        return ids;
    }

    bool fKavro = true;
    iConexaoPtr fCaixa;
};

class HeldRow : public ComCaixa, public ::testing::WithParamInterface<CasoTrava> {};

TEST_P(HeldRow, TheRunMarksTheOtherRowsAtOnceAndTheHeldOneOnceTheTillLetsItGo) {
    const CasoTrava& c = GetParam();
    usa(c.kavro, c.embarcado, c.camada);
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
    // A marking that waited on the till would be cancelled at this bound and fail the run.
    set(QStringLiteral("TIMEOUT_MARCACAO"), QStringLiteral("2"));
    startReceiver();
    const QString preso = primeiroEstoquePendente();
    ASSERT_FALSE(preso.isEmpty());
    caixaSegura(preso);

    const TVigiaComandos::TEstatistica antes = TVigiaComandos::estatistica();
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    const QSet<QString> primeiro = recebidos();
    ASSERT_TRUE(primeiro.contains(preso));
    ASSERT_GT(primeiro.size(), 1);
    for (const QString& id : primeiro)
        EXPECT_EQ(marcado(id), id != preso) << id.toStdString();
    const TVigiaComandos::TEstatistica depois = TVigiaComandos::estatistica();
    EXPECT_EQ(depois.canceladosNoLimite, antes.canceladosNoLimite);
    EXPECT_EQ(depois.alemDoLimite, antes.alemDoLimite);
    if (!c.kavro) {
        EXPECT_TRUE(
            log.contains(QStringLiteral("Registro alterado no banco durante o envio; fica pendente ...")))
            << log.join('\n').toStdString();
    }

    // Once the till lets it go (unchanged), the next run sends it again and marks it.
    caixaSolta();
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    EXPECT_TRUE(marcado(preso));
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque"), preso), 2);
}

INSTANTIATE_TEST_SUITE_P(Bancos, HeldRow,
                         ::testing::Values(CasoTrava{"KavroQtSql", true, false, teFiredac},
                                           CasoTrava{"KavroSoci", true, false, teZEOS},
                                           CasoTrava{"MirdaneQtSql", false, false, teFiredac},
                                           CasoTrava{"MirdaneSoci", false, false, teZEOS},
                                           CasoTrava{"MirdaneEmbarcadoQtSql", false, true, teFiredac},
                                           CasoTrava{"MirdaneEmbarcadoSoci", false, true, teZEOS}),
                         [](const auto& info) { return std::string(info.param.nome); });

struct CasoParada {
    const char* nome;
    bool kavro;
    TTipoEngineConexao camada;
    bool headless;
};
void PrintTo(const CasoParada& c, std::ostream* os) {
    *os << c.nome;
}

class StopWithHeldLock : public ComCaixa, public ::testing::WithParamInterface<CasoParada> {};

// The stock step goes first and its request is answered; then the till holds a product of
// that batch and, on KAVRO, the whole NFC-e table, so the NFC-e step's batch read waits for
// it with bounds of ten minutes: only the stop can end that wait. On MIRDANE (whose reads
// never wait on a row) the stock request's answer is held back three seconds instead, and
// the stop arrives while it is awaited.
TEST_P(StopWithHeldLock, SigtermEndsTheServiceWithinSecondsAndNoRequestStartsAfterIt) {
    const CasoParada& c = GetParam();
    usa(c.kavro, false, c.camada);
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("SYNC_XML_NFCE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("100"));
    set(QStringLiteral("TIMEOUT_CONSULTA"), QStringLiteral("600"));
    set(QStringLiteral("TIMEOUT_MARCACAO"), QStringLiteral("300"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("30"));
    startReceiver();
    const QString preso = primeiroEstoquePendente();
    ASSERT_FALSE(preso.isEmpty());
    caixaSegura(preso);
    if (c.kavro)
        caixaExecuta(QStringLiteral("LOCK TABLE nfce IN ACCESS EXCLUSIVE MODE"));
    else
        receiver.setFault({{"delay_ms", 3000}, {"times", 1}});
    // When the run is where the case wants it.
    const std::function<bool()> pronto = [&] {
        if (receiver.requests().isEmpty())
            return false;
        return !c.kavro ||
               testsupport::scalarPg(dbName, QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                            "WHERE datname = current_database() AND "
                                                            "wait_event_type = 'Lock'"))
                       .toInt() > 0;
    };

    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), config->path(),
                    c.headless ? QStringLiteral("--headless") : QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer espera;
    espera.start();
    while (!pronto() && p.state() == QProcess::Running && espera.elapsed() < 60000)
        p.waitForFinished(100);
    const bool chegou = pronto();
    const int requisicoesNoSinal = int(receiver.requests().size());
    QElapsedTimer saida;
    saida.start();
    const bool sinalizado =
        p.state() == QProcess::Running && ::kill(static_cast<pid_t>(p.processId()), SIGTERM) == 0;
    p.waitForFinished(60000);
    const qint64 ms = saida.elapsed();
    const bool terminou = p.state() == QProcess::NotRunning;
    if (!terminou) {
        p.kill();
        p.waitForFinished();
    }
    const QString texto =
        QString::fromUtf8(p.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ASSERT_TRUE(chegou) << texto.toStdString();
    ASSERT_TRUE(sinalizado) << texto.toStdString();
    ASSERT_TRUE(terminou) << texto.toStdString();
    EXPECT_LT(ms, 15000) << texto.toStdString();
    std::printf("SIGTERM to exit: %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.headless ? 0 : 1) << texto.toStdString();
    EXPECT_EQ(receiver.requests().size(), requisicoesNoSinal) << texto.toStdString();
    if (c.kavro) {
        EXPECT_TRUE(texto.contains(QStringLiteral("Comando SQL interrompido: encerramento solicitado")))
            << texto.toStdString();
    }
    if (c.headless) {
        EXPECT_TRUE(texto.trimmed().endsWith(QStringLiteral("Monitoramento encerrado ...")))
            << texto.toStdString();
    }
    // The held product was never marked; on KAVRO the rest of its batch was, before the stop.
    EXPECT_FALSE(marcado(preso));
    if (c.kavro) {
        for (const QString& id : recebidos())
            EXPECT_EQ(marcado(id), id != preso) << id.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Bancos, StopWithHeldLock,
                         ::testing::Values(CasoParada{"KavroQtSqlHeadless", true, teFiredac, true},
                                           CasoParada{"KavroSociSyncOnce", true, teZEOS, false},
                                           CasoParada{"KavroQtSqlSyncOnce", true, teFiredac, false},
                                           CasoParada{"KavroSociHeadless", true, teZEOS, true},
                                           CasoParada{"MirdaneQtSqlHeadless", false, teFiredac, true},
                                           CasoParada{"MirdaneSociSyncOnce", false, teZEOS, false}),
                         [](const auto& info) { return std::string(info.param.nome); });

class AnswerLog : public EngineFixture {};

// The second step's request dies before its answer: the failure carries no body of the
// first step's answer.
TEST_F(AnswerLog, AFailedRequestLogsNoBodyOfTheAnswerBeforeIt) {
    useKavro({QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql"),
              QStringLiteral("seed_sales.sql")});
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("1"));
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("EXIBE_LOG_RETORNO"), QStringLiteral("1"));
    startReceiver();
    QStringList linhas;
    int respostas = 0;
    const bool ok = executaSincronizacao([&](const QString& linha) {
        linhas << linha;
        if (linha.startsWith(QStringLiteral("[202]")) && ++respostas == 1)
            receiver.setFault({{"mode", "close-mid-answer"}, {"times", 1}});
    });
    EXPECT_FALSE(ok);
    ASSERT_EQ(respostas, 1) << linhas.join('\n').toStdString();
    // The first answer was logged, under its own step.
    EXPECT_TRUE(linhas.join('\n').contains(QStringLiteral("\"registros\"")))
        << linhas.join('\n').toStdString();
    QString erro;
    for (const QString& l : linhas)
        if (l.startsWith(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] ")))
            erro = l;
    ASSERT_FALSE(erro.isEmpty()) << linhas.join('\n').toStdString();
    EXPECT_FALSE(erro.contains(QStringLiteral("registros"))) << erro.toStdString();
}

} // namespace
