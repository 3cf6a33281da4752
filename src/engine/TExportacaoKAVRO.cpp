#include "engine/TExportacaoKAVRO.h"
#include "engine/Urls.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QDateTime>

namespace {
QString agora() { return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")); }
} // namespace

TExportacaoKAVRO::TExportacaoKAVRO() : TExportacaoBase(tsKAVRO) {}

iExportacaoPtr TExportacaoKAVRO::New() { return std::make_shared<TExportacaoKAVRO>(); }

QString TExportacaoKAVRO::sqlCNPJ() const { return QStringLiteral("SELECT emp_004 as cnpj FROM empresas LIMIT 1"); }
QString TExportacaoKAVRO::colunaCNPJ() const { return QStringLiteral("cnpj"); }

iExportacao& TExportacaoKAVRO::doSyncronizaVendas() {
    fDocumento = dfNone;
    doEnviaLog(QStringLiteral("[") + agora() + QStringLiteral("] Iniciando ..."));
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));

    auto passo = [this](const QString& titulo, auto&& acao) {
        doEnviaLog(titulo);
        acao();
        doEnviaLog(LINHA_SEPARADORA);
    };

    if (leFlag(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), true))
        passo(QStringLiteral("[VENDAS FINALIZADAS]"), [this] { doSyncronizaVendasFinalizadasOFFLINE(); });
    if (leFlag(QStringLiteral("SYNC_ESTOQUE"), true))
        passo(QStringLiteral("[ESTOQUE]"), [this] { doSyncronizaEstoqueOFFLINE(); });
    if (leFlag(QStringLiteral("SYNC_XML_SAT"), true)) {
        fDocumento = dfSAT;
        passo(QStringLiteral("[SAT FISCAL]"), [this] { doSyncronizaSATOFFLINE(); });
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFE"), true)) {
        fDocumento = dfNFe;
        passo(QStringLiteral("[NF-E DE VENDA]"), [this] { doSyncronizaNFeVendaOFFLINE(); });
        passo(QStringLiteral("[EVENTOS NF-E]"), [this] { doSyncronizaEventoNFeOFFLINE(); });
        passo(QStringLiteral("[INUTILIZAÇÕES NF-E]"), [this] { doSyncronizaInutilizacaoNFeOFFLINE(); });
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFE_COMPRA"), true)) {
        fDocumento = dfNFe;
        passo(QStringLiteral("[NF-E DE COMPRA]"), [this] { doSyncronizaNFeCompraOFFLINE(); });
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFCE"), true)) {
        fDocumento = dfNFCe;
        passo(QStringLiteral("[NFC-E]"), [this] { doSyncronizaNFCeOFFLINE(); });
        passo(QStringLiteral("[EVENTOS NFC-E]"), [this] { doSyncronizaEventoNFCeOFFLINE(); });
        passo(QStringLiteral("[INUTILIZAÇÕES NFC-E]"), [this] { doSyncronizaInutilizacaoNFCeOFFLINE(); });
    }
    doEnviaLog(QStringLiteral("[") + agora() + QStringLiteral("] Finalizado !"));
    return *this;
}

bool TExportacaoKAVRO::doDespachaRetorno(const QString& aId, const QString& aStatus) {
    // The address is compared with each constant in the environment in force now.
    const QString endereco = fRestClient->BaseURL;
    auto e = [&](const QString& url) { return endereco == doTrataUrlAmbiente(url); };
    if (e(URL_VENDA_FINALIZADA()) || e(URL_VENDA_CANCELADA()))
        doAlterarParaOnline(aId, aStatus);
    else if (e(URL_ESTOQUE()))
        doAlterarEstoqueParaOnline(aId);
    else if (e(URL_DOCUMENTO()) && fDocumento == dfSAT)
        doAlterarSATParaOnline(aId);
    else if (e(URL_DOCUMENTO_ENTRADA()) && fDocumento == dfNFe)
        doAlterarNFeCompraParaOnline(aId);
    else if (e(URL_DOCUMENTO()) && fDocumento == dfNFCe)
        doAlterarNFCeParaOnline(aId);
    else if (e(URL_DOCUMENTO()) && fDocumento == dfNFe)
        doAlterarNFeParaOnline(aId);
    else if (e(URL_EVENTO_SAIDA()) && fDocumento == dfNFCe)
        doAlterarNFCeEventoParaOnline(aId);
    else if (e(URL_INUTILIZACAO_SAIDA()) && fDocumento == dfNFCe)
        doAlterarNFCeInutilizacaoParaOnline(aId);
    else if (e(URL_EVENTO_SAIDA()) && fDocumento == dfNFe)
        doAlterarNFeEventoParaOnline(aId);
    else if (e(URL_INUTILIZACAO_SAIDA()) && fDocumento == dfNFe)
        doAlterarNFeInutilizacaoParaOnline(aId);
    else
        return false;
    return true;
}
