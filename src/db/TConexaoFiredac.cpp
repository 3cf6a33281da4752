/*
 * Connects the Firedac layer through Qt SQL. LerParametros stores the parameters as Name=value
 * lines in the component's Params. Conectar reads them back, maps the driver id to a Qt driver,
 * and configures and opens a QSqlDatabase under the component's unique name. For PostgreSQL it
 * then sets up the text encoding, and for PostgreSQL and Firebird it registers the connection with
 * TVigiaComandos. TComponenteQtSql owns that database, its prepared statements and the watchdog
 * entry, and Fechar tears them down in that order; Conectar calls it first and after each failure
 * once the database is added.
 */
#include "db/TConexaoFiredac.h"
#include "db/TComandoPostgres.h"
#include "db/TConexaoViva.h"
#include "db/TFirebirdSqlDriver.h"
#include "db/TVigiaComandos.h"
#include "util/Exception.h"
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <atomic>
#include <libpq-fe.h>

namespace {

// Numbers each component's Qt connection name; atomic, so concurrent constructions never share a
// number.
std::atomic<quint64> gConnectionNumber{0};

QString errorText(const QSqlError& error, const QString& fallback) {
    const QString text = error.text().trimmed();
    // A blank error text falls back to the caller's message, so the exception always says
    // something.
    return text.isEmpty() ? fallback : text;
}

// A value of a libpq connection string, quoted so that nothing in it can add
// or change another option.
QString libpqValue(const QString& value) {
    QString escaped = value;
    // Backslashes are doubled before quotes are escaped, so the added backslashes are not doubled
    // again; it's becomes 'it\'s'.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

} // namespace

// The third component built is named norvalis-qtsql-3, so each has its own entry in Qt's
// connection registry.
TComponenteQtSql::TComponenteQtSql() : fNome(QStringLiteral("norvalis-qtsql-%1").arg(++gConnectionNumber)) {}

TComponenteQtSql::~TComponenteQtSql() {
    Fechar();
}

QString TComponenteQtSql::Param(const QString& AName) const {
    const QString prefix = AName + u'=';
    for (const QString& line : Params) {
        // The name matches without case, and the first matching line wins; an absent name gives a
        // null QString.
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    }
    return QString();
}

pg_conn* TComponenteQtSql::ConexaoPostgres() const {
    if (TipoDriver != tdPG || !Database.isOpen())
        return nullptr;
    // Qt hands out the driver's own handle under its C type name (the typedef's
    // or the struct's, depending on how the plugin's compiler spelled it).
    const QVariant handle = Database.driver()->handle();
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    // The variant holds the connection pointer itself, so its data is read as a pg_conn* and
    // dereferenced.
    return *static_cast<pg_conn* const*>(handle.constData());
}

std::string TComponenteQtSql::NomeDoProximoComando() {
    // Counted per component: norvalis_1, norvalis_2, and so on.
    return "norvalis_" + std::to_string(++fComandosNomeados);
}

void TComponenteQtSql::Fechar() {
    // Prepared statements go before the connection they were prepared on.
    Consultas.Limpar();
    Comandos.Limpar();
    TextoPostgres.reset();
    // The watchdog entry goes before the connection, so nothing tries to cancel on a handle being
    // closed.
    TVigiaComandos::remove(Vigia);
    Vigia = 0;
    // Nothing was ever added under this name, so a second Fechar returns here.
    if (!Database.isValid() && !QSqlDatabase::contains(fNome))
        return;
    Database.close();
    // The handle is dropped before removeDatabase, since Qt keeps a connection that a QSqlDatabase
    // still refers to.
    Database = QSqlDatabase();
    QSqlDatabase::removeDatabase(fNome);
}

TConexaoFiredac::TConexaoFiredac()
    : TConexaoBase(teFiredac), FConexao(std::make_unique<TComponenteQtSql>()) {}

TConexaoFiredac::~TConexaoFiredac() = default;

iConexaoPtr TConexaoFiredac::New() {
    return iConexaoPtr(new TConexaoFiredac());
}

TConnectionComponent& TConexaoFiredac::RetornaConexao() {
    return *FConexao;
}

QString TConexaoFiredac::DriverQt(const QString& ADriver, TComponenteQtSql::TTipoDriver* ATipo) {
    struct Entry {
        const char* name;
        const char* qt;
        TComponenteQtSql::TTipoDriver type;
    };
    static const Entry entries[] = {
        {"PG", "QPSQL", TComponenteQtSql::tdPG},           {"FB", "NVFIREBIRD", TComponenteQtSql::tdFB},
        {"SQLite", "QSQLITE", TComponenteQtSql::tdSQLite}, {"MySQL", "QMYSQL", TComponenteQtSql::tdMySQL},
        {"MSSQL", "QODBC", TComponenteQtSql::tdMSSQL},
    };
    for (const Entry& e : entries) {
        // Trimmed, case-insensitive match; an unknown id returns an empty string and leaves *ATipo
        // untouched.
        if (ADriver.trimmed().compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
            if (ATipo)
                *ATipo = e.type;
            return QString::fromLatin1(e.qt);
        }
    }
    return QString();
}

iConexao& TConexaoFiredac::LerParametros() {
    // Conectar reads these lines back by name through Param.
    FConexao->Params = {
        QStringLiteral("DriverID=") + FDriver,   QStringLiteral("User_Name=") + FUser,
        QStringLiteral("Password=") + FPassword, QStringLiteral("Database=") + FDatabase,
        QStringLiteral("Port=") + FPorta,        QStringLiteral("Server=") + FServer,
    };
    return *this;
}

iConexao& TConexaoFiredac::Conectar() {
    TComponenteQtSql& c = *FConexao;
    // Drops any earlier connection and its prepared statements before reconfiguring.
    c.Fechar();

    const QString driverId = c.Param(QStringLiteral("DriverID"));
    TComponenteQtSql::TTipoDriver tipo = TComponenteQtSql::tdPG;
    const QString qtDriver = DriverQt(driverId, &tipo);
    if (qtDriver.isEmpty())
        throw Exception(QStringLiteral("Driver de banco de dados desconhecido: \"%1\" (esta camada conhece "
                                       "PG, FB, SQLite, MySQL e MSSQL)")
                            .arg(driverId));
    if (tipo == TComponenteQtSql::tdFB)
        TFirebirdSqlDriver::Registrar();
    if (!QSqlDatabase::isDriverAvailable(qtDriver))
        throw Exception(
            QStringLiteral("Driver de banco de dados \"%1\" indisponível: o driver %2 do Qt SQL não "
                           "está instalado nesta máquina")
                .arg(driverId, qtDriver));
    const TCharset::TTipo legado = TCharset::DoNome(FCharSet);

    const QString user = c.Param(QStringLiteral("User_Name"));
    const QString password = c.Param(QStringLiteral("Password"));
    const QString database = c.Param(QStringLiteral("Database"));
    const QString port = c.Param(QStringLiteral("Port"));
    const QString server = c.Param(QStringLiteral("Server"));

    // Only the component holds the handle, so Fechar can remove the connection.
    c.Database = QSqlDatabase::addDatabase(qtDriver, c.NomeConexao());
    QSqlDatabase& db = c.Database;
    // HighPrecision keeps NUMERIC values from being rounded into doubles.
    db.setNumericalPrecisionPolicy(QSql::HighPrecision);
    switch (tipo) {
    case TComponenteQtSql::tdPG:
        // The port goes as text, unchecked, as the driver receives it; libpq
        // then reports a bad one in its own words.
        db.setHostName(server);
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        // A 30000 ms bound gives options='-c statement_timeout=31000'; the quoting keeps its
        // spaces inside one option.
        db.setConnectOptions(QStringLiteral("port=%1;connect_timeout=30;options=%2")
                                 .arg(libpqValue(port), libpqValue(OpcoesSessaoPostgres())));
        break;
    case TComponenteQtSql::tdFB:
        // Host "name/port" reaches a server; an empty host opens the file in process.
        db.setHostName(server.isEmpty() ? QString() : server + u'/' + port);
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        db.setConnectOptions(QStringLiteral("NONE_CHARSET=") + TCharset::Nome(legado));
        break;
    case TComponenteQtSql::tdSQLite:
        db.setDatabaseName(database);
        break;
    case TComponenteQtSql::tdMySQL:
        db.setHostName(server);
        db.setPort(port.toInt());
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        break;
    case TComponenteQtSql::tdMSSQL:
        // ODBC's SERVER key takes the port after a comma.
        db.setDatabaseName(QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER=%1,%2;DATABASE=%3")
                               .arg(server, port, database));
        db.setUserName(user);
        db.setPassword(password);
        break;
    }
    c.TipoDriver = tipo;
    c.CharsetLegado = legado;
    if (!c.Database.open()) {
        // The message is read before Fechar, which discards the database and its last error.
        const QString message = errorText(c.Database.lastError(), QStringLiteral("Falha ao conectar"));
        c.Fechar();
        throw Exception(message);
    }
    if (tipo == TComponenteQtSql::tdPG) {
        pg_conn* nativa = c.ConexaoPostgres();
        if (!nativa) {
            c.Fechar();
            throw Exception(QStringLiteral("O driver QPSQL não expõe a conexão do libpq (%1)")
                                .arg(QString::fromLatin1(c.Database.driver()->handle().typeName())));
        }
        try {
            // A failure here closes the connection, so no half-configured session stays open.
            c.TextoPostgres = TComandoPostgres::AjustarCodificacao(nativa, legado);
        } catch (...) {
            c.Fechar();
            throw;
        }
    }
    // How another thread cancels what this connection runs.
    if (tipo == TComponenteQtSql::tdPG)
        c.Vigia = TVigiaComandos::registraPostgres(c.ConexaoPostgres());
    else if (tipo == TComponenteQtSql::tdFB)
        c.Vigia = TVigiaComandos::registraFirebird(unsigned(c.Database.driver()->handle().value<quintptr>()));
    return *this;
}

bool TConexaoFiredac::Vivo() {
    if (!Conectado())
        return false;
    switch (FConexao->TipoDriver) {
    case TComponenteQtSql::tdPG:
        return ConexaoViva::postgres(FConexao->ConexaoPostgres());
    case TComponenteQtSql::tdFB:
        return ConexaoViva::firebird(FConexao->Database.driver()->handle().value<quintptr>());
    default:
        // Other drivers count as alive while connected; only PostgreSQL and Firebird are probed.
        return true;
    }
}

iConexao& TConexaoFiredac::TestarConexao() {
    // Only an open database shows the notice; a closed one passes silently.
    if (FConexao->Database.isOpen())
        mostrarAvisoConexao(QStringLiteral("Conectado com sucesso !"));
    return *this;
}

iConexao& TConexaoFiredac::StartTransaction() {
    if (!FConexao->Database.transaction())
        throw Exception(
            errorText(FConexao->Database.lastError(), QStringLiteral("Falha ao iniciar a transação")));
    return *this;
}

iConexao& TConexaoFiredac::Commit() {
    if (!FConexao->Database.commit())
        throw Exception(
            errorText(FConexao->Database.lastError(), QStringLiteral("Falha ao confirmar a transação")));
    return *this;
}

iConexao& TConexaoFiredac::Rollback() {
    if (!FConexao->Database.rollback())
        throw Exception(
            errorText(FConexao->Database.lastError(), QStringLiteral("Falha ao desfazer a transação")));
    return *this;
}
