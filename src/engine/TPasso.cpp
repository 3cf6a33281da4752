#include "engine/TPasso.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"

TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia) {
    return [mapeia = std::move(aMapeia)](TDataSet& ds, TLoteEnvio& lote) {
        for (ds.First(); !ds.Eof(); ds.Next())
            mapeia(ds, lote);
    };
}

TLoteEnvio::TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog)
    : fPasso(aPasso), fConexao(std::move(aConexao)), fLog(std::move(aLog)) {}

void TLoteEnvio::registra(const QString& aId, const TDataSet& aLote) {
    ++fQuantidade;
    if (aId.isEmpty())
        return;
    TLinhaEnviada linha;
    for (const QString& coluna : fPasso.colunasChave)
        linha.chave.append(aLote.FieldByName(coluna).Value());
    // A batch without the version column cannot tell a changed row: it marks none.
    const int indice = aLote.FindField(COLUNA_VERSAO);
    if (indice < 0)
        throw Exception(QStringLiteral("Consulta do lote sem a versão da linha (%1)").arg(COLUNA_VERSAO));
    linha.versao = aLote.FieldByName(COLUNA_VERSAO).Value().toLongLong();
    QList<TLinhaEnviada>& linhas = fLinhas[aId];
    // A record written twice from one row (a cancelled SAT CF-e as its sale and
    // as its cancellation) marks that row once.
    if (!linhas.contains(linha))
        linhas.append(linha);
}

const QList<TLinhaEnviada>& TLoteEnvio::linhas(const QString& aId) const {
    static const QList<TLinhaEnviada> nenhuma;
    const auto it = fLinhas.constFind(aId);
    return it == fLinhas.cend() ? nenhuma : *it;
}

TDataSet& TLoteEnvio::consulta(int aSlot, const QString& aSQL, const TParams& aParams) {
    if (aSlot < 0)
        throw Exception(QStringLiteral("Consulta auxiliar inválida"));
    if (static_cast<size_t>(aSlot) >= fConsultas.size())
        fConsultas.resize(static_cast<size_t>(aSlot) + 1);
    iDatasetPtr& ds = fConsultas[static_cast<size_t>(aSlot)];
    if (!ds)
        ds = TFactoryDataset::New(fConexao);
    return ds->Open(aSQL, aParams).Dataset();
}

int inteiroEstrito(const QString& aTexto) {
    bool ok = false;
    const int value = aTexto.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(aTexto));
    return value;
}

namespace Marcacao {

namespace {
// PostgreSQL marks a whole answer in one statement: the keys and versions go
// as two arrays, joined to the table by its key (one index look-up per row, the
// version compared once per row). Its tables are named by one integer key.
bool porVetores(const TMarcacao& m) {
    return m.versao == VERSAO_POSTGRES && m.chaves.size() == 1;
}

QString vetor(const QList<TLinhaEnviada>& aLinhas, bool aVersao) {
    QString texto = QStringLiteral("{");
    for (qsizetype i = 0; i < aLinhas.size(); ++i) {
        if (i)
            texto += QLatin1Char(',');
        texto += aVersao ? QString::number(aLinhas[i].versao)
                         : QString::number(aLinhas[i].chave.value(0).toLongLong());
    }
    return texto + QLatin1Char('}');
}
} // namespace

QString comando(const TMarcacao& m, int aLinhas) {
    if (porVetores(m)) {
        QString sql = QStringLiteral("UPDATE ") + m.tabela + QStringLiteral(" SET ") + m.atribuicao +
                      QStringLiteral(" FROM unnest(CAST(:CHAVES AS bigint[]), CAST(:VERSOES AS bigint[])) "
                                     "AS enviado(chave, versao) WHERE ");
        if (!m.condicao.isEmpty())
            sql += m.condicao + QStringLiteral(" AND ");
        return sql + m.tabela + QLatin1Char('.') + m.chaves[0] + QStringLiteral(" = enviado.chave AND ") +
               m.tabela + QStringLiteral(".xmin::text::bigint = enviado.versao");
    }
    QString sql = QStringLiteral("UPDATE ") + m.tabela + QStringLiteral(" SET ") + m.atribuicao +
                  QStringLiteral(" WHERE ");
    if (!m.condicao.isEmpty())
        sql += m.condicao + QStringLiteral(" AND ");
    // The first key as a plain list lets the database find the rows by its index
    // (a table without one is read once per statement); the pairs of key and
    // version then pick exactly the rows that were sent, in the version sent.
    sql += m.chaves.value(0) + QStringLiteral(" IN (");
    for (int i = 0; i < aLinhas; ++i)
        sql += (i ? QStringLiteral(", :K%1_0") : QStringLiteral(":K%1_0")).arg(i);
    sql += QStringLiteral(") AND (");
    for (int i = 0; i < aLinhas; ++i) {
        if (i)
            sql += QStringLiteral(" OR ");
        sql += QLatin1Char('(');
        for (qsizetype j = 0; j < m.chaves.size(); ++j)
            sql += m.chaves[j] + QStringLiteral(" = :K%1_%2 AND ").arg(i).arg(j);
        sql += m.versao + QStringLiteral(" = :V%1)").arg(i);
    }
    sql += QLatin1Char(')');
    return sql;
}

TParams parametros(const TMarcacao& m, const QList<TLinhaEnviada>& aLinhas) {
    if (porVetores(m)) {
        TParams params;
        params.AddString(QStringLiteral("CHAVES"), vetor(aLinhas, false));
        params.AddString(QStringLiteral("VERSOES"), vetor(aLinhas, true));
        return params;
    }
    // The layers bind by the order in which names first appear in the statement
    // (not by name): first the list of first keys, then each row's other keys and
    // version.
    TParams params;
    for (qsizetype i = 0; i < aLinhas.size(); ++i)
        params.Add(QStringLiteral("K%1_0").arg(i), aLinhas[i].chave.value(0));
    for (qsizetype i = 0; i < aLinhas.size(); ++i) {
        const TLinhaEnviada& l = aLinhas[i];
        for (qsizetype j = 1; j < l.chave.size(); ++j)
            params.Add(QStringLiteral("K%1_%2").arg(i).arg(j), l.chave[j]);
        params.AddInteger(QStringLiteral("V%1").arg(i), l.versao);
    }
    return params;
}

int linhasPorComando(const TMarcacao& m) {
    if (porVetores(m))
        return 5000;
    const int porLinha = static_cast<int>(m.chaves.size()) + 1;
    return qMax(1, qMin(250, 500 / porLinha));
}

} // namespace Marcacao
