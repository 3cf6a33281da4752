#pragma once
#include "db/TCachePreparados.h"
#include "db/TComandoZeos.h"
#include "db/iDataset.h"
#include <memory>

class TComponenteSoci;

// Query object of layer two (teZEOS), served by SOCI: its statements are those
// of the session's backend (see TComandoZeos).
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
    iDataset& Limite(TLimiteTempo ATipo) override {
        fLimite = ATipo;
        return *this;
    }

    size_t PreparadosConsulta() const { return fConsultas.Tamanho(); }
    size_t PreparadosComando() const { return fComandos.Tamanho(); }

  private:
    TDatasetZQuery(const iConexaoPtr& AConexao, TComponenteSoci& AComponente);
    TComandoZeos& Preparar(TCachePreparados<TComandoZeos>& ACache, const QString& ASQL);
    TDataSet Executar(TComandoZeos& AComando, const TParams* AParametros);

    TDataSet FQuery;
    iConexaoPtr FConexao;
    TComponenteSoci& fComponente;
    TCachePreparados<TComandoZeos> fConsultas;
    TCachePreparados<TComandoZeos> fComandos;
    TLimiteTempo fLimite = TLimiteTempo::Consulta;
};
