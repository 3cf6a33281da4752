#pragma once
#include "db/TCachePreparados.h"
#include "db/TMarcadoresSQL.h"
#include "db/iDataset.h"
#include <memory>

class TComponenteSoci;

// Query object of layer two (teZEOS), served by SOCI.
class TDatasetZQuery : public iDataset {
  public:
    // Raises "Invalid class typecast" for a connection of the other layer.
    static iDatasetPtr New(const iConexaoPtr& AConexao);
    ~TDatasetZQuery() override;

    using iDataset::ExecSQL;
    using iDataset::Open;
    iDataset& ExecSQL(const QString& ASQL, const TParams* AParametros) override;
    iDataset& Open(const QString& ASQL, const TParams* AParametros) override;
    TDataSet& Dataset() override { return FQuery; }

    size_t PreparadosConsulta() const { return fConsultas.Tamanho(); }
    size_t PreparadosComando() const { return fComandos.Tamanho(); }

    struct TComando;

  private:
    TDatasetZQuery(const iConexaoPtr& AConexao, TComponenteSoci& AComponente);
    TComando& Preparar(TCachePreparados<TComando>& ACache, const QString& ASQL);
    TDataSet Executar(TComando& AComando, const TParams* AParametros);

    TDataSet FQuery;
    iConexaoPtr FConexao;
    TComponenteSoci& fComponente;
    TCachePreparados<TComando> fConsultas;
    TCachePreparados<TComando> fComandos;
};
