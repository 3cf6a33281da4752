/*
 * Gives the tests real PostgreSQL and Firebird databases by driving the psql and isql-fb
 * command-line clients as child processes. Connection details come from an env file of KEY=value
 * lines. The shared servers read that file once, and each PrivateServers object reads its own file
 * after starting its servers through the servers script. Every database helper builds SQL text or
 * a script, hands it to run, and turns a non-zero exit into std::runtime_error through checked.
 * Product databases are dropped or replaced, then filled with the numbered fixture files and any
 * extra files; legacy variants first convert the UTF-8 fixtures to Windows-1252.
 */
#include "TestServers.h"
#include "db/TCharset.h"
#include "util/THelperSystem.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

// Helpers throw the value this returns, so every failure reaches the test as std::runtime_error
// carrying the message as a std::string.
std::runtime_error failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

// The key keeps the text before the first '=', untrimmed, and the value gets everything after it,
// trimmed. A repeated key keeps its last value because QMap::insert replaces. Example:
// "PG_PORT=5432\r" gives PG_PORT -> "5432".
QMap<QString, QString> readEnvFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(
            QStringLiteral("%1 not found: run the tests through ctest (fixture \"servers\") or start "
                           "the servers with tests/support/servers.sh start <dir>")
                .arg(path));
    QMap<QString, QString> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // eq > 0 skips both a line without '=' (-1) and a line with an empty key (0).
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return values;
}

// A key missing from the file leaves an empty string, and its port becomes 0 because toInt fails
// on empty text; nothing here checks for either.
void loadServers(const QString& envFile, PgServer& pg, FbServer& fb) {
    const auto env = readEnvFile(envFile);
    pg.host = env.value(QStringLiteral("PG_HOST"));
    pg.port = env.value(QStringLiteral("PG_PORT")).toInt();
    pg.user = env.value(QStringLiteral("PG_USER"));
    pg.password = env.value(QStringLiteral("PG_PASSWORD"));
    fb.host = env.value(QStringLiteral("FB_HOST"));
    fb.port = env.value(QStringLiteral("FB_PORT")).toInt();
    fb.user = env.value(QStringLiteral("FB_USER"));
    fb.password = env.value(QStringLiteral("FB_PASSWORD"));
    fb.dataDir = env.value(QStringLiteral("FB_DATA_DIR"));
}

struct Shared {
    PgServer pg;
    FbServer fb;
};

// std::call_once reads the file at most once, even with tests on several threads. If loadServers
// throws, the flag stays unset, so each later postgres() or firebird() call tries again and throws
// again until the file exists.
const Shared& shared() {
    static Shared servers;
    static std::once_flag once;
    std::call_once(once, [] { loadServers(QStringLiteral(NORVALIS_SERVERS_ENV), servers.pg, servers.fb); });
    return servers;
}

struct Output {
    // Stays -1 when the child crashed or was killed, so checked treats that as a failure too.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The whole input is written and standard input is closed before waiting, so a client reading its
// script from stdin sees end of input and exits. The child gets 30 seconds to start and 5 minutes
// to finish; on timeout it is killed and waited for before the throw.
Output run(const QString& program, const QStringList& args, const QByteArray& input,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(30000))
        throw failure(QStringLiteral("could not start %1: %2").arg(program, process.errorString()));
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        throw failure(QStringLiteral("%1 did not finish").arg(program));
    }
    Output o;
    o.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}

// psql reading SQL from standard input; stops at the first error.
Output psql(const PgServer& server, const QString& db, const QByteArray& input, const QStringList& extra = {},
            const QString& encoding = QStringLiteral("UTF8")) {
    // The password and client encoding go through the environment; PGCLIENTENCODING tells the
    // server how to read the bytes sent, and legacy loads set it to SQL_ASCII.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), server.password);
    env.insert(QStringLiteral("PGCLIENTENCODING"), encoding);
    // -X skips the user's psqlrc, so local settings cannot change the output that scalarPg parses;
    // ON_ERROR_STOP=1 makes psql exit non-zero at the first failed statement.
    QStringList args{
        QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
        QStringLiteral("-h"), server.host,          QStringLiteral("-p"), QString::number(server.port),
        QStringLiteral("-U"), server.user,          QStringLiteral("-d"), db};
    // Extra switches come after -d; scalarPg adds -A -t here for unaligned output without headers
    // or footers.
    args += extra;
    return run(QStringLiteral("psql"), args, input, env);
}

// The message carries standard error followed by standard output, for example "SQL on shop failed
// (3): ERROR: ...".
void checked(const Output& o, const QString& what) {
    if (o.code != 0)
        throw failure(QStringLiteral("%1 failed (%2): %3%4")
                          .arg(what)
                          .arg(o.code)
                          .arg(QString::fromUtf8(o.err), QString::fromUtf8(o.out)));
}

// isql-fb on one database, stopping at the first error. The script goes
// through a file: read from standard input, isql drops bytes that are not
// UTF-8, and the Windows-1252 scripts must arrive byte for byte.
Output isql(const FbServer& server, const QString& path, const QByteArray& script, const QString& charset) {
    // The temporary file lives until this function returns, which is after isql-fb has finished
    // with it; flush makes the bytes visible to the child before it starts.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/norvalis-isql-XXXXXX.sql"));
    if (!file.open() || file.write(script) != script.size() || !file.flush())
        throw failure(QStringLiteral("cannot write a temporary script"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // ISC_USER and ISC_PASSWORD let isql-fb log in without credentials on the command line.
    env.insert(QStringLiteral("ISC_USER"), server.user);
    env.insert(QStringLiteral("ISC_PASSWORD"), server.password);
    // -bail stops at the first error and -ch sets the connection character set; the last argument
    // is either a host/port:path target or the bare path for the embedded engine.
    return run(QStringLiteral("isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-ch"), charset,
                QStringLiteral("-i"), file.fileName(), firebirdTarget(server, path)},
               QByteArray(), env);
}

// A ';' is added when the last statement lacks one, so COMMIT is not glued onto it. Example:
// "INSERT ..." becomes "INSERT ...;\nCOMMIT;\n".
QByteArray withCommit(QByteArray script) {
    if (!script.trimmed().endsWith(';'))
        script += ";";
    return script + "\nCOMMIT;\n";
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

// Schema files of a product folder: names starting with a digit, in name order.
QStringList schemaFiles(const QString& product) {
    // Only the top level of the product folder is listed. Because QDir::Name sorts as text,
    // "10_x.sql" comes before "2_x.sql", so numbered prefixes need equal width. Files such as
    // "seed.sql" are left out here and can only be loaded through extraSqlFiles.
    QDir dir(fixturesDir() + u'/' + product);
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        if (!name.isEmpty() && name.at(0).isDigit())
            files << dir.filePath(name);
    }
    return files;
}

QString extraFile(const QString& product, const QString& file) {
    // An absolute path is used as it is; a relative one is taken inside the product's fixture
    // folder.
    return QFileInfo(file).isAbsolute() ? file : fixturesDir() + u'/' + product + u'/' + file;
}

QString embeddedDir() {
    // Static, so one folder serves the whole test run and QTemporaryDir removes it when the
    // process exits; if creation failed, every call throws.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/norvalis-embedded-XXXXXX"));
    if (!dir.isValid())
        throw failure(QStringLiteral("cannot create a temporary folder for embedded databases"));
    return dir.path();
}

// Embedded quotes are doubled: a"b becomes "a""b".
QString quoteIdentifier(const QString& name) {
    QString escaped = name;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

// Example: O'Brien becomes 'O''Brien'.
QString quoteLiteral(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("''"));
    return u'\'' + escaped + u'\'';
}

// The first value isql prints with headings off.
QString firstValue(const QByteArray& out) {
    for (const QByteArray& line : out.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty())
            continue;
        return text == QLatin1String("<null>") ? QString() : text;
    }
    return QString();
}

QString createFirebird(const FbServer& server, const QString& path, const QString& charset) {
    // CREATE DATABASE fails on an existing file, so any old one is removed first; a failed removal
    // is ignored here and surfaces as a failed CREATE.
    QFile::remove(path);
    // Target, user and password are quoted as literals, but the charset is inserted bare and must
    // be a valid character set name.
    const QString create =
        QStringLiteral("CREATE DATABASE %1 USER %2 PASSWORD %3 DEFAULT CHARACTER SET %4;\n")
            .arg(quoteLiteral(firebirdTarget(server, path)), quoteLiteral(server.user),
                 quoteLiteral(server.password), charset);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The statement goes through standard input with no database argument; it names its own user
    // and password, so the ISC_ variables are not set.
    checked(
        run(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")}, create.toUtf8(), env),
        QStringLiteral("creating %1").arg(path));
    return path;
}

// The fixtures are UTF-8; a legacy program writes the same text in Windows-1252.
QByteArray emWin1252(const QByteArray& utf8) {
    // The whole script is converted, so ASCII keywords keep their bytes and only text such as
    // accented letters changes.
    return TCharset::Codificar(QString::fromUtf8(utf8), TCharset::csWIN1252);
}

QString createProductDatabase(const FbServer& server, const QString& path, TTipoSoftware product,
                              const QStringList& extraSqlFiles, bool legacy = false) {
    // Any product other than tsTEZLO loads the mirdane folder.
    const QString folder = product == tsTEZLO ? QStringLiteral("tezlo") : QStringLiteral("mirdane");
    // Legacy databases get character set NONE, so the server keeps the Windows-1252 bytes
    // unchanged.
    createFirebird(server, path, legacy ? QStringLiteral("NONE") : QStringLiteral("UTF8"));
    // One isql run for every file keeps the embedded file free between calls.
    QByteArray script;
    for (const QString& file : schemaFiles(folder))
        script += readFile(file) + "\n";
    for (const QString& file : extraSqlFiles)
        script += readFile(extraFile(folder, file)) + "\n";
    // With no schema and no extra files, isql is not run at all. Otherwise one COMMIT ends the
    // whole script, and the connection charset matches the bytes sent: WIN1252 for converted
    // scripts, UTF8 otherwise.
    if (!script.trimmed().isEmpty())
        checked(isql(server, path, withCommit(legacy ? emWin1252(script) : script),
                     legacy ? QStringLiteral("WIN1252") : QStringLiteral("UTF8")),
                QStringLiteral("loading the %1 schema into %2").arg(folder, path));
    return path;
}

QString createKavro(const PgServer& server, const QString& name, const QStringList& extraSqlFiles,
                    bool legacy) {
    // The name is quoted for the SQL statements, but later it is passed unquoted to psql -d.
    const QString id = quoteIdentifier(name);
    // template0 is used because PostgreSQL refuses to copy template1 with an encoding or locale
    // different from its own.
    const QString create = legacy ? QStringLiteral("CREATE DATABASE %1 ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                                                   "LC_CTYPE 'C' TEMPLATE template0;\n")
                                  : QStringLiteral("CREATE DATABASE %1;\n");
    // Both statements run against the postgres database in one psql run, and every %1 receives the
    // same quoted id. WITH (FORCE) ends sessions still connected to the old database.
    checked(psql(server, QStringLiteral("postgres"),
                 (QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE);\n") + create).arg(id).toUtf8()),
            QStringLiteral("creating database %1").arg(name));
    // Each file is a separate psql run, and the first failing file throws, so later files are not
    // run.
    QStringList files = schemaFiles(QStringLiteral("kavro"));
    for (const QString& file : extraSqlFiles)
        files << extraFile(QStringLiteral("kavro"), file);
    // A SQL_ASCII database takes the bytes as they come.
    for (const QString& file : files)
        checked(legacy ? psql(server, name, emWin1252(readFile(file)), {}, QStringLiteral("SQL_ASCII"))
                       : psql(server, name, readFile(file)),
                QStringLiteral("running %1 on %2").arg(file, name));
    return name;
}

} // namespace

const PgServer& postgres() {
    return shared().pg;
}

const FbServer& firebird() {
    return shared().fb;
}

QString fixturesDir() {
    return QStringLiteral(NORVALIS_FIXTURES_DIR);
}

QString createKavroDatabase(const QString& name, const QStringList& extraSqlFiles) {
    return createKavroDatabase(postgres(), name, extraSqlFiles);
}

QString createKavroDatabase(const PgServer& server, const QString& name, const QStringList& extraSqlFiles) {
    return createKavro(server, name, extraSqlFiles, false);
}

QString createLegacyKavroDatabase(const QString& name, const QStringList& extraSqlFiles) {
    return createKavro(postgres(), name, extraSqlFiles, true);
}

QString createLegacyKavroDatabase(const PgServer& server, const QString& name,
                                  const QStringList& extraSqlFiles) {
    return createKavro(server, name, extraSqlFiles, true);
}

QString createLegacyFirebirdDatabase(const QString& fileName, TTipoSoftware product,
                                     const QStringList& extraSqlFiles) {
    // Legacy Firebird databases are only made in the shared server's data folder, never embedded.
    return createProductDatabase(firebird(), firebird().dataDir + u'/' + fileName, product, extraSqlFiles,
                                 true);
}

void execPg(const QString& db, const QString& sql) {
    execPg(postgres(), db, sql);
}

void execPg(const PgServer& server, const QString& db, const QString& sql) {
    checked(psql(server, db, sql.toUtf8()), QStringLiteral("SQL on %1").arg(db));
}

QString scalarPg(const QString& db, const QString& sql) {
    return scalarPg(postgres(), db, sql);
}

QString scalarPg(const PgServer& server, const QString& db, const QString& sql) {
    // \pset null makes NULL print as <null>, so an empty-string result stays distinct from NULL.
    // Only the first output line is read; with several columns it holds them joined by '|'.
    QByteArray input = "\\pset null '<null>'\n" + sql.toUtf8();
    // psql runs a statement only once it sees the terminator, so a ';' is added when one is
    // missing.
    if (!sql.trimmed().endsWith(u';'))
        input += ";";
    const Output o = psql(server, db, input + "\n", {QStringLiteral("-A"), QStringLiteral("-t")});
    checked(o, QStringLiteral("SQL on %1").arg(db));
    const QString text = QString::fromUtf8(o.out.split('\n').value(0));
    return text == QLatin1String("<null>") ? QString() : text;
}

void runPgFile(const QString& db, const QString& file) {
    checked(psql(postgres(), db, readFile(file)), QStringLiteral("running %1 on %2").arg(file, db));
}

QString createFirebirdDatabase(const QString& fileName, TTipoSoftware product,
                               const QStringList& extraSqlFiles, bool embedded) {
    // Embedded files go to the per-process temporary folder, so firebirdTarget returns the bare
    // path and isql-fb opens them with the embedded engine.
    const QString dir = embedded ? embeddedDir() : firebird().dataDir;
    return createProductDatabase(firebird(), dir + u'/' + fileName, product, extraSqlFiles);
}

QString createFirebirdDatabase(const FbServer& server, const QString& fileName, TTipoSoftware product,
                               const QStringList& extraSqlFiles) {
    return createProductDatabase(server, server.dataDir + u'/' + fileName, product, extraSqlFiles);
}

QString createEmptyFirebirdDatabase(const QString& fileName, const QString& defaultCharset, bool embedded) {
    const QString dir = embedded ? embeddedDir() : firebird().dataDir;
    return createFirebird(firebird(), dir + u'/' + fileName, defaultCharset);
}

QString firebirdTarget(const QString& path) {
    return firebirdTarget(firebird(), path);
}

QString firebirdTarget(const FbServer& server, const QString& path) {
    if (!server.dataDir.isEmpty() && path.startsWith(server.dataDir + u'/'))
        return QStringLiteral("%1/%2:%3").arg(server.host).arg(server.port).arg(path);
    return path;
}

void execFb(const QString& path, const QString& sql) {
    execFb(firebird(), path, sql);
}

void execFb(const FbServer& server, const QString& path, const QString& sql) {
    checked(isql(server, path, withCommit(sql.toUtf8()), QStringLiteral("UTF8")),
            QStringLiteral("SQL on %1").arg(path));
}

void execFbBytes(const QString& path, const QByteArray& sql, const QString& charset) {
    // The bytes are sent as given, with only COMMIT appended; charset tells the server how to read
    // them.
    checked(isql(firebird(), path, withCommit(sql), charset), QStringLiteral("SQL on %1").arg(path));
}

QString scalarFb(const QString& path, const QString& sql) {
    return scalarFb(firebird(), path, sql);
}

QString scalarFb(const FbServer& server, const QString& path, const QString& sql) {
    // SET HEADING OFF drops the column titles so that firstValue sees the value itself; no COMMIT
    // is added.
    QByteArray script = "SET HEADING OFF;\n" + sql.toUtf8();
    if (!sql.trimmed().endsWith(u';'))
        script += ";";
    const Output o = isql(server, path, script + "\n", QStringLiteral("UTF8"));
    checked(o, QStringLiteral("SQL on %1").arg(path));
    return firstValue(o.out);
}

void runFbFile(const QString& path, const QString& file) {
    checked(isql(firebird(), path, withCommit(readFile(file)), QStringLiteral("UTF8")),
            QStringLiteral("running %1 on %2").arg(file, path));
}

// fDir is built before the body runs. If it is invalid, the throw leaves the settings folder
// unchanged, and the destructor does not run for an object that was never built.
TempConfigDir::TempConfigDir() {
    if (!fDir.isValid())
        throw failure(QStringLiteral("cannot create a temporary settings folder"));
    THelperSystem::setSettingsDir(fDir.path());
}

TempConfigDir::~TempConfigDir() {
    // The settings folder is reset to an empty path rather than to its earlier value, so two
    // objects alive at once do not nest.
    THelperSystem::setSettingsDir(QString());
}

QString TempConfigDir::path() const {
    return fDir.path();
}

void TempConfigDir::writeIni(const QString& file, const QString& section, const QString& key,
                             const QString& value) {
    THelperSystem::GravaString(file.isEmpty() ? THelperSystem::NOME_INI : file, section, key, value);
}

void TempConfigDir::writeKavroConnection(const QString& dbName, const PgServer& server) {
    const QString section = QStringLiteral("CONEXAO");
    writeIni(QString(), section, QStringLiteral("BANCO"), dbName);
    writeIni(QString(), section, QStringLiteral("USUARIO"), server.user);
    writeIni(QString(), section, QStringLiteral("SENHA"),
             THelperSystem::doCrypt(QStringLiteral("C"), server.password));
    writeIni(QString(), section, QStringLiteral("PORTA"), QString::number(server.port));
    writeIni(QString(), section, QStringLiteral("SERVIDOR"), server.host);
}

void TempConfigDir::writeFirebirdConnection(const QString& path, bool embedded, const FbServer& server) {
    const QString file = QStringLiteral("String_Conexao.ini");
    const QString section = QStringLiteral("CONEXAO");
    writeIni(file, section, QStringLiteral("DATABASE"), path);
    writeIni(file, section, QStringLiteral("USER_NAME"), server.user);
    writeIni(file, section, QStringLiteral("PASSWORD"), server.password);
    writeIni(file, section, QStringLiteral("Porta"), QString::number(server.port));
    // Embedded connections get an empty HOSTNAME and non-embedded ones the server host; the port
    // is written in both cases.
    writeIni(file, section, QStringLiteral("HOSTNAME"), embedded ? QString() : server.host);
}

void TempConfigDir::writeEngine(TTipoEngineConexao engine) {
    // The engine enum is stored as its integer value.
    writeIni(QString(), QStringLiteral("GERAL"), QStringLiteral("ENGINE_CONEXAO"), QString::number(engine));
}

// The script writes servers.env into fDir, and loadServers reads it afterwards. If the start
// fails, the throw comes first and the destructor does not run, so stop is never called for this
// folder.
PrivateServers::PrivateServers() : fDir(QDir::tempPath() + QStringLiteral("/norvalis-servers-XXXXXX")) {
    if (!fDir.isValid())
        throw failure(QStringLiteral("cannot create a folder for private servers"));
    checked(
        run(QStringLiteral(NORVALIS_SERVERS_SCRIPT), {QStringLiteral("start"), fDir.path()}, QByteArray()),
        QStringLiteral("starting private servers"));
    loadServers(fDir.path() + QStringLiteral("/servers.env"), fPg, fFb);
}

PrivateServers::~PrivateServers() {
    // The stop's exit code is ignored, and exceptions from run are caught because an exception
    // leaving a destructor would terminate the program.
    try {
        run(QStringLiteral(NORVALIS_SERVERS_SCRIPT), {QStringLiteral("stop"), fDir.path()}, QByteArray());
    } catch (const std::exception&) {
        // Nothing more can be done from a destructor; the folder goes anyway.
    }
}

// fPg and fFb are not reloaded, so the ports and passwords read at construction are still used
// after the restart.
void PrivateServers::restart() {
    checked(
        run(QStringLiteral(NORVALIS_SERVERS_SCRIPT), {QStringLiteral("restart"), fDir.path()}, QByteArray()),
        QStringLiteral("restarting private servers"));
}

} // namespace testsupport
