#include "EngineFixture.h"
#include "export/TExecucao.h"

#include <QTcpServer>
#include <QUuid>

namespace {
QString uniqueName(const QString& prefix) {
    // Twelve hex characters of a new UUID give each database a name no earlier run has used, such
    // as "eng_" followed by twelve digits.
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}
} // namespace

// Port 0 lets the system pick a free loopback port; closing the server leaves that port with
// nothing listening on it.
int closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

void EngineFixture::SetUp() {
    config = std::make_unique<testsupport::TempConfigDir>();
    // All seven steps start off, so a test turns on only the steps it checks.
    for (const char* key : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_ESTOQUE",
                            "SYNC_XML_SAT", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        set(QString::fromLatin1(key), QStringLiteral("0"));
    // Short connect and read time-outs keep a failing request from stretching a test.
    setNuvem(QStringLiteral("TIMEOUT_CONEXAO"), QStringLiteral("3"));
    setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2"));
}

void EngineFixture::useKavro(const QStringList& seeds) {
    dbName = testsupport::createKavroDatabase(uniqueName(QStringLiteral("eng_")), seeds);
    config->writeKavroConnection(dbName);
    set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("0"));
}

void EngineFixture::useMirdane(bool embedded, const QStringList& seeds) {
    fbPath = testsupport::createFirebirdDatabase(uniqueName(QStringLiteral("eng_")) + QStringLiteral(".fdb"),
                                                 tsMIRDANE, seeds, embedded);
    config->writeFirebirdConnection(fbPath, embedded);
    set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("1"));
}

void EngineFixture::useTezlo() {
    fbPath = testsupport::createFirebirdDatabase(uniqueName(QStringLiteral("eng_")) + QStringLiteral(".fdb"),
                                                 tsTEZLO, {QStringLiteral("seed_empresa.sql")});
    config->writeFirebirdConnection(fbPath, false);
    set(QStringLiteral("TIPO_SOFTWARE"), QStringLiteral("2"));
}

void EngineFixture::set(const QString& key, const QString& value) {
    config->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), key, value);
}

void EngineFixture::setNuvem(const QString& key, const QString& value) {
    config->writeIni(QString(), QStringLiteral("NUVEM"), key, value);
}

void EngineFixture::startReceiver(bool https) {
    ASSERT_TRUE(receiver.start(https)) << receiver.lastError().toStdString();
    setNuvem(QStringLiteral("URL_BASE"), receiver.baseUrl());
    // The connectivity probe reaches the receiver's port.
    setNuvem(QStringLiteral("URL_TESTE_INTERNET"),
             QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port()));
    if (https)
        setNuvem(QStringLiteral("CERTIFICADOS_CA"), receiver.caFile());
}

bool EngineFixture::runOnce() {
    log.clear();
    adapter.reset(); // an embedded database admits one attachment at a time
    return executaSincronizacao([this](const QString& line) { log << line; }, &adapter);
}

EngineFixture::Saida EngineFixture::runExecutable() {
    adapter.reset();
    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), config->path(), QStringLiteral("--sync-once")});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start();
    // The program gets at most 120 seconds; a crash is reported as exit code -1 rather than the
    // signal number.
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput())};
}

int EngineFixture::pendingKavroStock() const {
    // Counts the stock rows that no run has marked online yet.
    return testsupport::scalarPg(dbName, QStringLiteral("SELECT count(*) FROM materiais WHERE NOT online"))
        .toInt();
}

int EngineFixture::pendingMirdaneStock() const {
    return testsupport::scalarFb(fbPath, QStringLiteral("SELECT count(*) FROM ESTOQUE WHERE online = 0"))
        .toInt();
}
