// What goes over the wire: the form body, its headers, the Base64 form, TLS
// verification, and how transport failures reach the log.
#include "EngineFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

// Every transport test uses KAVRO with stock on and a batch of 2, so a successful run sends one
// request carrying two products.
class Transport : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        useKavro();
        set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
        set(QStringLiteral("QTDE_LOTE"), QStringLiteral("2"));
    }
};

TEST_F(Transport, PlainFormBodyAndHeaders) {
    startReceiver();
    set(QStringLiteral("EXIBE_LOG_RETORNO"), QStringLiteral("1"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    const QJsonObject req = receiver.requests()[0].toObject();
    const QString document = req[QStringLiteral("document")].toString();
    const QByteArray form = req[QStringLiteral("form_body")].toString().toLatin1();

    // Every byte but letters, digits, '-', '.', '_' is %XX with upper-case digits.
    ASSERT_TRUE(form.startsWith("dados="));
    // Skips the six characters of "dados=" to reach the encoded value.
    const QByteArray value = form.mid(6);
    // '%' is allowed only because it begins each escape; a raw space, '+', '{' or any byte of 0x80
    // or above fails the check.
    for (char c : value)
        ASSERT_TRUE(
            QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._%").contains(c))
            << "unexpected raw byte " << c;
    EXPECT_TRUE(value.contains("%7B%22cnpj%22%3A%22"));         // {"cnpj":"
    EXPECT_TRUE(value.contains("%C3%81gua%20mineral%20500ml")); // Água mineral 500ml as UTF-8
    // Decoding the value gives back exactly the document the receiver parsed, so nothing was lost
    // or double-encoded.
    EXPECT_EQ(QUrl::fromPercentEncoding(value), document);
    EXPECT_EQ(req[QStringLiteral("encoding")].toString(), QStringLiteral("plain"));

    // The receiver reports header names in lower case with underscores.
    const QJsonObject h = req[QStringLiteral("headers")].toObject();
    EXPECT_EQ(h[QStringLiteral("accept")].toString(),
              QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,"));
    EXPECT_EQ(h[QStringLiteral("accept_charset")].toString(), QStringLiteral("UTF-8, *;q=0.8"));
    EXPECT_EQ(h[QStringLiteral("content_type")].toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_TRUE(h[QStringLiteral("user_agent")].toString().startsWith(QStringLiteral("Norvalis/")));

    // EXIBE_LOG_RETORNO writes the answer's body right after the request line.
    const int at = log.indexOf(QStringLiteral("Enviando requisição ..."));
    ASSERT_GE(at, 0);
    EXPECT_EQ(log[at + 1], req[QStringLiteral("response_body")].toString());
}

TEST_F(Transport, Base64FormWithMimeLines) {
    startReceiver();
    set(QStringLiteral("ENCODING"), QStringLiteral("1"));
    set(QStringLiteral("EXIBE_LOG_ENVIO"), QStringLiteral("1"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    const QJsonObject req = receiver.requests()[0].toObject();
    EXPECT_EQ(req[QStringLiteral("encoding")].toString(), QStringLiteral("base64"));
    // The first six characters, "dados=", are dropped and the rest is percent-decoded to get the
    // Base64 text.
    const QByteArray value =
        QByteArray::fromPercentEncoding(req[QStringLiteral("form_body")].toString().toLatin1().mid(6));
    const QList<QByteArray> lines = value.split('\n');
    ASSERT_GT(lines.size(), 2);
    // Every line but the last is 77 bytes: 76 Base64 characters plus the CR, since the split
    // consumes the LF.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 77) << "76 characters and the CR of CR LF";
        EXPECT_TRUE(lines[i].endsWith('\r'));
    }
    // No CR LF is added after the last line.
    EXPECT_FALSE(value.endsWith("\r\n"));
    // Removing the line breaks and decoding the Base64 gives back the JSON document.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(QByteArray(value).replace("\r\n", ""))),
              req[QStringLiteral("document")].toString());
    // The log shows what went out: the Base64 text, not the JSON.
    EXPECT_TRUE(log.contains(QString::fromLatin1(value))) << log.join('\n').toStdString();
    // The batch of two was acknowledged, so 25 − 2 = 23 remain pending.
    EXPECT_EQ(pendingKavroStock(), 23);
}

// Spaces, dots, the slash and the hyphen are all stripped: " 11.222.333/0001-44 " becomes
// "11222333000144".
TEST_F(Transport, CnpjFromTheSettingsLosesItsPunctuation) {
    startReceiver();
    set(QStringLiteral("CNPJ"), QStringLiteral(" 11.222.333/0001-44 "));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    EXPECT_EQ(receiver.requests()[0][QStringLiteral("cnpj")].toString(), QStringLiteral("11222333000144"));
}

// The internet probe fails, so only the start line and the message are logged and no step or
// request follows.
TEST_F(Transport, NoInternetStopsTheRunBeforeAnyStep) {
    startReceiver();
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"), QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    EXPECT_FALSE(runOnce());
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].endsWith(QStringLiteral("] Iniciando ...")));
    EXPECT_EQ(log[1], QStringLiteral("Esse computador não possui conexão com a internet ..."));
    EXPECT_EQ(receiver.requests().size(), 0);
}

TEST_F(Transport, ReceiverDownFailsTheStepAndMarksNothing) {
    startReceiver(); // the probe still reaches it
    // Only the send target is closed, so the failure shows up inside the stock step as a transport
    // error instead of the no-internet message.
    setNuvem(QStringLiteral("URL_BASE"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    EXPECT_FALSE(runOnce());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] ")))
        << log.last().toStdString();
    EXPECT_EQ(pendingKavroStock(), 25);
}

struct TlsCase {
    const char* name;
    ReceiverProcess::Certificate certificate;
    bool trustCa;
    bool accepted;
    const char* cause = ""; // what the failed send's log line tells support, in its words
};

class Tls : public Transport, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(Tls, OnlyAVerifiedPeerReceivesAnything) {
    const TlsCase& c = GetParam();
    receiver.setCertificate(c.certificate);
    // The receiver is started with the case's certificate in place.
    startReceiver(true);
    if (!c.trustCa)
        setNuvem(QStringLiteral("CERTIFICADOS_CA"), QString());
    const bool ok = runOnce();
    EXPECT_EQ(ok, c.accepted) << log.join('\n').toStdString();
    // A success marks the batch of two (23 left pending); any rejection marks none of the 25.
    EXPECT_EQ(pendingKavroStock(), c.accepted ? 23 : 25);
    if (!c.accepted) {
        EXPECT_TRUE(
            log.last().startsWith(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]\r\n[ENVIAR REQUEST] ")));
        EXPECT_TRUE(log.last().contains(QString::fromUtf8(c.cause))) << log.last().toStdString();
        // Each failure line ends with an action for support, introduced by ". Ação: ".
        EXPECT_TRUE(log.last().contains(QStringLiteral(". Ação: "))) << log.last().toStdString();
        EXPECT_EQ(receiver.requests().size(), 0);
    }
}

// A valid certificate with its CA removed fails with the same cause as an untrusted issuer.
INSTANTIATE_TEST_SUITE_P(
    Certificates, Tls,
    ::testing::Values(TlsCase{"TrustedCa", ReceiverProcess::Certificate::Valid, true, true},
                      TlsCase{"SelfSignedWithoutCa", ReceiverProcess::Certificate::Valid, false, false,
                              "autoridade que esta máquina não conhece"},
                      TlsCase{"Expired", ReceiverProcess::Certificate::Expired, true, false,
                              "o certificado do serviço está vencido pelo relógio desta máquina"},
                      TlsCase{"NotYetValid", ReceiverProcess::Certificate::NotYetValid, true, false,
                              "o certificado do serviço ainda não é válido pelo relógio desta máquina"},
                      TlsCase{"WrongHost", ReceiverProcess::Certificate::WrongHost, true, false,
                              "o certificado do serviço não é do nome 127.0.0.1"},
                      TlsCase{"UntrustedIssuer", ReceiverProcess::Certificate::Untrusted, true, false,
                              "autoridade que esta máquina não conhece"},
                      TlsCase{"SelfSigned", ReceiverProcess::Certificate::SelfSigned, true, false,
                              "o certificado do serviço é autoassinado"}),
    [](const auto& info) { return std::string(info.param.name); });
