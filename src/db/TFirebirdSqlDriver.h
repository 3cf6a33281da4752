#pragma once
#include "db/TCharset.h"
#include <QSqlDriver>
#include <QString>

// Qt SQL driver for Firebird over the Firebird client library (fbclient), used
// by layer one under the name NOME. Qt's own QIBASE plugin decodes every text
// column as UTF-8 and hands scaled NUMERIC values through double: a legacy
// database holding Windows-1252 bytes in columns without a character set would
// lose its accents, and amounts could lose digits. This driver asks the server
// for UTF8, reads text declared without a character set (NONE) in the legacy
// set given by the connect option "NONE_CHARSET=<WIN1252|ISO8859_1|UTF8>"
// (default WIN1252), and returns scaled numbers as their exact decimal text.
//
// An empty host name opens the database file through the embedded engine.
// Outside an explicit transaction each statement runs in a read-committed
// transaction of its own that is committed when the statement ends and never
// waits for a row another transaction holds (NO WAIT); a query
// fetches all its rows during exec(), so no snapshot outlives a statement.
// Record fields carry the Firebird SQL type in typeID() and the scale
// (digits after the point) in precision().
class TFirebirdSqlDriver : public QSqlDriver {
  public:
    static const QString NOME; // "NVFIREBIRD"
    // Makes NOME known to QSqlDatabase; safe to call more than once.
    static void Registrar();

    explicit TFirebirdSqlDriver(QObject* parent = nullptr);
    ~TFirebirdSqlDriver() override;

    bool hasFeature(DriverFeature f) const override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host, int port,
              const QString& connOpts) override;
    void close() override;
    QSqlResult* createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QVariant handle() const override;

    struct TEstado;
    TEstado& Estado() const { return *fEstado; }

  private:
    TEstado* fEstado;
};
