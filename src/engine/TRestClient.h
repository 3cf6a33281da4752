#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class TRestRequest;

// Status and body of the last answer.
class TRestResponse {
public:
    QString ContentType = QStringLiteral("application/json");
    int StatusCode = 0;
    QString StatusText; // reason phrase
    QString StatusLine; // e.g. "HTTP/1.1 500 Internal Server Error"
    QString Content;    // body decoded as UTF-8 (or the declared charset)
    QString RetryAfter; // the Retry-After header, when the answer carried one
    void Clear();
};

// HTTP client over libcurl: one easy handle, reused for every request of its adapter.
// TLS peers are always verified against the system store plus CERTIFICADOS_CA.
class TRestClient {
public:
    TRestClient();
    ~TRestClient();
    TRestClient(const TRestClient&) = delete;
    TRestClient& operator=(const TRestClient&) = delete;

    QString BaseURL;
    QString Accept;
    QString AcceptCharset;
    QString ContentType;
    QString UserAgent;
    int ConnectTimeoutMs = 30000;
    int ReadTimeoutMs = 30000;
    // Statuses of 500 and above fail the request with the status line.
    bool RaiseOn500 = true;

    // Sends the request to BaseURL; fills the response. Raises Exception with
    // the client's message on transport failures and, with RaiseOn500, with the
    // status line for statuses of 500 and above (the response is filled first).
    void Execute(TRestRequest& request, TRestResponse& response);

private:
    void* fCurl = nullptr;
};

// Method, form parameters and headers of a request.
class TRestRequest {
public:
    enum class TMethod { rmGET, rmPOST };
    TMethod Method = TMethod::rmPOST;
    QString Accept;
    QString AcceptCharset;
    bool AutoCreateParams = true;
    TRestClient* Client = nullptr;
    TRestResponse* Response = nullptr;

    void ClearParams() { fParams.clear(); }
    void AddParameter(const QString& name, const QByteArray& value) { fParams.append({name, value}); }
    const QList<QPair<QString, QByteArray>>& Params() const { return fParams; }
    void Execute();

private:
    QList<QPair<QString, QByteArray>> fParams;
};
