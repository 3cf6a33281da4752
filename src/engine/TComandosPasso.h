#pragma once
#include "db/TDialetoSQL.h"
#include "db/TParams.h"
#include "engine/TPasso.h"
#include <QList>
#include <QString>

// Every statement of a step, derived from its facts (TPasso) in the SQL of the
// database it is sent to. The pending condition is written here once, and the
// batch, the count, the resend and the markings all take it from here, so they
// can never disagree about which rows a step clears.
class TComandosPasso {
  public:
    TComandosPasso(const TPasso& aPasso, const TDialetoSQL& aDialeto) : fPasso(aPasso), fDialeto(aDialeto) {}

    // The rows still to be sent, by the flag alone.
    QString flagPendente() const;
    // The rows already sent, by the flag alone.
    QString flagEnviado() const;
    // The rows the step clears and that are pending.
    QString condicaoPendente() const;

    // The batch query: at most :LIMITE pending rows with the document's columns
    // and the row version (COLUNA_VERSAO), in the step's order.
    QString lote() const;
    // The keys alone of the batch's rows (columns named as in the batch), in its order:
    // what is read when a value of some row breaks the batch query.
    QString chavesDoLote() const;
    // The batch query for aLinhas given rows, without a limit: parameters C<i>_<j>
    // (row i, key column j), in that order.
    QString loteDasChaves(int aLinhas) const;
    // The batch query on at most :LIMITE rows already sent, in no order: whether the
    // query reads a row at all when every pending row it was tried on failed.
    QString loteDeEnviadas() const;
    TParams parametrosDasChaves(const QList<QList<QVariant>>& aChaves) const;
    // QTDE and, where the step has a moment and aComMomento, MAIS_ANTIGO of the pending rows.
    QString pendentes(bool aComMomento = true) const;
    bool temMomento() const { return !fPasso.momento.isEmpty(); }

    // --reenviar: the sent rows of the step (of the days from :DESDE, up to :ATE
    // when asked), counted per day, and the statement that makes them pending.
    // The same condition in both, so that what is counted is what is changed.
    QString contagemReenvio(bool aDesde, bool aAte) const;
    QString reenvio(bool aDesde, bool aAte) const;
    // --conferir: the sent rows of the step whose first key comes after :ULTIMA (every
    // sent row when aAposUltima is false), counted per day as contagemReenvio counts them.
    QString enviadosApos(bool aAposUltima) const;

    // The version-checked marking of n acknowledged rows: a row is marked only while it
    // is still the version that was read, and never waited for while another transaction
    // holds it (PostgreSQL passes over it; Firebird's marking transactions refuse it at
    // once). Where the database takes arrays, one statement for a whole answer
    // (parameters CHAVES and VERSOES); otherwise the first key as a list and the key and
    // version of each row (K<i>_<j>, V<i>).
    QString marcacao(int aLinhas) const;
    TParams parametrosMarcacao(const QList<TLinhaEnviada>& aLinhas) const;
    // Rows one marking statement takes.
    int linhasPorMarcacao() const;

    // The marking by key alone of a direct call (which knows no version): parameters
    // K0, K1, ... for the key columns; aExtra, when given, is one more condition.
    QString marcacaoPorChave(const QString& aExtra = QString()) const;

    // The index that serves the pending count and the batch of a large table, as the
    // database's administrator would create it.
    QString indiceSugerido() const;

  private:
    // A SELECT of the pending rows the batch reads, with aFiltro besides, in the step's
    // order, cut to :LIMITE rows when aLimite; of the sent rows, in no order, when aEnviadas.
    QString selecao(const QString& aColunas, const QString& aFiltro, bool aLimite,
                    bool aEnviadas = false) const;
    QString colunasDoLote() const;
    QString tabelaComApelido() const;
    QString coluna(const QString& aColuna) const;
    QString comCondicao(const QString& aBase, const QString& aCondicao) const;
    QString condicaoReenvio(bool aDesde, bool aAte) const;

    const TPasso& fPasso;
    TDialetoSQL fDialeto;
};
