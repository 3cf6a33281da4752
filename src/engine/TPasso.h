#pragma once
#include "db/TDataSet.h"
#include "db/TParams.h"
#include "db/iConexao.h"
#include "db/iDataset.h"
#include "util/TJsonWriter.h"
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

// How the rows of an acknowledged record are marked as sent. A row is marked
// only while it is still the version that was read: one the till changed after
// the batch was read (a sale cancelled, a product sold) keeps its pending flag
// and travels again, with its new state, in the next run.
struct TMarcacao {
    QString tabela;      // the table the flag lives in
    QString atribuicao;  // "online = TRUE"
    QStringList chaves;  // key columns of the table, in the order of TPasso::colunasChave
    QString versao;      // the row version in the table: xmin (PostgreSQL), RDB$RECORD_VERSION (Firebird)
    QString condicao;    // a further fixed condition of the step, or empty
    QString prefixoErro; // tag of a failing statement: "[UPDATE PARA ONLINE]"
};

// Name of the batch column that carries the row version next to the columns of the document.
inline const QString COLUNA_VERSAO = QStringLiteral("VERSAO_LINHA");
// The row version as each database gives it, for the batch queries.
inline const QString VERSAO_POSTGRES = QStringLiteral("xmin::text::bigint");
inline const QString VERSAO_FIREBIRD = QStringLiteral("RDB$RECORD_VERSION");

// One row of the batch that a record of the request came from.
struct TLinhaEnviada {
    QList<QVariant> chave;
    qint64 versao = 0;
    bool operator==(const TLinhaEnviada& o) const { return versao == o.versao && chave == o.chave; }
};

// How support makes the step's records pending again after the cloud lost
// them (norvalis --reenviar): which rows of the marking's table the step has
// already sent, the assignment that makes one pending, and the record's day.
struct TReenvio {
    QString condicao; // the step's rows that count as sent: "online AND sit_001 IN (1, 2)"
    QString pendente; // "online = FALSE"
    // The record's day as text AAAA-MM-DD (the form both databases give a DATE
    // cast to text); empty for a table without a date: every row, no dates.
    QString dia;
};

class TLoteEnvio;
// Writes the records of one batch from its query's result, in the document's order.
using TMontagem = std::function<void(TDataSet& ds, TLoteEnvio& lote)>;
// The usual mapping: one record per row, in query order.
TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia);

// One export step as data: what it reads, how it writes each record, where it
// sends the document, what it logs and how it marks what was acknowledged.
struct TPasso {
    QString familia;          // family of the state file and the status table (engine/TFamilias.h)
    QString chaveSync;        // the MONITORAMENTO_BANCO key that switches the step on in a run
    QString sql;              // batch query; its only placeholder is the row limit LIMITE
    QStringList colunasChave; // batch columns holding the values of TMarcacao::chaves
    QString raiz;             // member of the document holding the records
    TMontagem monta;
    QString (*url)();     // endpoint constant
    QString arquivo;      // file tag under GERAR_JSON; empty for steps that always send
    QString nadaPendente; // logged when no row is pending
    QString prefixoErro;  // tag of every failure of the step
    TMarcacao marcacao;
    // What --status counts for the family: QTDE and, where the table has a
    // date, MAIS_ANTIGO, under the batch query's conditions. Empty for a step
    // whose records another step's row already counts.
    QString sqlPendentes;
    // Further queries of the mapping, read for the whole batch (a sale's items
    // and payments): %1 is the list of the batch's keys. For the diagnostic.
    QStringList sqlDetalhes;
    // What --reenviar makes pending again; an empty condition: not offered.
    TReenvio reenvio;
};

// The request being built: the document's writer, and which rows each record
// id of the request stands for, so that an acknowledgement can only mark what
// this request carried, in the version it carried.
class TLoteEnvio {
  public:
    TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog = {});

    TJsonWriter& json() { return fJson; }
    // The record aId was written from the current row of the batch. An empty
    // id names no row: such a record is sent but can never be marked.
    void registra(const QString& aId, const TDataSet& aLote);
    bool contem(const QString& aId) const { return fLinhas.contains(aId); }
    QSet<QString> ids() const { return QSet<QString>(fLinhas.keyBegin(), fLinhas.keyEnd()); }
    const QList<TLinhaEnviada>& linhas(const QString& aId) const;
    int quantidade() const { return fQuantidade; }

    // A line for the activity log.
    void log(const QString& aLinha) const {
        if (fLog)
            fLog(aLinha);
    }

    // A further query of the mapping (items, payments, totals) on the run's
    // connection; each slot keeps its prepared query object for the batch.
    TDataSet& consulta(int aSlot, const QString& aSQL, const TParams& aParams);

  private:
    const TPasso& fPasso;
    iConexaoPtr fConexao;
    std::function<void(const QString&)> fLog;
    TJsonWriter fJson;
    QHash<QString, QList<TLinhaEnviada>> fLinhas;
    std::vector<iDatasetPtr> fConsultas;
    int fQuantidade = 0;
};

// The integer of an acknowledged id or status text, for the marking operations
// called directly; raises "'x' is not a valid integer value".
int inteiroEstrito(const QString& aTexto);

namespace Marcacao {
// The statement that marks n rows at once. PostgreSQL: the keys and versions as
// two arrays (parameters CHAVES and VERSOES). Otherwise the first key of each row
// in a list, and the key and version of each row joined by OR; parameters named
// K<i>_<j> and V<i>.
QString comando(const TMarcacao& aMarcacao, int aLinhas);
TParams parametros(const TMarcacao& aMarcacao, const QList<TLinhaEnviada>& aLinhas);
// Rows per statement for a marking: PostgreSQL takes a whole answer in two arrays;
// Firebird a few hundred rows, at most 500 parameters.
int linhasPorComando(const TMarcacao& aMarcacao);
} // namespace Marcacao
