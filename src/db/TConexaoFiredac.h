#pragma once
#include "db/TCharset.h"
#include "db/TConexaoBase.h"
#include <QSqlDatabase>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

struct pg_conn;

// The connection component of layer one: one named Qt SQL connection, removed
// from Qt's registry when the component goes.
class TComponenteQtSql : public TConnectionComponent {
  public:
    enum TTipoDriver { tdPG, tdFB, tdSQLite, tdMySQL, tdMSSQL };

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
// Qt SQL connections belong to the thread that opens them: a run creates,
// uses and releases its connection on its own task.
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

    // The Qt SQL driver that serves a driver name, or an empty text for a name
    // this layer does not know.
    static QString DriverQt(const QString& ADriver, TComponenteQtSql::TTipoDriver* ATipo = nullptr);

  private:
    TConexaoFiredac();
    std::unique_ptr<TComponenteQtSql> FConexao;
};
