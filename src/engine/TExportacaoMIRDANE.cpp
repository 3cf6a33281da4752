#include "engine/TExportacaoMIRDANE.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

TExportacaoMIRDANE::TExportacaoMIRDANE() : TExportacaoBase(tsMIRDANE) {}

iExportacaoPtr TExportacaoMIRDANE::New() { return std::make_shared<TExportacaoMIRDANE>(); }

QString TExportacaoMIRDANE::sqlCNPJ() const { return QStringLiteral("SELECT CNPJ FROM EMPRESA"); }
QString TExportacaoMIRDANE::colunaCNPJ() const { return QStringLiteral("cnpj"); }

iExportacao& TExportacaoMIRDANE::doSyncronizaVendas() {
    fDocumento = dfNone;
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));

    if (leFlag(QStringLiteral("SYNC_VENDAS_FINALIZADAS"), false)) {
        doEnviaLog(QStringLiteral("Consultando vendas FINALIZADAS e montando JSON ..."));
        doSyncronizaVendasFinalizadasOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_VENDAS_CANCELADAS"), false)) {
        doEnviaLog(QStringLiteral("Consultando vendas CANCELADAS e montando JSON ..."));
        doSyncronizaVendasCanceladasOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_ESTOQUE"), false)) {
        doEnviaLog(QStringLiteral("Consultando itens de ESTOQUE pendentes e montando JSON ..."));
        doSyncronizaEstoqueOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_XML_SAT"), false)) {
        fDocumento = dfSAT;
        doEnviaLog(QStringLiteral("Consultando SAT FISCAL pendente e montando JSON ..."));
        doSyncronizaSATOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFE"), false)) {
        fDocumento = dfNFe;
        doEnviaLog(QStringLiteral("Consultando NF-E de Venda pendente e montando JSON ..."));
        doSyncronizaNFeVendaOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFE_COMPRA"), false)) {
        fDocumento = dfNFe;
        doEnviaLog(QStringLiteral("Consultando NF-E de Compra pendente e montando JSON ..."));
        doSyncronizaNFeCompraOFFLINE();
    }
    if (leFlag(QStringLiteral("SYNC_XML_NFCE"), false)) {
        fDocumento = dfNFCe;
        doEnviaLog(QStringLiteral("Consultando NFC-E pendente e montando JSON ..."));
        doSyncronizaNFCeOFFLINE();
    }
    return *this;
}

bool TExportacaoMIRDANE::doDespachaRetorno(const QString& aId, const QString& aStatus) {
    const QString& endereco = fRestClient->BaseURL;
    auto contem = [&](const char* palavra) { return endereco.contains(QLatin1String(palavra), Qt::CaseSensitive); };
    if (contem("venda"))
        doAlterarParaOnline(aId, aStatus);
    else if (contem("estoque"))
        doAlterarEstoqueParaOnline(aId);
    else if (contem("documento-fiscal") && fDocumento == dfSAT)
        doAlterarSATParaOnline(aId);
    else if (contem("documento-fiscal-entrada") && fDocumento == dfNFe)
        doAlterarNFeCompraParaOnline(aId);
    else if (contem("documento-fiscal") && fDocumento == dfNFCe)
        doAlterarNFCeParaOnline(aId);
    else if (contem("documento-fiscal") && fDocumento == dfNFe)
        doAlterarNFeParaOnline(aId);
    else
        return false;
    return true;
}
