#pragma once
#include "db/TComandoZeos.h"
#include <string>

// A statement of layer two on PostgreSQL, prepared on the server and run with
// libpq on the connection SOCI opened; parameters and results travel in
// PostgreSQL's text form.
class TComandoZeosPostgres : public TComandoZeos {
  public:
    TComandoZeosPostgres(TComponenteSoci& AComponente, const QString& ASQL);
    ~TComandoZeosPostgres() override;

  protected:
    TDataSet ExecutarNoBanco(const TParams* AParametros) override;

  private:
    std::string fNome; // of the prepared statement on the server
};
