/*
 * Builds the SQL text for one step (fPasso) in one dialect (fDialeto): reading pending batches,
 * reading by keys, counting, re-sending, marking rows as sent, and suggesting an index. fPasso
 * supplies the table, alias, flag, conditions, joins, order and keys; the dialect supplies the
 * limit clauses, the row-version expression, the lock-skipping clause and parameter limits. The
 * placeholders made by loteDasChaves and marcacao (Ci_j, Ki_j, Vi) must match those made by
 * parametrosDasChaves and parametrosMarcacao for the same rows. The batch read carries each row's
 * version, and marcacao marks a row only if it still has that version.
 */
#include "engine/TComandosPasso.h"

QString TComandosPasso::tabelaComApelido() const {
    return fPasso.apelido.isEmpty() ? fPasso.tabela : fPasso.tabela + QLatin1Char(' ') + fPasso.apelido;
}

QString TComandosPasso::coluna(const QString& aColuna) const {
    // Every column is prefixed with the step's qualifier, so it stays unambiguous once juncoes
    // join other tables.
    return fPasso.qualificador() + QLatin1Char('.') + aColuna;
}

QString TComandosPasso::comCondicao(const QString& aBase, const QString& aCondicao) const {
    // The condition is parenthesised so an OR inside it cannot escape the AND. Example: "F = 0"
    // with "A OR B" gives "F = 0 AND (A OR B)"; an empty condition leaves the base unchanged.
    return aCondicao.isEmpty() ? aBase : aBase + QStringLiteral(" AND (") + aCondicao + QLatin1Char(')');
}

QString TComandosPasso::flagPendente() const {
    const TFlagEnvio& f = fPasso.flag;
    const QString igual = coluna(f.coluna) + QStringLiteral(" = ") + f.pendente;
    if (!f.nuloPendente)
        return igual;
    // With nuloPendente, a NULL flag also counts as pending. Example: "(q.F = 0 OR q.F IS NULL)";
    // the parentheses keep the OR inside whatever it is ANDed with.
    return QLatin1Char('(') + igual + QStringLiteral(" OR ") + coluna(f.coluna) + QStringLiteral(" IS NULL)");
}

QString TComandosPasso::flagEnviado() const {
    return coluna(fPasso.flag.coluna) + QStringLiteral(" = ") + fPasso.flag.enviado;
}

QString TComandosPasso::condicaoPendente() const {
    // Uses fPasso.condicao, which pendentes counts by; the batch read in selecao uses
    // condicaoDoLote instead.
    return comCondicao(flagPendente(), fPasso.condicao);
}

QString TComandosPasso::selecao(const QString& aColunas, const QString& aFiltro, bool aLimite,
                                bool aEnviadas) const {
    // When aLimite is set, the dialect's limit text is placed both right after SELECT and, below,
    // at the end.
    QString sql = QStringLiteral("SELECT ") + (aLimite ? fDialeto.limiteNoInicio() : QString()) + aColunas +
                  QStringLiteral(" FROM ") + tabelaComApelido();
    if (!fPasso.juncoes.isEmpty())
        sql += QLatin1Char(' ') + fPasso.juncoes;
    // The result is flag AND (batch condition) AND (filter), each piece parenthesised and skipped
    // when empty.
    sql += QStringLiteral(" WHERE ") +
           comCondicao(comCondicao(aEnviadas ? flagEnviado() : flagPendente(), fPasso.condicaoDoLote()),
                       aFiltro);
    // Only pending reads are ordered; reads of sent rows are not.
    if (!fPasso.ordem.isEmpty() && !aEnviadas)
        sql += QStringLiteral(" ORDER BY ") + fPasso.ordem;
    return aLimite ? sql + fDialeto.limiteNoFim() : sql;
}

QString TComandosPasso::colunasDoLote() const {
    // The row version is read under COLUNA_VERSAO, so marcacao can later mark each row only in the
    // version that was sent.
    return fPasso.colunas + QStringLiteral(", ") + fDialeto.versaoLinha(fPasso.qualificador()) +
           QStringLiteral(" AS ") + COLUNA_VERSAO;
}

QString TComandosPasso::lote() const {
    return selecao(colunasDoLote(), QString(), true);
}

QString TComandosPasso::chavesDoLote() const {
    QStringList colunas;
    // Each key column is renamed to the batch's name for it.
    for (const TColunaChave& c : fPasso.chaves)
        colunas << coluna(c.tabela) + QStringLiteral(" AS ") + c.lote;
    return selecao(colunas.join(QStringLiteral(", ")), QString(), true);
}

QString TComandosPasso::loteDasChaves(int aLinhas) const {
    QString filtro;
    // Example with 2 rows and 2 keys: "(k0 = :C0_0 AND k1 = :C0_1) OR (k0 = :C1_0 AND k1 =
    // :C1_1)". With aLinhas 0 the filter is empty and comCondicao drops it, so every pending row
    // matches.
    for (int i = 0; i < aLinhas; ++i) {
        if (i)
            filtro += QStringLiteral(" OR ");
        filtro += QLatin1Char('(');
        for (qsizetype j = 0; j < fPasso.chaves.size(); ++j)
            filtro += (j ? QStringLiteral(" AND ") : QString()) + coluna(fPasso.chaves[j].tabela) +
                      QStringLiteral(" = :C%1_%2").arg(i).arg(j);
        filtro += QLatin1Char(')');
    }
    return selecao(colunasDoLote(), filtro, false);
}

QString TComandosPasso::loteDeEnviadas() const {
    return selecao(colunasDoLote(), QString(), true, true);
}

TParams TComandosPasso::parametrosDasChaves(const QList<QList<QVariant>>& aChaves) const {
    TParams params;
    // Row i, key j becomes Ci_j, matching the placeholders of loteDasChaves when aLinhas equals
    // aChaves.size().
    for (qsizetype i = 0; i < aChaves.size(); ++i)
        for (qsizetype j = 0; j < aChaves[i].size(); ++j)
            params.Add(QStringLiteral("C%1_%2").arg(i).arg(j), aChaves[i][j]);
    return params;
}

QString TComandosPasso::pendentes(bool aComMomento) const {
    QString sql = QStringLiteral("SELECT COUNT(*) AS QTDE");
    // MAIS_ANTIGO is added only when it is asked for and the step has a moment column.
    if (aComMomento && temMomento())
        sql += QStringLiteral(", MIN(") + fPasso.momento + QStringLiteral(") AS MAIS_ANTIGO");
    return sql + QStringLiteral(" FROM ") + tabelaComApelido() + QStringLiteral(" WHERE ") +
           condicaoPendente();
}

QString TComandosPasso::condicaoReenvio(bool aDesde, bool aAte) const {
    QString c = comCondicao(flagEnviado(), fPasso.condicao);
    // Without a day column, aDesde and aAte add nothing, so :DESDE and :ATE are absent and must
    // not be bound.
    if (!fPasso.dia.isEmpty()) {
        if (aDesde)
            c += QStringLiteral(" AND ") + fPasso.dia + QStringLiteral(" >= :DESDE");
        if (aAte)
            c += QStringLiteral(" AND ") + fPasso.dia + QStringLiteral(" <= :ATE");
    }
    return c;
}

QString TComandosPasso::contagemReenvio(bool aDesde, bool aAte) const {
    const QString onde = condicaoReenvio(aDesde, aAte);
    if (fPasso.dia.isEmpty())
        return QStringLiteral("SELECT COUNT(*) AS QTDE FROM %1 WHERE %2").arg(tabelaComApelido(), onde);
    // With a day column, counts come per day, in day order.
    return QStringLiteral("SELECT %1 AS DIA, COUNT(*) AS QTDE FROM %2 WHERE %3 GROUP BY %1 ORDER BY %1")
        .arg(fPasso.dia, tabelaComApelido(), onde);
}

QString TComandosPasso::enviadosApos(bool aAposUltima) const {
    QString onde = condicaoReenvio(false, false);
    if (aAposUltima)
        onde +=
            QStringLiteral(" AND ") + coluna(fPasso.chaves.value(0).tabela) + QStringLiteral(" > :ULTIMA");
    if (fPasso.dia.isEmpty())
        return QStringLiteral("SELECT COUNT(*) AS QTDE FROM %1 WHERE %2").arg(tabelaComApelido(), onde);
    return QStringLiteral("SELECT %1 AS DIA, COUNT(*) AS QTDE FROM %2 WHERE %3 GROUP BY %1 ORDER BY %1")
        .arg(fPasso.dia, tabelaComApelido(), onde);
}

QString TComandosPasso::reenvio(bool aDesde, bool aAte) const {
    // Sets the flag back to pending for sent rows in the range, so the next runs send them again.
    return QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4")
        .arg(tabelaComApelido(), fPasso.flag.coluna, fPasso.flag.pendente, condicaoReenvio(aDesde, aAte));
}

namespace {
// Builds an array literal such as "{5,7,9}" from the rows' first keys or versions, for the CAST to
// bigint[]; an empty list gives "{}".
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

QString TComandosPasso::marcacao(int aLinhas) const {
    const QString atribuicao = fPasso.flag.coluna + QStringLiteral(" = ") + fPasso.flag.enviado;
    const QString versao = fDialeto.versaoLinha(fPasso.qualificador());
    const QList<TColunaChave>& chaves = fPasso.chaves;
    const QString condicao =
        fPasso.condicao.isEmpty() ? QString() : QLatin1Char('(') + fPasso.condicao + QStringLiteral(") AND ");
    // The rows sent, each in the version that was read.
    QString vetores;
    QString onde = condicao;
    if (fDialeto.marcaPorVetores(int(chaves.size()))) {
        // One index look-up per row, the version compared once per row.
        vetores = QStringLiteral("unnest(CAST(:CHAVES AS bigint[]), CAST(:VERSOES AS bigint[])) AS "
                                 "enviado(chave, versao)");
        onde += coluna(chaves.value(0).tabela) + QStringLiteral(" = enviado.chave AND ") + versao +
                QStringLiteral(" = enviado.versao");
    } else {
        // The first key as a plain list lets the database find the rows by its index
        // (a table without one is read once per statement); the pairs of key and
        // version then pick exactly the rows that were sent, in the version sent.
        onde += coluna(chaves.value(0).tabela) + QStringLiteral(" IN (");
        // Example with 2 rows and 2 keys: "k0 IN (:K0_0, :K1_0) AND ((k0 = :K0_0 AND k1 = :K0_1
        // AND ver = :V0) OR (k0 = :K1_0 AND k1 = :K1_1 AND ver = :V1))". Each :Ki_0 appears twice.
        for (int i = 0; i < aLinhas; ++i)
            onde += (i ? QStringLiteral(", :K%1_0") : QStringLiteral(":K%1_0")).arg(i);
        onde += QStringLiteral(") AND (");
        for (int i = 0; i < aLinhas; ++i) {
            if (i)
                onde += QStringLiteral(" OR ");
            onde += QLatin1Char('(');
            for (qsizetype j = 0; j < chaves.size(); ++j)
                onde += coluna(chaves[j].tabela) + QStringLiteral(" = :K%1_%2 AND ").arg(i).arg(j);
            onde += versao + QStringLiteral(" = :V%1)").arg(i);
        }
        onde += QLatin1Char(')');
    }
    const QString pulando = fDialeto.travaPulandoTravadas(fPasso.qualificador());
    if (pulando.isEmpty()) {
        // Firebird: the statement's transaction is NO WAIT, a held row refuses it at once.
        return QStringLiteral("UPDATE ") + tabelaComApelido() + QStringLiteral(" SET ") + atribuicao +
               (vetores.isEmpty() ? QString() : QStringLiteral(" FROM ") + vetores) +
               QStringLiteral(" WHERE ") + onde;
    }
    // The rows are taken by a SELECT that locks them and passes over those the
    // point-of-sale program holds, which are being changed: they stay pending and travel
    // again with their new state. The UPDATE then finds each locked row by its position.
    return QStringLiteral("UPDATE ") + fPasso.tabela + QStringLiteral(" AS marcada SET ") + atribuicao +
           QStringLiteral(" FROM (SELECT ") + fPasso.qualificador() + QStringLiteral(".ctid AS linha FROM ") +
           tabelaComApelido() + (vetores.isEmpty() ? QString() : QStringLiteral(", ") + vetores) +
           QStringLiteral(" WHERE ") + onde + pulando +
           QStringLiteral(") AS livre WHERE marcada.ctid = livre.linha");
}

TParams TComandosPasso::parametrosMarcacao(const QList<TLinhaEnviada>& aLinhas) const {
    TParams params;
    if (fDialeto.marcaPorVetores(int(fPasso.chaves.size()))) {
        params.AddString(QStringLiteral("CHAVES"), vetor(aLinhas, false));
        params.AddString(QStringLiteral("VERSOES"), vetor(aLinhas, true));
        return params;
    }
    // The layers bind by the order in which names first appear in the statement
    // (not by name): first the list of first keys, then each row's other keys and
    // version.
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

int TComandosPasso::linhasPorMarcacao() const {
    const int colunas = int(fPasso.chaves.size());
    if (fDialeto.marcaPorVetores(colunas))
        return fDialeto.maximoLista();
    const int porLinha = colunas + 1;
    // Each row takes its keys plus a version. Example: maximoLista 1000, maximoParametros 1500, 2
    // keys gives min(500, 1500 / 3 = 500) = 500 rows. qMax keeps at least one row when the limits
    // are small.
    return qMax(1, qMin(fDialeto.maximoLista() / 2, fDialeto.maximoParametros() / porLinha));
}

// Marks one row by its keys as :K0, :K1 and so on; aExtra is ANDed without parentheses.
QString TComandosPasso::marcacaoPorChave(const QString& aExtra) const {
    QString sql = QStringLiteral("UPDATE ") + tabelaComApelido() + QStringLiteral(" SET ") +
                  fPasso.flag.coluna + QStringLiteral(" = ") + fPasso.flag.enviado +
                  QStringLiteral(" WHERE ");
    if (!fPasso.condicao.isEmpty())
        sql += QLatin1Char('(') + fPasso.condicao + QStringLiteral(") AND ");
    for (qsizetype j = 0; j < fPasso.chaves.size(); ++j)
        sql += (j ? QStringLiteral(" AND ") : QString()) + coluna(fPasso.chaves[j].tabela) +
               QStringLiteral(" = :K%1").arg(j);
    if (!aExtra.isEmpty())
        sql += QStringLiteral(" AND ") + aExtra;
    return sql;
}

QString TComandosPasso::indiceSugerido() const {
    const TFlagEnvio& f = fPasso.flag;
    if (fDialeto.firebird()) {
        // Firebird 3 has no partial indexes: an index on the flag itself.
        const QString tabela = fPasso.tabela.toUpper();
        const QString flag = f.coluna.toUpper();
        // Example: table vendas, flag online gives "CREATE INDEX VENDAS_ONLINE ON VENDAS
        // (ONLINE);".
        return QStringLiteral("CREATE INDEX %1_%2 ON %1 (%2);").arg(tabela, flag);
    }
    if (!fDialeto.postgreSQL() || fPasso.ordem.isEmpty())
        return QString();
    // The batch's order over the pending rows alone: the index stays as small as
    // the backlog, and the batch reads it in order and stops at its limit.
    const QString tabela = fPasso.tabela.toLower();
    // Keeps the first ORDER BY column without its direction or qualifier. Example: "v.DATA DESC,
    // v.ID" gives "v.DATA", which then becomes "data".
    QString ordem = fPasso.ordem.section(QLatin1Char(','), 0, 0).trimmed().section(QLatin1Char(' '), 0, 0);
    ordem = ordem.section(QLatin1Char('.'), -1).toLower();
    // venda_pendente for online, venda_xml_pendente for xml_online.
    QString nome = f.coluna.toLower();
    // chopped(6) removes the "online" suffix. Any other flag name gets "_" appended, so enviado
    // gives enviado_pendente.
    nome = nome.endsWith(QLatin1String("online")) ? nome.chopped(6) : nome + QLatin1Char('_');
    // A pending value of FALSE is written as "NOT flag", which is how that partial index's
    // condition reads.
    const QString condicao = f.pendente.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("NOT ") + f.coluna.toLower()
                                 : f.coluna.toLower() + QStringLiteral(" = ") + f.pendente;
    return QStringLiteral("CREATE INDEX %1_%2pendente ON %1 (%3) WHERE %4;")
        .arg(tabela, nome, ordem, condicao);
}
