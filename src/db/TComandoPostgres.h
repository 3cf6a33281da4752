#pragma once
#include "db/TCharset.h"
#include "db/TDataSet.h"
#include "util/Exception.h"
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

// A prepared statement the server no longer runs as it was prepared: a table it reads
// changed the columns it gives ("cached plan must not change result type", SQLSTATE
// 0A000), as a schema change of the till does between two runs. Prepared again, it runs.
class EComandoObsoleto : public Exception {
  public:
    using Exception::Exception;
    static constexpr const char* SQLSTATE = "0A000";
};

// One statement prepared on a PostgreSQL server and run with libpq, as both
// layers run theirs where they speak libpq themselves. Parameters and results
// travel in PostgreSQL's text form: as UTF-8, or, on a database created
// SQL_ASCII (whose server keeps bytes and converts nothing), as bytes in the
// connection's legacy character set.
class TComandoPostgres {
  public:
    // The connection the statement lives on; null once it is closed.
    using TConexao = std::function<pg_conn*()>;

    // Prepares ATexto ("$n" markers) under ANome. Raises the server's message.
    TComandoPostgres(TConexao AConexao, std::string ANome, const QString& ATexto,
                     std::optional<TCharset::TTipo> ABytes);
    ~TComandoPostgres();
    TComandoPostgres(const TComandoPostgres&) = delete;
    TComandoPostgres& operator=(const TComandoPostgres&) = delete;

    // Runs it with one value per "$n" marker, in order (an invalid or null
    // value gives NULL), and gives what it read: no fields when it reads nothing.
    TDataSet Executar(const std::vector<QVariant>& AValores) const;

    // Called once the connection is open. A database created SQL_ASCII cannot
    // be read as UTF-8 (the server refuses every byte above 127): its session
    // is set to SQL_ASCII and the legacy set (ALegado) is given back; any
    // other database converts to UTF-8 itself, and nothing is given back.
    static std::optional<TCharset::TTipo> AjustarCodificacao(pg_conn* AConexao, TCharset::TTipo ALegado);

  private:
    QByteArray Codificar(const QString& ATexto) const;
    QString Decodificar(const char* ATexto) const;

    TConexao fConexao;
    std::string fNome;
    std::optional<TCharset::TTipo> fBytes;
};
