/*
 * Sets up one throwaway source database per test, either a PostgreSQL database for KAVRO or a
 * Firebird file for the other products, and writes a settings folder that points at it and at the
 * one receiver process shared by the executable. Each query helper picks its engine from the
 * product chosen in the constructor, so every Ambiente keeps to the engine it was built for. The
 * receiver starts on the first call of receptor(), which the constructor makes, and stays up for
 * every later test. Adapters made by adaptador() all write into the same log of their Ambiente.
 */
#include "VendasTestSupport.h"

#include "ReceiverProcess.h"
#include "TestServers.h"
#include "export/TFactoryExportacao.h"
#include "util/Exception.h"

#include <QCoreApplication>
#include <QProcess>
#include <stdexcept>

namespace vendastest {

// Walks the text with two flags: emTexto while inside a quoted string, escape just after a
// backslash inside one. Outside strings, spaces, tabs and line breaks are dropped and everything
// else is kept; inside, every character is copied. Example: `{ "a b" : "x\"y" }` becomes `{"a
// b":"x\"y"}`, because the escaped quote neither ends the string nor lets the blank after it be
// dropped.
QString compacto(QStringView texto) {
    QString out;
    // The output is never longer than the input.
    out.reserve(texto.size());
    bool emTexto = false;
    bool escape = false;
    for (QChar c : texto) {
        if (emTexto) {
            out += c;
            // The character after a backslash, whether a quote or another backslash, is copied and
            // never closes the string or starts a new escape.
            if (escape)
                escape = false;
            else if (c == u'\\')
                escape = true;
            else if (c == u'"')
                emTexto = false;
        } else if (c == u'"') {
            // An opening quote switches to copying everything until the matching unescaped quote.
            emTexto = true;
            out += c;
        } else if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') {
            out += c;
        }
    }
    return out;
}

ReceiverProcess& receptor() {
    // The lambda runs on the first call only. If start() fails it throws, the static stays
    // uninitialised, and a later call tries again. The pointer is never deleted, so the receiver
    // lives until the process ends.
    static ReceiverProcess* receptor = [] {
        auto* r = new ReceiverProcess;
        if (!r->start())
            throw std::runtime_error("receiver did not start: " + r->lastError().toStdString());
        return r;
    }();
    return *receptor;
}

// Holds the product, the settings folder and where the database lives; the constructor fills all
// three before anything else is written.
struct Ambiente::Dados {
    TTipoSoftware produto = tsKAVRO;
    testsupport::TempConfigDir config;
    QString banco; // PostgreSQL database name or Firebird file path
};

namespace {
const QString MONITOR = QStringLiteral("MONITORAMENTO_BANCO");
// The seed scripts passed to database creation, in this order.
const QStringList SEMENTES = {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_sales.sql")};
// The seven step keys somenteEtapas switches on or off as a set.
const QStringList ETAPAS = {QStringLiteral("SYNC_VENDAS_FINALIZADAS"),
                            QStringLiteral("SYNC_VENDAS_CANCELADAS"),
                            QStringLiteral("SYNC_ESTOQUE"),
                            QStringLiteral("SYNC_XML_SAT"),
                            QStringLiteral("SYNC_XML_NFE"),
                            QStringLiteral("SYNC_XML_NFE_COMPRA"),
                            QStringLiteral("SYNC_XML_NFCE")};
} // namespace

Ambiente::Ambiente(TTipoSoftware produto, bool textoLegado) : d(std::make_unique<Dados>()) {
    // The process id together with this counter gives each Ambiente its own database name, even
    // when several test executables run at once. Example: the third Ambiente in process 4321 is
    // "vendas_4321_3", and for Firebird the file is "vendas_4321_3.fdb".
    static int contador = 0;
    const QString nome =
        QStringLiteral("vendas_%1_%2").arg(QCoreApplication::applicationPid()).arg(++contador);
    d->produto = produto;
    if (produto == tsKAVRO) {
        d->banco = textoLegado ? testsupport::createLegacyKavroDatabase(nome, SEMENTES)
                               : testsupport::createKavroDatabase(nome, SEMENTES);
        d->config.writeKavroConnection(d->banco);
    } else {
        const QString arquivo = nome + QStringLiteral(".fdb");
        d->banco = textoLegado ? testsupport::createLegacyFirebirdDatabase(arquivo, produto, SEMENTES)
                               : testsupport::createFirebirdDatabase(arquivo, produto, SEMENTES);
        d->config.writeFirebirdConnection(d->banco);
    }
    // The product is written as the integer value of its enum.
    d->config.writeIni(QString(), MONITOR, QStringLiteral("TIPO_SOFTWARE"), QString::number(produto));
    // This is the first call of receptor() in a test, so building the first Ambiente is what
    // starts the receiver.
    d->config.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_BASE"), receptor().baseUrl());
    d->config.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_TESTE_INTERNET"),
                       receptor().baseUrl() + QStringLiteral("/"));
    // The largest batches take the receiver a while to store.
    d->config.writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("TIMEOUT_LEITURA"),
                       QStringLiteral("300"));
}

Ambiente::~Ambiente() = default;

void Ambiente::executaArquivo(const QString& relativo) {
    // Fixture files sit under a folder chosen by product, and each runs on the engine that matches
    // it.
    const QString pasta = d->produto == tsKAVRO ? QStringLiteral("/kavro/") : QStringLiteral("/mirdane/");
    const QString arquivo = testsupport::fixturesDir() + pasta + relativo;
    if (d->produto == tsKAVRO)
        testsupport::runPgFile(d->banco, arquivo);
    else
        testsupport::runFbFile(d->banco, arquivo);
}

void Ambiente::executa(const QString& sql) {
    if (d->produto == tsKAVRO) {
        testsupport::execPg(d->banco, sql);
    } else {
        // Trigger bodies hold semicolons of their own.
        testsupport::execFb(d->banco,
                            QStringLiteral("SET TERM ^ ;\n") + sql + QStringLiteral("\n^\nSET TERM ; ^\n"));
    }
}

QString Ambiente::valor(const QString& sql) {
    return d->produto == tsKAVRO ? testsupport::scalarPg(d->banco, sql)
                                 : testsupport::scalarFb(d->banco, sql);
}

// Builds one scalar per sale and joins them with `|| ',' ||`, so a single query returns them all
// and splitting on commas restores the order given. Example on KAVRO with {101, 999}: the text
// "1,ausente" becomes {"1", "ausente"}.
QStringList Ambiente::flags(const QList<int>& vendas) {
    // One query for all of them; "ausente" for a sale that does not exist.
    QStringList partes;
    for (int venda : vendas) {
        partes << (d->produto == tsKAVRO
                       ? QStringLiteral(
                             "COALESCE((SELECT CASE WHEN online IS NULL THEN 'null' WHEN online THEN '1' "
                             "ELSE '0' END FROM venda WHERE ven_001 = %1), 'ausente')")
                       : QStringLiteral(
                             "COALESCE((SELECT COALESCE(CAST(ONLINE AS VARCHAR(6)), 'null') FROM VENDA "
                             "WHERE N_VENDA = %1), 'ausente')"))
                      .arg(venda);
    }
    // Firebird needs a FROM clause even for a select with no table, so it reads the one-row
    // RDB$DATABASE; PostgreSQL takes the bare SELECT.
    const QString sql = QStringLiteral("SELECT ") + partes.join(QStringLiteral(" || ',' || ")) +
                        (d->produto == tsKAVRO ? QString() : QStringLiteral(" FROM RDB$DATABASE"));
    return valor(sql).split(u',');
}

void Ambiente::usaCamada(TTipoEngineConexao camada) {
    d->config.writeEngine(camada);
}

void Ambiente::defineMonitor(const QString& chave, const QString& valor) {
    d->config.writeIni(QString(), MONITOR, chave, valor);
}

// A name in ligadas that is not one of the seven keys is ignored.
void Ambiente::somenteEtapas(const QStringList& ligadas) {
    for (const QString& etapa : ETAPAS)
        defineMonitor(etapa, ligadas.contains(etapa) ? QStringLiteral("1") : QStringLiteral("0"));
}

QString Ambiente::configDir() const {
    return d->config.path();
}

// Each call makes a new adapter. Its log callback captures this, so the adapter must not outlive
// the Ambiente, and the lines of every adapter made here land in the same fLog.
iExportacaoPtr Ambiente::adaptador() {
    iExportacaoPtr a = TFactoryExportacao::New(d->produto);
    a->doSetEventoLog([this](const QString& linha) { fLog << linha; });
    return a;
}

// Only std::exception is caught and turned into text by errorText; any other throw passes through
// to the test. A normal return gives a null QString.
QString Ambiente::erroDe(const std::function<void()>& chamada) {
    try {
        chamada();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QString();
}

#ifdef NORVALIS_EXE
int executaSyncOnce(const QString& configDir, QStringList* saida) {
    QProcess norvalis;
    norvalis.setProgram(QStringLiteral(NORVALIS_EXE));
    norvalis.setArguments({QStringLiteral("--config-dir"), configDir, QStringLiteral("--sync-once")});
    norvalis.start();
    // Waits up to 600000 ms, ten minutes. On a timeout the process is killed and reaped before the
    // throw, so no child process is left running.
    if (!norvalis.waitForFinished(600000)) {
        norvalis.kill();
        norvalis.waitForFinished();
        throw std::runtime_error("norvalis --sync-once did not finish");
    }
    *saida = QString::fromUtf8(norvalis.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // A crash reports -1 rather than whatever exit code the process had.
    return norvalis.exitStatus() == QProcess::NormalExit ? norvalis.exitCode() : -1;
}
#endif

} // namespace vendastest
