#pragma once
#include "db/TConexaoFiredac.h"
#include "db/iDataset.h"

// Query object of layer one (teFiredac), served by Qt SQL.
class TDatasetFDQuery : public iDataset {
  public:
    // Raises "Invalid class typecast" for a connection of the other layer.
    static iDatasetPtr New(const iConexaoPtr& AConexao);
    ~TDatasetFDQuery() override;

    using iDataset::ExecSQL;
    using iDataset::Open;
    iDataset& ExecSQL(const QString& ASQL, const TParams* AParametros) override;
    iDataset& Open(const QString& ASQL, const TParams* AParametros) override;
    TDataSet& Dataset() override { return FQuery; }
    iDataset& Limite(TLimiteTempo ATipo) override {
        fLimite = ATipo;
        return *this;
    }

    // Statements currently prepared on the connection by Open and by ExecSQL.
    size_t PreparadosConsulta() const { return fComponente.Consultas.Tamanho(); }
    size_t PreparadosComando() const { return fComponente.Comandos.Tamanho(); }

  private:
    using TPreparado = TPreparadoQtSql;
    TDatasetFDQuery(const iConexaoPtr& AConexao, TComponenteQtSql& AComponente);
    TPreparado& Preparar(TCachePreparados<TPreparado>& ACache, const QString& ASQL);
    void Executar(TPreparado& APreparado, const TParams* AParametros);
    TDataSet ExecutarNativo(TPreparado& APreparado, const TParams* AParametros);
    void LerConsulta(const QString& ASQL, const TParams* AParametros);

    TDataSet FQuery;
    iConexaoPtr FConexao;
    TComponenteQtSql& fComponente;
    TLimiteTempo fLimite = TLimiteTempo::Consulta;
};
