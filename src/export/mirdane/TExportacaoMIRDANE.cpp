/*
 * TExportacaoMIRDANE adapts the shared exporter to MIRDANE. The constructor hands the product
 * descriptor to TExportacaoBase and then opens one lookup dataset on the resulting connection.
 * Each sync operation runs its step through executa, and each mark operation passes that step and
 * an id to marca. Sales are marked through the executor instead, with a status filter. The two
 * lookups delegate to PassosMIRDANE and wrap their failures with a tagged message plus the last
 * response body.
 */
#include "export/mirdane/TExportacaoMIRDANE.h"
#include "db/TFactoryDataset.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "util/Exception.h"

using namespace PassosMIRDANE;

TExportacaoMIRDANE::TExportacaoMIRDANE(iConexaoPtr aConexao)
    : TExportacaoBase(PassosMIRDANE::descritor(), std::move(aConexao)) {
    // Created in the body because conexao() is only available once the base class holds the
    // connection. Only isSistemaNovo and doCapturaValorVenda use this dataset.
    fConsulta = TFactoryDataset::New(conexao());
}

iExportacaoPtr TExportacaoMIRDANE::New(iConexaoPtr aConexao) {
    return std::make_shared<TExportacaoMIRDANE>(std::move(aConexao));
}

iExportacao& TExportacaoMIRDANE::doSyncronizaVendasFinalizadasOFFLINE() {
    return executa(vendasFinalizadas());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaVendasCanceladasOFFLINE() {
    return executa(vendasCanceladas());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaEstoqueOFFLINE() {
    return executa(estoque());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaSATOFFLINE() {
    return executa(sat());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeVendaOFFLINE() {
    return executa(nfe());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFeCompraOFFLINE() {
    return executa(nfeCompra());
}
iExportacao& TExportacaoMIRDANE::doSyncronizaNFCeOFFLINE() {
    return executa(nfce());
}

// A sale by its number, only while it still has the status it was sent with: the
// step that clears that status marks it. Any other status, or none, matches no sale.
iExportacao& TExportacaoMIRDANE::doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) {
    // Marking happens only after the last response status was 202. With any other status nothing
    // changes, the rows stay pending, and *this is still returned so calls can chain.
    if (lastStatusCode() != 202)
        return *this;
    // "C" picks the cancellations step, and any other value, "F" or empty included, picks the
    // finished step. Both steps key on N_VENDA of VENDA with alias v, which is what the filter
    // below relies on.
    const TPasso& passo = aStatus == QLatin1String("C") ? vendasCanceladas() : vendasFinalizadas();
    TParams status;
    status.AddString(QStringLiteral("STATUS"), aStatus);
    executor().marcaPorChave(passo, aIdVenda, QStringLiteral("v.STATUS = :STATUS"), status);
    return *this;
}
iExportacao& TExportacaoMIRDANE::doAlterarEstoqueParaOnline(const QString& aId) {
    return marca(estoque(), aId);
}
iExportacao& TExportacaoMIRDANE::doAlterarSATParaOnline(const QString& aId) {
    return marca(sat(), aId);
}
iExportacao& TExportacaoMIRDANE::doAlterarNFeCompraParaOnline(const QString& aId) {
    return marca(nfeCompra(), aId);
}
iExportacao& TExportacaoMIRDANE::doAlterarNFCeParaOnline(const QString& aId) {
    return marca(nfce(), aId);
}
iExportacao& TExportacaoMIRDANE::doAlterarNFeParaOnline(const QString& aId) {
    return marca(nfe(), aId);
}

bool TExportacaoMIRDANE::isSistemaNovo() {
    try {
        // Uses the same catalogue query that the finished-sales step runs once per batch, here on
        // the adapter's own dataset.
        return sistemaNovo(*fConsulta);
    } catch (const std::exception& e) {
        // Besides the error text, the message carries the body of the last HTTP response.
        throw Exception(QStringLiteral("[LER VERIFICAR TABELA] ") + errorText(e) + QStringLiteral("\r\n") +
                        lastResponse().Content);
    }
}

double TExportacaoMIRDANE::doCapturaValorVenda(const QString& aIdVenda) {
    try {
        // A sale number that matches no row yields 0.0 rather than an error.
        return valorVenda(*fConsulta, aIdVenda);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[CAPTURAR VALOR DA VENDA] ") + errorText(e) + QStringLiteral("\r\n") +
                        lastResponse().Content);
    }
}
