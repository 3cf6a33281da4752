#pragma once
#include "db/TDataSet.h"
#include "db/TParams.h"
#include "db/iConexao.h"
#include <QString>
#include <memory>

// Runs SQL on one connection. Open keeps one result set per object; ExecSQL runs
// on a statement of its own and never disturbs it. Errors arrive as Exception
// "Erro [EXECUTAR CONSULTA]: ..." / "Erro [EXECUTAR SQL]: ...".
class iDataset {
  public:
    virtual ~iDataset() = default;
    virtual iDataset& ExecSQL(const QString& ASQL, const TParams* AParametros = nullptr) = 0;
    virtual iDataset& Open(const QString& ASQL, const TParams* AParametros = nullptr) = 0;
    virtual TDataSet& Dataset() = 0;
    // The bound (iConexao::LimitesTempo) this object's statements take from now on;
    // Consulta until told otherwise.
    virtual iDataset& Limite(TLimiteTempo ATipo) = 0;

    iDataset& ExecSQL(const QString& ASQL, const TParams& AParametros) { return ExecSQL(ASQL, &AParametros); }
    iDataset& Open(const QString& ASQL, const TParams& AParametros) { return Open(ASQL, &AParametros); }
};
using iDatasetPtr = std::shared_ptr<iDataset>;
