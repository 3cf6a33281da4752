#pragma once
#include "db/TComandoPostgres.h"
#include "db/TComandoZeos.h"
#include <memory>

// A statement of layer two on PostgreSQL, prepared on the server and run with
// libpq on the connection SOCI opened; parameters and results travel in
// PostgreSQL's text form.
class TComandoZeosPostgres : public TComandoZeos {
  public:
    TComandoZeosPostgres(TComponenteSoci& AComponente, const QString& ASQL);

  protected:
    TDataSet ExecutarNoBanco(const TParams* AParametros) override;

  private:
    std::unique_ptr<TComandoPostgres> fComando;
};
