/*
 * Runs the MIRDANE product. doSyncronizaVendas checks internet access, then runs each step whose
 * SYNC_ key is on, in a fixed order, with one log line before each. Step methods hand a
 * PassosMIRDANE step to executaPasso. Sales and NF-e are marked by direct commands only after
 * respostaAceita; the other kinds go through marcaPorId with their step. isSistemaNovo and
 * doCapturaValorVenda query through the same commands and wrap any failure with the content of the
 * last answer.
 */
#include "engine/TExportacaoMIRDANE.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

TExportacaoMIRDANE::TExportacaoMIRDANE() : TExportacaoBase(tsMIRDANE) {}

iExportacaoPtr TExportacaoMIRDANE::New() {
    return std::make_shared<TExportacaoMIRDANE>();
}

// No filter: the base reads the CNPJ column only when at least one row comes back.
QString TExportacaoMIRDANE::sqlCNPJ() const {
    return QStringLiteral("SELECT CNPJ FROM EMPRESA");
}
QString TExportacaoMIRDANE::colunaCNPJ() const {
    return QStringLiteral("cnpj");
}

// Unlike KAVRO, this run writes no start, end or separator lines, and cancelled sales have their
// own key and step.
iExportacao& TExportacaoMIRDANE::doSyncronizaVendas() {
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));

    // Each key is checked on its own; if one step throws, the steps after it in this method do not
    // run.
    if (leSync(QStringLiteral("SYNC_VENDAS_FINALIZADAS"))) {
        doEnviaLog(QStringLiteral("Consultando vendas FINALIZADAS e montando JSON ..."));
        doSyncronizaVendasFinalizadasOFFLINE();
    }
    if (leSync(QStringLiteral("SYNC_VENDAS_CANCELADAS"))) {
        doEnviaLog(QStringLiteral("Consultando vendas CANCELADAS e montando JSON ..."));
        doSyncronizaVendasCanceladasOFFLINE();
    }
    if (leSync(QStringLiteral("SYNC_ESTOQUE"))) {
        doEnviaLog(QStringLiteral("Consultando itens de ESTOQUE pendentes e montando JSON ..."));
        doSyncronizaEstoqueOFFLINE();
    }
    if (leSync(QStringLiteral("SYNC_XML_SAT"))) {
        doEnviaLog(QStringLiteral("Consultando SAT FISCAL pendente e montando JSON ..."));
        doSyncronizaSATOFFLINE();
    }
    // Only the NF-e sales step runs here; this product has no separate event or voiding step.
    if (leSync(QStringLiteral("SYNC_XML_NFE"))) {
        doEnviaLog(QStringLiteral("Consultando NF-E de Venda pendente e montando JSON ..."));
        doSyncronizaNFeVendaOFFLINE();
    }
    if (leSync(QStringLiteral("SYNC_XML_NFE_COMPRA"))) {
        doEnviaLog(QStringLiteral("Consultando NF-E de Compra pendente e montando JSON ..."));
        doSyncronizaNFeCompraOFFLINE();
    }
    if (leSync(QStringLiteral("SYNC_XML_NFCE"))) {
        doEnviaLog(QStringLiteral("Consultando NFC-E pendente e montando JSON ..."));
        doSyncronizaNFCeOFFLINE();
    }
    return *this;
}

using namespace PassosMIRDANE;

iExportacao& TExportacaoMIRDANE::doSyncronizaVendasFinalizadasOFFLINE() {
    return executaPasso(vendasFinalizadas()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaVendasCanceladasOFFLINE() {
    return executaPasso(vendasCanceladas()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaEstoqueOFFLINE() {
    return executaPasso(estoque()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaSATOFFLINE() {
    return executaPasso(sat()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeVendaOFFLINE() {
    return executaPasso(nfe()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeCompraOFFLINE() {
    return executaPasso(nfeCompra()), *this;
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFCeOFFLINE() {
    return executaPasso(nfce()), *this;
}

iExportacao& TExportacaoMIRDANE::doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) {
    // Nothing is marked unless the last answer was accepted; the call returns normally either way.
    if (respostaAceita())
        marcaVenda(comandos(), aIdVenda, aStatus);
    return *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarEstoqueParaOnline(const QString& aId) {
    return marcaPorId(estoque(), aId), *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarSATParaOnline(const QString& aId) {
    return marcaPorId(sat(), aId), *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarNFeCompraParaOnline(const QString& aId) {
    return marcaPorId(nfeCompra(), aId), *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarNFCeParaOnline(const QString& aId) {
    return marcaPorId(nfce(), aId), *this;
}
// NF-e is marked through a direct command with the id, not through marcaPorId and the nfe step.
iExportacao& TExportacaoMIRDANE::doAlterarNFeParaOnline(const QString& aId) {
    if (respostaAceita())
        marcaNFe(comandos(), aId);
    return *this;
}

bool TExportacaoMIRDANE::isSistemaNovo() {
    // A failed query is rethrown tagged, with the last HTTP answer's content appended after a line
    // break.
    try {
        return sistemaNovo(comandos());
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[LER VERIFICAR TABELA] ") + errorText(e) + QStringLiteral("\r\n") +
                        lastResponse().Content);
    }
}

double TExportacaoMIRDANE::doCapturaValorVenda(const QString& aIdVenda) {
    // The same wrapping as isSistemaNovo, under its own tag, so the log tells the two queries
    // apart.
    try {
        return valorVenda(comandos(), aIdVenda);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[CAPTURAR VALOR DA VENDA] ") + errorText(e) + QStringLiteral("\r\n") +
                        lastResponse().Content);
    }
}
