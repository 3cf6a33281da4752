#include "app/MonitorApp.h"
#include "app/TEvMsgDlg.h"
#include "app/TInstanciaUnica.h"
#include "app/TTema.h"
#include "app/TfrmMensagemCustom.h"
#include "app/TfrmPrincipal.h"
#include "util/THelperSystem.h"
#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <cstdlib>

int runMonitorApp(int argc, char** argv) {
    // Decided before any window exists: a second copy asks the running one to
    // show its window, and leaves without a trace of its own.
    TInstanciaUnica instancia;
    const bool unica = !TInstanciaUnica::duplicadoPermitido();
    if (unica && !instancia.adquire()) {
        QCoreApplication chamada(argc, argv);
        TInstanciaUnica::chamaCopiaEmExecucao();
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TTema::aplicaEstilo(TTema::ESTILO_PADRAO);
    THelperSystem::setErrorPresenter([](const QString& texto) { TEvMsgDlg::error(nullptr, texto); });

    int codigo = 0;
    {
        TfrmPrincipal frmPrincipal;
        if (unica)
            instancia.escuta([janela = QPointer<TfrmPrincipal>(&frmPrincipal)] {
                if (janela)
                    janela->AbrirClick();
            });
        TfrmMensagemCustom::Criar();
        frmPrincipal.apresenta();
        codigo = QApplication::exec();

        frmPrincipal.hide();
        TfrmMensagemCustom::Liberar();
        // A run stops at its next log line; one stuck in a long request is not
        // waited for beyond a few seconds: the program was asked to end now.
        if (!frmPrincipal.encerraTarefas(5000)) {
            std::fflush(nullptr);
            std::_Exit(codigo);
        }
    }
    THelperSystem::setErrorPresenter(nullptr);
    return codigo;
}
