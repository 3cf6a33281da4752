/*
 * Opens and runs one SOCI session for layer two. The backend is chosen from the protocol name, and
 * each backend's connection text is built from the parameters LerParametros copied into
 * TComponenteSoci. Conectar closes whatever was open and opens a new session; for Firebird it
 * wraps that session in a TSessaoFirebird that holds its transactions. It also registers
 * PostgreSQL and Firebird connections with TVigiaComandos so that another thread can cancel them.
 * Outside an explicit transaction, each Firebird statement ends its own transaction through
 * FimDoComando; StartTransaction, Commit and Rollback set EmTransacao and go through Iniciar,
 * Confirmar and Desfazer.
 */
#include "db/TConexaoZeos.h"
#include "db/TComandoPostgres.h"
#include "db/TConexaoViva.h"
#include "db/TSessaoFirebird.h"
#include "db/TVigiaComandos.h"
#include "util/Exception.h"
#include <soci/firebird/soci-firebird.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace {

// libpq: single quotes, with backslash and quote escaped.
std::string libpqValue(const QString& value) {
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: it's becomes 'it\'s'.
    QString escaped = value;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return (u'\'' + escaped + u'\'').toStdString();
}

// SOCI's own connection strings (firebird, sqlite3, mysql) split on blanks and
// accept a value in double quotes; a value that needs quotes cannot hold one.
std::string sociValue(const QString& key, const QString& value) {
    // Quotes are needed for an empty value, for one starting with a double quote, or for one
    // holding any blank: Meus Dados becomes "Meus Dados", while a path without blanks goes bare.
    bool needsQuotes = value.isEmpty() || value.startsWith(u'"');
    for (const QChar c : value)
        needsQuotes = needsQuotes || c.isSpace();
    if (!needsQuotes)
        return value.toStdString();
    // A quoted value cannot carry a double quote inside it, so such a value raises an Exception
    // naming its key.
    if (value.contains(u'"'))
        throw Exception(
            QStringLiteral("O valor de %1 não pode conter aspas duplas junto com espaços").arg(key));
    return (u'"' + value + u'"').toStdString();
}

// ODBC: a value in braces, a closing brace doubled.
QString odbcValue(const QString& value) {
    QString escaped = value;
    // Inside braces only the closing brace is escaped: a}b becomes {a}}b}.
    escaped.replace(u'}', QStringLiteral("}}"));
    return u'{' + escaped + u'}';
}

QString sociMessage(const std::exception& e) {
    return QString::fromUtf8(e.what()).trimmed();
}

} // namespace

TComponenteSoci::TComponenteSoci() = default;

TComponenteSoci::~TComponenteSoci() {
    // Destroying the component closes the session, so the caches and the TVigiaComandos entry go
    // with it.
    Fechar();
}

bool TComponenteSoci::Conectado() const {
    return Sessao && Sessao->get_backend() != nullptr;
}

void TComponenteSoci::Fechar() {
    // Prepared statements go before the session they belong to.
    Consultas.Limpar();
    Comandos.Limpar();
    // Vigia is reset so that a later Fechar, or the destructor's, passes 0.
    TVigiaComandos::remove(Vigia);
    Vigia = 0;
    if (!Sessao)
        return;
    try {
        // An explicit transaction still open is rolled back before the session closes.
        if (EmTransacao)
            Desfazer();
    } catch (const std::exception&) {
        // The server may be gone; the session is released below all the same.
    }
    EmTransacao = false;
    // The TSessaoFirebird is dropped first; then SociPodeDesanexar decides whether SOCI may still
    // detach. When it may not, the session object is let go without its destructor running, and
    // the method returns.
    if (Firebird) {
        isc_db_handle* banco = Firebird->Banco();
        Firebird.reset(); // before the attachment it uses goes
        if (!TSessaoFirebird::SociPodeDesanexar(banco)) {
            // SOCI would release it again, and raise the refusal from its destructor.
            [[maybe_unused]] soci::session* abandonada = Sessao.release();
            return;
        }
    }
    try {
        Sessao->close();
    } catch (const std::exception&) {
    }
    Sessao.reset();
}

void TComponenteSoci::FimDoComando(bool ASucesso) {
    // Inside an explicit transaction, the statement's work waits for Commit or Rollback; backends
    // other than Firebird return here without doing anything.
    if (EmTransacao || !Firebird)
        return;
    if (ASucesso) {
        Firebird->Confirmar();
        return;
    }
    try {
        Firebird->Desfazer();
    } catch (const std::exception&) {
        // A lost connection cannot roll back; the server discards the work.
    }
}

// Firebird's transactions are held by TSessaoFirebird, and those of every other backend by the
// SOCI session.
void TComponenteSoci::Iniciar() {
    if (Firebird) {
        Firebird->Confirmar(); // ends whatever implicit transaction is open
        Firebird->IniciaExplicita();
        return;
    }
    Sessao->begin();
}

void TComponenteSoci::Confirmar() {
    if (Firebird)
        Firebird->Confirmar();
    else
        Sessao->commit();
}

void TComponenteSoci::Desfazer() {
    if (Firebird)
        Firebird->Desfazer();
    else
        Sessao->rollback();
}

std::string TComponenteSoci::NomeDoProximoComando() {
    // The pre-increment makes the first name end in 1. Fechar does not reset the counter, so names
    // stay distinct across reconnects of one component.
    return "norvalis_" + std::to_string(++fComandosNomeados);
}

TConexaoZeos::TConexaoZeos() : TConexaoBase(teZEOS), FConexao(std::make_unique<TComponenteSoci>()) {}

TConexaoZeos::~TConexaoZeos() = default;

iConexaoPtr TConexaoZeos::New() {
    return iConexaoPtr(new TConexaoZeos());
}

TConnectionComponent& TConexaoZeos::RetornaConexao() {
    return *FConexao;
}

bool TConexaoZeos::BackendDoProtocolo(const QString& AProtocolo, TComponenteSoci::TTipoBackend& ABackend) {
    // The name is trimmed and lowercased first, so PostgreSQL with surrounding blanks matches;
    // postgresql-9 and postgresql both mean PostgreSQL.
    const QString p = AProtocolo.trimmed().toLower();
    if (p == u"postgresql-9" || p == u"postgresql")
        ABackend = TComponenteSoci::tbkPostgreSQL;
    else if (p == u"firebird-2.5")
        ABackend = TComponenteSoci::tbkFirebird;
    else if (p == u"sqlite-3")
        ABackend = TComponenteSoci::tbkSQLite;
    else if (p == u"mysqld-5")
        ABackend = TComponenteSoci::tbkMySQL;
    else if (p == u"mssql")
        ABackend = TComponenteSoci::tbkODBC;
    else
        return false;
    return true;
}

iConexao& TConexaoZeos::LerParametros() {
    TComponenteSoci& c = *FConexao;
    c.Protocol = FDriver;
    c.User = FUser;
    c.Password = FPassword;
    c.Database = FDatabase;
    bool ok = false;
    // Blanks around the port are ignored. An empty or non-numeric port raises after Protocol
    // through Database are copied, leaving Port and HostName with their old values.
    const int port = FPorta.trimmed().toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(FPorta));
    c.Port = port;
    c.HostName = FServer;
    return *this;
}

iConexao& TConexaoZeos::Conectar() {
    TComponenteSoci& c = *FConexao;
    // Whatever was open is closed first, so a failed open leaves the component closed rather than
    // holding the previous session.
    c.Fechar();
    TComponenteSoci::TTipoBackend backend;
    if (!BackendDoProtocolo(c.Protocol, backend))
        throw Exception(
            QStringLiteral("Protocolo de banco de dados desconhecido: \"%1\" (esta camada conhece "
                           "postgresql-9, postgresql, firebird-2.5, sqlite-3, mysqld-5 e mssql)")
                .arg(c.Protocol));
    const TCharset::TTipo legado = TCharset::DoNome(FCharSet);
    const QString port = QString::number(c.Port);

    // The new session stays local until it is open and registered, so c.Sessao never holds one
    // that failed to open.
    auto session = std::make_unique<soci::session>();
    try {
        switch (backend) {
        // Every value is quoted through libpqValue. Host, dbname, user and password are left out
        // when empty, which leaves them to libpq's own defaults.
        case TComponenteSoci::tbkPostgreSQL: {
            // Text in UTF-8 and dates in ISO form, whatever the server's defaults.
            std::string conn = "client_encoding=UTF8 options=" +
                               libpqValue(QStringLiteral("-c datestyle=ISO ") + OpcoesSessaoPostgres()) +
                               " connect_timeout=30 port=" + libpqValue(port);
            if (!c.HostName.isEmpty())
                conn += " host=" + libpqValue(c.HostName);
            if (!c.Database.isEmpty())
                conn += " dbname=" + libpqValue(c.Database);
            if (!c.User.isEmpty())
                conn += " user=" + libpqValue(c.User);
            if (!c.Password.isEmpty())
                conn += " password=" + libpqValue(c.Password);
            session->open(soci::postgresql, conn);
            break;
        }
        case TComponenteSoci::tbkFirebird: {
            // "host/port:path" reaches a server; a bare path opens the file in process.
            const QString service =
                c.HostName.isEmpty() ? c.Database : c.HostName + u'/' + port + u':' + c.Database;
            std::string conn = "service=" + sociValue(QStringLiteral("DATABASE"), service) + " charset=UTF8";
            if (!c.User.isEmpty())
                conn += " user=" + sociValue(QStringLiteral("USER_NAME"), c.User);
            if (!c.Password.isEmpty())
                conn += " password=" + sociValue(QStringLiteral("PASSWORD"), c.Password);
            session->open(soci::firebird, conn);
            break;
        }
        case TComponenteSoci::tbkSQLite:
            session->open(soci::sqlite3, "db=" + sociValue(QStringLiteral("DATABASE"), c.Database));
            break;
        case TComponenteSoci::tbkMySQL: {
            // Unlike the other backends, MySQL always sends db, user and password, even when
            // empty, and sociValue quotes an empty value as "".
            std::string conn = "port=" + port.toStdString();
            if (!c.HostName.isEmpty())
                conn += " host=" + sociValue(QStringLiteral("HOSTNAME"), c.HostName);
            conn += " db=" + sociValue(QStringLiteral("DATABASE"), c.Database);
            conn += " user=" + sociValue(QStringLiteral("USER_NAME"), c.User);
            conn += " password=" + sociValue(QStringLiteral("PASSWORD"), c.Password);
            conn += " charset=utf8mb4";
            session->open("mysql", conn);
            break;
        }
        case TComponenteSoci::tbkODBC: {
            // Each value is braced through odbcValue, and the port follows the server after a
            // comma.
            const QString conn =
                QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER=%1,%2;DATABASE=%3;"
                               "UID=%4;PWD=%5")
                    .arg(odbcValue(c.HostName), port, odbcValue(c.Database), odbcValue(c.User),
                         odbcValue(c.Password));
            session->open("odbc", conn.toStdString());
            break;
        }
        }
    } catch (const Exception&) {
        // An Exception raised by sociValue passes through unchanged; any other error is wrapped
        // with SOCI's message.
        throw;
    } catch (const std::exception& e) {
        throw Exception(sociMessage(e));
    }
    // The TSessaoFirebird is created only after the open succeeds; the Vigia registration below
    // reads the attachment handle through it.
    if (backend == TComponenteSoci::tbkFirebird)
        c.Firebird = std::make_unique<TSessaoFirebird>(*session);
    // How another thread cancels what this connection runs.
    if (backend == TComponenteSoci::tbkFirebird)
        c.Vigia = TVigiaComandos::registraFirebird(unsigned(*c.Firebird->Banco()));
    else if (backend == TComponenteSoci::tbkPostgreSQL)
        c.Vigia = TVigiaComandos::registraPostgres(
            static_cast<soci::postgresql_session_backend*>(session->get_backend())->conn_);
    // Only from here does the component hold the session, so Backend and CharsetLegado describe
    // the session that is actually open.
    c.Sessao = std::move(session);
    c.Backend = backend;
    c.CharsetLegado = legado;
    c.TextoPostgres.reset();
    // AjustarCodificacao sets TextoPostgres from the open connection. If it raises, the session
    // just stored is closed before the error passes on.
    if (backend == TComponenteSoci::tbkPostgreSQL) {
        try {
            c.TextoPostgres = TComandoPostgres::AjustarCodificacao(c.ConexaoPostgres(), legado);
        } catch (...) {
            c.Fechar();
            throw;
        }
    }
    c.EmTransacao = false;
    return *this;
}

bool TConexaoZeos::Vivo() {
    TComponenteSoci& c = *FConexao;
    // A connection inside an explicit transaction is never reported alive, so it is not reused.
    if (!c.Conectado() || c.EmTransacao)
        return false;
    switch (c.Backend) {
    case TComponenteSoci::tbkPostgreSQL:
        return ConexaoViva::postgres(c.ConexaoPostgres());
    case TComponenteSoci::tbkFirebird:
        return c.Firebird && ConexaoViva::firebird(quintptr(*c.Firebird->Banco()));
    default:
        // SQLite, MySQL and ODBC are not probed; they count as alive while connected.
        return true;
    }
}

iConexao& TConexaoZeos::TestarConexao() {
    // Only an open connection shows the notice; a closed one returns without a word.
    if (FConexao->Conectado())
        mostrarAvisoConexao(QStringLiteral("Conectado com sucesso !"));
    return *this;
}

iConexao& TConexaoZeos::StartTransaction() {
    TComponenteSoci& c = *FConexao;
    if (!c.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    try {
        c.Iniciar();
    } catch (const std::exception& e) {
        throw Exception(sociMessage(e));
    }
    // EmTransacao is set only after Iniciar succeeds, so a failed begin leaves the component
    // outside any transaction.
    c.EmTransacao = true;
    return *this;
}

iConexao& TConexaoZeos::Commit() {
    TComponenteSoci& c = *FConexao;
    if (!c.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    // EmTransacao is cleared before the commit, so even when the commit fails the component goes
    // back to ending each statement by itself.
    c.EmTransacao = false;
    try {
        c.Confirmar();
    } catch (const std::exception& e) {
        throw Exception(sociMessage(e));
    }
    return *this;
}

iConexao& TConexaoZeos::Rollback() {
    TComponenteSoci& c = *FConexao;
    if (!c.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    // As in Commit, EmTransacao is cleared before the rollback, whatever its outcome.
    c.EmTransacao = false;
    try {
        c.Desfazer();
    } catch (const std::exception& e) {
        throw Exception(sociMessage(e));
    }
    return *this;
}
