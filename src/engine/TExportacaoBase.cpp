/*
 * Implements the part of the product adapters they all share. The constructor wires one
 * connection, one dataset, one transport and one step runner together, and the contract operations
 * forward to them. The runner gets two callbacks into this object: one for log lines, which reach
 * whatever handler doSetEventoLog installed, and one for the CNPJ, which is looked up only when
 * the runner asks for it. An answer read outside a step goes to the runner with no batch, so it
 * marks nothing.
 */
#include "engine/TExportacaoBase.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "util/Config.h"
#include "util/Exception.h"

TExportacaoBase::TExportacaoBase(const TDescritorProduto& aDescritor, iConexaoPtr aConexao)
    : fDescritor(aDescritor), fConexao(std::move(aConexao)) {
    // An empty connection makes the adapter open its own of the descriptor's type; otherwise the
    // caller's open connection is shared.
    if (!fConexao)
        fConexao = TFactoryConexao::New(aDescritor.tipo);
    // Built only after fConexao is settled, so the CNPJ query runs on the same connection as the
    // steps.
    fDataSet = TFactoryDataset::New(fConexao);
    fEnvio = std::make_unique<TEnvioNuvem>();
    // The runner holds fEnvio by reference. fEnvio is declared before fExecutor, so the runner is
    // destroyed first and never outlives the transport it refers to.
    fExecutor = std::make_unique<TExecutorPassos>(
        fConexao, *fEnvio, [this](const QString& linha) { doEnviaLog(linha); },
        [this] { return doRetornaCNPJ(); });
}

TExportacaoBase::~TExportacaoBase() = default;

void TExportacaoBase::naoImplementado() {
    throw Exception(MSG_NAO_IMPLEMENTADO);
}

iExportacao& TExportacaoBase::doSyncronizaVendas() {
    fExecutor->executaProduto(fDescritor);
    return *this;
}

iExportacao& TExportacaoBase::doSetEventoLog(TEvLog AEvento) {
    fEvLog = std::move(AEvento);
    return *this;
}

iExportacao& TExportacaoBase::doEnviaLog(const QString& AValue) {
    // With no handler installed, log lines are dropped without error.
    if (fEvLog)
        fEvLog(AValue);
    return *this;
}

QString TExportacaoBase::doTrataUrlAmbiente(const QString& aURL) {
    return TEnvioNuvem::urlAmbiente(aURL);
}

iExportacao& TExportacaoBase::doEnviaJSONServidor(const QString& aJSON, const QString& aURL) {
    fEnvio->envia(aJSON.toUtf8(), aURL, [this](const QString& linha) { doEnviaLog(linha); });
    return *this;
}

iExportacao& TExportacaoBase::doTrataHTTPCode() {
    fEnvio->logStatus([this](const QString& linha) { doEnviaLog(linha); });
    return *this;
}

// The status of the contract is no longer needed here: a step's own request is
// answered inside the step, and an answer read on its own carries no batch of
// ours, so it marks nothing.
iExportacao& TExportacaoBase::doTrataRetorno(const QString& /*aStatus*/) {
    fExecutor->trataResposta(nullptr);
    return *this;
}

QString TExportacaoBase::doRetornaCNPJ() {
    QString cnpj;
    try {
        // The CNPJ from the settings wins; the product's query runs only when that value is empty.
        cnpj = Config::texto(Config::Cnpj);
        if (cnpj.isEmpty()) {
            fDataSet->Open(fDescritor.sqlCNPJ);
            TDataSet& ds = fDataSet->Dataset();
            // With no row, cnpj stays empty, and an empty string is returned rather than an error.
            if (ds.RecordCount() > 0)
                cnpj = TDatasetHelper::ValueStr(ds, fDescritor.colunaCNPJ, QString());
        }
    } catch (const std::exception& e) {
        // Any failure of the lookup is rethrown under one tag, with the content of the transport's
        // last answer appended after a line break.
        throw Exception(QStringLiteral("[LER CNPJ] ") + errorText(e) + QStringLiteral("\r\n") +
                        fEnvio->resposta().Content);
    }
    // Only these four characters are removed, so "12.345.678/0001-90" becomes "12345678000190";
    // any other character stays.
    cnpj.remove(QLatin1Char('.'));
    cnpj.remove(QLatin1Char('/'));
    cnpj.remove(QLatin1Char('-'));
    cnpj.remove(QLatin1Char(' '));
    return cnpj;
}
