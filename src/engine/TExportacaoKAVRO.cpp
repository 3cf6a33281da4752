/*
 * Runs the KAVRO product. doSyncronizaVendas first checks internet access. It then runs the steps
 * that each SYNC_ key switches on, framing each one with a title line and a separator, between a
 * start line and an end line stamped with local time. Each doSyncronizaOFFLINE method hands one
 * PassosKAVRO step to executaPasso. Each doAlterarParaOnline method marks one id through the same
 * step the run used; doAlterarParaOnline marks a sale only after checking respostaAceita.
 */
#include "engine/TExportacaoKAVRO.h"
#include "engine/Urls.h"
#include "export/kavro/PassosKAVRO.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QDateTime>

namespace {
// Local time, day first, on a 24-hour clock, used only to stamp the start and end lines.
QString agora() {
    return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}
} // namespace

TExportacaoKAVRO::TExportacaoKAVRO() : TExportacaoBase(tsKAVRO) {}

iExportacaoPtr TExportacaoKAVRO::New() {
    return std::make_shared<TExportacaoKAVRO>();
}

QString TExportacaoKAVRO::sqlCNPJ() const {
    return QStringLiteral("SELECT emp_004 as cnpj FROM empresas LIMIT 1");
}
QString TExportacaoKAVRO::colunaCNPJ() const {
    return QStringLiteral("cnpj");
}

iExportacao& TExportacaoKAVRO::doSyncronizaVendas() {
    doEnviaLog(QStringLiteral("[") + agora() + QStringLiteral("] Iniciando ..."));
    // Fails before any step, so nothing is read, sent or marked while the machine is offline.
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));

    // Writes the title, runs the step, then writes the separator. If the step throws, its
    // separator is not written, and the exception leaves doSyncronizaVendas, so every later step
    // and the end line are skipped.
    auto passo = [this](const QString& titulo, auto&& acao) {
        doEnviaLog(titulo);
        acao();
        doEnviaLog(LINHA_SEPARADORA);
    };

    // Each key is read on its own, so a key that is off skips only its own group of steps.
    if (leSync(QStringLiteral("SYNC_VENDAS_FINALIZADAS")))
        passo(QStringLiteral("[VENDAS FINALIZADAS]"), [this] { doSyncronizaVendasFinalizadasOFFLINE(); });
    if (leSync(QStringLiteral("SYNC_ESTOQUE")))
        passo(QStringLiteral("[ESTOQUE]"), [this] { doSyncronizaEstoqueOFFLINE(); });
    if (leSync(QStringLiteral("SYNC_XML_SAT"))) {
        passo(QStringLiteral("[SAT FISCAL]"), [this] { doSyncronizaSATOFFLINE(); });
    }
    // One key switches on three steps: NF-e sales, then their events, then their voidings, in that
    // order.
    if (leSync(QStringLiteral("SYNC_XML_NFE"))) {
        passo(QStringLiteral("[NF-E DE VENDA]"), [this] { doSyncronizaNFeVendaOFFLINE(); });
        passo(QStringLiteral("[EVENTOS NF-E]"), [this] { doSyncronizaEventoNFeOFFLINE(); });
        passo(QStringLiteral("[INUTILIZAÇÕES NF-E]"), [this] { doSyncronizaInutilizacaoNFeOFFLINE(); });
    }
    if (leSync(QStringLiteral("SYNC_XML_NFE_COMPRA"))) {
        passo(QStringLiteral("[NF-E DE COMPRA]"), [this] { doSyncronizaNFeCompraOFFLINE(); });
    }
    // The same three-step grouping as NF-e: the documents, their events, then their voidings, all
    // under SYNC_XML_NFCE.
    if (leSync(QStringLiteral("SYNC_XML_NFCE"))) {
        passo(QStringLiteral("[NFC-E]"), [this] { doSyncronizaNFCeOFFLINE(); });
        passo(QStringLiteral("[EVENTOS NFC-E]"), [this] { doSyncronizaEventoNFCeOFFLINE(); });
        passo(QStringLiteral("[INUTILIZAÇÕES NFC-E]"), [this] { doSyncronizaInutilizacaoNFCeOFFLINE(); });
    }
    // Written only when no step threw.
    doEnviaLog(QStringLiteral("[") + agora() + QStringLiteral("] Finalizado !"));
    return *this;
}

using namespace PassosKAVRO;

// Every step is one call of the step procedure; its acknowledgement reaches the
// step's own marking.
iExportacao& TExportacaoKAVRO::doSyncronizaVendasFinalizadasOFFLINE() {
    // The comma operator runs the step first and then yields *this as the returned reference.
    return executaPasso(vendasFinalizadas()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaVendasCanceladasOFFLINE() {
    return executaPasso(vendasCanceladas()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaEstoqueOFFLINE() {
    return executaPasso(estoque()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaSATOFFLINE() {
    return executaPasso(sat()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeVendaOFFLINE() {
    return executaPasso(nfe()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFeOFFLINE() {
    return executaPasso(eventosNFe()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFeOFFLINE() {
    return executaPasso(inutilizacoesNFe()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFeCompraOFFLINE() {
    return executaPasso(nfeCompra()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaNFCeOFFLINE() {
    return executaPasso(nfce()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaEventoNFCeOFFLINE() {
    return executaPasso(eventosNFCe()), *this;
}
iExportacao& TExportacaoKAVRO::doSyncronizaInutilizacaoNFCeOFFLINE() {
    return executaPasso(inutilizacoesNFCe()), *this;
}

iExportacao& TExportacaoKAVRO::doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) {
    // marcaVenda runs only when respostaAceita holds; otherwise the call marks nothing and still
    // returns normally.
    if (respostaAceita())
        marcaVenda(comandos(), aIdVenda, aStatus);
    return *this;
}
iExportacao& TExportacaoKAVRO::doAlterarEstoqueParaOnline(const QString& aId) {
    // The id is marked through the same step that carried it, so it is matched in that step's
    // table.
    return marcaPorId(estoque(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarSATParaOnline(const QString& aId) {
    return marcaPorId(sat(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeParaOnline(const QString& aId) {
    return marcaPorId(nfe(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeCompraParaOnline(const QString& aId) {
    return marcaPorId(nfeCompra(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeParaOnline(const QString& aId) {
    return marcaPorId(nfce(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeEventoParaOnline(const QString& aId) {
    return marcaPorId(eventosNFe(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFeInutilizacaoParaOnline(const QString& aId) {
    return marcaPorId(inutilizacoesNFe(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeEventoParaOnline(const QString& aId) {
    return marcaPorId(eventosNFCe(), aId), *this;
}
iExportacao& TExportacaoKAVRO::doAlterarNFCeInutilizacaoParaOnline(const QString& aId) {
    return marcaPorId(inutilizacoesNFCe(), aId), *this;
}
