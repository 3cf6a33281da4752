#pragma once
#include "db/TCachePreparados.h"
#include "db/TComandoPostgres.h"
#include "db/TMarcadoresSQL.h"
#include "db/iDataset.h"
#include <QSqlQuery>

class TComponenteQtSql;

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

    // Statements currently prepared by Open and by ExecSQL.
    size_t PreparadosConsulta() const { return fConsultas.Tamanho(); }
    size_t PreparadosComando() const { return fComandos.Tamanho(); }

  private:
    struct TPreparado {
        TMarcadoresSQL marcadores;
        QSqlQuery query;
        // In place of query on a PostgreSQL database that keeps bytes (SQL_ASCII).
        std::unique_ptr<TComandoPostgres> nativo;
    };
    TDatasetFDQuery(const iConexaoPtr& AConexao, TComponenteQtSql& AComponente);
    TPreparado& Preparar(TCachePreparados<TPreparado>& ACache, const QString& ASQL);
    void Executar(TPreparado& APreparado, const TParams* AParametros);
    TDataSet ExecutarNativo(TPreparado& APreparado, const TParams* AParametros);

    TDataSet FQuery;
    iConexaoPtr FConexao;
    TComponenteQtSql& fComponente;
    TCachePreparados<TPreparado> fConsultas;
    TCachePreparados<TPreparado> fComandos;
    TLimiteTempo fLimite = TLimiteTempo::Consulta;
};
