// Placeholder until the sales export lands: the steps fail loudly, never silently.
#include "engine/TExportacaoMIRDANE.h"
#include "util/Exception.h"

static const QString MSG_PENDENTE = QStringLiteral("Exportação de vendas ainda não disponível nesta versão.");

iExportacao& TExportacaoMIRDANE::doSyncronizaVendasFinalizadasOFFLINE() {
    throw wrapError(QStringLiteral("[CONSULTAR VENDA OFFLINE]"), MSG_PENDENTE);
}
iExportacao& TExportacaoMIRDANE::doSyncronizaVendasCanceladasOFFLINE() {
    throw wrapError(QStringLiteral("[CONSULTAR VENDA CANCELADA OFFLINE]"), MSG_PENDENTE);
}
iExportacao& TExportacaoMIRDANE::doAlterarParaOnline(const QString&, const QString&) {
    throw Exception(MSG_PENDENTE);
}
bool TExportacaoMIRDANE::isSistemaNovo() { throw Exception(MSG_PENDENTE); }
double TExportacaoMIRDANE::doCapturaValorVenda(const QString&) { throw Exception(MSG_PENDENTE); }
