#include "engine/TExportacaoKAVRO.h"
#include "engine/Urls.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QDateTime>

#include <sys/stat.h>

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

const TExportacaoKAVRO::TEnderecoLido& TExportacaoKAVRO::enderecoAtual() {
    // Dispatch compares the address with every constant in the environment in
    // force at that moment, once per acknowledged id. Reading and parsing the
    // settings file that often costs more than marking the record, so the two
    // values are read again only when the file is another one or has changed
    // since (the program replaces it on every write; an edit in place changes
    // its times). A file that cannot be examined is always read.
    struct stat st {};
    const bool examinado = ::stat(THelperSystem::settingsPath(QString()).toLocal8Bit().constData(), &st) == 0;
    TEnderecoLido atual;
    if (examinado) {
        atual.dispositivo = st.st_dev;
        atual.inode = st.st_ino;
        atual.tamanho = static_cast<quint64>(st.st_size);
        atual.modificadoNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        atual.alteradoNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        const TEnderecoLido& a = fEnderecoLido;
        if (a.valido && a.dispositivo == atual.dispositivo && a.inode == atual.inode && a.tamanho == atual.tamanho &&
            a.modificadoNs == atual.modificadoNs && a.alteradoNs == atual.alteradoNs)
            return fEnderecoLido;
    }
    atual.base = Deployment::urlBase();
    atual.ambiente = doTrataUrlAmbiente(QStringLiteral("/ambiente/"));
    atual.valido = examinado;
    fEnderecoLido = atual;
    return fEnderecoLido;
}

bool TExportacaoKAVRO::doDespachaRetorno(const QString& aId, const QString& aStatus) {
    // The address is compared with each constant in the environment in force now.
    const QString& endereco = fRestClient->BaseURL;
    const TEnderecoLido& lido = enderecoAtual();
    auto e = [&](const QString& path) {
        QString url = lido.base + path;
        return endereco == url.replace(QStringLiteral("/ambiente/"), lido.ambiente);
    };
    if (e(Urls::PATH_VENDA_FINALIZADA) || e(Urls::PATH_VENDA_CANCELADA))
        doAlterarParaOnline(aId, aStatus);
    else if (e(Urls::PATH_ESTOQUE))
        doAlterarEstoqueParaOnline(aId);
    else if (e(Urls::PATH_DOCUMENTO) && fDocumento == dfSAT)
        doAlterarSATParaOnline(aId);
    else if (e(Urls::PATH_DOCUMENTO_ENTRADA) && fDocumento == dfNFe)
        doAlterarNFeCompraParaOnline(aId);
    else if (e(Urls::PATH_DOCUMENTO) && fDocumento == dfNFCe)
        doAlterarNFCeParaOnline(aId);
    else if (e(Urls::PATH_DOCUMENTO) && fDocumento == dfNFe)
        doAlterarNFeParaOnline(aId);
    else if (e(Urls::PATH_EVENTO_SAIDA) && fDocumento == dfNFCe)
        doAlterarNFCeEventoParaOnline(aId);
    else if (e(Urls::PATH_INUTILIZACAO_SAIDA) && fDocumento == dfNFCe)
        doAlterarNFCeInutilizacaoParaOnline(aId);
    else if (e(Urls::PATH_EVENTO_SAIDA) && fDocumento == dfNFe)
        doAlterarNFeEventoParaOnline(aId);
    else if (e(Urls::PATH_INUTILIZACAO_SAIDA) && fDocumento == dfNFe)
        doAlterarNFeInutilizacaoParaOnline(aId);
    else
        return false;
    return true;
}
