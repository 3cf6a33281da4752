#pragma once
#include "db/TCachePreparados.h"
#include "db/TCharset.h"
#include "db/TComandoPostgres.h"
#include "db/TConexaoBase.h"
#include "db/TMarcadoresSQL.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

struct pg_conn;

// One statement prepared on a layer-one connection.
struct TPreparadoQtSql {
    TMarcadoresSQL marcadores;
    QSqlQuery query;
    // In place of query on a PostgreSQL database that keeps bytes (SQL_ASCII).
    std::unique_ptr<TComandoPostgres> nativo;
};

// The connection component of layer one: one named Qt SQL connection, removed
// from Qt's registry when the component goes.
class TComponenteQtSql : public TConnectionComponent {
  public:
    enum TTipoDriver { tdPG, tdFB, tdSQLite, tdMySQL, tdMSSQL };
    // Statements kept prepared per connection: a run's steps, their auxiliary
    // queries and the questions after it, with room to spare.
    static constexpr size_t LIMITE_PREPARADOS = 48;

    TComponenteQtSql();
    ~TComponenteQtSql() override;

    // The parameter list as LerParametros left it: DriverID, User_Name,
    // Password and Database, then the lines "Port=..." and "Server=...".
    QStringList Params;
    // What Conectar opened, or an invalid handle while closed.
    QSqlDatabase Database;
    TTipoDriver TipoDriver = tdPG;
    TCharset::TTipo CharsetLegado = TCharset::csWIN1252;
    // PostgreSQL: the set its text is read and written in when the database
    // keeps bytes (SQL_ASCII). Qt's driver reads every text as UTF-8, so such a
    // connection runs its statements with libpq itself (TComandoPostgres).
    std::optional<TCharset::TTipo> TextoPostgres;
    // Its number with TVigiaComandos while open (0: none).
    int Vigia = 0;
    // Statements prepared on this connection by its query objects, by text: they
    // live as long as the connection, so a query object made for one run, or one
    // batch, finds the statements of the ones before it.
    TCachePreparados<TPreparadoQtSql> Consultas{LIMITE_PREPARADOS};
    TCachePreparados<TPreparadoQtSql> Comandos{LIMITE_PREPARADOS};
    const QString& NomeConexao() const { return fNome; }
    QString Param(const QString& AName) const;
    // The libpq connection under Qt's PostgreSQL driver; null while closed.
    pg_conn* ConexaoPostgres() const;
    // A name for a statement prepared on the server, never given twice by one component.
    std::string NomeDoProximoComando();
    void Fechar();

  private:
    QString fNome;
    unsigned long fComandosNomeados = 0;
};

// Layer one (teFiredac), served by Qt SQL: QPSQL for "PG", this project's
// NVFIREBIRD driver (fbclient) for "FB", QSQLITE for "SQLite", QMYSQL for
// "MySQL" and QODBC for "MSSQL" where those plugins are installed.
// Qt SQL connections belong to the thread that opens them: whoever keeps one
// between runs runs them all on the thread that opened it.
class TConexaoFiredac : public TConexaoBase {
  public:
    static iConexaoPtr New();
    ~TConexaoFiredac() override;

    TConnectionComponent& RetornaConexao() override;
    iConexao& Conectar() override;
    iConexao& LerParametros() override;
    iConexao& TestarConexao() override;
    iConexao& StartTransaction() override;
    iConexao& Commit() override;
    iConexao& Rollback() override;
    bool Conectado() const override { return FConexao && FConexao->Database.isOpen(); }
    bool Vivo() override;

    // The Qt SQL driver that serves a driver name, or an empty text for a name
    // this layer does not know.
    static QString DriverQt(const QString& ADriver, TComponenteQtSql::TTipoDriver* ATipo = nullptr);

  private:
    TConexaoFiredac();
    std::unique_ptr<TComponenteQtSql> FConexao;
};
