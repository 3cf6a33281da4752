// norvalis --status and norvalis --headless as a user meets them: the real
// executable on a settings folder of its own, real databases seeded from the
// fixtures (embedded Firebird for MIRDANE, PostgreSQL for KAVRO) and the
// stand-in cloud receiver.
#include "MainJobSupport.h"

#include <QFile>

using namespace mainjob;

namespace {

class MainJob : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

// --- --status ------------------------------------------------------------------

// The counts must be what a run then sends and clears: for each family, its
// pending count equals the records the receiver acknowledged for it, and
// afterwards nothing of it is pending.
struct CasoStatus {
    const char* nome;
    TTipoSoftware produto;
    // family -> receiver endpoint (and document kind) that carries it
    std::vector<std::pair<const char*, const char*>> familias;
};

void PrintTo(const CasoStatus& caso, std::ostream* os) {
    *os << caso.nome;
}

class StatusCountsWhatARunSends : public MainJob, public ::testing::WithParamInterface<CasoStatus> {};

TEST_P(StatusCountsWhatARunSends, PendingCountsMatchTheRecordsARunDeliversAndClears) {
    const CasoStatus& caso = GetParam();
    Instalacao inst(caso.produto,
                    {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    const auto antes = inst.status();
    ASSERT_EQ(antes.codigo, 0) << s(antes.saida);
    ASSERT_EQ(antes.pendentes.size(), int(caso.familias.size())) << s(antes.saida);
    // The machine-readable form tells the same counts, family by family.
    const auto json = inst.statusJson();
    ASSERT_EQ(json.codigo, 0) << s(json.saida);
    ASSERT_FALSE(json.objeto.isEmpty()) << s(json.saida);
    QMap<QString, QJsonObject> familiasJson;
    for (const QJsonValue& f : json.objeto.value("familias").toArray())
        familiasJson[f.toObject().value("nome").toString()] = f.toObject();
    EXPECT_EQ(familiasJson.size(), antes.pendentes.size()) << s(json.saida);
    qint64 totalJson = 0;
    for (auto it = antes.pendentes.cbegin(); it != antes.pendentes.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        const QJsonObject f = familiasJson.value(it.key());
        ASSERT_TRUE(f.value("pendentes").isDouble()) << s(json.saida);
        EXPECT_EQ(qint64(f.value("pendentes").toDouble()), it.value());
        EXPECT_EQ(f.value("envio").toBool(), antes.envio[it.key()] == "sim");
        totalJson += qint64(f.value("pendentes").toDouble());
        // A date with its offset where the table shows one, null where it shows "-".
        const QJsonValue maisAntigo = f.value("mais_antigo");
        if (antes.maisAntigo[it.key()] == "-") {
            EXPECT_TRUE(maisAntigo.isNull()) << s(json.saida);
        } else {
            const QDateTime d = QDateTime::fromString(maisAntigo.toString(), Qt::ISODate);
            ASSERT_TRUE(d.isValid()) << s(json.saida);
            EXPECT_TRUE(maisAntigo.toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$|Z$")))
                << s(json.saida);
            EXPECT_TRUE(
                antes.maisAntigo[it.key()].startsWith(d.toLocalTime().toString("dd/MM/yyyy HH:mm:ss")))
                << s(json.saida);
        }
    }
    EXPECT_EQ(qint64(json.objeto.value("total_pendentes").toDouble()), totalJson);
    EXPECT_EQ(json.objeto.value("produto").toString(), caso.nome);
    EXPECT_TRUE(QDateTime::fromString(json.objeto.value("consultado_em").toString(), Qt::ISODate).isValid());
    EXPECT_TRUE(json.objeto.value("ultima_sincronizacao").isNull()) << "no run has ended yet";

    QProcess run;
    run.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), "--sync-once"});
    ASSERT_TRUE(run.waitForFinished(240000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAll().toStdString();

    const auto enviados = confirmados();
    const auto depois = inst.status();
    ASSERT_EQ(depois.codigo, 0) << s(depois.saida);
    const auto jsonDepois = inst.statusJson();
    ASSERT_EQ(jsonDepois.codigo, 0) << s(jsonDepois.saida);
    EXPECT_EQ(jsonDepois.objeto.value("total_pendentes").toDouble(), 0.0) << s(jsonDepois.saida);
    EXPECT_TRUE(QDateTime::fromString(jsonDepois.objeto.value("ultima_sincronizacao").toString(), Qt::ISODate)
                    .isValid())
        << s(jsonDepois.saida);
    EXPECT_FALSE(jsonDepois.objeto.value("ultimos_confirmados").toObject().isEmpty()) << s(jsonDepois.saida);
    QMap<QString, qint64> porDestino;
    for (const auto& [familia, destino] : caso.familias) {
        SCOPED_TRACE(familia);
        ASSERT_TRUE(antes.pendentes.contains(familia)) << s(antes.saida);
        EXPECT_GT(antes.pendentes[familia], 0) << "the seeds leave something of every family pending";
        EXPECT_EQ(antes.envio[familia], "sim");
        EXPECT_EQ(depois.pendentes[familia], 0) << s(depois.saida);
        EXPECT_EQ(depois.maisAntigo[familia], "-");
        porDestino[destino] += antes.pendentes[familia];
    }
    for (auto it = porDestino.cbegin(); it != porDestino.cend(); ++it) {
        qint64 recebidos = 0;
        for (const QString& d : it.key().split(QLatin1Char('|')))
            recebidos += enviados.value(d).size();
        EXPECT_EQ(recebidos, it.value()) << s(it.key()) << "\n" << s(antes.saida);
    }
}

INSTANTIATE_TEST_SUITE_P(Produtos, StatusCountsWhatARunSends,
                         ::testing::Values(
                             // MIRDANE sends cancelled sales with the sales and again as cancellations;
                             // only the second clears them, so they are counted there.
                             CasoStatus{"MIRDANE",
                                        tsMIRDANE,
                                        {{"Vendas finalizadas", "venda F"},
                                         {"Vendas canceladas", "venda-cancelada"},
                                         {"Estoque", "estoque"},
                                         {"SAT CF-e", "documento-fiscal SAT"},
                                         {"NF-e de venda", "documento-fiscal NF-E"},
                                         {"NF-e de compra", "documento-fiscal-entrada"},
                                         {"NFC-e", "documento-fiscal NFC-E"}}},
                             CasoStatus{"KAVRO",
                                        tsKAVRO,
                                        {{"Vendas (finalizadas e canceladas)", "venda F|venda C"},
                                         {"Estoque", "estoque"},
                                         {"SAT CF-e", "documento-fiscal SAT"},
                                         {"NF-e de venda", "documento-fiscal NF-E"},
                                         {"Eventos de NF-e", "documento-fiscal-evento NF-E"},
                                         {"Inutilizações de NF-e", "documento-fiscal-inutilizacao NF-E"},
                                         {"NF-e de compra", "documento-fiscal-entrada"},
                                         {"NFC-e", "documento-fiscal NFC-E"},
                                         {"Eventos de NFC-e", "documento-fiscal-evento NFC-E"},
                                         {"Inutilizações de NFC-e", "documento-fiscal-inutilizacao NFC-E"}}}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(MainJob, StatusShowsTheOldestPendingRecordAndWhichFamiliesAreSwitchedOff) {
    Instalacao inst(tsMIRDANE, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    inst.configura("SYNC_ESTOQUE", "0");
    const auto st = inst.status();
    ASSERT_EQ(st.codigo, 0) << s(st.saida);
    // 5001 (5 March 14:07:09) is the oldest finished sale still pending; 5010 has no date.
    EXPECT_TRUE(st.maisAntigo["Vendas finalizadas"].startsWith("05/03/2024 14:07:09 (há ")) << s(st.saida);
    // 5002 was cancelled on 5 March at 15:20, 5005 on 6 March without a time.
    EXPECT_TRUE(st.maisAntigo["Vendas canceladas"].startsWith("05/03/2024 15:20:00 (há ")) << s(st.saida);
    // Stock rows carry no date; nothing fiscal is pending.
    EXPECT_EQ(st.maisAntigo["Estoque"], "-");
    EXPECT_EQ(st.envio["Estoque"], "não");
    EXPECT_EQ(st.pendentes["NFC-e"], 0);
    EXPECT_EQ(st.maisAntigo["NFC-e"], "-");
}

TEST_F(MainJob, StatusOfAnUnreachableDatabaseFailsWithTheDatabaseMessage) {
    TempConfigDir config;
    config.writeIni(QString(), "MONITORAMENTO_BANCO", "TIPO_SOFTWARE", "1");
    config.writeFirebirdConnection(QDir::tempPath() + "/nao-existe-" + nomeNovo("x") + ".fdb", true);
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", config.path(), "--status"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_FALSE(p.readAllStandardError().trimmed().isEmpty());
}

// --- --headless -----------------------------------------------------------------

const QStringList SEEDS_MIRDANE = {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"};

// Ids marked as sent, per family (MIRDANE), named as confirmados() names them.
QMap<QString, QSet<QString>> marcados(const Instalacao& inst) {
    const auto ids = [](const QStringList& l) { return QSet<QString>(l.cbegin(), l.cend()); };
    return {
        {"venda F", ids(inst.coluna("SELECT N_VENDA FROM VENDA WHERE ONLINE = 1 AND STATUS = 'F'"))},
        {"venda-cancelada", ids(inst.coluna("SELECT N_VENDA FROM VENDA WHERE ONLINE = 1 AND STATUS = 'C'"))},
        {"estoque", ids(inst.coluna("SELECT ID FROM ESTOQUE WHERE ONLINE = 1"))},
        {"documento-fiscal SAT",
         ids(inst.coluna("SELECT ID FROM NFC_E WHERE ONLINE = 1 AND DOCUMENTO = 'SAT'"))},
        {"documento-fiscal NFC-E",
         ids(inst.coluna("SELECT ID FROM NFC_E WHERE ONLINE = 1 AND DOCUMENTO = 'NFC-E'"))},
        {"documento-fiscal-entrada", ids(inst.coluna("SELECT ID FROM ENTRADA_NF WHERE ONLINE = 1"))},
    };
}

// What a run marked (marked now, not before) is exactly what the receiver acknowledged.
void esperaMarcadosIgualAConfirmados(const Instalacao& inst, const QMap<QString, QSet<QString>>& antes) {
    const auto ok = confirmados();
    const auto agora = marcados(inst);
    for (auto it = agora.cbegin(); it != agora.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        EXPECT_EQ(QSet<QString>(it.value()).subtract(antes.value(it.key())), ok.value(it.key()));
    }
}

TEST_F(MainJob, HeadlessRunsAtOnceLogsWithTimestampsAndStopsCleanlyOnSigterm) {
    Instalacao inst(tsMIRDANE, SEEDS_MIRDANE);
    const auto antes = marcados(inst);
    Headless norvalis(inst.pasta());
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());

    // Between runs the database file is free: the status can be read meanwhile.
    const auto st = inst.status();
    ASSERT_EQ(st.codigo, 0) << s(st.saida);
    for (auto it = st.pendentes.cbegin(); it != st.pendentes.cend(); ++it)
        EXPECT_EQ(it.value(), 0) << s(it.key()) << "\n" << s(norvalis.texto());
    esperaMarcadosIgualAConfirmados(inst, antes);

    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0) << s(norvalis.texto());
    const QStringList linhas = norvalis.linhas();
    static const QRegularExpression comHorario(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d \\S"));
    for (const QString& l : linhas)
        EXPECT_TRUE(comHorario.match(l).hasMatch()) << s(l);
    EXPECT_TRUE(linhas.last().endsWith("Monitoramento encerrado ...")) << s(norvalis.texto());
    // One run only: the next would come a minute after the first ended.
    EXPECT_EQ(linhas.filter("Iniciando sincronização ...").size(), 1) << s(norvalis.texto());
}

TEST_F(MainJob, HeadlessAskedToStopDuringARunFinishesTheRequestUnderWayFirst) {
    Instalacao inst(tsMIRDANE, SEEDS_MIRDANE);
    const auto antes = marcados(inst);
    // The first answer (the sales batch) is held back long enough to signal during it.
    receiver().setFault({{"mode", "all"}, {"delay_ms", 4000}, {"times", 1}});
    Headless norvalis(inst.pasta());
    ASSERT_TRUE(norvalis.espera("Enviando requisição ...")) << s(norvalis.texto());
    norvalis.sinal(SIGINT);
    EXPECT_EQ(norvalis.termina(), 0) << s(norvalis.texto());

    const QString log = norvalis.texto();
    EXPECT_TRUE(log.contains("Encerrando após a sincronização em andamento ...")) << s(log);
    // The request under way was answered and marked; no later step and no next run was started.
    EXPECT_FALSE(log.contains("Consultando NFC-E pendente e montando JSON ...")) << s(log);
    EXPECT_FALSE(log.contains(FIM_DE_EXECUCAO)) << s(log);
    EXPECT_TRUE(norvalis.linhas().last().endsWith("Monitoramento encerrado ...")) << s(log);
    esperaMarcadosIgualAConfirmados(inst, antes);
    EXPECT_FALSE(confirmados().value("venda F").isEmpty());
}

TEST_F(MainJob, HeadlessKeepsGoingAfterAFailedRunAndMarksNothingUnacknowledged) {
    Instalacao inst(tsMIRDANE, {"seed_empresa.sql", "seed_stock.sql"});
    inst.configura("SYNC_VENDAS_FINALIZADAS", "0");
    inst.configura("SYNC_VENDAS_CANCELADAS", "0");
    receiver().setFault({{"status", 500}});
    Headless norvalis(inst.pasta());
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());
    // Refused batches stay pending: only the row the seed had already sent is marked.
    EXPECT_EQ(inst.coluna("SELECT ID FROM ESTOQUE WHERE ONLINE = 1"), QStringList{"128"});
    EXPECT_EQ(inst.status().pendentes["Estoque"], 25);
    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0) << s(norvalis.texto());
}

// Once a day the monitor compares the cloud's last sale with the sales marked as sent: a
// cloud that lost sales is one warning naming the resend, and a restart the same day
// does not say it again.
TEST_F(MainJob, HeadlessWarnsOnceADayOfSalesTheCloudLost) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_sales.sql"});
    // The seeds hold sales marked as sent that this receiver never got: send them all first.
    inst.sql("UPDATE venda SET online = false");
    {
        QProcess p;
        p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), "--sync-once"});
        ASSERT_TRUE(p.waitForFinished(240000));
        ASSERT_EQ(p.exitCode(), 0) << s(QString::fromUtf8(p.readAll()));
    }
    ASSERT_EQ(receiver().forget(2), 2);
    const QString aviso = QStringLiteral("ATENÇÃO: ");
    const QString reenvio = QStringLiteral(" --reenviar vendas --desde ");

    Headless primeiro(inst.pasta());
    ASSERT_TRUE(primeiro.espera(FIM_DE_EXECUCAO)) << s(primeiro.texto());
    primeiro.sinal(SIGTERM);
    EXPECT_EQ(primeiro.termina(), 0) << s(primeiro.texto());
    const QStringList avisos = primeiro.linhas().filter(aviso).filter(reenvio);
    ASSERT_EQ(avisos.size(), 1) << s(primeiro.texto());
    EXPECT_TRUE(
        avisos.first().contains(QStringLiteral(" venda(s) marcada(s) como enviada(s) depois da venda ")))
        << s(avisos.first());
    EXPECT_TRUE(avisos.first().endsWith(" --confirmar ...")) << s(avisos.first());

    Headless segundo(inst.pasta());
    ASSERT_TRUE(segundo.espera(FIM_DE_EXECUCAO)) << s(segundo.texto());
    segundo.sinal(SIGTERM);
    EXPECT_EQ(segundo.termina(), 0) << s(segundo.texto());
    EXPECT_TRUE(segundo.linhas().filter(reenvio).isEmpty()) << s(segundo.texto());
    // The cloud's last-sale address was asked once: by the first monitor's check.
    int consultas = 0;
    for (const QJsonValue& r : receiver().requests())
        consultas += r.toObject().value("path").toString().contains("ultima-venda/") ? 1 : 0;
    EXPECT_EQ(consultas, 1);
}

// --- the system service's folders ------------------------------------------------

// As the unit runs it: settings in one folder, systemd's STATE_DIRECTORY for the
// state. A good run leaves its state there and nothing among the settings, and
// --status with the same environment shows that run.
TEST_F(MainJob, ServiceKeepsItsStateInTheStateDirectoryAndStatusShowsTheLastGoodRun) {
    Instalacao inst(tsMIRDANE, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    QTemporaryDir estado;
    ASSERT_TRUE(estado.isValid());
    const QStringList antes = QDir(inst.pasta()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("NORVALIS_STATE_DIR");
    env.insert("STATE_DIRECTORY", estado.path());
    const auto roda = [&](const QString& comando) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), comando});
        p.waitForFinished(240000);
        return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                              QString::fromUtf8(p.readAll()));
    };

    const auto [codigoRun, saidaRun] = roda("--sync-once");
    ASSERT_EQ(codigoRun, 0) << s(saidaRun);
    EXPECT_TRUE(QFile::exists(estado.path() + "/Estado.ini"));
    EXPECT_EQ(QDir(inst.pasta()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), antes);

    const auto [codigoStatus, saidaStatus] = roda("--status");
    ASSERT_EQ(codigoStatus, 0) << s(saidaStatus);
    static const QRegularExpression ultima(
        QStringLiteral("\nÚltima sincronização concluída: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d"));
    EXPECT_TRUE(ultima.match(saidaStatus).hasMatch()) << s(saidaStatus);
    EXPECT_TRUE(saidaStatus.contains(QRegularExpression("\n  Vendas finalizadas +\\d\\d/")))
        << s(saidaStatus);
    // The settings folder alone knows of no run.
    EXPECT_TRUE(inst.status().saida.contains("Última sincronização concluída: nunca"));
}

} // namespace
