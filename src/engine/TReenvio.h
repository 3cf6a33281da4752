#pragma once
#include "db/TParams.h"
#include "db/iConexao.h"
#include "engine/TPasso.h"
#include <QDate>
#include <QList>
#include <QString>

// Making records that were already sent pending again, for when the cloud lost
// them (norvalis --reenviar). Which rows of a step count as sent, how one becomes
// pending and what its day is come from the step's facts (TComandosPasso); this
// is the procedure on top of that.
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
                         const iConexaoPtr& aConexao);

qint64 total(const QList<TContagem>& aContagens);

// What the steps marked as sent after the record aUltima (its first key; every sent
// record when aUltima is empty), day by day: what the cloud should hold beyond the last
// record it names. A key of text, or an aUltima that is not an integer, raises.
QList<TContagem> enviadosApos(const QList<const TPasso*>& aPassos, const QString& aUltima,
                              const iConexaoPtr& aConexao);

} // namespace Reenvio
