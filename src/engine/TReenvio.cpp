/*
 * Counts and performs the resending of rows already sent, step by step, with statements that
 * TComandosPasso builds for the connection's SQL dialect. A step without a day loses its period.
 * parametros binds DESDE and ATE to match the two flags passed to the statement builders. executa
 * counts first and then rewrites, both inside one transaction, so the counts it returns describe
 * the rows that were changed.
 */
#include "engine/TReenvio.h"
#include "db/TDialetoSQL.h"
#include "engine/TComandosPasso.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"

namespace Reenvio {

namespace {

QString textoData(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// A period only means something where the step's records have a day.
TPeriodo periodoDo(const TPasso& aPasso, const TPeriodo& aPeriodo) {
    return aPasso.dia.isEmpty() ? TPeriodo{} : aPeriodo;
}

// The (day, count) rows of a step's counting query, days with nothing left out.
void leContagens(TDataSet& ds, const TPasso& aPasso, QList<TContagem>& out) {
    for (ds.First(); !ds.Eof(); ds.Next()) {
        TContagem c;
        c.passo = &aPasso;
        // Steps without a day leave dia empty and never read a DIA column.
        if (!aPasso.dia.isEmpty())
            c.dia = TDatasetHelper::ValueStr(ds, QStringLiteral("DIA")).trimmed();
        c.quantidade = ds.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
        // Rows with a zero count are dropped, so a day with nothing to resend never appears.
        if (c.quantidade > 0)
            out << c;
    }
}

} // namespace

TParams parametros(const TPeriodo& aPeriodo) {
    TParams p;
    // ATE is bound only together with DESDE: a period with only an end date binds nothing, in line
    // with temDatas() being false.
    if (aPeriodo.temDatas()) {
        p.AddString(QStringLiteral("DESDE"), textoData(aPeriodo.desde));
        if (aPeriodo.ate.isValid())
            p.AddString(QStringLiteral("ATE"), textoData(aPeriodo.ate));
    }
    return p;
}

QList<TContagem> conta(const QList<const TPasso*>& aPassos, const TPeriodo& aPeriodo,
                       const iConexaoPtr& aConexao) {
    QList<TContagem> out;
    // One dataset object serves every step's counting query in turn.
    iDatasetPtr consulta = TFactoryDataset::New(aConexao);
    const TDialetoSQL dialeto(aConexao->Banco());
    for (const TPasso* p : aPassos) {
        const TPeriodo periodo = periodoDo(*p, aPeriodo);
        const TParams params = parametros(periodo);
        const QString sql =
            TComandosPasso(*p, dialeto)
                .contagemReenvio(periodo.temDatas(), periodo.temDatas() && periodo.ate.isValid());
        TDataSet& ds = consulta->Open(sql, params).Dataset();
        leContagens(ds, *p, out);
    }
    return out;
}

QList<TContagem> enviadosApos(const QList<const TPasso*>& aPassos, const QString& aUltima,
                              const iConexaoPtr& aConexao) {
    QList<TContagem> out;
    iDatasetPtr consulta = TFactoryDataset::New(aConexao);
    const TDialetoSQL dialeto(aConexao->Banco());
    TParams params;
    if (!aUltima.isEmpty()) {
        bool ok = false;
        // Trimmed before parsing, so ' 42 ' is accepted and 'abc' raises before any query runs.
        const qint64 ultima = aUltima.trimmed().toLongLong(&ok);
        if (!ok)
            throw Exception(
                QStringLiteral("O registro \"%1\" informado pela nuvem não é um número.").arg(aUltima));
        params.AddInteger(QStringLiteral("ULTIMA"), ultima);
    }
    for (const TPasso* p : aPassos) {
        // Checked per step inside the loop, so when a text-keyed step raises, the counts already
        // read for earlier steps are discarded with it.
        if (p->chaves.isEmpty() || p->chaves.first().texto)
            throw Exception(QStringLiteral("A família %1 não tem uma chave numérica para conferir.")
                                .arg(p->familia->nome));
        TDataSet& ds =
            consulta->Open(TComandosPasso(*p, dialeto).enviadosApos(!aUltima.isEmpty()), params).Dataset();
        leContagens(ds, *p, out);
    }
    return out;
}

QList<TContagem> executa(const QList<const TPasso*>& aPassos, const TPeriodo& aPeriodo,
                         const iConexaoPtr& aConexao) {
    iDatasetPtr comandos = TFactoryDataset::New(aConexao);
    const TDialetoSQL dialeto(aConexao->Banco());
    // The connection is this command's own; its transactions become repeatable
    // read (a statement the drivers prepare cannot be SET itself).
    if (dialeto.postgreSQL())
        comandos->ExecSQL(
            QStringLiteral("SELECT set_config('default_transaction_isolation', 'repeatable read', false)"));
    aConexao->StartTransaction();
    try {
        // Counting inside the transaction, before the updates, makes the counts and the changes
        // read the same snapshot.
        const QList<TContagem> contagens = conta(aPassos, aPeriodo, aConexao);
        for (const TPasso* p : aPassos) {
            const TPeriodo periodo = periodoDo(*p, aPeriodo);
            comandos->ExecSQL(TComandosPasso(*p, dialeto)
                                  .reenvio(periodo.temDatas(), periodo.temDatas() && periodo.ate.isValid()),
                              parametros(periodo));
        }
        aConexao->Commit();
        return contagens;
    } catch (...) {
        try {
            // A failing rollback is swallowed so that the rethrow below reports the first error.
            aConexao->Rollback();
        } catch (...) {
            // The error that ended the transaction is the one to report.
        }
        throw;
    }
}

qint64 total(const QList<TContagem>& aContagens) {
    qint64 t = 0;
    for (const TContagem& c : aContagens)
        t += c.quantidade;
    return t;
}

} // namespace Reenvio
