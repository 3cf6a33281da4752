#pragma once
#include "db/TCharset.h"
#include "db/TDataSet.h"
#include <QByteArray>
#include <QVariant>
#include <ibase.h>

// Reading and writing Firebird's XSQLVAR buffers, shared by both access layers
// so that a Firebird value reads the same through either.
//
// Output: text arrives in UTF8 (the connection's set) or, for columns declared
// without a set (NONE), as stored, read in the legacy set; CHAR(n) keeps n
// characters of padding; a scaled integer (NUMERIC, DECIMAL) becomes its exact
// decimal text; text BLOBs are read in their own set (NONE: the legacy set).
// Input: every parameter travels as text and the server converts it to the
// parameter's type; text for a NONE target is written in the legacy set.
class TFirebirdValores {
  public:
    TFirebirdValores() = delete;

    static TFieldType TipoCampo(const XSQLVAR& AVar);

    // The value of AVar's current row in its stored form (see TDataSet.h); a
    // null gives an invalid QVariant. BLOBs are read with ADb/ATr. Returns false
    // with AStatus filled when the client library fails.
    static bool Ler(const XSQLVAR& AVar, isc_db_handle* ADb, isc_tr_handle* ATr, TCharset::TTipo ALegado,
                    ISC_STATUS* AStatus, QVariant& AValor);

    // The value of a BLOB column from its bytes: text BLOBs (subtype 1) are read
    // in their own character set, given in the scale; NONE takes ALegado.
    static QVariant DoBlob(const XSQLVAR& AVar, const QByteArray& ABytes, TCharset::TTipo ALegado);

    // Text of AValor for a parameter described as ATipoSql/ASubtipo/AEscala (as
    // describe_bind gave them); ACharset receives the set to declare for it.
    // A null gives a null QByteArray.
    static QByteArray TextoParametro(const QVariant& AValor, short ATipoSql, short ASubtipo, short AEscala,
                                     TCharset::TTipo ALegado, short& ACharset);

    // The Firebird client's text for a status vector, one line per message.
    static QString Mensagem(const ISC_STATUS* AStatus);

    // The exact decimal text of AValue * 10^AEscala (AEscala < 0).
    static QString TextoEscalado(qint64 AValue, int AEscala);
};
