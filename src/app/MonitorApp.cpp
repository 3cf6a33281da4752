#include "app/MonitorApp.h"
#include "app/TEvMsgDlg.h"
#include "app/TInstanciaUnica.h"
#include "app/TTema.h"
#include "app/TfrmMensagemCustom.h"
#include "app/TfrmPrincipal.h"
#include "util/THelperSystem.h"
#include <QApplication>
#include <cstdio>
#include <cstdlib>

int runMonitorApp(int argc, char** argv) {
    // Decided before any window exists: a second copy leaves without a trace.
    TInstanciaUnica instancia;
    if (!TInstanciaUnica::duplicadoPermitido() && !instancia.adquire())
        return 0;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TTema::aplicaEstilo(TTema::ESTILO_PADRAO);
    THelperSystem::setErrorPresenter([](const QString& texto) { TEvMsgDlg::error(nullptr, texto); });

    int codigo = 0;
    {
        TfrmPrincipal frmPrincipal;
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
