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
    // Deadline of the whole request, from its start to the last byte of the answer: a
    // server that trickles its answer cannot hold a run longer than this.
    int TotalTimeoutMs = 600000;
    // Answers whose body is larger than this fail the request, so a server cannot fill
    // the memory or the log.
    qint64 MaxResponseBytes = 16LL * 1024 * 1024;
    // Statuses of 500 and above fail the request with the status line.
    bool RaiseOn500 = true;

    // Sends the request to BaseURL; fills the response. Raises Exception with
    // the client's message on transport failures and, with RaiseOn500, with the
    // status line for statuses of 500 and above (the response is filled first).
    // Only http and https addresses are tried; any other scheme raises before connecting.
    void Execute(TRestRequest& request, TRestResponse& response);

    // Asks the process to stop (Encerramento::solicita): no request starts from now on, and
    // one in progress fails once aPrazoMs have passed (0: at once). Safe to call from a
    // signal handler.
    static void interrompeRequisicoes(int aPrazoMs = 0);
    // A GET of aUrl whose every status is an answer: only a transport failure raises.
    static TRestResponse Consulta(const QString& aUrl);
    static bool requisicoesInterrompidas();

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
