#pragma once
#include "engine/TRestClient.h"
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// An adapter's HTTP objects and what sending a document to the cloud service
// means: the form field, the environment of the address, the status logged in
// words, and whether some request went unacknowledged.
class TEnvioNuvem {
  public:
    using TLog = std::function<void(const QString&)>;

    TEnvioNuvem();
    ~TEnvioNuvem();
    TEnvioNuvem(const TEnvioNuvem&) = delete;
    TEnvioNuvem& operator=(const TEnvioNuvem&) = delete;

    // Posts a UTF-8 document to aURL (its "/ambiente/" chosen by TIPO_AMBIENTE) and
    // logs its status. Raises "[ENVIAR REQUEST] ..." with the answer's body on a
    // transport failure and on a status this system does not understand.
    void envia(QByteArray aUtf8, const QString& aURL, const TLog& aLog);
    // The status of the last answer in words.
    void logStatus(const TLog& aLog) const;

    const TRestResponse& resposta() const { return *fResponse; }
    int status() const { return fResponse->StatusCode; }

    // Whether some request was not acknowledged with 202 (another status, or no
    // answer at all), and the status line of the latest such answer.
    bool houveNaoConfirmada() const { return fNaoConfirmada; }
    const QString& statusNaoConfirmado() const { return fStatusNaoConfirmado; }

    // aURL with "/ambiente/" replaced by the configured environment's segment.
    static QString urlAmbiente(const QString& aURL);
    // The document as it travels: Base64 with MIME lines when ENCODING is on.
    static QByteArray corpo(QByteArray aUtf8);
    // An answer's body as it may go to the log: cut beyond 64 KiB, with its size said.
    static QString corpoParaLog(const QString& aCorpo);

  private:
    std::unique_ptr<TRestClient> fClient;
    std::unique_ptr<TRestRequest> fRequest;
    std::unique_ptr<TRestResponse> fResponse;
    bool fNaoConfirmada = false;
    QString fStatusNaoConfirmado;
};
