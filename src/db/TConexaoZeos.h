#pragma once
#include "db/TCachePreparados.h"
#include "db/TCharset.h"
#include "db/TComandoZeos.h"
#include "db/TConexaoBase.h"
#include <memory>
#include <optional>
#include <string>

class TSessaoFirebird;
struct pg_conn;
namespace soci {
class session;
}

// The connection component of layer two: one SOCI session.
class TComponenteSoci : public TConnectionComponent {
  public:
    enum TTipoBackend { tbkPostgreSQL, tbkFirebird, tbkSQLite, tbkMySQL, tbkODBC };

    TComponenteSoci();
    ~TComponenteSoci() override;

    // As LerParametros copied them.
    QString Protocol;
    QString User;
    QString Password;
    QString Database;
    QString HostName;
    int Port = 0;

    std::unique_ptr<soci::session> Sessao; // open after Conectar
    TTipoBackend Backend = tbkPostgreSQL;
    // Firebird: the attachment of Sessao and the transaction of its statements.
    std::unique_ptr<TSessaoFirebird> Firebird;
    TCharset::TTipo CharsetLegado = TCharset::csWIN1252;
    // PostgreSQL: the set its text is read and written in when the database
    // keeps bytes (SQL_ASCII); empty when the server converts to UTF-8 itself.
    std::optional<TCharset::TTipo> TextoPostgres;
    // True between StartTransaction and Commit/Rollback. Outside, every
    // statement is committed on its own (Firebird's client would otherwise
    // keep one transaction, and its snapshot, open for the whole session).
    bool EmTransacao = false;
    // Its number with TVigiaComandos while open (0: none).
    int Vigia = 0;
    // Statements prepared on this session by its query objects, by text: they live
    // as long as the session, so a query object made for one run, or one batch,
    // finds the statements of the ones before it.
    static constexpr size_t LIMITE_PREPARADOS = 48;
    TCachePreparados<TComandoZeos> Consultas{LIMITE_PREPARADOS};
    TCachePreparados<TComandoZeos> Comandos{LIMITE_PREPARADOS};

    bool Conectado() const;
    // The libpq connection of an open PostgreSQL session; null while closed.
    pg_conn* ConexaoPostgres();
    void Fechar();
    // Ends the implicit transaction of one statement.
    void FimDoComando(bool ASucesso);
    // The session's explicit transaction: begin, commit, rollback.
    void Iniciar();
    void Confirmar();
    void Desfazer();
    // A name for a statement prepared on the server, never given twice by one
    // component, so that query objects sharing the connection never meet.
    std::string NomeDoProximoComando();

  private:
    unsigned long fComandosNomeados = 0;
};

// Layer two (teZEOS), served by SOCI: its postgresql, firebird and sqlite3
// backends, and the mysql and odbc ones (loaded at run time) where installed.
class TConexaoZeos : public TConexaoBase {
  public:
    static iConexaoPtr New();
    ~TConexaoZeos() override;

    TConnectionComponent& RetornaConexao() override;
    iConexao& Conectar() override;
    // Raises "'X' is not a valid integer value" when the port is not an integer.
    iConexao& LerParametros() override;
    iConexao& TestarConexao() override;
    iConexao& StartTransaction() override;
    iConexao& Commit() override;
    iConexao& Rollback() override;
    bool Conectado() const override { return FConexao && FConexao->Conectado(); }
    bool Vivo() override;

    // The SOCI backend that serves a protocol name; false for a name this layer does not know.
    static bool BackendDoProtocolo(const QString& AProtocolo, TComponenteSoci::TTipoBackend& ABackend);

  private:
    TConexaoZeos();
    std::unique_ptr<TComponenteSoci> FConexao;
};
