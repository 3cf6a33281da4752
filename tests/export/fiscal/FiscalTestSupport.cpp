/*
 * Builds one point-of-sale installation per test and reads back what the shared cloud receiver
 * got. An Instalacao creates a uniquely named database of its product from two seed files. It
 * writes the connection and cloud settings into a temporary settings folder and points the
 * process-wide state folder at its working folder until it is destroyed. Adapters it hands out log
 * into it, and its SQL helpers call the Postgres tools for KAVRO and the Firebird tools for every
 * other product. The free functions pick one of the receiver's requests by path ending and index,
 * and return empty results past the end.
 */
#include "FiscalTestSupport.h"
#include "export/TFactoryExportacao.h"
#include "util/TPastaEstado.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace fiscaltest {

namespace {
const QString MONITORAMENTO = QStringLiteral("MONITORAMENTO_BANCO");

// Unique across the test processes that CTest runs side by side.
QString nomeNovo(const char* prefixo) {
    // The pid separates processes and the counter separates calls within one, so the third call in
    // process 4312 with prefix "fiscal_kavro" gives "fiscal_kavro_4312_3".
    static std::atomic<int> contador{0};
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefixo))
        .arg(QCoreApplication::applicationPid())
        .arg(++contador);
}

QString produtoFirebird(TTipoSoftware produto) {
    // Every product other than MIRDANE gets the TEZLO prefix; KAVRO never reaches here because the
    // constructor sends it to Postgres.
    return produto == tsMIRDANE ? QStringLiteral("fiscal_mirdane") : QStringLiteral("fiscal_tezlo");
}
} // namespace

ReceiverProcess& receiver() {
    // Started on first use only; if start() fails, the exception leaves the static uninitialized,
    // so the next call tries again.
    static ReceiverProcess* processo = [] {
        auto* p = new ReceiverProcess;
        if (!p->start())
            throw std::runtime_error("cloud receiver did not start: " + p->lastError().toStdString());
        return p;
    }();
    return *processo;
}

Instalacao::Instalacao(TTipoSoftware produto) : fProduto(produto) {
    const QStringList seeds = {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_fiscal.sql")};
    if (produto == tsKAVRO) {
        // KAVRO is the only Postgres product; every other product gets a Firebird file with a .fdb
        // suffix.
        fBanco = testsupport::createKavroDatabase(nomeNovo("fiscal_kavro"), seeds);
        fConfig.writeKavroConnection(fBanco);
    } else {
        fBanco = testsupport::createFirebirdDatabase(
            nomeNovo(produtoFirebird(produto).toLatin1().constData()) + QStringLiteral(".fdb"), produto,
            seeds);
        fConfig.writeFirebirdConnection(fBanco);
    }
    fConfig.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_BASE"), receiver().baseUrl());
    // The connectivity test only needs a listening port: the receiver's.
    fConfig.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_TESTE_INTERNET"),
                     receiver().baseUrl() + QLatin1Char('/'));
    fConfig.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("TIMEOUT_CONEXAO"),
                     QStringLiteral("10"));
    fConfig.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("TIMEOUT_LEITURA"),
                     QStringLiteral("60"));
    configura(QStringLiteral("TIPO_AMBIENTE"), QStringLiteral("0"));
    configura(QStringLiteral("TIPO_SOFTWARE"), QString::number(produto));

    // Payload files go to the state folder.
    TPastaEstado::setPasta(fTrabalho.path());
}

Instalacao::~Instalacao() {
    // The state folder is shared by the whole process, so clearing it here also clears it for any
    // other Instalacao still alive.
    TPastaEstado::setPasta(QString());
}

void Instalacao::configura(const QString& chave, const QString& valor) {
    fConfig.writeIni(QString(), MONITORAMENTO, chave, valor);
}

iExportacaoPtr Instalacao::adaptador() {
    iExportacaoPtr a = TFactoryExportacao::New(fProduto);
    // The callback holds this, so an adapter must not be used after its Instalacao is destroyed.
    a->doSetEventoLog([this](const QString& linha) { fLog << linha; });
    return a;
}

void Instalacao::sql(const QString& statements) {
    if (fProduto == tsKAVRO)
        testsupport::execPg(fBanco, statements);
    else
        testsupport::execFb(fBanco, statements);
}

void Instalacao::sqlArquivo(const QString& arquivo) {
    if (fProduto == tsKAVRO)
        testsupport::runPgFile(fBanco, arquivo);
    else
        testsupport::runFbFile(fBanco, arquivo);
}

QStringList Instalacao::coluna(const QString& query) {
    // The client tools give one value: the rows are joined on the server.
    QString lista;
    if (fProduto == tsKAVRO)
        lista = testsupport::scalarPg(
            fBanco, QStringLiteral("SELECT string_agg(CAST(x AS text), '|') FROM (%1) AS q(x)").arg(query));
    else
        lista = testsupport::scalarFb(
            fBanco, QStringLiteral(
                        "SELECT CAST(LIST(CAST(x AS VARCHAR(200)), '|') AS VARCHAR(8000)) FROM (%1) AS q(x)")
                        .arg(query));
    // For rows 1, 2 and 6 the server returns "1|2|6", giving {"1","2","6"}; with no rows the
    // aggregate is NULL, and a null text becomes an empty list rather than a list with one empty
    // item.
    return lista.isNull() ? QStringList() : lista.split(QLatin1Char('|'));
}

QJsonArray requisicoes(const QString& pathEnd) {
    return receiver().requests(pathEnd);
}

QString documento(const QString& pathEnd, int i) {
    const QJsonArray r = requisicoes(pathEnd);
    // An index past the last request gives an empty text instead of failing.
    if (i >= r.size())
        return QString();
    return r[i].toObject().value(QStringLiteral("document")).toString();
}

QStringList registros(const QString& pathEnd, int i) {
    const QJsonArray r = requisicoes(pathEnd);
    if (i >= r.size())
        return {};
    // Records are tied to their request by this id, then ordered by position so the list follows
    // the sending order; positions 2, 0, 1 come back as 0, 1, 2.
    const qint64 requisicao = r[i].toObject().value(QStringLiteral("id")).toInteger();
    QList<QPair<int, QString>> achados;
    for (const QJsonValue& v : receiver().records(pathEnd)) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("request_id")).toInteger() == requisicao)
            achados.append(
                {o.value(QStringLiteral("position")).toInt(), o.value(QStringLiteral("json")).toString()});
    }
    std::sort(achados.begin(), achados.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [posicao, texto] : achados)
        out << texto;
    return out;
}

QStringList ids(const QString& pathEnd, int i) {
    const QJsonArray r = requisicoes(pathEnd);
    if (i >= r.size())
        return {};
    QStringList out;
    for (const QJsonValue& v : r[i].toObject().value(QStringLiteral("record_ids")).toArray())
        out << (v.isString() ? v.toString() : QString::number(v.toInteger()));
    return out;
}

} // namespace fiscaltest
