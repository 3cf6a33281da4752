/*
 * Sends one HTTP GET or form POST per Execute call through libcurl, on the client's own easy
 * handle. curl_easy_reset clears that handle's options but not its open connections. Captura
 * gathers the status line, selected headers and body through the write and header callbacks.
 * Through the progress callback it also enforces the size limit, the read and total time-outs and
 * the process-wide stop from Encerramento. The callbacks only set flags and abort; Execute turns
 * the flags into errors after curl_easy_perform returns. CorpoForm streams the percent-encoded
 * form body on demand, and the response is filled only when no transfer error was raised.
 */
#include "engine/TRestClient.h"
#include "engine/TCausaTls.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/TEncerramento.h"
#include "util/THelperSystem.h"
#include "util/TextoLog.h"
#include "util/ValueForms.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace {

// Once the grace of an asked stop is over, a request still under way is given up.
bool interrompido() {
    return Encerramento::prazoVencido();
}

// State shared by the three callbacks of one transfer and read by Execute afterwards: its flags
// say which limit ended the transfer.
struct Captura {
    // Read time-out: the time of the last byte that moved in either direction.
    CURL* handle = nullptr;
    bool tls = false;
    qint64 readTimeoutMs = 0;
    qint64 totalTimeoutMs = 0;
    qint64 maxBytes = 0;
    // Start at -1, so the first callback after connecting always counts as movement.
    curl_off_t lastDown = -1, lastUp = -1;
    qint64 lastProgressMs = 0;
    bool timedOut = false;
    bool totalTimedOut = false;
    bool interrupted = false;
    bool tooLarge = false;
    QElapsedTimer clock;
    QByteArray body;
    QByteArray statusLine;
    QByteArray contentType;
    QByteArray retryAfter;
};

size_t escreveCorpo(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Captura*>(user);
    // Checked before appending, so the body never exceeds maxBytes: with a limit of 1000, 900
    // bytes held and a chunk of 200, the chunk is refused.
    if (c->body.size() + static_cast<qint64>(size * n) > c->maxBytes) {
        c->tooLarge = true;
        return 0; // aborts the transfer
    }
    c->body.append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

size_t escreveCabecalho(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Captura*>(user);
    // Header lines arrive with their CRLF; trimming leaves the blank end-of-headers line empty and
    // without a colon, so it is ignored.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line (after a redirect or an interim 1xx) starts a new answer.
        c->statusLine = line;
        c->contentType.clear();
        c->retryAfter.clear();
    } else {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            // Lower-cased because header names are case-insensitive.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-type")
                c->contentType = value;
            else if (name == "retry-after")
                c->retryAfter = value;
            else if (name == "content-length" && value.toLongLong() > c->maxBytes) {
                // Refused before a byte of the body is read.
                c->tooLarge = true;
                return 0;
            }
        }
    }
    return size * n;
}

int progresso(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* c = static_cast<Captura*>(user);
    const qint64 now = c->clock.elapsed();
    // The stop is tested first, so an asked stop is reported as such even when a time-out is also
    // due.
    if (interrompido()) {
        c->interrupted = true;
        return 1;
    }
    // The total time-out counts from clock.start in Execute, connection time included.
    if (now > c->totalTimeoutMs) {
        c->totalTimedOut = true;
        return 1;
    }
    // Until the connection (and its TLS handshake) is up, the connect time-out governs.
    curl_off_t connected = 0;
    // A zero connect time means the connection (for HTTPS, its TLS handshake) is not up yet; until
    // then lastProgressMs keeps moving, so the read time-out only starts once connected.
    curl_easy_getinfo(c->handle, c->tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) {
        c->lastProgressMs = now;
        return 0;
    }
    if (dlnow != c->lastDown || ulnow != c->lastUp) {
        c->lastDown = dlnow;
        c->lastUp = ulnow;
        c->lastProgressMs = now;
        return 0;
    }
    // Reached only while both byte counts stay still: with a read time-out of 30000 ms, a transfer
    // idle for 30001 ms is aborted.
    if (now - c->lastProgressMs > c->readTimeoutMs) {
        c->timedOut = true;
        return 1; // aborts the transfer
    }
    return 0;
}

QString decodifica(const QByteArray& body, const QByteArray& contentType) {
    // A body without a declared charset is UTF-8.
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = contentType.mid(at + 8).trimmed();
        const qsizetype semi = charset.indexOf(';');
        if (semi >= 0)
            charset = charset.left(semi).trimmed();
        charset.replace('"', "");
        QStringDecoder decoder(charset.constData());
        // A charset the decoder does not know falls back to UTF-8 below.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

// The form body, percent-encoded piece by piece as libcurl asks for it, so a
// large document is never held a second time in its encoded form (up to three
// bytes per byte).
class CorpoForm {
  public:
    explicit CorpoForm(const QList<QPair<QString, QByteArray>>& params) {
        for (const auto& [name, value] : params)
            fPartes.append({ValueForms::percentEncodeForm(name.toUtf8()), value});
        for (const Parte& p : fPartes)
            fTamanho += p.nome.size() + 1 + tamanhoCodificado(p.valor);
        if (!fPartes.isEmpty())
            fTamanho += fPartes.size() - 1; // '&' between pairs
    }

    qint64 tamanho() const { return fTamanho; }
    qint64 entregue() const { return fEntregue; }

    void volta() {
        fParte = 0;
        fPosicao = -1;
        fPendente.clear();
        fLido = 0;
        fEntregue = 0;
    }

    size_t le(char* destino, size_t max) {
        // Never more than the length announced in Content-Length.
        max = std::min(max, static_cast<size_t>(fTamanho - fEntregue));
        size_t escrito = 0;
        while (escrito < max) {
            // A new piece is fetched only when the current one is used up; at the end the loop
            // stops short, and a return of 0 tells libcurl the body is done.
            if (fLido == fPendente.size() && !proximoPedaco())
                break;
            const size_t n = std::min(max - escrito, static_cast<size_t>(fPendente.size() - fLido));
            std::memcpy(destino + escrito, fPendente.constData() + fLido, n);
            fLido += static_cast<qsizetype>(n);
            escrito += n;
        }
        // Execute compares this with tamanho after the transfer to detect a body sent short.
        fEntregue += static_cast<qint64>(escrito);
        return escrito;
    }

    static size_t leCallback(char* buffer, size_t size, size_t n, void* user) {
        return static_cast<CorpoForm*>(user)->le(buffer, size * n);
    }
    static int seekCallback(void* user, curl_off_t offset, int origin) {
        // Only a rewind to the start is needed (a request resent on a new connection).
        if (origin != SEEK_SET || offset != 0)
            return CURL_SEEKFUNC_CANTSEEK;
        // Resets every read position, so the whole body is produced again from the first pair.
        static_cast<CorpoForm*>(user)->volta();
        return CURL_SEEKFUNC_OK;
    }

  private:
    struct Parte {
        QByteArray nome; // already encoded
        QByteArray valor;
    };
    static constexpr qsizetype PEDACO = 64 * 1024;

    // Letters, digits, '-', '.' and '_' travel as they are; every other byte as %XX.
    static qint64 tamanhoCodificado(const QByteArray& bytes) {
        qint64 n = 0;
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            const bool livre = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                               b == '-' || b == '.' || b == '_';
            n += livre ? 1 : 3;
        }
        return n;
    }

    // The next piece of the body into fPendente; false at the end.
    bool proximoPedaco() {
        fPendente.clear();
        fLido = 0;
        while (fParte < fPartes.size()) {
            const Parte& p = fPartes.at(fParte);
            // Each pair passes through three states. First come its '&' (except for the first
            // pair), its name and '=' as one piece. Then come its value's raw 64 KiB slices, each
            // encoded alone, which works because the encoding maps each byte on its own. Then the
            // next pair starts. An empty value goes straight to the next pair.
            if (fPosicao < 0) {
                if (fParte > 0)
                    fPendente.append('&');
                fPendente.append(p.nome);
                fPendente.append('=');
                fPosicao = 0;
                return true;
            }
            if (fPosicao < p.valor.size()) {
                const qsizetype n = std::min(PEDACO, p.valor.size() - fPosicao);
                fPendente =
                    ValueForms::percentEncodeForm(QByteArray::fromRawData(p.valor.constData() + fPosicao, n));
                fPosicao += n;
                return true;
            }
            ++fParte;
            fPosicao = -1;
        }
        return false;
    }

    QList<Parte> fPartes;
    qint64 fTamanho = 0;
    qsizetype fParte = 0;
    qsizetype fPosicao = -1; // -1: the name of the pair is still to come
    QByteArray fPendente;
    qsizetype fLido = 0;
    qint64 fEntregue = 0;
};

} // namespace

void TRestResponse::Clear() {
    StatusCode = 0;
    StatusText.clear();
    StatusLine.clear();
    Content.clear();
    RetryAfter.clear();
}

TRestClient::TRestClient() {
    static std::once_flag once;
    // curl_global_init runs once per process, guarded by call_once, before any handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A null handle is not an error here; Execute raises on it.
    fCurl = curl_easy_init();
}

TRestClient::~TRestClient() {
    if (fCurl)
        curl_easy_cleanup(static_cast<CURL*>(fCurl));
}

void TRestClient::Execute(TRestRequest& request, TRestResponse& response) {
    CURL* curl = static_cast<CURL*>(fCurl);
    if (!curl)
        throw Exception(QStringLiteral("Não foi possível iniciar o cliente HTTP"));
    // Reset keeps the connection cache, so consecutive requests reuse the connection.
    curl_easy_reset(curl);

    const QByteArray url = BaseURL.toUtf8();
    const QString scheme = QUrl(BaseURL).scheme().toLower();
    // Any other scheme is refused before a connection is tried.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Exception(QStringLiteral("Endereço do servidor inválido (%1): \"%2\"; "
                                       "use um endereço http:// ou https://")
                            .arg(Config::caminho(Config::UrlBase), TextoLog::semCredenciais(BaseURL)));
    // The runner starts no request once a stop is asked; one it had already announced has
    // the grace, like one under way.
    if (interrompido())
        throw Exception(QStringLiteral("Requisição interrompida: encerramento solicitado"));
    CorpoForm corpo(request.Params());
    // A request's own Accept and Accept-Charset, when not empty, override the client's.
    const QString accept = request.Accept.isEmpty() ? Accept : request.Accept;
    const QString acceptCharset = request.AcceptCharset.isEmpty() ? AcceptCharset : request.AcceptCharset;

    curl_slist* headers = nullptr;
    if (!accept.isEmpty())
        headers = curl_slist_append(headers, ("Accept: " + accept.toUtf8()).constData());
    if (!acceptCharset.isEmpty())
        headers = curl_slist_append(headers, ("Accept-Charset: " + acceptCharset.toUtf8()).constData());
    if (request.Method == TRestRequest::TMethod::rmPOST && !ContentType.isEmpty())
        headers = curl_slist_append(headers, ("Content-Type: " + ContentType.toUtf8()).constData());
    // An empty Expect header stops libcurl from sending 'Expect: 100-continue' and waiting for an
    // interim reply before a POST body.
    headers = curl_slist_append(headers, "Expect:");

    Captura captura;
    char erro[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro);
    // libcurl then raises no signals for its time-outs, as needed where it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed; even so, no other protocol may ever be spoken.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, escreveCorpo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &captura);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, escreveCabecalho);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &captura);
    // The connect time-out covers the span until connected; the progress callback leaves that span
    // to it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
    // Read time-out: give up when nothing moves for that long once connected.
    captura.handle = curl;
    captura.tls = BaseURL.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    captura.readTimeoutMs = ReadTimeoutMs;
    captura.totalTimeoutMs = TotalTimeoutMs;
    captura.maxBytes = MaxResponseBytes;
    captura.clock.start();
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progresso);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &captura);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = Deployment::certificadosCA().toLocal8Bit();
    if (!caFile.isEmpty()) {
        // The extra CA file joins the system store instead of replacing it.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (!UserAgent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent.toUtf8().constData());
    if (request.Method == TRestRequest::TMethod::rmPOST) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The exact length from CorpoForm is announced, so libcurl reads the body through
        // leCallback instead of needing it whole in memory.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.tamanho()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CorpoForm::leCallback);
        curl_easy_setopt(curl, CURLOPT_READDATA, &corpo);
        // The seek callback lets libcurl rewind the body when it resends the request.
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &CorpoForm::seekCallback);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &corpo);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    // Freed right after the transfer, before any of the checks below can throw.
    curl_slist_free_all(headers);
    // Errors are chosen in a fixed order: stop, size limit, total time-out, read time-out, other
    // libcurl failures, then a short body; the stop and size flags are tested without looking at
    // rc.
    if (captura.interrupted)
        throw Exception(QStringLiteral("Requisição interrompida: encerramento solicitado"));
    if (captura.tooLarge)
        throw Exception(
            QStringLiteral("Resposta do servidor maior que o limite de %1 bytes "
                           "(%2); requisição recusada")
                .arg(QString::number(MaxResponseBytes), Config::caminho(Config::LimiteRespostaMb)));
    if (rc == CURLE_ABORTED_BY_CALLBACK && captura.totalTimedOut)
        throw Exception(QStringLiteral("Tempo total da requisição esgotado: resposta incompleta após %1 s "
                                       "(%2)")
                            .arg(TotalTimeoutMs / 1000.0)
                            .arg(Config::caminho(Config::TimeoutTotal)));
    if (rc == CURLE_ABORTED_BY_CALLBACK && captura.timedOut)
        throw Exception(QStringLiteral("Read timed out: no answer within %1 ms").arg(ReadTimeoutMs));
    if (rc != CURLE_OK) {
        // libcurl's error buffer, when filled, is more specific than the generic text for the
        // code.
        QString msg = erro[0] ? QString::fromUtf8(erro) : QString::fromUtf8(curl_easy_strerror(rc));
        // libcurl says only that the peer did not verify; the log says why, and what to do.
        long verificacao = 0;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verificacao);
        TCausaTls::TEvidencia evidencia;
        evidencia.agora = QDateTime::currentDateTime();
        evidencia.host = QUrl(BaseURL).host();
        // The classified TLS cause, when there is one, is appended to the message.
        const TCausaTls causa = TCausaTls::descreve(TCausaTls::classifica(rc, verificacao, msg), evidencia);
        if (!causa.causa.isEmpty())
            msg += QStringLiteral(": ") + causa.texto();
        // The client's own words may quote the address, and with it a password in it.
        throw Exception(TextoLog::semCredenciais(msg));
    }
    // Only POST carries a body; a GET leaves corpo unread.
    if (request.Method == TRestRequest::TMethod::rmPOST && corpo.entregue() != corpo.tamanho())
        throw Exception(QStringLiteral("Corpo da requisição enviado pela metade (%1 de %2 bytes)")
                            .arg(corpo.entregue())
                            .arg(corpo.tamanho()));

    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    response.StatusCode = static_cast<int>(code);
    response.StatusLine = QString::fromLatin1(captura.statusLine);
    const QStringList parts = response.StatusLine.split(QLatin1Char(' '));
    // The reason phrase is everything after the code: 'HTTP/1.1 404 Not Found' gives 'Not Found',
    // while 'HTTP/2 200', with two parts, gives an empty text.
    response.StatusText = parts.size() > 2 ? parts.mid(2).join(QLatin1Char(' ')) : QString();
    response.Content = decodifica(captura.body, captura.contentType);
    response.RetryAfter = QString::fromLatin1(captura.retryAfter);

    // With RaiseOn500, a 5xx status raises with its status line, and the response fields set above
    // stay filled for the caller.
    if (RaiseOn500 && response.StatusCode >= 500) {
        QString line = response.StatusLine;
        if (line.isEmpty())
            line = QStringLiteral("HTTP/1.1 %1").arg(response.StatusCode);
        throw Exception(line);
    }
}

void TRestClient::interrompeRequisicoes(int aPrazoMs) {
    Encerramento::solicita(aPrazoMs);
}

bool TRestClient::requisicoesInterrompidas() {
    return interrompido();
}

// A one-off GET on a fresh client that returns a 5xx answer instead of raising; every other
// setting is the client's default.
TRestResponse TRestClient::Consulta(const QString& aUrl) {
    TRestClient client;
    client.BaseURL = aUrl;
    client.RaiseOn500 = false;
    TRestRequest request;
    request.Method = TRestRequest::TMethod::rmGET;
    TRestResponse response;
    client.Execute(request, response);
    return response;
}

void TRestRequest::Execute() {
    // Client and Response must both be set before Execute.
    if (!Client || !Response)
        throw Exception(QStringLiteral("Requisição HTTP sem cliente ou resposta associados"));
    Client->Execute(*this, *Response);
}
