/*
 * Maps values between Qt types, PostgreSQL's text form and the dataset field types. TipoDoMetaType
 * and TipoDoOidPostgres choose a TFieldType. DoTextoPostgres parses a text cell into that type's
 * stored form, and Normalizar coerces any QVariant into the same form. TextoDoValor goes the other
 * way and prints a value as parameter text. ConferirQuantidade checks the supplied parameter count
 * against the distinct markers.
 */
#include "db/TValoresCampo.h"
#include <QLocale>
#include "util/Exception.h"
#include <QDateTime>
#include <cctype>

TFieldType TValoresCampo::TipoDoMetaType(QMetaType AMeta) {
    // Integers of every width and signedness map to one type, and any unlisted type, QString among
    // them, falls to ftString.
    switch (AMeta.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return TFieldType::ftInteger;
    case QMetaType::Double:
    case QMetaType::Float:
        return TFieldType::ftFloat;
    case QMetaType::Bool:
        return TFieldType::ftBoolean;
    case QMetaType::QDate:
        return TFieldType::ftDate;
    case QMetaType::QTime:
        return TFieldType::ftTime;
    case QMetaType::QDateTime:
        return TFieldType::ftDateTime;
    case QMetaType::QByteArray:
        return TFieldType::ftBlob;
    default:
        return TFieldType::ftString;
    }
}

QVariant TValoresCampo::Normalizar(const QVariant& AValor, TFieldType ATipo) {
    // Both a null and an invalid input give an invalid QVariant, so callers test a single state.
    if (AValor.isNull() || !AValor.isValid())
        return QVariant();
    switch (ATipo) {
    case TFieldType::ftInteger:
        // Every integer field is held as qint64, whatever its column width.
        return QVariant::fromValue(AValor.toLongLong());
    case TFieldType::ftFloat:
        return AValor.toDouble();
    case TFieldType::ftBCD: {
        // The decimal stays text so no digits are lost; "12,50" becomes "12.50".
        QString text = AValor.toString();
        text.replace(u',', u'.');
        return text;
    }
    case TFieldType::ftBoolean:
        return AValor.toBool();
    case TFieldType::ftDate:
        return AValor.toDate();
    case TFieldType::ftTime:
        return AValor.toTime();
    case TFieldType::ftDateTime: {
        // As the database holds it: no time zone, no conversion.
        const QDateTime dt = AValor.toDateTime();
        return QDateTime(dt.date(), dt.time());
    }
    case TFieldType::ftBlob:
        return AValor.toByteArray();
    default:
        return AValor.toString();
    }
}

void TValoresCampo::ConferirQuantidade(const TMarcadoresSQL& AMarcadores, int AInformados) {
    // Only too many parameters are refused; fewer pass this check.
    if (AInformados > AMarcadores.QuantidadeParametros())
        throw Exception(QStringLiteral("Parâmetros demais para o comando: ele tem %1 e foram informados %2")
                            .arg(AMarcadores.QuantidadeParametros())
                            .arg(AInformados));
}

TFieldType TValoresCampo::TipoDoOidPostgres(int AOid, QMetaType AMeta) {
    switch (AOid) {
    case 20: // int8
    case 21: // int2
    case 23: // int4
    case 26: // oid
        return TFieldType::ftInteger;
    case 700: // float4
    case 701: // float8
        return TFieldType::ftFloat;
    case 1700: // numeric
        return TFieldType::ftBCD;
    case 16: // bool
        return TFieldType::ftBoolean;
    case 1082: // date
        return TFieldType::ftDate;
    case 1083: // time
    case 1266: // timetz
        return TFieldType::ftTime;
    case 1114: // timestamp
    case 1184: // timestamptz
        return TFieldType::ftDateTime;
    case 25:   // text
    case 114:  // json
    case 142:  // xml
    case 3802: // jsonb
        return TFieldType::ftMemo;
    case 17: // bytea
        return TFieldType::ftBlob;
    case 18:   // char
    case 19:   // name
    case 1042: // bpchar
    case 1043: // varchar
        return TFieldType::ftString;
    default:
        // An unknown oid falls back to its Qt type when one is given.
        return AMeta.isValid() ? TipoDoMetaType(AMeta) : TFieldType::ftString;
    }
}

QVariant TValoresCampo::DoTextoPostgres(const char* ATexto, int ATamanho, TFieldType ATipo,
                                        TCharset::TTipo ACharset) {
    // raw refers to the caller's buffer without copying, so ATexto must stay valid while it is
    // parsed.
    const QByteArray raw = QByteArray::fromRawData(ATexto, ATamanho);
    switch (ATipo) {
    case TFieldType::ftInteger:
        // Text that is not a number gives 0.
        return QVariant::fromValue(raw.toLongLong());
    case TFieldType::ftFloat:
        return raw.toDouble();
    case TFieldType::ftBCD:
        return QString::fromLatin1(raw);
    case TFieldType::ftBoolean:
        // PostgreSQL prints booleans as "t" or "f".
        return raw.startsWith('t');
    case TFieldType::ftDate:
        return QDate::fromString(QString::fromLatin1(raw.left(10)), QStringLiteral("yyyy-MM-dd"));
    case TFieldType::ftTime:
        // "13:45:07" is padded to "13:45:070000" and its ninth character becomes '.', giving
        // "13:45:07.000"; "13:45:07.5" gives "13:45:07.500"; "13:45:07.123456" is cut to
        // "13:45:07.123".
        return QTime::fromString(
            QString::fromLatin1(raw.left(12)).leftJustified(12, u'0').replace(8, 1, u'.'),
            QStringLiteral("HH:mm:ss.zzz"));
    case TFieldType::ftDateTime: {
        // "yyyy-mm-dd hh:mm:ss[.ffffff][+zz]": the wall-clock value as printed.
        const QDate date = QDate::fromString(QString::fromLatin1(raw.left(10)), QStringLiteral("yyyy-MM-dd"));
        QString time = QString::fromLatin1(raw.mid(11, 8));
        int msecs = 0;
        // The size test ensures at least one character follows the dot. "…07.5" gives fraction
        // "5", padded to "500", so 500 ms; "…07.123456" is cut to "123". Digits stop at an offset
        // sign such as '+'.
        if (raw.size() > 20 && raw.at(19) == '.') {
            QByteArray fraction;
            for (int i = 20; i < raw.size() && std::isdigit(static_cast<unsigned char>(raw.at(i))); ++i)
                fraction += raw.at(i);
            msecs = fraction.leftJustified(3, '0').left(3).toInt();
        }
        return QDateTime(date, QTime::fromString(time, QStringLiteral("HH:mm:ss")).addMSecs(msecs));
    }
    case TFieldType::ftBlob:
        // bytea's hex output "\x0a1b" is decoded to its bytes; any other text is kept as its
        // bytes.
        if (raw.startsWith("\\x"))
            return QByteArray::fromHex(raw.mid(2));
        return QByteArray(raw);
    default:
        // Strings and memos are decoded from ACharset.
        return TCharset::Decodificar(raw, ACharset);
    }
}

QString TValoresCampo::TextoDoValor(const QVariant& AValor) {
    switch (AValor.metaType().id()) {
    case QMetaType::Bool:
        return AValor.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // Gives the shortest digits that read back to the same double, with '.' as separator
        // whatever the locale; 0.1 prints as "0.1".
        return QString::number(AValor.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDate:
        return AValor.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return AValor.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    case QMetaType::QDateTime:
        // Milliseconds are always printed and no zone is written.
        return AValor.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::QByteArray:
        // Written in bytea's hex form, the same form DoTextoPostgres decodes for ftBlob.
        return QStringLiteral("\\x") + QString::fromLatin1(AValor.toByteArray().toHex());
    default:
        // Integers print as decimal digits and strings pass through unchanged.
        return AValor.toString();
    }
}
