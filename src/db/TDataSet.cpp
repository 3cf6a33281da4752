/*
 * Reads typed values out of a TDataSet's rows and moves a cursor over them. TField converts one
 * stored QVariant according to its DataType, mapping date and time values to and from a day number
 * counted from kZeroDate, and raises an Exception for text that does not parse. TDataSet keeps the
 * rows, the fields and the cursor index. FieldByName resolves a name through a per-result cache
 * and returns a TField for the current row.
 */
#include "db/TDataSet.h"
#include "util/Exception.h"
#include "util/ValueForms.h"
#include <cmath>
#include <limits>

namespace {

const QDate kZeroDate(1899, 12, 30);

QString quoted(const QString& text) {
    return u'\'' + text + u'\'';
}

// The date-time number: days since 1899-12-30, the fraction the time of day.
double toSerial(const QDateTime& value) {
    // A whole day adds 1 and the time of day adds the fraction: noon two days after kZeroDate
    // gives 2 + 43200000/86400000 = 2.5.
    const qint64 days = kZeroDate.daysTo(value.date());
    return static_cast<double>(days) + value.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime fromSerial(double serial) {
    // floor keeps the fraction positive for negative serials: -0.25 gives whole -1 and 0.75 of a
    // day, which is 18:00 on the day before kZeroDate.
    const double whole = std::floor(serial);
    const auto msecs = static_cast<int>(std::llround((serial - whole) * 86400000.0));
    return QDateTime(kZeroDate.addDays(static_cast<qint64>(whole)), QTime(0, 0)).addMSecs(msecs);
}

QDateTime parseDateTime(const QString& text, bool* ok) {
    const QString t = text.trimmed();
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                          "yyyy-MM-ddTHH:mm:ss",     "yyyy-MM-dd",
                                          "dd/MM/yyyy HH:mm:ss",     "dd/MM/yyyy"};
    // The formats are tried in order and the first valid one wins; the ISO forms come before the
    // day/month/year ones.
    for (const char* format : formats) {
        const QDateTime value = QDateTime::fromString(t, QString::fromLatin1(format));
        if (value.isValid()) {
            *ok = true;
            return value;
        }
    }
    // Firebird's joined date and time text carries four digits of fraction.
    if (t.size() > 19 && t.at(19) == u'.') {
        const QDateTime value = QDateTime::fromString(t.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (value.isValid()) {
            *ok = true;
            return value;
        }
    }
    *ok = false;
    return QDateTime();
}

} // namespace

QString TField::AsString() const {
    // A null field reads as an empty text, whatever its type.
    if (IsNull())
        return QString();
    const QVariant& v = *fValue;
    switch (DataType()) {
    case TFieldType::ftInteger:
        return QString::number(v.toLongLong());
    case TFieldType::ftFloat:
        return ValueForms::floatText(v.toDouble());
    case TFieldType::ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::ftDate:
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case TFieldType::ftTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case TFieldType::ftDateTime:
        return ValueForms::timestampText(v.toDateTime());
    case TFieldType::ftBlob:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

int TField::AsInteger() const {
    // A null field reads as 0.
    if (IsNull())
        return 0;
    const QVariant& v = *fValue;
    qint64 value = 0;
    switch (DataType()) {
    case TFieldType::ftInteger:
        value = v.toLongLong();
        break;
    case TFieldType::ftBoolean:
        return v.toBool() ? 1 : 0;
    case TFieldType::ftFloat:
    case TFieldType::ftBCD: {
        const double d = AsFloat();
        // The negated test also refuses NaN and any magnitude reaching 2^31. A value in range is
        // rounded half away from zero, so 2.5 gives 3 and -2.5 gives -3.
        if (!(std::fabs(d) < 2147483648.0))
            throw Exception(quoted(AsString()) + QStringLiteral(" is not a valid integer value"));
        return static_cast<int>(std::llround(d));
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        // Date and time values give the whole days of their serial: noon two days after kZeroDate,
        // serial 2.5, gives 2.
        return static_cast<int>(std::floor(toSerial(AsDateTime())));
    default: {
        bool ok = false;
        // Other types are parsed as text after trimming, so a text with a fraction, such as 1.5,
        // raises.
        value = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw Exception(quoted(v.toString()) + QStringLiteral(" is not a valid integer value"));
        break;
    }
    }
    // A 64-bit integer outside int's range raises instead of being cut.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw Exception(quoted(QString::number(value)) + QStringLiteral(" is not a valid integer value"));
    return static_cast<int>(value);
}

double TField::AsFloat() const {
    if (IsNull())
        return 0.0;
    const QVariant& v = *fValue;
    switch (DataType()) {
    case TFieldType::ftInteger:
        return static_cast<double>(v.toLongLong());
    case TFieldType::ftFloat:
        return v.toDouble();
    case TFieldType::ftBoolean:
        return v.toBool() ? 1.0 : 0.0;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return toSerial(AsDateTime());
    default: {
        // A comma is also taken as the decimal separator, so 3,14 reads as 3.14, while 1.234,5
        // becomes 1.234.5 and raises.
        QString text = v.toString().trimmed();
        text.replace(u',', u'.');
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok)
            throw Exception(quoted(v.toString()) + QStringLiteral(" is not a valid floating point value"));
        return d;
    }
    }
}

QDateTime TField::AsDateTime() const {
    // A null field reads as midnight of kZeroDate, which is serial 0.
    if (IsNull())
        return QDateTime(kZeroDate, QTime(0, 0));
    const QVariant& v = *fValue;
    switch (DataType()) {
    case TFieldType::ftDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case TFieldType::ftTime:
        // A time alone sits on kZeroDate, so its serial is just the fraction of the day.
        return QDateTime(kZeroDate, v.toTime());
    case TFieldType::ftDateTime:
        return v.toDateTime();
    case TFieldType::ftInteger:
    case TFieldType::ftFloat:
    case TFieldType::ftBCD:
        // Numbers are read as serials through fromSerial, the inverse of toSerial.
        return fromSerial(AsFloat());
    default: {
        bool ok = false;
        const QDateTime value = parseDateTime(v.toString(), &ok);
        if (!ok)
            throw Exception(quoted(v.toString()) + QStringLiteral(" is not a valid date and time"));
        return value;
    }
    }
}

void TDataSet::Close() {
    // fIndices is cleared because the next result may hold its fields in other positions.
    fRows.clear();
    fFields.clear();
    fIndices.clear();
    fRow = 0;
    fActive = false;
}

int TDataSet::RecordCount() const {
    // A closed dataset reports no records and is always at Eof.
    return fActive ? static_cast<int>(fRows.size()) : 0;
}

bool TDataSet::Eof() const {
    return !fActive || fRow >= static_cast<int>(fRows.size());
}

void TDataSet::First() {
    fRow = 0;
}

void TDataSet::Next() {
    // Next stops at one past the last row, where Eof becomes true, and never moves further.
    if (fRow < static_cast<int>(fRows.size()))
        ++fRow;
}

int TDataSet::FindField(const QString& name) const {
    // A mapping reads the same few names on every row: each name is looked up
    // once per result, by the text the caller spelled.
    const auto achado = fIndices.constFind(name);
    if (achado != fIndices.cend())
        return achado.value();
    // A name that is not found is cached as -1 as well, so a missing field is searched for only
    // once. The match ignores case, but the cache key is the exact spelling the caller used.
    int index = -1;
    for (size_t i = 0; i < fFields.size(); ++i) {
        if (fFields[i].Name.compare(name, Qt::CaseInsensitive) == 0) {
            index = static_cast<int>(i);
            break;
        }
    }
    fIndices.insert(name, index);
    return index;
}

TField TDataSet::FieldByName(const QString& name) const {
    if (!fActive)
        throw Exception(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int index = FindField(name);
    if (index < 0)
        throw Exception(QStringLiteral("Field '%1' not found").arg(name));
    // Past the last row there are no values, so reading there raises instead of indexing out of
    // range.
    if (fRow >= static_cast<int>(fRows.size()))
        throw Exception(QStringLiteral("Cannot read field '%1': no current record").arg(name));
    return TField(fFields[static_cast<size_t>(index)],
                  fRows[static_cast<size_t>(fRow)][static_cast<size_t>(index)]);
}
