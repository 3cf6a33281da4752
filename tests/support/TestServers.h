#pragma once
// Real database servers for the tests: the PostgreSQL cluster and Firebird
// server that the CTest fixture "servers" starts (tests/support/servers.sh),
// fresh product databases built from tests/fixtures, SQL helpers that work
// through the command-line clients (psql, isql-fb), and a temporary settings
// folder. See tests/support/README.md.
#include "util/Constantes.h"
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

struct PgServer {
    QString host; // 127.0.0.1
    int port = 0;
    QString user;     // postgres
    QString password; // needed over TCP (scram-sha-256)
};

struct FbServer {
    QString host; // 127.0.0.1
    int port = 0;
    QString user;     // SYSDBA
    QString password; // this server's own SYSDBA password
    QString dataDir;  // where server databases live (writable by the firebird user)
};

// The servers of the "servers" fixture, read from its servers.env. Throws
// std::runtime_error when the fixture has not run.
const PgServer& postgres();
const FbServer& firebird();

// tests/fixtures of the source tree.
QString fixturesDir();

// Every helper below works on the shared servers; the overloads taking a
// server work on a PrivateServers instance.

// Drops and creates the PostgreSQL database `name`, runs the schema files of
// tests/fixtures/kavro (those whose name starts with a digit, in name order),
// then `extraSqlFiles` in the order given (a relative name is taken inside
// tests/fixtures/kavro, e.g. "seed_stock.sql"). Returns `name`.
QString createKavroDatabase(const QString& name, const QStringList& extraSqlFiles = {});
QString createKavroDatabase(const PgServer& server, const QString& name,
                            const QStringList& extraSqlFiles = {});

// A KAVRO database as old installations have it: created with encoding
// SQL_ASCII (the server keeps bytes and knows nothing of their character set),
// its schema and `extraSqlFiles` written in Windows-1252, as their till writes.
QString createLegacyKavroDatabase(const QString& name, const QStringList& extraSqlFiles = {});
QString createLegacyKavroDatabase(const PgServer& server, const QString& name,
                                  const QStringList& extraSqlFiles = {});

// Creates the Firebird database `fileName` (default character set UTF8) in the
// server's data folder, or with `embedded` in a temporary folder of this
// process, runs the schema files of tests/fixtures/mirdane or tezlo (tsMIRDANE,
// tsTEZLO; digits first, name order), then `extraSqlFiles` (relative names
// inside that folder). An existing file of that name is replaced. Returns the
// full path. Nothing stays attached afterwards.
QString createFirebirdDatabase(const QString& fileName, TTipoSoftware product,
                               const QStringList& extraSqlFiles = {}, bool embedded = false);
QString createFirebirdDatabase(const FbServer& server, const QString& fileName, TTipoSoftware product,
                               const QStringList& extraSqlFiles = {});

// A MIRDANE or TEZLO database on the server created with DEFAULT CHARACTER
// SET NONE, its schema and `extraSqlFiles` written by a Windows-1252 program.
QString createLegacyFirebirdDatabase(const QString& fileName, TTipoSoftware product,
                                     const QStringList& extraSqlFiles = {});

// An empty Firebird database with the given default character set ("UTF8",
// "WIN1252", "NONE", ...), for character set tests. Returns the full path.
QString createEmptyFirebirdDatabase(const QString& fileName, const QString& defaultCharset,
                                    bool embedded = false);

// Runs SQL text (statements separated by ';') against database `db`; throws
// std::runtime_error with the client's output on the first error.
void execPg(const QString& db, const QString& sql);
// The first column of the first row as text; a null QString for SQL NULL or no row.
QString scalarPg(const QString& db, const QString& sql);
void runPgFile(const QString& db, const QString& file);
void execPg(const PgServer& server, const QString& db, const QString& sql);
QString scalarPg(const PgServer& server, const QString& db, const QString& sql);

// The same for a Firebird database file, over a UTF8 connection: a file in
// firebird().dataDir goes through the server, any other path through the
// embedded engine in a child process (isql-fb), so the file is free again when
// the call returns. A statement of its own must not hold the file open
// meanwhile: the embedded engine lets one process at a time have it.
void execFb(const QString& path, const QString& sql);
QString scalarFb(const QString& path, const QString& sql);
void runFbFile(const QString& path, const QString& file);
void execFb(const FbServer& server, const QString& path, const QString& sql);
QString scalarFb(const FbServer& server, const QString& path, const QString& sql);
// Raw script bytes sent over a connection in `charset`: how a Windows-1252
// program writes its text (execFbBytes(path, cp1252Bytes, "WIN1252")).
void execFbBytes(const QString& path, const QByteArray& sql, const QString& charset);

// The connection string for `path`: "host/port:path" for a file in the
// server's data folder, the bare path (embedded engine) otherwise.
QString firebirdTarget(const QString& path);
QString firebirdTarget(const FbServer& server, const QString& path);

// A temporary settings folder, made the settings folder of this process
// (THelperSystem::setSettingsDir) for the object's life.
class TempConfigDir {
  public:
    TempConfigDir();
    ~TempConfigDir();
    TempConfigDir(const TempConfigDir&) = delete;
    TempConfigDir& operator=(const TempConfigDir&) = delete;

    QString path() const;
    // Writes one key; `file` empty means Config.ini.
    void writeIni(const QString& file, const QString& section, const QString& key, const QString& value);
    // Config.ini CONEXAO for the KAVRO database `dbName` on postgres()
    // (SENHA scrambled as the product stores it).
    void writeKavroConnection(const QString& dbName, const PgServer& server = postgres());
    // String_Conexao.ini CONEXAO for a Firebird database: through the server
    // or, with `embedded`, with an empty HOSTNAME.
    void writeFirebirdConnection(const QString& path, bool embedded = false,
                                 const FbServer& server = firebird());
    // Config.ini GERAL/ENGINE_CONEXAO.
    void writeEngine(TTipoEngineConexao engine);

  private:
    QTemporaryDir fDir;
};

// A PostgreSQL cluster and a Firebird server of the test's own, for tests that
// stop or restart servers (the shared ones must stay up for the other tests).
class PrivateServers {
  public:
    PrivateServers();
    ~PrivateServers();
    PrivateServers(const PrivateServers&) = delete;
    PrivateServers& operator=(const PrivateServers&) = delete;

    const PgServer& pg() const { return fPg; }
    const FbServer& fb() const { return fFb; }
    // Stops both servers and starts them again on the same ports.
    void restart();

  private:
    QTemporaryDir fDir;
    PgServer fPg;
    FbServer fFb;
};

} // namespace testsupport
