// The window's side: a timed run waits for the service's Retry-After while a
// manual one does not; the log reaches the history file; the stale-data warning
// changes the icon's hint once and a good run clears it.
#include "TestServers.h"
#include "app/TMonitorHeadless.h"
#include "app/TfrmPrincipal.h"
#include "engine/TEstadoSync.h"
#include "util/TLogHistorico.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

TEST(JanelaEstadoSync, TimedRunsWaitForRetryAfterManualOnesDoNotAndTheLogReachesItsFile) {
    testsupport::TempConfigDir config;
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
    EstadoSync::registraConfirmacao(QStringLiteral("Estoque"), agora.addSecs(-3 * 3600));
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
