#pragma once
#include "db/TComandoZeos.h"
#include <deque>
#include <memory>
#include <string>
#include <soci/soci.h>

// A statement of layer two on the backends served by SOCI's own statements
// (sqlite3, mysql, odbc): parameters bound as text, rows read through
// soci::row.
class TComandoZeosSoci : public TComandoZeos {
  public:
    TComandoZeosSoci(TComponenteSoci& AComponente, const QString& ASQL);
    ~TComandoZeosSoci() override;

  protected:
    TDataSet ExecutarNoBanco(const TParams* AParametros) override;

  private:
    void Liberar() noexcept;

    // One text and indicator per marker; deques keep their addresses, which
    // SOCI holds between executions.
    std::deque<std::string> fValores;
    std::deque<soci::indicator> fIndicadores;
    soci::row fLinha;
    std::unique_ptr<soci::statement> fComando; // goes first, before what it binds
};
