#include "engine/TReenvio.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"

namespace Reenvio {

namespace {

QString condicao(const TPasso& aPasso, const TPeriodo& aPeriodo) {
    const TReenvio& r = aPasso.reenvio;
    QString c = r.condicao;
    if (aPeriodo.temDatas() && !r.dia.isEmpty()) {
        c += QStringLiteral(" AND ") + r.dia + QStringLiteral(" >= :DESDE");
        if (aPeriodo.ate.isValid())
            c += QStringLiteral(" AND ") + r.dia + QStringLiteral(" <= :ATE");
    }
    return c;
}

QString textoData(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString sqlContagem(const TPasso& aPasso, const TPeriodo& aPeriodo) {
    const TReenvio& r = aPasso.reenvio;
    const QString tabela = aPasso.marcacao.tabela;
    if (r.dia.isEmpty())
        return QStringLiteral("SELECT COUNT(*) AS QTDE FROM %1 WHERE %2")
            .arg(tabela, condicao(aPasso, aPeriodo));
    return QStringLiteral("SELECT %1 AS DIA, COUNT(*) AS QTDE FROM %2 WHERE %3 GROUP BY %1 ORDER BY %1")
        .arg(r.dia, tabela, condicao(aPasso, aPeriodo));
}

QString sqlComando(const TPasso& aPasso, const TPeriodo& aPeriodo) {
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3")
        .arg(aPasso.marcacao.tabela, aPasso.reenvio.pendente, condicao(aPasso, aPeriodo));
}

TParams parametros(const TPeriodo& aPeriodo) {
    TParams p;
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
    iDatasetPtr consulta = TFactoryDataset::New(aConexao);
    for (const TPasso* p : aPassos) {
        // A period only means something where the step's records have a day.
        const TPeriodo periodo = p->reenvio.dia.isEmpty() ? TPeriodo{} : aPeriodo;
        const TParams params = parametros(periodo);
        TDataSet& ds = consulta->Open(sqlContagem(*p, periodo), params).Dataset();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            TContagem c;
            c.passo = p;
            if (!p->reenvio.dia.isEmpty())
                c.dia = TDatasetHelper::ValueStr(ds, QStringLiteral("DIA")).trimmed();
            c.quantidade = ds.FieldByName(QStringLiteral("QTDE")).Value().toLongLong();
            if (c.quantidade > 0)
                out << c;
        }
    }
    return out;
}

QList<TContagem> executa(const QList<const TPasso*>& aPassos, const TPeriodo& aPeriodo,
                         const iConexaoPtr& aConexao, TTipoSoftware aProduto) {
    iDatasetPtr comandos = TFactoryDataset::New(aConexao);
    // The connection is this command's own; its transactions become repeatable
    // read (a statement the drivers prepare cannot be SET itself).
    if (aProduto == tsKAVRO)
        comandos->ExecSQL(
            QStringLiteral("SELECT set_config('default_transaction_isolation', 'repeatable read', false)"));
    aConexao->StartTransaction();
    try {
        const QList<TContagem> contagens = conta(aPassos, aPeriodo, aConexao);
        for (const TPasso* p : aPassos) {
            const TPeriodo periodo = p->reenvio.dia.isEmpty() ? TPeriodo{} : aPeriodo;
            comandos->ExecSQL(sqlComando(*p, periodo), parametros(periodo));
        }
        aConexao->Commit();
        return contagens;
    } catch (...) {
        try {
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
