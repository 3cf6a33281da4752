#pragma once
#include "db/iConexao.h"
#include "engine/TDescritorProduto.h"
#include "engine/iExportacao.h"
#include "util/Constantes.h"
#include <QDateTime>
#include <QList>
#include <QString>

// What is still waiting to be sent, per document family, read from the source
// database with read-only counts whose conditions are those of the export
// queries. Lets an owner see at a glance whether data is flowing.
struct TPendencia {
    QString familia;         // "Vendas finalizadas", "NFC-e", ...
    QString chaveFamilia;    // "VENDAS_FINALIZADAS", "NFCE", ...: the state file's key
    QString chaveSync;       // the SYNC_ key that switches its step on; empty: none
    bool habilitada = false; // whether the next run sends it (key as the run reads it)
    qint64 pendentes = 0;
    bool temData = false; // the family's table has a date to tell the oldest record by
    QDateTime maisAntigo; // date of the oldest pending record; invalid when unknown
    QString erro;         // why the family could not be counted; empty when it was
};

// The read-only question behind one line of the status table: the pending
// count of the step that clears the family.
struct TConsultaPendencia {
    const TDescritorProduto* produto = nullptr;
    const TPasso* passo = nullptr;
    QString sql; // yields QTDE and, when the table has a date, MAIS_ANTIGO
    bool temData = false;
};

class TStatusPendencias {
  public:
    TStatusPendencias() = delete;

    // The product's families in the order the status table prints them, in the SQL
    // of the database ABanco.
    static QList<TConsultaPendencia> consultas(const TDescritorProduto& AProduto, TBanco ABanco);
    // One family counted on an open connection; raises its bracketed error.
    static TPendencia consultaFamilia(const TConsultaPendencia& AConsulta, const iConexaoPtr& AConexao);
    // Whether the next run sends the family (its key as the run reads it).
    static bool habilitada(const TConsultaPendencia& AConsulta);
    // The family as --status names it, before its count is known.
    static TPendencia pendenciaDe(const TConsultaPendencia& AConsulta);

    // Opens the product's database and counts. Raises the database layer's error unchanged.
    static QList<TPendencia> consulta(const TDescritorProduto& AProduto);
    // The same on a connection already open.
    static QList<TPendencia> consulta(const TDescritorProduto& AProduto, const iConexaoPtr& AConexao);
    // Every family on a connection already open, each with its count or its own error:
    // one family whose table is missing does not hide the others.
    static QList<TPendencia> consultaCada(const TDescritorProduto& AProduto, const iConexaoPtr& AConexao);

    // The table printed by norvalis --status: one line per family with
    // whether it is sent, its count and its oldest record with its age at AAgora.
    static QString formata(const TDescritorProduto& AProduto, const QList<TPendencia>& APendencias,
                           const QDateTime& AAgora);
    // "há 3 h 12 min", "há 2 dias", ...; empty for a moment after AAgora.
    static QString idade(const QDateTime& ADesde, const QDateTime& AAgora);

    // The oldest pending record among the families the next run sends; invalid when none is
    // pending or no family tells its dates.
    static QDateTime maisAntigo(const QList<TPendencia>& APendencias);
    // The same asked right after a run, on its adapter's connection and thread (a second
    // connection would be a second attachment to an embedded database file). Invalid when the
    // run left no open connection or the question fails: the alert then rests on the runs alone.
    static QDateTime maisAntigoAposExecucao(const iExportacaoPtr& AAdapter);
    // The families the run sends, counted right after it; a family whose batch the run
    // found empty counts 0 without a question. False when that could not be done.
    static bool consultaAposExecucao(const iExportacaoPtr& AAdapter, QList<TPendencia>* APendencias);
    static qint64 total(const QList<TPendencia>& APendencias);
};
