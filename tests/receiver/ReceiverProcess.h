#pragma once
// Runs the stand-in cloud receiver (norvalis-cloud-receiver) as a child process for a test, on a
// free loopback port, and talks to its /control/ endpoints. Everything is synchronous. Control
// calls that fail throw std::runtime_error, so a test that uses them fails loudly.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

class ReceiverProcess {
  public:
    // Server certificate used by start(true). All but Untrusted and SelfSigned are signed by caFile().
    enum class Certificate {
        Valid,       // for 127.0.0.1 and localhost
        Expired,     // for 127.0.0.1 and localhost, validity ended in 2020
        WrongHost,   // for "wrong-host.invalid" only
        Untrusted,   // for 127.0.0.1 and localhost, signed by a CA that caFile() does not hold
        NotYetValid, // for 127.0.0.1 and localhost, validity starts a year from now
        SelfSigned,  // for 127.0.0.1 and localhost, signed by its own key
    };

    ReceiverProcess();
    ~ReceiverProcess(); // stops the process
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    // Chooses the certificate of the next start(true). Default: Valid.
    void setCertificate(Certificate certificate);

    // Starts the receiver on 127.0.0.1 with a fresh SQLite file and waits until it listens.
    // extraArgs go to the command line as they are, e.g. {"--fault", R"({"status":500})"}.
    // Returns false (see lastError()) when it could not be started.
    bool start(bool https = false, QStringList extraArgs = {});
    void stop();
    bool isRunning() const;

    QString baseUrl() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    int port() const;
    QString caFile() const; // PEM of the test CA that clients should trust
    QString dbPath() const; // the receiver's SQLite file
    QString lastError() const;
    QString output() const; // what the process printed so far

    // Folder with the test TLS material (ca.pem, server.pem/.key, expired.*, notyet.*, wronghost.*,
    // untrusted.*, untrusted-ca.pem, selfsigned.*), made once per test process.
    static QString certificateDir();

    // POST /control/fault, e.g. {{"status", 500}} or {{"mode", "first:1"}, {"times", 1}}.
    void setFault(const QJsonObject& fault);
    void clearFault();
    // Forgets every stored request and record and clears the fault.
    void reset();
    // POST /control/forget: the receiver forgets the newest `last` acknowledged records of the
    // endpoint ("venda"), as a service that lost them; returns how many it forgot.
    int forget(int last, const QString& endpoint = "venda");

    // Stored requests, oldest first; pathEnd keeps those whose path ends with it ("estoque",
    // "dev/public/venda"). Members: id, received_at, method, path, environment ("v2"/"dev"),
    // endpoint, headers {content_type, accept, accept_charset, user_agent}, form_body, encoding
    // ("plain"/"base64"), document (decoded text), cnpj, outcome (accepted/rejected/query/
    // not-found), reason, status, response_body, record_ids.
    QJsonArray requests(const QString& pathEnd = {}) const;
    // Decoded documents that were JSON, oldest first (QJsonObject sorts members: for member order
    // read requests()[i]["document"]).
    QJsonArray documents(const QString& pathEnd = {}) const;
    // Records of accepted documents: request_id, path, endpoint, environment, cnpj, id, position,
    // acknowledged, json (the record's text as sent).
    QJsonArray records(const QString& pathEnd = {}, const QString& id = {}) const;
    // How many records were received at endpoints whose path ends with pathEnd ("estoque",
    // "venda" — which does not match "venda-cancelada"), optionally only those with this id.
    int countRecords(const QString& pathEnd, const QString& id = {}) const;

  private:
    QByteArray control(const char* method, const QString& pathAndQuery, const QByteArray& body = {}) const;
    QJsonArray controlArray(const QString& pathAndQuery) const;
    QString logPath() const;

    Certificate certificate_ = Certificate::Valid;
    bool https_ = false;
    int port_ = 0;
    QString lastError_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
};
