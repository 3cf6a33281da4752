#pragma once
#include "db/TParams.h"
#include "db/iConexao.h"
#include "engine/TPasso.h"
#include "util/Constantes.h"
#include <QDate>
#include <QList>
#include <QString>

// Making records that were already sent pending again, for when the cloud lost
// them (norvalis --reenviar). Each step says, next to its batch query, which
// of its rows count as sent, how one becomes pending and what its day is
// (TPasso::reenvio); this is the procedure on top of that.
namespace Reenvio {

// The records' days: from aDesde, up to aAte when valid. Both invalid: every record.
struct TPeriodo {
    QDate desde;
    QDate ate;
    bool temDatas() const { return desde.isValid(); }
};

// How many records of a step, of one day, would become pending (or became).
struct TContagem {
    const TPasso* passo = nullptr;
    QString dia; // AAAA-MM-DD; empty for a step without a date
    qint64 quantidade = 0;
};

// The statements of a step for a period: the count per day and the update.
// Their conditions are the same text, so the update changes what was counted.
QString sqlContagem(const TPasso& aPasso, const TPeriodo& aPeriodo);
QString sqlComando(const TPasso& aPasso, const TPeriodo& aPeriodo);
TParams parametros(const TPeriodo& aPeriodo);

// Counts on aConexao what the steps would make pending, day by day.
QList<TContagem> conta(const QList<const TPasso*>& aPassos, const TPeriodo& aPeriodo,
                       const iConexaoPtr& aConexao);

// Makes those records pending in one transaction (on PostgreSQL at repeatable
// read, so that what is counted is what is changed, and a row the till changes
// meanwhile fails the whole instead of slipping through) and returns what it
// counted in that transaction. On any error nothing is changed and the error
// propagates.
QList<TContagem> executa(const QList<const TPasso*>& aPassos, const TPeriodo& aPeriodo,
                         const iConexaoPtr& aConexao, TTipoSoftware aProduto);

qint64 total(const QList<TContagem>& aContagens);

} // namespace Reenvio
