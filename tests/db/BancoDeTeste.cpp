/*
 * Gives each contract test its own empty database on PostgreSQL or Firebird and opens connections
 * to it through either access layer. The constructor derives a name from the running test and
 * creates the database. Conectar then configures a connection through its chained setters and
 * applies the statement bounds, and only after that reads parameters and connects. Exec and Scalar
 * go through command-line helpers and not through the layers under test, so setup and checks do
 * not depend on the code being tested. CriarTabelaContrato builds the same three rows in each
 * server's own dialect.
 */
#include "BancoDeTeste.h"
#include "db/TConexaoFiredac.h"
#include "db/TConexaoZeos.h"
#include <QCryptographicHash>
#include <gtest/gtest.h>

// teZEOS is labelled Soci and every other engine QtSql. The label feeds test names through
// NomeDoCaso.
const char* NomeDaCamada(TTipoEngineConexao camada) {
    return camada == teZEOS ? "Soci" : "QtSql";
}

// Builds a name such as QtSql_PostgreSQLSqlAscii. Any server that is none of the first three falls
// through to FirebirdEmbarcado.
std::string NomeDoCaso(const TCaso& c) {
    const char* servidor = c.servidor == TServidor::PostgreSQL           ? "PostgreSQL"
                           : c.servidor == TServidor::PostgreSQLSqlAscii ? "PostgreSQLSqlAscii"
                           : c.servidor == TServidor::Firebird           ? "Firebird"
                                                                         : "FirebirdEmbarcado";
    return std::string(NomeDaCamada(c.camada)) + "_" + servidor;
}

namespace {

// A database name unique to the running test, short enough for PostgreSQL.
QString nomeDoTeste(const QString& sufixo) {
    // current_test_info is null outside a running test, so both name parts then become x.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString full = QStringLiteral("%1_%2_%3")
                       .arg(QString::fromUtf8(info ? info->test_suite_name() : "x"),
                            QString::fromUtf8(info ? info->name() : "x"), sufixo);
    // Lowercasing and turning every character that is neither letter nor digit into an underscore
    // makes, for example, the suite Camadas/CharsetFirebird give camadas_charsetfirebird.
    full = full.toLower();
    for (QChar& ch : full) {
        if (!ch.isLetterOrNumber())
            ch = u'_';
    }
    // The hash covers the whole name, so two long names that share their last 40 characters still
    // end up different.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(full.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    // The result is t_, at most 40 characters, an underscore and 8 hex digits: 51 characters at
    // most, under PostgreSQL's 63-byte identifier limit for ASCII names.
    return QStringLiteral("t_") + full.right(40) + u'_' + hash;
}

} // namespace

BancoDeTeste::BancoDeTeste(TServidor servidor, const QString& sufixo, const QString& charsetPadrao)
    : fServidor(servidor) {
    const QString nome = nomeDoTeste(sufixo);
    // For PostgreSQL fBanco is the database name. For Firebird it is whatever path the helper
    // returns.
    if (!Firebird()) {
        fBanco = nome;
        // The SQL_ASCII server kind overrides charsetPadrao. The other PostgreSQL kind uses it as
        // the encoding.
        const QString codificacao =
            servidor == TServidor::PostgreSQLSqlAscii ? QStringLiteral("SQL_ASCII") : charsetPadrao;
        // Any encoding goes with the C locale.
        const QString opcoes =
            codificacao == QLatin1String("UTF8")
                ? QString()
                : QStringLiteral(" ENCODING '%1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")
                      .arg(codificacao);
        // DROP ... WITH (FORCE) removes a database left by an earlier run of the same test, even
        // with sessions still attached. An encoding other than the server's default needs
        // template0, so UTF8 adds no options.
        testsupport::execPg(
            QStringLiteral("postgres"),
            QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE); CREATE DATABASE \"%1\"%2;")
                .arg(nome, opcoes));
    } else {
        // The file gets charsetPadrao as its default character set. The last argument asks for the
        // embedded kind.
        fBanco = testsupport::createEmptyFirebirdDatabase(nome + QStringLiteral(".fdb"), charsetPadrao,
                                                          servidor == TServidor::FirebirdEmbarcado);
    }
}

iConexaoPtr BancoDeTeste::Conectar(TTipoEngineConexao camada, const QString& charset, int limiteConsultaMs,
                                   int limiteMarcacaoMs) const {
    // teZEOS builds a TConexaoZeos and any other layer a TConexaoFiredac. The driver names below
    // follow the same split.
    iConexaoPtr conexao = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
    if (!Firebird()) {
        const auto& pg = testsupport::postgres();
        // On a SQL_ASCII database an empty charset becomes UTF8, because psql wrote the test text
        // in UTF-8. An explicit charset, or any other server, passes through as given, empty
        // included.
        conexao->DataBase(fBanco)
            .User(pg.user)
            .Password(pg.password)
            .Porta(QString::number(pg.port))
            .Server(pg.host)
            .Driver(camada == teZEOS ? QStringLiteral("postgresql-9") : QStringLiteral("PG"))
            .CharSet(charset.isEmpty() && fServidor == TServidor::PostgreSQLSqlAscii ? QStringLiteral("UTF8")
                                                                                     : charset);
    } else {
        const auto& fb = testsupport::firebird();
        // Only the networked Firebird kind gets a host. The embedded kind is given an empty
        // server.
        conexao->DataBase(fBanco)
            .User(fb.user)
            .Password(fb.password)
            .Porta(QString::number(fb.port))
            .Server(fServidor == TServidor::Firebird ? fb.host : QString())
            .Driver(camada == teZEOS ? QStringLiteral("firebird-2.5") : QStringLiteral("FB"))
            .CharSet(charset);
    }
    // The bounds are set before LerParametros and Conectar are called. A value of 0 means no
    // bound.
    conexao->LimitesTempo(limiteConsultaMs, limiteMarcacaoMs);
    conexao->LerParametros();
    conexao->Conectar();
    return conexao;
}

// Routes to the Firebird client or psql by server kind, always against this test's own database.
void BancoDeTeste::Exec(const QString& sql) const {
    if (Firebird())
        testsupport::execFb(fBanco, sql);
    else
        testsupport::execPg(fBanco, sql);
}

// Uses the same routing as Exec and returns the helper's text for the query's value.
QString BancoDeTeste::Scalar(const QString& sql) const {
    return Firebird() ? testsupport::scalarFb(fBanco, sql) : testsupport::scalarPg(fBanco, sql);
}

// Row 1 holds a value of every kind, row 2 only nulls (and its flags), row 3
// the edge values: a negative amount below one, zero quantities, a padded code.
void BancoDeTeste::CriarTabelaContrato() const {
    // Firebird's script commits the DDL before inserting into the new table. ONLINE is a SMALLINT
    // holding 0, and the newline is built with ASCII_CHAR(10).
    if (Firebird()) {
        Exec(QStringLiteral(
            "CREATE TABLE CONTRATO (ID INTEGER NOT NULL PRIMARY KEY, VALOR NUMERIC(15,2), QTDE "
            "NUMERIC(15,3), "
            "INTEIRO INTEGER, GRANDE BIGINT, FRACAO DOUBLE PRECISION, TEXTO VARCHAR(60), FIXO CHAR(10), "
            "MEMO BLOB SUB_TYPE TEXT, DIA DATE, HORA TIME, MOMENTO TIMESTAMP, FLAG BOOLEAN, "
            "ONLINE SMALLINT DEFAULT 0, STATUS INTEGER);\n"
            "COMMIT;\n"
            "INSERT INTO CONTRATO VALUES (1, 12.50, 1.5, 7, 9000000000, 0.1, 'Café ''Extra'', 500g', 'ab', "
            "'linha 1' || ASCII_CHAR(10) || 'linha 2', '2024-03-05', '14:07:09', '2024-03-05 14:07:09', "
            "TRUE, 0, 2);\n"
            "INSERT INTO CONTRATO (ID, ONLINE, STATUS) VALUES (2, 0, 1);\n"
            "INSERT INTO CONTRATO VALUES (3, -0.05, 0, -3, 0, -2.5, '  espaços  ', 'X', '', '1999-12-31', "
            "'00:00:00', '2000-01-01 00:00:00', FALSE, 0, 4);\n"));
    } else {
        // The same columns and rows in PostgreSQL terms: online is a boolean false and the newline
        // is an E'' escape. Row 3's memo is an empty string, not null.
        Exec(QStringLiteral(
            "CREATE TABLE contrato (id integer PRIMARY KEY, valor numeric(15,2), qtde numeric(15,3), "
            "inteiro integer, grande bigint, fracao double precision, texto varchar(60), fixo char(10), "
            "memo text, dia date, hora time, momento timestamp, flag boolean, "
            "online boolean DEFAULT false, status integer);\n"
            "INSERT INTO contrato VALUES (1, 12.50, 1.5, 7, 9000000000, 0.1, 'Café ''Extra'', 500g', 'ab', "
            "E'linha 1\\nlinha 2', '2024-03-05', '14:07:09', '2024-03-05 14:07:09', TRUE, false, 2);\n"
            "INSERT INTO contrato (id, online, status) VALUES (2, false, 1);\n"
            "INSERT INTO contrato VALUES (3, -0.05, 0, -3, 0, -2.5, '  espaços  ', 'X', '', '1999-12-31', "
            "'00:00:00', '2000-01-01 00:00:00', FALSE, false, 4);\n"));
    }
}
