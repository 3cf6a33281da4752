#pragma once
#include "db/TDataSet.h"
#include "db/TMarcadoresSQL.h"
#include "db/TParams.h"
#include <QString>
#include <QVariant>
#include <memory>

class TComponenteSoci;

// One prepared statement of layer two (teZEOS). Each backend has its own
// implementation: PostgreSQL over libpq and Firebird over fbclient, on the
// connection that SOCI opened, and the other backends over SOCI's own
// statements. The query object keeps them by text and runs them.
class TComandoZeos {
  public:
    virtual ~TComandoZeos() = default;
    TComandoZeos(const TComandoZeos&) = delete;
    TComandoZeos& operator=(const TComandoZeos&) = delete;

    // Prepares ASQL (":NOME" markers) for the backend of the open session.
    static std::unique_ptr<TComandoZeos> Preparar(TComponenteSoci& AComponente, const QString& ASQL);

    // Runs the statement with the caller's parameters, by position (see
    // TMarcadoresSQL), and gives what it read: no fields when it reads nothing.
    TDataSet Executar(const TParams* AParametros);

  protected:
    TComandoZeos(TComponenteSoci& AComponente, const QString& ASQL);

    virtual TDataSet ExecutarNoBanco(const TParams* AParametros) = 0;

    // Distinct parameter AIndice, null when the caller gave fewer.
    static QVariant Parametro(const TParams* AParametros, int AIndice);
    // A value in the text form PostgreSQL (and SOCI's other backends) read back.
    static QString TextoDoValor(const QVariant& AValor);

    TComponenteSoci& fComponente;
    const TMarcadoresSQL fMarcadores;
};
