#pragma once
#include "db/iConexao.h"
#include "util/Constantes.h"
#include <QString>

// The connection parameters as the settings give them.
struct TParametrosConexao {
    QString DataBase;
    QString User;
    QString Password;
    QString Porta;
    QString Server;
    QString Driver;
    QString CharSet;
};

// What both access layers share: the stored parameters and the fallbacks of
// the build's database kind for an empty port or driver.
class TConexaoBase : public iConexao {
  public:
    iConexao& DataBase(const QString& AValue) override;
    iConexao& User(const QString& AValue) override;
    iConexao& Password(const QString& AValue) override;
    iConexao& Server(const QString& AValue) override;
    iConexao& Porta(const QString& AValue) override;
    iConexao& Driver(const QString& AValue) override;
    iConexao& CharSet(const QString& AValue) override;

    TParametrosConexao Parametros() const;
    // PostgreSQL's bounds of the session, as the "-c" switches of libpq's options: the
    // statement bound, and the lock bound of the markings, so that no lock a statement
    // could meet (a table the till locked) holds it longer, each a second beyond the bound
    // the watchdog keeps, as a backstop. Part of the connection request itself: no
    // statement is spent on them.
    QString OpcoesSessaoPostgres() const;
    TTipoEngineConexao Camada() const { return fCamada; }
    TBanco Banco() const override;
    iConexao& LimitesTempo(int AConsultaMs, int AMarcacaoMs) override;
    int LimiteMs(TLimiteTempo ATipo) const override;

    // The driver name of a database kind in a layer's vocabulary ("PG",
    // "postgresql", ...) and the port of a kind ("5432", ...).
    static QString DriverPadrao(TTipoEngineConexao ACamada, TTipoBancoDados ATipo);
    static QString PortaPadrao(TTipoBancoDados ATipo);
    // The database a driver name speaks, in either layer's vocabulary ("PG",
    // "FB", "postgresql-9", "firebird-2.5", ...; blanks and case aside);
    // bdOutro for any other name.
    static TBanco BancoDoDriver(const QString& ADriver);

  protected:
    explicit TConexaoBase(TTipoEngineConexao ACamada) : fCamada(ACamada) {}

    QString FDatabase;
    QString FUser;
    QString FPassword;
    QString FPorta;
    QString FDriver;
    QString FServer;
    QString FCharSet;
    int FLimiteConsultaMs = 0;
    int FLimiteMarcacaoMs = 0;

  private:
    TTipoEngineConexao fCamada;
};
