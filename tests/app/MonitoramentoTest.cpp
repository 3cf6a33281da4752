// The monitoring cycle without a reachable source: switching monitoring on and
// off, the start-up timer, a run whose database cannot be opened, the exit
// commands, and the commands that are refused while a run is going.
#include "AppTestSupport.h"
#include "app/TCircularProgress.h"
#include "app/TfrmPrincipal.h"
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QTcpSocket>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>

namespace {

// What the window shows about monitoring, read off its controls.
struct Estado {
    bool timer;
    bool animado;
    QString texto;
    int imagem;
    bool configuracoes;
};

Estado estado(const TfrmPrincipal& f) {
    return {f.TimerMonitoramento->isActive(), f.Loarder->animate(), f.Loarder->text(),
            f.btnMonitoramento->property("imagem").toInt(), f.tsConfiguracoes->isEnabled()};
}

void confere(const Estado& e, bool ligado) {
    EXPECT_EQ(e.timer, ligado);
    EXPECT_EQ(e.animado, ligado);
    EXPECT_EQ(e.texto, ligado ? QStringLiteral("Monitorando \r\n Vendas") : QStringLiteral("Parado"));
    EXPECT_EQ(e.imagem, ligado ? 0 : 1);
    EXPECT_EQ(e.configuracoes, !ligado);
}

class MonitoramentoTest : public apptest::PastaConfig {
  protected:
    // A KAVRO installation whose PostgreSQL is not there.
    void semBanco() {
        QTcpServer livre;
        ASSERT_TRUE(livre.listen(QHostAddress::LocalHost));
        const quint16 porta = livre.serverPort();
        livre.close();
        grava(QStringLiteral(
                  "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=0\r\nINTERVALO=7\r\n"
                  "[CONEXAO]\r\nSERVIDOR=127.0.0.1\r\nPORTA=%1\r\nBANCO=kavro\r\nUSUARIO=postgres\r\n")
                  .arg(porta)
                  .toUtf8());
    }

    static void aguardaExecucao(TfrmPrincipal& f, const std::function<void()>& dispara) {
        QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
        dispara();
        ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 60000));
    }
};

TEST_F(MonitoramentoTest, BotaoLigaEDesligaGravandoAntes) {
    TfrmPrincipal f;
    confere(estado(f), false);
    f.edtIntervaloMonitoramento->setValue(9);
    f.pgcMonitor->setCurrentIndex(1);

    f.btnMonitoramento->click();
    confere(estado(f), true);
    EXPECT_EQ(f.pgcMonitor->currentIndex(), 0);
    EXPECT_EQ(le(QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("INTERVALO")), QStringLiteral("9"));
    EXPECT_EQ(f.TimerMonitoramento->interval(), 9 * 60000);
    EXPECT_TRUE(f.linhasLog().isEmpty()); // no run starts at once

    f.btnMonitoramento->click();
    confere(estado(f), false);
}

TEST_F(MonitoramentoTest, TimerDeInicioLigaSoComAChaveNoArquivo) {
    struct Caso {
        const char* nome;
        QByteArray ini;
        bool liga;
        bool caixaMarcada;
    };
    for (const Caso& c :
         {Caso{"chave ligada", "[MONITORAMENTO_BANCO]\r\nINICIAR_AUTOMATICAMENTE=1\r\n", true, true},
          Caso{"chave desligada", "[MONITORAMENTO_BANCO]\r\nINICIAR_AUTOMATICAMENTE=0\r\n", false, false},
          // A fresh installation: the box shows ticked, but the file has no key yet.
          Caso{"chave ausente", "[MONITORAMENTO_BANCO]\r\nINTERVALO=3\r\n", false, true}}) {
        SCOPED_TRACE(c.nome);
        grava(c.ini);
        TfrmPrincipal f;
        EXPECT_TRUE(f.TimerIniciar->isActive());
        EXPECT_EQ(f.TimerIniciar->interval(), 3000);
        ASSERT_TRUE(apptest::aguarda([&] { return !f.TimerIniciar->isActive(); }, 15000));
        confere(estado(f), c.liga);
        // Switching on saved the page first; staying off saved nothing.
        EXPECT_EQ(le(QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("SYNC_ESTOQUE")) ==
                      QStringLiteral("1"),
                  c.liga);
        EXPECT_EQ(f.ckbIniciarMonitoramento->isChecked(), c.caixaMarcada);
        // It fires only once.
        EXPECT_FALSE(f.TimerIniciar->isActive());
        QFile::remove(caminho());
    }
}

TEST_F(MonitoramentoTest, BancoInacessivelDeixaSoAMensagemEORestaura) {
    for (const bool ligado : {false, true}) {
        SCOPED_TRACE(ligado ? "monitorando" : "parado");
        semBanco();
        TfrmPrincipal f;
        f.registraLog(QStringLiteral("linha de antes"));
        if (ligado)
            f.btnMonitoramento->click();
        aguardaExecucao(f, [&] { f.btnSyncronizar->click(); });
        const QStringList log = f.linhasLog();
        ASSERT_GE(log.size(), 1);
        // The log was emptied at the start; what is left is the database's message.
        EXPECT_FALSE(log.contains(QStringLiteral("linha de antes")));
        EXPECT_FALSE(log.join(QLatin1Char('\n')).trimmed().isEmpty());
        confere(estado(f), ligado);
        EXPECT_EQ(f.TimerMonitoramento->interval(), 7 * 60000);
        EXPECT_TRUE(f.btnSyncronizar->isEnabled());
        EXPECT_TRUE(f.actSyncronizarLog->isEnabled());
        EXPECT_TRUE(f.actSyncronizarBandeja->isEnabled());
        if (ligado)
            f.btnMonitoramento->click();
    }
}

TEST_F(MonitoramentoTest, TimerDisparaExecucaoERetomaDepois) {
    semBanco();
    TfrmPrincipal f;
    f.btnMonitoramento->click();
    // A short period instead of minutes; the mechanism is the same. After the
    // first run the period goes back to minutes so that no second one follows.
    f.TimerMonitoramento->setInterval(100);
    QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
    QObject::connect(&f, &TfrmPrincipal::execucaoConcluida, &f,
                     [&] { f.TimerMonitoramento->setInterval(3600000); });
    ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 60000));
    EXPECT_FALSE(f.linhasLog().isEmpty());
    confere(estado(f), true);
    EXPECT_EQ(fim.count(), 1);
    f.btnMonitoramento->click();
    confere(estado(f), false);
}

TEST_F(MonitoramentoTest, PedidosDuranteUmaExecucaoSaoIgnorados) {
    // The run is held by a database address that accepts and never answers.
    QTcpServer mudo;
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost));
    grava(QStringLiteral("[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=0\r\n[CONEXAO]\r\nSERVIDOR=127.0.0.1\r\n"
                         "PORTA=%1\r\nBANCO=kavro\r\n")
              .arg(mudo.serverPort())
              .toUtf8());
    TfrmPrincipal f;
    QSignalSpy fim(&f, &TfrmPrincipal::execucaoConcluida);
    f.btnSyncronizar->click();
    ASSERT_TRUE(f.execucaoEmAndamento());
    EXPECT_FALSE(f.btnSyncronizar->isEnabled());
    EXPECT_FALSE(f.actSyncronizarLog->isEnabled());
    EXPECT_FALSE(f.actSyncronizarBandeja->isEnabled());
    ASSERT_TRUE(apptest::aguarda([&] { return f.Loarder->text() == QStringLiteral("Enviando\r\nDados"); }));
    EXPECT_TRUE(f.Loarder->animate());
    // Any way of asking again does nothing while this run lasts.
    f.actSyncronizarLog->trigger();
    f.actSyncronizarBandeja->trigger();
    QMetaObject::invokeMethod(&f, "btnSyncronizarClick");
    // The silent server lets the connection hang; close it to end the run.
    apptest::aguarda([&] { return mudo.hasPendingConnections(); }, 5000);
    mudo.close();
    while (QTcpSocket* s = mudo.nextPendingConnection())
        s->abort();
    ASSERT_TRUE(apptest::aguarda([&] { return fim.count() > 0; }, 120000));
    apptest::aguarda([] { return false; }, 300);
    EXPECT_EQ(fim.count(), 1);
    confere(estado(f), false);
}

TEST_F(MonitoramentoTest, ErroAoGravarVaiParaOLog) {
    ASSERT_TRUE(QDir(fDir.path()).mkdir(QStringLiteral("Config.ini")));
    TfrmPrincipal f;
    f.btnSyncronizar->click();
    EXPECT_FALSE(f.execucaoEmAndamento());
    const QStringList log = f.linhasLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QStringLiteral("Config.ini"))) << log[0].toStdString();

    // From the monitoring button the error is shown in a box and monitoring stays off.
    apptest::ColetorCaixas caixas;
    f.btnMonitoramento->click();
    apptest::aguarda([&] { return !caixas.caixas.isEmpty(); }, 5000);
    ASSERT_EQ(caixas.caixas.size(), 1);
    EXPECT_EQ(caixas.caixas[0].icone, QMessageBox::Critical);
    EXPECT_TRUE(caixas.caixas[0].texto.contains(QStringLiteral("Config.ini")));
    confere(estado(f), false);
}

TEST_F(MonitoramentoTest, LogQuebraLinhasELimpa) {
    TfrmPrincipal f;
    f.registraLog(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[UPDATE ESTOQUE PARA ONLINE]\r\nfalhou"));
    f.registraLog(QStringLiteral("outra"));
    EXPECT_EQ(f.linhasLog(), (QStringList{QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]"),
                                          QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]"),
                                          QStringLiteral("falhou"), QStringLiteral("outra")}));
    f.actLimparLog->trigger();
    EXPECT_TRUE(f.linhasLog().isEmpty());
    f.registraLog(QStringLiteral("depois"));
    EXPECT_EQ(f.linhasLog(), QStringList{QStringLiteral("depois")});
}

TEST_F(MonitoramentoTest, SairPedeConfirmacaoEFecharNao) {
    TfrmPrincipal f;
    QSignalSpy fim(&f, &TfrmPrincipal::encerramentoSolicitado);
    {
        apptest::ColetorCaixas nao(QStringLiteral("&Não"));
        f.btnSair->click();
        ASSERT_EQ(nao.caixas.size(), 1);
        EXPECT_EQ(nao.caixas[0].texto, QStringLiteral("Deseja fechar o MONITOR de Vendas ?"));
        EXPECT_EQ(nao.caixas[0].botoes, (QStringList{QStringLiteral("&Sim"), QStringLiteral("&Não")}));
        EXPECT_EQ(fim.count(), 0);
    }
    {
        apptest::ColetorCaixas sim(QStringLiteral("&Sim"));
        f.btnSair->click();
        ASSERT_EQ(sim.caixas.size(), 1);
        EXPECT_EQ(fim.count(), 1);
    }
    {
        apptest::ColetorCaixas nenhuma;
        f.actFechar->trigger();
        EXPECT_TRUE(nenhuma.caixas.isEmpty());
        EXPECT_EQ(fim.count(), 2);
    }
}

TEST_F(MonitoramentoTest, FecharAJanelaSoEsconde) {
    TfrmPrincipal f;
    f.apresenta(); // no notification area here: the window opens shown
    EXPECT_FALSE(f.bandejaDisponivel());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.linhasLog(), QStringList{TfrmPrincipal::MSG_SEM_BANDEJA});
    f.btnMonitoramento->click();
    EXPECT_FALSE(f.close()); // the close box never ends the monitor
    confere(estado(f), true);
    f.btnMonitoramento->click();

    // The tray menu's items, in order.
    QStringList itens;
    for (QAction* a : f.pm->actions())
        itens << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(itens,
              (QStringList{QStringLiteral("&Abrir"), QStringLiteral("-"), QStringLiteral("Syncronizar Dados"),
                           QStringLiteral("-"), QStringLiteral("&Fechar")}));
    itens.clear();
    for (QAction* a : f.pmSistema->actions())
        itens << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(itens, (QStringList{QStringLiteral("Limpar Log"), QStringLiteral("-"),
                                  QStringLiteral("Syncronizar Dados")}));
}

} // namespace

// Another monitor (a real norvalis --headless) holds the settings folder: the
// window logs who holds it and starts neither monitoring nor a run; once that
// monitor is gone, monitoring starts.
TEST_F(MonitoramentoTest, OutroMonitorNaMesmaPastaImpedeOMonitoramento) {
    semBanco();
    QProcess outro;
    outro.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", fDir.path(), "--headless"});
    ASSERT_TRUE(outro.waitForStarted());
    // It logs its start once it holds the folder.
    QByteArray saida;
    ASSERT_TRUE(apptest::aguarda(
        [&] {
            outro.waitForReadyRead(50);
            saida += outro.readAllStandardOutput();
            return saida.contains("Monitoramento iniciado");
        },
        30000));
    const QString mensagem =
        QStringLiteral("Outro monitor já está em execução para a pasta de configuração %1 (processo %2).")
            .arg(QDir::toNativeSeparators(fDir.path()))
            .arg(outro.processId());

    TfrmPrincipal f;
    f.btnMonitoramento->click();
    confere(estado(f), false);
    EXPECT_TRUE(f.linhasLog().contains(mensagem)) << f.linhasLog().join('\n').toStdString();
    f.btnSyncronizar->click();
    EXPECT_FALSE(f.execucaoEmAndamento());
    EXPECT_EQ(f.linhasLog().count(mensagem), 2) << f.linhasLog().join('\n').toStdString();

    outro.kill();
    outro.waitForFinished();
    f.btnMonitoramento->click();
    confere(estado(f), true);
    f.btnMonitoramento->click();
    confere(estado(f), false);
}
