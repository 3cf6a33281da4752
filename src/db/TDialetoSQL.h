#pragma once
#include "db/TBanco.h"
#include <QString>

// What the statements of a run change with the database they are sent to: how a
// row's version is read, how a batch is cut to its size, how many values one
// statement may carry and how acknowledged rows are marked in bulk. Chosen by the
// connection's own database (iConexao::Banco), never by the product.
class TDialetoSQL {
  public:
    explicit TDialetoSQL(TBanco aBanco) : fBanco(aBanco) {}

    TBanco banco() const { return fBanco; }
    bool postgreSQL() const { return fBanco == bdPostgreSQL; }
    bool firebird() const { return fBanco == bdFirebird; }

    // The version of a row of the table named or aliased aQualificador, as an
    // integer that changes whenever the row is written: xmin on PostgreSQL,
    // RDB$RECORD_VERSION on Firebird 3.
    QString versaoLinha(const QString& aQualificador) const;

    // A SELECT cut to the :LIMITE first rows: the words after SELECT (Firebird's
    // FIRST) and those at its end (LIMIT elsewhere).
    QString limiteNoInicio() const;
    QString limiteNoFim() const;

    // Whether the rows of an answer are marked by one statement that joins the table to
    // two arrays, the keys and the versions (PostgreSQL, single integer key), instead
    // of lists of parameters.
    bool marcaPorVetores(int aColunasChave) const { return postgreSQL() && aColunasChave == 1; }
    // Parameters one statement may carry: Firebird refuses long lists (at most 1500 values
    // in an IN list, and the message of a statement is bounded).
    int maximoParametros() const { return firebird() ? 500 : 5000; }
    // Values of one IN list.
    int maximoLista() const { return firebird() ? 500 : 5000; }

    // The end of a SELECT that locks the rows it takes of the table named or aliased
    // aQualificador for an UPDATE that changes no key, passing over the rows another
    // transaction holds instead of waiting for them (PostgreSQL: FOR NO KEY UPDATE, which
    // the point-of-sale program's inserts of items and payments do not meet, SKIP
    // LOCKED). Empty where the database has no such words: Firebird 3 marks in NO WAIT
    // transactions instead (see the access layers).
    QString travaPulandoTravadas(const QString& aQualificador) const;

  private:
    TBanco fBanco;
};
