#include "engine/TEnvioNuvem.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/ValueForms.h"

namespace {
const QString AMBIENTE = QStringLiteral("/ambiente/");

// The most of an answer's body that goes to the log; beyond it the size is said instead.
constexpr qsizetype LIMITE_CORPO_NO_LOG = 64 * 1024;

// Statuses that the status table names; any other below 500 is not an answer this
// system understands (a wrong address, a redirect that is not followed, ...).
bool statusConhecido(int status) {
    return status == 200 || status == 201 || status == 202 || status == 400 || status == 401 || status == 429;
}
} // namespace

TEnvioNuvem::TEnvioNuvem()
    : fClient(std::make_unique<TRestClient>()), fRequest(std::make_unique<TRestRequest>()),
      fResponse(std::make_unique<TRestResponse>()) {
    const QString accept = QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,");
    const QString charset = QStringLiteral("UTF-8, *;q=0.8");
    fRequest->Accept = accept;
    fRequest->AcceptCharset = charset;
    fRequest->AutoCreateParams = true;
    fResponse->ContentType = QStringLiteral("application/json");
    fClient->Accept = accept;
    fClient->AcceptCharset = charset;
    fClient->ContentType = QStringLiteral("application/x-www-form-urlencoded");
    // The requests say which version sends them: the one norvalis --version prints.
    fClient->UserAgent = QStringLiteral("Norvalis/") + THelperSystem::doGetVersaoPrograma();
    // Time-outs are deployment settings so that tests need not wait half a minute.
    // Their bounds keep the milliseconds within an int.
    fClient->ConnectTimeoutMs = 1000 * Config::inteiro(Config::TimeoutConexao);
    fClient->ReadTimeoutMs = 1000 * Config::inteiro(Config::TimeoutLeitura);
    fClient->TotalTimeoutMs = 1000 * Config::inteiro(Config::TimeoutTotal);
    fClient->MaxResponseBytes = Deployment::limiteRespostaBytes();
    fRequest->Client = fClient.get();
    fRequest->Response = fResponse.get();
}

TEnvioNuvem::~TEnvioNuvem() = default;

QString TEnvioNuvem::urlAmbiente(const QString& aURL) {
    QString url = aURL;
    const int ambiente = Config::inteiro(Config::TipoAmbiente);
    return url.replace(AMBIENTE, ambiente != 0 ? QStringLiteral("/dev/") : QStringLiteral("/v2/"));
}

QByteArray TEnvioNuvem::corpo(QByteArray aUtf8) {
    if (Config::logico(Config::Encoding))
        return ValueForms::base64Mime(aUtf8);
    return aUtf8;
}

QString TEnvioNuvem::corpoParaLog(const QString& aCorpo) {
    if (aCorpo.size() <= LIMITE_CORPO_NO_LOG)
        return aCorpo;
    return aCorpo.left(LIMITE_CORPO_NO_LOG) +
           QStringLiteral("\r\n... (resposta de %1 caracteres; registrados apenas os primeiros %2) ...")
               .arg(aCorpo.size())
               .arg(LIMITE_CORPO_NO_LOG);
}

void TEnvioNuvem::envia(QByteArray aUtf8, const QString& aURL, const TLog& aLog) {
    const auto log = [&aLog](const QString& linha) {
        if (aLog)
            aLog(linha);
    };
    // The previous request's answer ends here: a request that fails before its own answer
    // arrives must neither log that body nor let a marking read that status.
    fResponse->Clear();
    try {
        fRequest->Method = TRestRequest::TMethod::rmPOST;
        fRequest->ClearParams();
        const QByteArray dados = corpo(std::move(aUtf8));
        fRequest->AddParameter(QStringLiteral("dados"), dados);
        if (Config::logico(Config::ExibeLogEnvio))
            log(QString::fromUtf8(dados));
        fClient->BaseURL = urlAmbiente(aURL);
        // Until a 202 says otherwise, this request is one the server did not acknowledge.
        const bool naoConfirmadaAntes = fNaoConfirmada;
        fNaoConfirmada = true;
        fRequest->Execute();
        if (fResponse->StatusCode == 202)
            fNaoConfirmada = naoConfirmadaAntes;
        else
            fStatusNaoConfirmado = fResponse->StatusLine.isEmpty()
                                       ? QStringLiteral("HTTP/1.1 %1").arg(fResponse->StatusCode)
                                       : fResponse->StatusLine;
        if (Config::logico(Config::ExibeLogRetorno))
            log(corpoParaLog(fResponse->Content));
        logStatus(aLog);
        if (!statusConhecido(fResponse->StatusCode)) {
            // Like a status of 500 and above: the step fails with the status line.
            QString linha = fResponse->StatusLine;
            if (linha.isEmpty())
                linha = QStringLiteral("HTTP/1.1 %1").arg(fResponse->StatusCode);
            throw Exception(linha);
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[ENVIAR REQUEST] ") + errorText(e) + QStringLiteral("\r\n") +
                        corpoParaLog(fResponse->Content));
    }
}

void TEnvioNuvem::logStatus(const TLog& aLog) const {
    if (!aLog)
        return;
    switch (fResponse->StatusCode) {
    case 200:
        aLog(QStringLiteral("[200] Requisição enviada com sucesso"));
        break;
    case 201:
        aLog(QStringLiteral("[201] Requisição enviar e processa com sucesso"));
        break;
    case 202:
        aLog(QStringLiteral("[202] Informação recebida e inserida com sucesso"));
        break;
    case 400:
        aLog(QStringLiteral("[400] Informações enviadas são inválidas"));
        break;
    case 401:
        aLog(QStringLiteral("[401] Requisição não Autorizada"));
        break;
    case 429:
        aLog(QStringLiteral("[429] Limite de requisições excedido"));
        break;
    default:
        break;
    }
}
