#pragma once
// One throwaway database of a test on one server kind, and connections to it
// through either access layer: the per-backend context of the contract tests.
#include "TestServers.h"
#include "db/iConexao.h"
#include "util/Constantes.h"
#include <QString>
#include <ostream>
#include <string>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// PostgreSQLSqlAscii: an old installation's database, created SQL_ASCII (the
// server keeps bytes and converts nothing); psql writes its text in UTF-8, so
// its connections read it with CHARSET UTF8 unless told otherwise.
enum class TServidor { PostgreSQL, PostgreSQLSqlAscii, Firebird, FirebirdEmbarcado };

struct TCaso {
    TTipoEngineConexao camada;
    TServidor servidor;
};

std::string NomeDoCaso(const TCaso& c);
const char* NomeDaCamada(TTipoEngineConexao camada);

class BancoDeTeste {
  public:
    // An empty database named after the running test (and `sufixo`), in
    // `charsetPadrao` (Firebird's default character set, PostgreSQL's encoding).
    BancoDeTeste(TServidor servidor, const QString& sufixo = QString(),
                 const QString& charsetPadrao = QStringLiteral("UTF8"));

    TServidor Servidor() const { return fServidor; }
    bool Firebird() const {
        return fServidor == TServidor::Firebird || fServidor == TServidor::FirebirdEmbarcado;
    }
    // Database name (PostgreSQL) or file path (Firebird).
    const QString& Banco() const { return fBanco; }

    // A connection of the given layer, opened with the setters as the factory does, with
    // the statement bounds given (iConexao::LimitesTempo; 0: none).
    iConexaoPtr Conectar(TTipoEngineConexao camada, const QString& charset = QString(),
                         int limiteConsultaMs = 0, int limiteMarcacaoMs = 0) const;

    // SQL through the command-line client (never through the layers under test).
    void Exec(const QString& sql) const;
    QString Scalar(const QString& sql) const;

    // The literal for true in an `online` flag: TRUE (PostgreSQL) or 1 (Firebird).
    QString Verdadeiro() const { return Firebird() ? QStringLiteral("1") : QStringLiteral("TRUE"); }

    // The contract table CONTRATO with its three rows (see BancoDeTeste.cpp).
    void CriarTabelaContrato() const;

  private:
    TServidor fServidor;
    QString fBanco;
};
