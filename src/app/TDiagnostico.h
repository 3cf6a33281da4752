#pragma once
#include "app/TStatusPendencias.h"
#include "engine/TDescritorProduto.h"
#include "util/Constantes.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// One line of norvalis --diagnostico.
struct TLinhaDiagnostico {
    enum class TNivel { OK, AVISO, FALHA };
    TNivel nivel = TNivel::OK;
    QString nome;   // the check: "Banco de dados", "Lote (Estoque)", ...
    QString achado; // what it found
    QString acao;   // what to do about it (AVISO and FALHA)

    // "OK    Banco de dados: PostgreSQL 15.5, caracteres UTF8"
    // "FALHA Lote (Estoque): ... Ação: ..."
    QString texto() const;
};

// What the diagnostic checks of one document family: the batch query that the
// run reads (with :LIMITE bound to 0 it returns no rows), the pending count of
// the status table, and the index that keeps that count from reading the whole
// table.
struct TFamiliaDiagnostico {
    TConsultaPendencia consulta; // the count as --status asks it
    QString familia;             // as norvalis --status prints it
    QString chaveSync;
    QString sqlLote;         // the step's batch query; its only parameter is :LIMITE
    QStringList sqlDetalhes; // what it reads per record (items, payments); its only parameter is :VENDA
    QString sqlPendentes;    // yields QTDE and, when the table has a date, MAIS_ANTIGO
    QString tabela;          // the table whose flag marks the pending records
    QString apelido;         // its alias in sqlPendentes, empty when none
    QString indice;          // the CREATE INDEX statement advised when the count reads it whole
};

// The product's families as the diagnostic checks them, in the order of the
// status table, in the SQL of the database ABanco.
QList<TFamiliaDiagnostico> familiasDiagnostico(const TDescritorProduto& AProduto, TBanco ABanco);

// norvalis --diagnostico: checks in order the settings, the database (and
// whether its login administers the server), every family that is sent, the
// cloud service (a certificate that does not verify told by its kind), the
// clock, the sales the cloud holds against those marked as sent, the last run
// and the settings folder's monitor, and hands one line per check to the writer as it
// goes. Never writes to the database and never sends a document.
class TDiagnostico {
  public:
    // A pending count that reads a table of more rows than this is worth an index.
    static constexpr qint64 LINHAS_VARREDURA = 5000;
    // Clock difference to the service beyond which the diagnostic warns, in seconds.
    static constexpr qint64 DIFERENCA_RELOGIO = 300;

    explicit TDiagnostico(std::function<void(const TLinhaDiagnostico&)> AEscreve);
    ~TDiagnostico();

    // True when no check failed.
    bool executa();
    // Only the settings, the database, the families and the cloud: what connection settings
    // being tried decide. The last run and the monitor belong to the folder in use.
    void somenteConexao(bool ASomente) { fSomenteConexao = ASomente; }

  private:
    struct TEstado;
    void registra(TLinhaDiagnostico::TNivel ANivel, const QString& ANome, const QString& AAchado,
                  const QString& AAcao = QString());
    bool verificaConfiguracao();
    void verificaBanco();
    void verificaUsuarioBanco();
    void verificaFamilias();
    void verificaNuvem();
    void verificaConferencia();
    void verificaUltimaExecucao();
    void verificaMonitor();

    std::function<void(const TLinhaDiagnostico&)> fEscreve;
    TEstado* fEstado;
    bool fFalhou = false;
    bool fSomenteConexao = false;
};
