// The window's side: a timed run waits for the service's Retry-After while a
// manual one does not; the log reaches the history file; the stale-data warning
// changes the icon's hint once and a good run clears it.
#include "EngineFixture.h"
#include "TestServers.h"
#include "app/TStatusPendencias.h"
#include "app/TMonitorHeadless.h"
#include "app/TfrmPrincipal.h"
#include "engine/TEstadoSync.h"
#include "engine/TFamilias.h"
#include "util/TLogHistorico.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

TEST(JanelaEstadoSync, TimedRunsWaitForRetryAfterManualOnesDoNotAndTheLogReachesItsFile) {
    testsupport::TempConfigDir config;
    // A KAVRO shop whose database does not answer (nothing listens on port 1).
    for (const auto& [chave, valor] :
         {std::pair{"SERVIDOR", "127.0.0.1"}, {"PORTA", "1"}, {"BANCO", "kavro"}})
        config.writeIni(QString(), QStringLiteral("CONEXAO"), QString::fromLatin1(chave),
                        QString::fromLatin1(valor));
    config.writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("TIPO_SOFTWARE"),
                    QStringLiteral("0"));
    const QDateTime ate = QDateTime::currentDateTime().addSecs(600);
    EstadoSync::registraAguardarAte(ate);
    TfrmPrincipal janela;

    QMetaObject::invokeMethod(janela.TimerMonitoramento, "timeout");
    EXPECT_FALSE(janela.execucaoEmAndamento());
    const QString espera = EstadoSync::mensagemAguardando(ate);
    EXPECT_TRUE(janela.linhasLog().contains(espera)) << janela.linhasLog().join('\n').toStdString();

    // A manual synchronisation runs anyway (and fails here: no database).
    QSignalSpy fim(&janela, &TfrmPrincipal::execucaoConcluida);
    janela.btnSyncronizarClick();
    ASSERT_TRUE(fim.wait(60000));
    EXPECT_FALSE(janela.linhasLog().contains(espera)) << "the run cleared the on-screen log";
    ASSERT_FALSE(janela.linhasLog().isEmpty());

    // Everything the screen showed, the waiting line included, is in today's file.
    QFile arquivo(TLogHistorico().arquivo(QDate::currentDate()));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QString historico = QString::fromUtf8(arquivo.readAll());
    EXPECT_TRUE(historico.contains(QLatin1Char(' ') + espera + QLatin1Char('\n')));
    for (const QString& linha : janela.linhasLog())
        EXPECT_TRUE(historico.contains(QLatin1Char(' ') + linha + QLatin1Char('\n'))) << linha.toStdString();
}

TEST(JanelaEstadoSync, StaleDataWarnsOnceInTheHintAndAGoodRunClearsIt) {
    testsupport::TempConfigDir config;
    const QDateTime agora = QDateTime::currentDateTime();
    EstadoSync::registraExecucaoOk(agora.addSecs(-3 * 3600));
    EstadoSync::registraConfirmacao(Familias::ESTOQUE, agora.addSecs(-3 * 3600));
    TfrmPrincipal janela;
    // Monitoring on, as the button leaves it.
    janela.setStatusControles(true);

    janela.atualizaEstadoSync(false, agora);
    ASSERT_TRUE(janela.alerta().ativo());
    const QString dica = janela.trycn->toolTip();
    EXPECT_TRUE(dica.startsWith(QStringLiteral("Monitor NORVALIS\nÚltima sincronização: ") +
                                EstadoSync::formataMomento(agora.addSecs(-3 * 3600))))
        << dica.toStdString();
    EXPECT_TRUE(dica.contains(QStringLiteral("(Estoque)")));
    EXPECT_TRUE(dica.contains(QStringLiteral("\nAtenção: ")));
    EXPECT_TRUE(janela.lblEstadoSync->text().contains(EstadoSync::formataMomento(agora.addSecs(-3 * 3600))));

    // Later ticks keep it without a new episode.
    janela.atualizaEstadoSync(false, agora.addSecs(60));
    EXPECT_TRUE(janela.alerta().ativo());

    // A run that ended normally writes the state; the warning goes away.
    EstadoSync::registraExecucaoOk(agora.addSecs(120));
    janela.atualizaEstadoSync(true, agora.addSecs(120));
    EXPECT_FALSE(janela.alerta().ativo());
    EXPECT_FALSE(janela.trycn->toolTip().contains(QStringLiteral("Atenção")));
    janela.setStatusControles(false);
}

TEST(HeadlessEstadoSync, WaitsForRetryAfterWithOneLineInsteadOfRunning) {
    testsupport::TempConfigDir config;
    const QDateTime ate = QDateTime::currentDateTime().addSecs(600);
    EstadoSync::registraAguardarAte(ate);
    QStringList linhas;
    TMonitorHeadless monitor([&](const QString& l) { linhas << l; });
    monitor.inicia();
    EXPECT_FALSE(monitor.execucaoEmAndamento());
    ASSERT_EQ(linhas.size(), 2) << linhas.join('\n').toStdString();
    EXPECT_TRUE(linhas[1].endsWith(QLatin1Char(' ') + EstadoSync::mensagemAguardando(ate)));
    // The same lines are in the history file.
    QFile arquivo(TLogHistorico().arquivo(QDate::currentDate()));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(arquivo.readAll()).contains(EstadoSync::mensagemAguardando(ate)));
}

// A pending record that waits longer than ALERTA_PENDENTE raises the warning right after a run,
// in --headless and in the window, while the receiver refuses everything; a family that is
// switched off does not count, however old its records.
class AlertaPendente : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        useKavro({QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_sales.sql")});
        startReceiver();
        receiver.setFault(QJsonObject{{QStringLiteral("status"), 500}});
        set(QStringLiteral("ALERTA_PENDENTE"), QStringLiteral("60"));
        const QString texto = testsupport::scalarPg(
            dbName, QStringLiteral("SELECT to_char(min(ven_004), 'YYYY-MM-DD HH24:MI:SS') FROM venda "
                                   "WHERE NOT online AND sit_001 IN (1, 2)"));
        maisAntigo = QDateTime::fromString(texto, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(maisAntigo.isValid()) << texto.toStdString();
        ASSERT_LT(maisAntigo, QDateTime::currentDateTime().addSecs(-3600));
    }
    // The lines of one --headless run, up to its closing line.
    QStringList umaExecucaoHeadless() {
        QStringList linhas;
        TMonitorHeadless monitor([&](const QString& l) { linhas << l; });
        monitor.inicia();
        QElapsedTimer t;
        t.start();
        while (!linhas.join('\n').contains(QStringLiteral("Sincronização finalizada")) &&
               t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        monitor.solicitaEncerramento();
        return linhas;
    }
    QDateTime maisAntigo;
};

TEST_F(AlertaPendente, HeadlessWarnsOnceAboutTheOldestRecordOfAFamilyItSends) {
    const QString aviso =
        QStringLiteral("ATENÇÃO: dados não estão chegando à nuvem: Registro pendente desde ") +
        EstadoSync::formataMomento(maisAntigo);
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("1"));
    const QStringList linhas = umaExecucaoHeadless();
    EXPECT_EQ(linhas.filter(aviso).size(), 1) << linhas.join('\n').toStdString();

    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("0"));
    const QStringList semFamilia = umaExecucaoHeadless();
    ASSERT_TRUE(semFamilia.join('\n').contains(QStringLiteral("Sincronização finalizada")));
    EXPECT_TRUE(semFamilia.filter(QStringLiteral("ATENÇÃO")).isEmpty())
        << semFamilia.join('\n').toStdString();
}

TEST_F(AlertaPendente, TheWindowWarnsAfterARunAndClearsWhenNothingOldIsLeft) {
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("1"));
    TfrmPrincipal janela;
    QSignalSpy fim(&janela, &TfrmPrincipal::execucaoConcluida);
    janela.btnSyncronizarClick();
    ASSERT_TRUE(fim.wait(120000));
    ASSERT_TRUE(janela.alerta().ativo()) << janela.linhasLog().join('\n').toStdString();
    EXPECT_EQ(janela.alerta().motivo(),
              QStringLiteral("Registro pendente desde ") + EstadoSync::formataMomento(maisAntigo));
    EXPECT_TRUE(janela.trycn->toolTip().contains(QStringLiteral("\nAtenção: Registro pendente desde ")));

    // The service is back: the run sends everything, nothing old is left, the warning goes.
    receiver.clearFault();
    janela.btnSyncronizarClick();
    ASSERT_TRUE(fim.wait(120000));
    EXPECT_FALSE(janela.alerta().ativo()) << janela.alerta().motivo().toStdString();
}

// The owner's case from start to end: the service has been down for hours. The window warns,
// the failing run's messages are in the log file, --status shows the last good run and the
// backlog; when the service is back, the next run clears the warning.
TEST_F(AlertaPendente, ReceiverDownForHoursThenBack) {
    set(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), QStringLiteral("1"));
    const QDateTime ultimaBoa = QDateTime::currentDateTime().addSecs(-3 * 3600);
    EstadoSync::registraExecucaoOk(ultimaBoa);
    TfrmPrincipal janela;
    QSignalSpy fim(&janela, &TfrmPrincipal::execucaoConcluida);
    janela.btnSyncronizarClick();
    ASSERT_TRUE(fim.wait(120000));
    ASSERT_TRUE(janela.alerta().ativo());
    EXPECT_EQ(janela.alerta().motivo(), QStringLiteral("Nenhuma sincronização concluída desde ") +
                                            EstadoSync::formataMomento(ultimaBoa));
    EXPECT_TRUE(janela.trycn->toolTip().contains(QStringLiteral("Última sincronização: ") +
                                                 EstadoSync::formataMomento(ultimaBoa)));

    const QStringList tela = janela.linhasLog();
    ASSERT_FALSE(tela.isEmpty());
    QFile arquivo(TLogHistorico().arquivo(QDate::currentDate()));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QString historico = QString::fromUtf8(arquivo.readAll());
    for (const QString& linha : tela)
        EXPECT_TRUE(historico.contains(QLatin1Char(' ') + linha + QLatin1Char('\n'))) << linha.toStdString();

    QProcess status;
    status.start(QStringLiteral(NORVALIS_EXECUTABLE),
                 {QStringLiteral("--config-dir"), config->path(), QStringLiteral("--status")});
    ASSERT_TRUE(status.waitForFinished(120000));
    const QString saida = QString::fromUtf8(status.readAllStandardOutput());
    EXPECT_TRUE(saida.contains(QStringLiteral("Última sincronização concluída: ") +
                               EstadoSync::formataMomento(ultimaBoa)))
        << saida.toStdString();
    const QString pendentes = testsupport::scalarPg(
        dbName, QStringLiteral("SELECT count(*) FROM venda WHERE NOT online AND sit_001 IN (1, 2)"));
    ASSERT_GT(pendentes.toInt(), 0);
    EXPECT_TRUE(
        saida.contains(QRegularExpression(QStringLiteral("\\n[^\\n]*Vendas[^\\n]* sim +%1 ").arg(pendentes))))
        << saida.toStdString();

    receiver.clearFault();
    janela.btnSyncronizarClick();
    ASSERT_TRUE(fim.wait(120000));
    EXPECT_FALSE(janela.alerta().ativo()) << janela.alerta().motivo().toStdString();
    EXPECT_FALSE(janela.trycn->toolTip().contains(QStringLiteral("Atenção")));
}
