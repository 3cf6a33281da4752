#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>

// Why the TLS handshake with the cloud service failed, in words for the shop's
// support: libcurl's error only says that the peer did not verify; OpenSSL's
// verify result says why. The runs' log and norvalis --diagnostico word it alike.
struct TCausaTls {
    enum class TTipo {
        Nenhum,                 // not a verification failure the kinds below cover
        Vencido,                // the certificate's validity ended
        AindaNaoValido,         // its validity has not started
        AutoridadeDesconhecida, // issued by an authority this machine does not trust
        AutoAssinado,           // issued by no authority at all
        NomeDiferente,          // issued for another name than the address's
    };

    // What is known besides the handshake's result; whatever is unknown stays invalid/empty.
    struct TEvidencia {
        QDateTime agora;       // the local clock
        QDateTime dataServico; // the service's own Date header
        QDateTime inicio, fim; // the certificate's validity window
        QString host;          // the name the address asks for
    };

    TTipo tipo = TTipo::Nenhum;
    bool relogioErrado = false; // the local clock, not the certificate, is at fault
    QString causa;              // empty for TTipo::Nenhum
    QString acao;

    // Clock difference to the service beyond which the local clock is taken as wrong, in seconds.
    static constexpr qint64 DIFERENCA_RELOGIO = 300;
    // A local clock before this cannot be right (a flat clock battery starts at 1970 or 2000):
    // no certificate the service uses today was issued before it.
    static QDate minimoPlausivel() { return QDate(2025, 1, 1); }

    // The kind out of libcurl's result code, CURLINFO_SSL_VERIFYRESULT (OpenSSL's X509_V_ERR_*)
    // and libcurl's message.
    static TTipo classifica(int aCodigoCurl, long aResultadoVerificacao, const QString& aMensagem);
    static TCausaTls descreve(TTipo aTipo, const TEvidencia& aEvidencia);
    // "cause. Ação: action", for a log line that already carries the client's message.
    QString texto() const;
};
