#include "engine/TExportacaoBase.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "engine/TEstadoSync.h"
#include "engine/TFamilias.h"
#include "engine/TRetornoEnvio.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"
#include "util/ValueForms.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
const QString SECAO = QStringLiteral("MONITORAMENTO_BANCO");
const QString AMBIENTE = QStringLiteral("/ambiente/");

// The most of an answer's body that goes to the log; beyond it the size is said instead.
constexpr qsizetype LIMITE_CORPO_NO_LOG = 64 * 1024;

QString corpoParaLog(const QString& corpo) {
    if (corpo.size() <= LIMITE_CORPO_NO_LOG)
        return corpo;
    return corpo.left(LIMITE_CORPO_NO_LOG) +
           QStringLiteral("\r\n... (resposta de %1 caracteres; registrados apenas os primeiros %2) ...")
               .arg(corpo.size())
               .arg(LIMITE_CORPO_NO_LOG);
}

// Statuses that the status table names; any other below 500 is not an answer this
// system understands (a wrong address, a redirect that is not followed, ...).
bool statusConhecido(int status) {
    return status == 200 || status == 201 || status == 202 || status == 400 || status == 401 || status == 429;
}

QByteArray corpoDoEnvio(QByteArray utf8) {
    if (THelperSystem::LeBoolean(QString(), SECAO, QStringLiteral("ENCODING"), false))
        return ValueForms::base64Mime(utf8);
    return utf8;
}

} // namespace

TExportacaoBase::TExportacaoBase(TTipoSoftware aTipo) {
    fTipo = aTipo;
    fConexao = TFactoryConexao::New(aTipo);
    fDataSet = TFactoryDataset::New(fConexao);
    fDSLote = TFactoryDataset::New(fConexao);

    fRestClient = std::make_unique<TRestClient>();
    fRestRequest = std::make_unique<TRestRequest>();
    fRestResponse = std::make_unique<TRestResponse>();

    const QString accept = QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,");
    const QString charset = QStringLiteral("UTF-8, *;q=0.8");
    fRestRequest->Accept = accept;
    fRestRequest->AcceptCharset = charset;
    fRestRequest->AutoCreateParams = true;
    fRestResponse->ContentType = QStringLiteral("application/json");
    fRestClient->Accept = accept;
    fRestClient->AcceptCharset = charset;
    fRestClient->ContentType = QStringLiteral("application/x-www-form-urlencoded");
    // The requests say which version sends them: the one norvalis --version prints.
    fRestClient->UserAgent = QStringLiteral("Norvalis/") + THelperSystem::doGetVersaoPrograma();
    // Time-outs are deployment settings so that tests need not wait half a minute.
    fRestClient->ConnectTimeoutMs =
        1000 * qMax(1, THelperSystem::LeInteger(QString(), Deployment::SECAO,
                                                QStringLiteral("TIMEOUT_CONEXAO"), 30));
    fRestClient->ReadTimeoutMs =
        1000 * qMax(1, THelperSystem::LeInteger(QString(), Deployment::SECAO,
                                                QStringLiteral("TIMEOUT_LEITURA"), 30));
    fRestClient->TotalTimeoutMs = 1000 * Deployment::timeoutTotalSegundos();
    fRestClient->MaxResponseBytes = Deployment::limiteRespostaBytes();
    fRestRequest->Client = fRestClient.get();
    fRestRequest->Response = fRestResponse.get();
}

TExportacaoBase::~TExportacaoBase() {
    fRestClient.reset();
    fRestResponse.reset();
    fRestRequest.reset();
}

iExportacao& TExportacaoBase::doSetEventoLog(TEvLog AEvento) {
    fEvLog = std::move(AEvento);
    return *this;
}

iExportacao& TExportacaoBase::doEnviaLog(const QString& AValue) {
    if (fEvLog)
        fEvLog(AValue);
    return *this;
}

QString TExportacaoBase::doTrataUrlAmbiente(const QString& aURL) {
    QString url = aURL;
    const int ambiente = THelperSystem::LeInteger(QString(), SECAO, QStringLiteral("TIPO_AMBIENTE"), 0);
    return url.replace(AMBIENTE, ambiente != 0 ? QStringLiteral("/dev/") : QStringLiteral("/v2/"));
}

iExportacao& TExportacaoBase::doEnviaJSONServidor(const QString& aJSON, const QString& aURL) {
    doEnviaDocumento(aJSON.toUtf8(), aURL);
    return *this;
}

void TExportacaoBase::doEnviaDocumento(QByteArray aUtf8, const QString& aURL) {
    try {
        fRestRequest->Method = TRestRequest::TMethod::rmPOST;
        fRestRequest->ClearParams();
        const QByteArray corpo = corpoDoEnvio(std::move(aUtf8));
        fRestRequest->AddParameter(QStringLiteral("dados"), corpo);
        if (THelperSystem::LeBoolean(QString(), SECAO, QStringLiteral("EXIBE_LOG_ENVIO"), false))
            doEnviaLog(QString::fromUtf8(corpo));
        fRestClient->BaseURL = doTrataUrlAmbiente(aURL);
        // Until a 202 says otherwise, this request is one the server did not acknowledge.
        const bool naoConfirmadaAntes = fRequisicaoNaoConfirmada;
        fRequisicaoNaoConfirmada = true;
        fRestRequest->Execute();
        if (fRestResponse->StatusCode == 202)
            fRequisicaoNaoConfirmada = naoConfirmadaAntes;
        else
            fStatusNaoConfirmado = fRestResponse->StatusLine.isEmpty()
                                       ? QStringLiteral("HTTP/1.1 %1").arg(fRestResponse->StatusCode)
                                       : fRestResponse->StatusLine;
        if (THelperSystem::LeBoolean(QString(), SECAO, QStringLiteral("EXIBE_LOG_RETORNO"), false))
            doEnviaLog(corpoParaLog(fRestResponse->Content));
        doTrataHTTPCode();
        if (!statusConhecido(fRestResponse->StatusCode)) {
            // Like a status of 500 and above: the step fails with the status line.
            QString linha = fRestResponse->StatusLine;
            if (linha.isEmpty())
                linha = QStringLiteral("HTTP/1.1 %1").arg(fRestResponse->StatusCode);
            throw Exception(linha);
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[ENVIAR REQUEST] ") + errorText(e) + QStringLiteral("\r\n") +
                        corpoParaLog(fRestResponse->Content));
    }
}

iExportacao& TExportacaoBase::doTrataHTTPCode() {
    switch (fRestResponse->StatusCode) {
    case 200:
        doEnviaLog(QStringLiteral("[200] Requisição enviada com sucesso"));
        break;
    case 201:
        doEnviaLog(QStringLiteral("[201] Requisição enviar e processa com sucesso"));
        break;
    case 202:
        doEnviaLog(QStringLiteral("[202] Informação recebida e inserida com sucesso"));
        break;
    case 400:
        doEnviaLog(QStringLiteral("[400] Informações enviadas são inválidas"));
        break;
    case 401:
        doEnviaLog(QStringLiteral("[401] Requisição não Autorizada"));
        break;
    case 429:
        doEnviaLog(QStringLiteral("[429] Limite de requisições excedido"));
        break;
    default:
        break;
    }
    return *this;
}

// The status of the contract is no longer needed here: the step that sent the
// request knows how its rows are marked.
iExportacao& TExportacaoBase::doTrataRetorno(const QString& /*aStatus*/) {
    EstadoSync::registraResposta(*fRestResponse);
    if (fRestResponse->StatusCode != 202)
        return *this;
    pontoDeFalha("confirmado");

    const TRetornoEnvio retorno = TRetornoEnvio::interpreta(fRestResponse->Content.toUtf8());
    if (retorno.falha == TRetornoEnvio::TFalha::NaoEhObjeto)
        throw Exception(QStringLiteral("Não foi possível processar o retorno ..."));
    doEnviaLog(QStringLiteral("Atualizando status local ..."));
    if (retorno.falha == TRetornoEnvio::TFalha::SemRegistros)
        throw Exception(
            QStringLiteral("Retorno sem a lista \"registros\"; nenhum registro foi atualizado ..."));

    // Ids before a faulty element are marked; the fault then ends the step,
    // leaving everything after it pending.
    QStringList confirmados;
    despachaRetorno(
        retorno, fLoteEmEnvio ? fLoteEmEnvio->ids() : QSet<QString>(),
        [&](const QString& id) {
            confirmados.append(id);
            return true;
        },
        [&](const QString& linha) { doEnviaLog(linha); });
    const int marcados = marcaConfirmados(confirmados);
    if (marcados > 0 && fPassoEmEnvio) {
        try {
            EstadoSync::registraConfirmacao(fPassoEmEnvio->familia, QDateTime::currentDateTime());
        } catch (...) {
            // The state file never changes how a run ends.
        }
    }
    if (retorno.falha == TRetornoEnvio::TFalha::ElementoSemId)
        throw Exception(QStringLiteral("Value 'id' not found"));
    return *this;
}

void TExportacaoBase::pontoDeFalha(const char* ponto) {
    const char* alvo = std::getenv("NORVALIS_CRASH_AT");
    if (alvo && std::strcmp(alvo, ponto) == 0)
        ::kill(::getpid(), SIGKILL);
}

QString TExportacaoBase::doRetornaCNPJ() {
    QString cnpj;
    try {
        cnpj = THelperSystem::LeString(QString(), SECAO, QStringLiteral("CNPJ"), QString());
        if (cnpj.isEmpty()) {
            fDataSet->Open(sqlCNPJ());
            TDataSet& ds = fDataSet->Dataset();
            if (ds.RecordCount() > 0)
                cnpj = TDatasetHelper::ValueStr(ds, colunaCNPJ(), QString());
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[LER CNPJ] ") + errorText(e) + QStringLiteral("\r\n") +
                        fRestResponse->Content);
    }
    cnpj.remove(QLatin1Char('.'));
    cnpj.remove(QLatin1Char('/'));
    cnpj.remove(QLatin1Char('-'));
    cnpj.remove(QLatin1Char(' '));
    return cnpj;
}

void TExportacaoBase::doGravaLogJson(const QString& aJSON, const QString& aTabela) {
    QByteArray bytes = corpoDoEnvio(aJSON.toUtf8());
    bytes.append("\r\n");
    // UTF-8 without a byte-order mark; written whole or not at all.
    // Beside the monitor's other output, in its state folder.
    TPastaEstado::garante();
    const QString caminho = TPastaEstado::caminho(aTabela + QStringLiteral(".json"));
    QSaveFile arquivo(caminho);
    if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(bytes) != bytes.size() || !arquivo.commit())
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo ") + caminho +
                        QStringLiteral(": ") + arquivo.errorString());
}

int TExportacaoBase::lerQtdeLote() {
    // Below 1 no step would ever send anything (0) or the query would fail (-1); the run
    // logs the held value (executaSincronizacao).
    return qMax(1, THelperSystem::LeInteger(QString(), SECAO, QStringLiteral("QTDE_LOTE"), 10));
}

bool TExportacaoBase::leFlag(const QString& key, bool aPadrao) {
    return THelperSystem::LeBoolean(QString(), SECAO, key, aPadrao);
}

bool TExportacaoBase::leSync(const QString& key) const {
    return Familias::leSync(key, fTipo);
}
