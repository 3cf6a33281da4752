#pragma once
#include "db/TConexaoZeos.h"
#include "db/iDataset.h"
#include <memory>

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

    // Statements currently prepared on the session by Open and by ExecSQL.
    size_t PreparadosConsulta() const { return fComponente.Consultas.Tamanho(); }
    size_t PreparadosComando() const { return fComponente.Comandos.Tamanho(); }

  private:
    TDatasetZQuery(const iConexaoPtr& AConexao, TComponenteSoci& AComponente);
    TComandoZeos& Preparar(TCachePreparados<TComandoZeos>& ACache, const QString& ASQL);
    TDataSet Executar(TComandoZeos& AComando, const TParams* AParametros);

    TDataSet FQuery;
    iConexaoPtr FConexao;
    TComponenteSoci& fComponente;
    TLimiteTempo fLimite = TLimiteTempo::Consulta;
};
