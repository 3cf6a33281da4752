#pragma once
#include <QString>
#include <memory>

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
};
using iConexaoPtr = std::shared_ptr<iConexao>;
