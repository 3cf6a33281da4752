/*
 * Converts between Firebird's wire buffers and Qt values for the driver. Ler decodes one fetched
 * column and reads whole blobs when needed; TextoParametro turns a bound value into text bytes
 * plus the character set to declare. TextoEscalado renders scaled integers exactly, Mensagem
 * flattens status vectors into error text, and TipoCampo maps a column to a TFieldType, following
 * the same split as the driver's metaTypeOf.
 */
#include "db/TFirebirdValores.h"
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <cstring>

namespace {

// Firebird counts days from 1858-11-17 and time in units of 1/10000 s.
const QDate kBaseDate(1858, 11, 17);

// Widest byte count per character of the multi-byte sets 3 and 4; every other set counts as one
// byte per character.
int bytesPerChar(int charset) {
    switch (charset) {
    case 3:
        return 3; // UNICODE_FSS
    case 4:
        return 4; // UTF8
    default:
        return 1;
    }
}

// Copies the blob id out of the column buffer and reads the blob in 16 KiB segments with the
// statement's transaction. Returns false with status filled when opening or reading fails; the
// blob is closed on both the success and the failure path.
bool readBlob(const XSQLVAR& v, isc_db_handle* db, isc_tr_handle* tr, ISC_STATUS* status, QByteArray& bytes) {
    isc_blob_handle blob = 0;
    ISC_QUAD id;
    std::memcpy(&id, v.sqldata, sizeof id);
    if (isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr))
        return false;
    char chunk[16384];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof chunk, chunk);
        // isc_segment means the segment was larger than chunk; the part read so far is kept and
        // the loop reads on.
        if (rc == 0 || status[1] == isc_segment) {
            bytes.append(chunk, got);
            continue;
        }
        if (status[1] == isc_segstr_eof)
            break;
        ISC_STATUS_ARRAY ignored;
        isc_close_blob(ignored, &blob);
        return false;
    }
    ISC_STATUS_ARRAY ignored;
    isc_close_blob(ignored, &blob);
    return true;
}

} // namespace

// fb_interpret advances p through the status vector and returns one message per call; the messages
// are joined one per line.
QString TFirebirdValores::Mensagem(const ISC_STATUS* AStatus) {
    QStringList parts;
    const ISC_STATUS* p = AStatus;
    char buffer[1024];
    while (fb_interpret(buffer, sizeof buffer, &p) > 0)
        parts << QString::fromUtf8(buffer);
    return parts.join(u'\n');
}

// Exact text of value times ten to the scale. For example, -12345 with scale -2 becomes "12345",
// then "123.45", then "-123.45"; 5 with scale -3 is padded to "0005" and gives "0.005". A scale of
// zero or more yields the plain integer.
QString TFirebirdValores::TextoEscalado(qint64 AValue, int AEscala) {
    const bool negative = AValue < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative INT64 does not overflow.
    QString digits =
        QString::number(negative ? 0 - static_cast<quint64>(AValue) : static_cast<quint64>(AValue));
    const int decimals = -AEscala;
    if (decimals <= 0)
        return (negative ? QStringLiteral("-") : QString()) + digits;
    if (digits.size() <= decimals)
        digits.prepend(QString(decimals - digits.size() + 1, u'0'));
    digits.insert(digits.size() - decimals, u'.');
    if (negative)
        digits.prepend(u'-');
    return digits;
}

TFieldType TFirebirdValores::TipoCampo(const XSQLVAR& v) {
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
        return (v.sqlsubtype & 0xFF) == TCharset::FB_OCTETS ? TFieldType::ftBlob : TFieldType::ftString;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return v.sqlscale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return TFieldType::ftFloat;
    case SQL_TIMESTAMP:
        return TFieldType::ftDateTime;
    case SQL_TYPE_DATE:
        return TFieldType::ftDate;
    case SQL_TYPE_TIME:
        return TFieldType::ftTime;
    case SQL_BLOB:
        return v.sqlsubtype == 1 ? TFieldType::ftMemo : TFieldType::ftBlob;
    case SQL_BOOLEAN:
        return TFieldType::ftBoolean;
    default:
        return TFieldType::ftUnknown;
    }
}

// Returns false only when a blob read fails or the type is unknown, with status filled in either
// case. NULL leaves out invalid and returns true.
bool TFirebirdValores::Ler(const XSQLVAR& v, isc_db_handle* db, isc_tr_handle* tr, TCharset::TTipo legado,
                           ISC_STATUS* status, QVariant& out) {
    out = QVariant();
    // The null indicator is read only when the nullable bit is set; the driver sets that bit on
    // every output column.
    if ((v.sqltype & 1) && v.sqlind && *v.sqlind == -1)
        return true;
    const int type = v.sqltype & ~1;
    switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: {
        const int charset = v.sqlsubtype & 0xFF;
        QByteArray bytes;
        if (type == SQL_VARYING) {
            unsigned short len = 0;
            std::memcpy(&len, v.sqldata, 2);
            bytes = QByteArray(v.sqldata + 2, len);
        } else {
            bytes = QByteArray(v.sqldata, v.sqllen);
        }
        if (charset == TCharset::FB_OCTETS) {
            out = bytes;
            break;
        }
        // A character set of NONE is read in the legado set; any other declared set is decoded as
        // itself.
        QString text = TCharset::Decodificar(bytes, TCharset::DoFirebird(charset, legado));
        if (type == SQL_TEXT) {
            // CHAR(n) in a multi-byte set comes padded to n times the widest
            // character; keep the padding of n characters only.
            const int chars = v.sqllen / bytesPerChar(charset);
            while (text.size() > chars && text.endsWith(u' '))
                text.chop(1);
        }
        out = text;
        break;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        qint64 value = 0;
        if (type == SQL_SHORT) {
            ISC_SHORT s;
            std::memcpy(&s, v.sqldata, sizeof s);
            value = s;
        } else if (type == SQL_LONG) {
            ISC_LONG l;
            std::memcpy(&l, v.sqldata, sizeof l);
            value = l;
        } else {
            ISC_INT64 l;
            std::memcpy(&l, v.sqldata, sizeof l);
            value = l;
        }
        out = v.sqlscale < 0 ? QVariant(TextoEscalado(value, v.sqlscale)) : QVariant::fromValue(value);
        break;
    }
    case SQL_FLOAT: {
        float f;
        std::memcpy(&f, v.sqldata, sizeof f);
        out = static_cast<double>(f);
        break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, v.sqldata, sizeof d);
        out = d;
        break;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, v.sqldata, sizeof ts);
        // Time is counted in ticks of 1/10000 s, so dividing by 10 gives milliseconds: 15000 ticks
        // become 1500 ms.
        out = QDateTime(kBaseDate.addDays(ts.timestamp_date),
                        QTime::fromMSecsSinceStartOfDay(static_cast<int>(ts.timestamp_time / 10)));
        break;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, v.sqldata, sizeof d);
        out = kBaseDate.addDays(d);
        break;
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, v.sqldata, sizeof t);
        out = QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10));
        break;
    }
    case SQL_BLOB: {
        QByteArray bytes;
        if (!readBlob(v, db, tr, status, bytes))
            return false;
        out = DoBlob(v, bytes, legado);
        break;
    }
    case SQL_BOOLEAN:
        // A BOOLEAN is a single byte; any nonzero value reads as true.
        out = *v.sqldata != 0;
        break;
    case SQL_NULL:
        break;
    default:
        // Builds a status vector by hand, so Mensagem reports an unsupported data type like any
        // server error.
        status[0] = isc_arg_gds;
        status[1] = isc_dsql_datatype_err;
        status[2] = isc_arg_end;
        return false;
    }
    return true;
}

// A text blob (subtype 1) carries its character set in sqlscale and decodes to a QString; any
// other blob stays as raw bytes.
QVariant TFirebirdValores::DoBlob(const XSQLVAR& AVar, const QByteArray& ABytes, TCharset::TTipo ALegado) {
    if (AVar.sqlsubtype == 1)
        return TCharset::Decodificar(ABytes, TCharset::DoFirebird(AVar.sqlscale, ALegado));
    return ABytes;
}

// charset returns the set that the bytes must be declared with. The driver binds the bytes as
// VARYING in that set and lets the server convert them to the declared type.
QByteArray TFirebirdValores::TextoParametro(const QVariant& valor, short tipoSql, short subtipo, short escala,
                                            TCharset::TTipo legado, short& charset) {
    charset = 4; // UTF8
    // A null or invalid value returns a null QByteArray, which BindInputs binds as SQL NULL.
    if (valor.isNull() || !valor.isValid())
        return QByteArray();
    const int type = tipoSql & ~1;
    // Text takes its declared set from the subtype and a blob from its scale; any other type is
    // sent as UTF8 text.
    const int targetCharset = (type == SQL_TEXT || type == SQL_VARYING) ? (subtipo & 0xFF)
                              : type == SQL_BLOB                        ? escala
                                                                        : 4;
    const int id = valor.metaType().id();
    QString text;
    switch (id) {
    case QMetaType::QByteArray:
        // Bytes travel as OCTETS, unchanged and never re-encoded, whatever the target column is.
        charset = TCharset::FB_OCTETS;
        return valor.toByteArray();
    case QMetaType::Bool:
        // Only a BOOLEAN target gets TRUE or FALSE; numeric and text targets get 1 or 0.
        if (type == SQL_BOOLEAN)
            text = valor.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        else
            text = valor.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest form that reads back to the same double, so 0.1 is sent as "0.1".
        text = QString::number(valor.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
    case QMetaType::QDate:
        text = valor.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        break;
    case QMetaType::QTime:
        text = valor.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        break;
    case QMetaType::QDateTime:
        text = valor.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        break;
    default:
        text = valor.toString();
        break;
    }
    // A NONE target receives the text encoded in the legado set and declared as NONE, so it is
    // stored in the same bytes that Ler decodes with that set.
    if (targetCharset == TCharset::FB_NONE) {
        charset = TCharset::FB_NONE;
        QByteArray bytes = TCharset::Codificar(text, legado);
        // Empty text is turned into a non-null empty array, so it is not taken for NULL.
        if (bytes.isNull())
            bytes = QByteArray("");
        return bytes;
    }
    QByteArray bytes = text.toUtf8();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}
