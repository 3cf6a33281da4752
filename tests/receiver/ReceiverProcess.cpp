/*
 * Starts the receiver executable as a child process in a fresh temporary folder, learns its port
 * from a file the receiver writes, and talks to its control endpoints through blocking libcurl
 * requests. start() first stops any earlier process, then builds the command line, adding a
 * certificate and key from the shared certificate folder for HTTPS. It sends the child's output to
 * a log file in that folder and polls the port file until a port appears. control() builds its URL
 * from https_, port_ and certificate_ and verifies the server against the CA file that matches the
 * chosen certificate; the query and fault helpers are thin wrappers over it that throw on any
 * failure.
 */
#include "ReceiverProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <curl/curl.h>
#include <csignal>
#include <sys/prctl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace {

// start() appends ".pem" and ".key" to this base name; the return after the switch covers a value
// outside the enum.
QString certificateBaseName(ReceiverProcess::Certificate c) {
    switch (c) {
    case ReceiverProcess::Certificate::Valid:
        return "server";
    case ReceiverProcess::Certificate::Expired:
        return "expired";
    case ReceiverProcess::Certificate::WrongHost:
        return "wronghost";
    case ReceiverProcess::Certificate::Untrusted:
        return "untrusted";
    case ReceiverProcess::Certificate::NotYetValid:
        return "notyet";
    case ReceiverProcess::Certificate::SelfSigned:
        return "selfsigned";
    }
    return "server";
}

// Percent-encodes a query value so that a pathEnd holding '/', '&' or '=' stays one parameter of
// the control URL.
QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// libcurl write callback: returning size * count tells curl that every byte was taken, and a
// smaller return would make curl abort the transfer.
size_t appendToByteArray(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// The control channel still verifies the expired certificate fully, except for its dates.
CURLcode ignoreCertificateDates(CURL*, void* sslContext, void*) {
    // Runs on the SSL context before the handshake and turns off only the validity-date check, so
    // the chain and the host name are still verified.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
    return CURLE_OK;
}

} // namespace

// curl_global_init is not thread-safe, so it runs once per process however many instances are
// made.
ReceiverProcess::ReceiverProcess() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ReceiverProcess::~ReceiverProcess() {
    stop();
}

void ReceiverProcess::setCertificate(Certificate certificate) {
    certificate_ = certificate;
}

// The folder and any failure live in statics for the whole process: the script runs at most once,
// and after a failure every later call throws the same message without rerunning it.
QString ReceiverProcess::certificateDir() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> dir;
    static QString failure;
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/norvalis-test-certs-XXXXXX");
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        // Makes the TLS material with the script in the new folder and waits up to 60 s; a
        // timeout, a crash or a nonzero exit all count as failure, and the merged output goes into
        // the message.
        script.start("bash", {QStringLiteral(NORVALIS_MAKE_TEST_CERTS), dir->path()});
        if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit ||
            script.exitCode() != 0)
            failure = "make-test-certs.sh failed: " + QString::fromLocal8Bit(script.readAll());
    });
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return dir->path();
}

bool ReceiverProcess::start(bool https, QStringList extraArgs) {
    // Stopping first lets start() be called again to replace a running receiver, and resetting
    // port_ makes control() throw until a new port has been read.
    stop();
    lastError_.clear();
    https_ = https;
    port_ = 0;
    // Each start gets a new folder, so the SQLite file and the log start empty; replacing dir_
    // lets QTemporaryDir remove the previous folder.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/norvalis-receiver-XXXXXX");
    if (!dir_->isValid()) {
        lastError_ = "cannot create a temporary folder";
        return false;
    }
    const QString portFile = dir_->filePath("port");
    // Port 0 lets the receiver pick a free port and report it through the port file.
    QStringList args{"--port", "0", "--port-file", portFile, "--db", dbPath()};
    if (https) {
        QString certs;
        // certificateDir() throws on failure; the error is turned into a false return with
        // lastError() set.
        try {
            certs = certificateDir();
        } catch (const std::exception& e) {
            lastError_ = e.what();
            return false;
        }
        const QString base = certs + "/" + certificateBaseName(certificate_);
        args << "--https"
             << "--cert" << base + ".pem"
             << "--key" << base + ".key";
    }
    args << extraArgs;

    process_ = std::make_unique<QProcess>();
    // A receiver outlives no test process, even one that never destroys its ReceiverProcess.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // A file rather than a pipe: nobody may read a pipe during a test, and a full one would stall
    // the receiver (with --verbose it prints a line per request).
    process_->setStandardOutputFile(logPath());
    process_->start(QStringLiteral(NORVALIS_CLOUD_RECEIVER), args);
    if (!process_->waitForStarted(10000)) {
        lastError_ = "cannot run " NORVALIS_CLOUD_RECEIVER ": " + process_->errorString();
        process_.reset();
        return false;
    }
    // Polls for up to 15 s: a port file that is missing, empty or not yet a positive number is
    // just read again, and the loop ends early once the process has exited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            port_ = file.readAll().trimmed().toInt();
            if (port_ > 0)
                break;
        }
        if (process_->state() == QProcess::NotRunning)
            break;
        // Doubles as a 20 ms pause between reads that returns at once when the process exits.
        process_->waitForFinished(20);
    }
    if (port_ <= 0) {
        // stop() leaves dir_ in place, so output() can still read the log for the error message.
        stop();
        lastError_ = "the receiver did not start listening: " + output();
        return false;
    }
    return true;
}

// Does nothing without a process; otherwise asks it to end, waits up to 10 s, then kills it and
// waits up to 5 s more.
void ReceiverProcess::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

bool ReceiverProcess::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

QString ReceiverProcess::baseUrl() const {
    return QString("%1://127.0.0.1:%2").arg(https_ ? "https" : "http").arg(port_);
}

int ReceiverProcess::port() const {
    return port_;
}

// Goes through certificateDir(), so it may make the certificates on first use and may throw.
QString ReceiverProcess::caFile() const {
    return certificateDir() + "/ca.pem";
}

// Empty before the first start(), since no folder exists yet.
QString ReceiverProcess::dbPath() const {
    return dir_ ? dir_->filePath("receiver.db") : QString();
}

QString ReceiverProcess::lastError() const {
    return lastError_;
}

QString ReceiverProcess::output() const {
    QFile log(logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

QString ReceiverProcess::logPath() const {
    return dir_ ? dir_->filePath("receiver.log") : QString();
}

QByteArray ReceiverProcess::control(const char* method, const QString& pathAndQuery,
                                    const QByteArray& body) const {
    // port_ is positive only after a successful start(), so calls before that or after a failed
    // start throw here.
    if (port_ <= 0)
        throw std::runtime_error("the receiver is not running");
    // For the wrong-host certificate the control channel asks for the name that the certificate
    // holds and pins it to loopback, so it can keep verifying the server.
    const bool wrongHost = https_ && certificate_ == Certificate::WrongHost;
    const QString host = wrongHost ? "wrong-host.invalid" : "127.0.0.1";
    const QByteArray url =
        QString("%1://%2:%3%4").arg(https_ ? "https" : "http", host).arg(port_).arg(pathAndQuery).toUtf8();

    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    QByteArray answer;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* resolve = nullptr;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // The URL bytes stay alive in url until curl_easy_perform has finished.
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToByteArray);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // Only POST gets the JSON content type and the body; the header list is built for every call
    // but attached only here, and it is freed in both cases.
    if (qstrcmp(method, "POST") == 0) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    QByteArray caPath;
    if (https_) {
        // Untrusted is checked against its own CA and SelfSigned against the certificate itself,
        // so the control channel verifies every certificate kind successfully.
        caPath = (certificateDir() + (certificate_ == Certificate::Untrusted    ? "/untrusted-ca.pem"
                                      : certificate_ == Certificate::SelfSigned ? "/selfsigned.pem"
                                                                                : "/ca.pem"))
                     .toLocal8Bit();
        curl_easy_setopt(curl, CURLOPT_CAINFO, caPath.constData());
        // Clearing CAPATH keeps the system certificate folder out, so only the chosen file is
        // trusted.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        if (certificate_ == Certificate::Expired || certificate_ == Certificate::NotYetValid)
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, ignoreCertificateDates);
        if (wrongHost) {
            // A "host:port:address" entry makes curl resolve that name on this port to loopback
            // without DNS, so the name check matches the certificate.
            resolve = curl_slist_append(
                nullptr, QString("wrong-host.invalid:%1:127.0.0.1").arg(port_).toUtf8().constData());
            curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
        }
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before the handle is cleaned up; it stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    // A transport failure prefers curl's detailed error buffer and falls back to the generic text
    // for the code.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("control call ") + method + " " + url.toStdString() +
                                 " failed: " + (errorText[0] ? errorText : curl_easy_strerror(rc)));
    // Any status of 300 or more, redirects included, is a failure, and the answer body goes into
    // the message.
    if (status >= 300)
        throw std::runtime_error(std::string("control call ") + method + " " + url.toStdString() +
                                 " answered " + std::to_string(status) + ": " + answer.toStdString());
    return answer;
}

// Anything other than a JSON array throws, including a valid JSON object.
QJsonArray ReceiverProcess::controlArray(const QString& pathAndQuery) const {
    const QByteArray answer = control("GET", pathAndQuery);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
    if (!doc.isArray())
        throw std::runtime_error("control answer is not a JSON array: " + error.errorString().toStdString());
    return doc.array();
}

void ReceiverProcess::setFault(const QJsonObject& fault) {
    control("POST", "/control/fault", QJsonDocument(fault).toJson(QJsonDocument::Compact));
}

void ReceiverProcess::clearFault() {
    // Clearing is an ordinary fault POST whose object holds only the mode.
    setFault(QJsonObject{{"mode", "all"}});
}

// The endpoint goes into the query without percent-encoding; -1 comes back when the answer has no
// numeric "forgotten" member.
int ReceiverProcess::forget(int last, const QString& endpoint) {
    const QByteArray answer =
        control("POST", QString("/control/forget?last=%1&endpoint=%2").arg(last).arg(endpoint));
    return QJsonDocument::fromJson(answer).object().value("forgotten").toInt(-1);
}

void ReceiverProcess::reset() {
    control("POST", "/control/reset");
}

QJsonArray ReceiverProcess::requests(const QString& pathEnd) const {
    return controlArray("/control/requests?path=" + encoded(pathEnd));
}

QJsonArray ReceiverProcess::documents(const QString& pathEnd) const {
    return controlArray("/control/documents?path=" + encoded(pathEnd));
}

QJsonArray ReceiverProcess::records(const QString& pathEnd, const QString& id) const {
    return controlArray("/control/records?path=" + encoded(pathEnd) + "&id=" + encoded(id));
}

// Counts the elements of the records() answer, so it costs one control call.
int ReceiverProcess::countRecords(const QString& pathEnd, const QString& id) const {
    return static_cast<int>(records(pathEnd, id).size());
}
