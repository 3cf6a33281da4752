// Placeholder until the sales export lands: the steps fail loudly, never silently.
#include "engine/TExportacaoKAVRO.h"
#include "util/Exception.h"

// Shared by all three sales steps.
static const QString MSG_PENDENTE = QStringLiteral("Exportação de vendas ainda não disponível nesta versão.");

// Both sync steps always throw with their own prefix, so they never return.
iExportacao& TExportacaoKAVRO::doSyncronizaVendasFinalizadasOFFLINE() {
    throw wrapError(QStringLiteral("[CONSULTAR VENDA OFFLINE]"), MSG_PENDENTE);
}
iExportacao& TExportacaoKAVRO::doSyncronizaVendasCanceladasOFFLINE() {
    throw wrapError(QStringLiteral("[CONSULTAR VENDA CANCELADA OFFLINE]"), MSG_PENDENTE);
}
// Marking throws a plain Exception with no prefix.
iExportacao& TExportacaoKAVRO::doAlterarParaOnline(const QString&, const QString&) {
    throw Exception(MSG_PENDENTE);
}
