// Pictures of the main window's two tabs and of the message window, written
// under the build folder so that the looks can be checked by eye. The scale
// comes from the environment (QT_SCALE_FACTOR), so the same test gives the
// 100% and the 200% pictures.
#include "AppTestSupport.h"
#include "app/TfrmMensagemCustom.h"
#include "app/TfrmPrincipal.h"
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>

namespace {

QString arquivo(const QString& nome) {
    QDir().mkpath(QStringLiteral(NORVALIS_SCREENSHOT_DIR));
    const qreal escala = qApp->devicePixelRatio();
    const QString sufixo = escala > 1.0 ? QStringLiteral("@%1x").arg(escala) : QString();
    return QDir(QStringLiteral(NORVALIS_SCREENSHOT_DIR)).filePath(nome + sufixo + QStringLiteral(".png"));
}

// Pending events are processed first so that the last changes are laid out before grab() paints
// the widget. A failed ASSERT here only returns from salva and does not stop the calling test. The
// printed path and size in pixels show where each picture went.
void salva(QWidget* w, const QString& nome) {
    QApplication::processEvents();
    const QPixmap p = w->grab();
    ASSERT_FALSE(p.isNull());
    const QString caminho = arquivo(nome);
    ASSERT_TRUE(p.save(caminho)) << caminho.toStdString();
    std::printf("captura: %s (%dx%d)\n", qPrintable(caminho), p.width(), p.height());
}

class CapturaTelaTest : public apptest::PastaConfig {};

TEST_F(CapturaTelaTest, JanelaPrincipalNasDuasAbas) {
    // Putting "MZ" into a file of this name in the settings folder matches the SemArquivoComKAVRO
    // load case, so the window starts with the same product selected as there.
    grava("MZ", QStringLiteral("KAVRO.exe"));
    TfrmPrincipal f;
    f.show();
    f.setStatusControles(true);
    const QStringList linhas = {
        QStringLiteral("Iniciando sincronização de dados ..."),
        QStringLiteral("[ESTOQUE]"),
        QStringLiteral("Enviando requisição ..."),
        QStringLiteral("[202] Informação recebida e inserida com sucesso"),
        QStringLiteral("{\"registros\":[{\"id\":\"1\",\"status\":\"OK\"},{\"id\":\"2\",\"status\":\"OK\"}]}"),
        QStringLiteral("Finalizando ..."),
        QString(55, QLatin1Char('-')),
        QStringLiteral("[VENDAS FINALIZADAS]"),
        QStringLiteral("Enviando requisição ..."),
        QStringLiteral("[202] Informação recebida e inserida com sucesso"),
        QStringLiteral("Finalizando ..."),
        QString(55, QLatin1Char('-')),
        QStringLiteral("Sincronização finalizada ..."),
    };
    // Each line goes through registraLog separately, as the monitor would log it, so the picture
    // shows the log as the user sees it.
    for (const QString& l : linhas)
        f.registraLog(l);
    salva(&f, QStringLiteral("principal-log"));

    // With monitoring off the settings page is enabled; a CNPJ is typed so that the field is not
    // empty in the picture.
    f.setStatusControles(false);
    f.edtCNPJ->setText(QStringLiteral("12.345.678/0001-90"));
    f.pgcMonitor->setCurrentIndex(1);
    salva(&f, QStringLiteral("principal-configuracoes"));

    // While monitoring the page is shown disabled.
    f.setStatusControles(true);
    salva(&f, QStringLiteral("principal-configuracoes-monitorando"));
    f.setStatusControles(false);
}

TEST_F(CapturaTelaTest, JanelaDeMensagem) {
    TfrmMensagemCustom::MensagemStatus(
        tmErro, QStringLiteral("FALHA NA SINCRONIZAÇÃO"),
        QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\n[UPDATE ESTOQUE PARA ONLINE]\nconnection refused"));
    // MensagemStatus returns while its window is still open, so it can be grabbed at once and then
    // closed with Fechar before the next message.
    salva(TfrmMensagemCustom::frmMensagemCustom(), QStringLiteral("mensagem-erro"));
    TfrmMensagemCustom::Fechar();

    TfrmMensagemCustom::MensagemStatus(tmSucesso, QStringLiteral("DADOS ENVIADOS"),
                                       QStringLiteral("Todos os registros pendentes foram enviados."));
    salva(TfrmMensagemCustom::frmMensagemCustom(), QStringLiteral("mensagem-sucesso"));
    TfrmMensagemCustom::Fechar();

    // MensagemConfimation does not return until its window closes, so the grab is scheduled before
    // the call: the timer from quandoModal finds the open window, saves it and closes it, and that
    // lets the call below return.
    apptest::quandoModal<TfrmMensagemCustom>([](TfrmMensagemCustom* m) {
        salva(m, QStringLiteral("mensagem-confirmacao"));
        m->close();
    });
    TfrmMensagemCustom::MensagemConfimation(tmInformation, QStringLiteral("CONFIRMAÇÃO"),
                                            QStringLiteral("Deseja enviar os dados agora?"), tbSim);
}

} // namespace
