#pragma once
#include "db/TBanco.h"
#include <QString>
#include <functional>
#include <memory>

// Which bound a statement's time takes (iConexao::LimitesTempo).
enum class TLimiteTempo { Consulta, Marcacao };

// The access layer's own connection object, narrowed by the query classes of
// the same layer (a Qt SQL database handle or a SOCI session).
class TConnectionComponent {
  public:
    virtual ~TConnectionComponent() = default;
};

// One connection to the source database. Created by TFactoryConexao only;
// setters store their value and return the connection itself.
class iConexao {
  public:
    virtual ~iConexao() = default;
    virtual TConnectionComponent& RetornaConexao() = 0;
    virtual iConexao& Conectar() = 0;
    virtual iConexao& LerParametros() = 0;
    virtual iConexao& TestarConexao() = 0;
    virtual iConexao& DataBase(const QString& AValue) = 0;
    virtual iConexao& User(const QString& AValue) = 0;
    virtual iConexao& Password(const QString& AValue) = 0;
    virtual iConexao& Server(const QString& AValue) = 0;
    virtual iConexao& Porta(const QString& AValue) = 0;
    virtual iConexao& Driver(const QString& AValue) = 0;
    virtual iConexao& StartTransaction() = 0;
    virtual iConexao& Commit() = 0;
    virtual iConexao& Rollback() = 0;
    // Character set of Firebird text stored without one (NONE): WIN1252 (the
    // default, also for an empty text), ISO8859_1 or UTF8. Other drivers ignore it.
    virtual iConexao& CharSet(const QString& AValue) {
        (void)AValue;
        return *this;
    }
    // Whether a connection is open now (no attempt is made to open one).
    virtual bool Conectado() const { return false; }
    // Whether the open connection still reaches its database, for a connection kept
    // between runs: false once the server closed it (a restart) or it no longer answers.
    // PostgreSQL tells without a statement; Firebird costs one round trip (a ping).
    virtual bool Vivo() { return Conectado(); }
    // The database this connection speaks, by its driver name in either
    // layer's vocabulary; the build's kind while no driver is set.
    virtual TBanco Banco() const = 0;
    // Bounds of a statement's time in ms (0: none): of every statement, and of the
    // markings, which must never wait long on the point-of-sale program. Given before
    // Conectar: PostgreSQL takes them as settings of the session it opens.
    virtual iConexao& LimitesTempo(int AConsultaMs, int AMarcacaoMs) = 0;
    virtual int LimiteMs(TLimiteTempo ATipo) const = 0;
};
using iConexaoPtr = std::shared_ptr<iConexao>;

// Where TestarConexao shows "Conectado com sucesso !". The window installs a
// message box; without one the text goes to standard output.
void setAvisoConexaoPresenter(std::function<void(const QString&)> presenter);
void mostrarAvisoConexao(const QString& texto);
