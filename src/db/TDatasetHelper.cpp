/*
 * Reads one named column of a dataset's current row, giving a fixed result for null: the default
 * text, zero, or ValueForms' zero date-time.
 */
#include "db/TDatasetHelper.h"
#include "util/ValueForms.h"

namespace {

bool isBlank(QChar c) {
    // Any code unit up to space counts as blank, so tabs, line breaks and other control characters
    // are trimmed too.
    return c.unicode() <= 0x20;
}

} // namespace

bool TDatasetHelper::ValueIsNull(const TDataSet& ds, const QString& AField) {
    const TField field = ds.FieldByName(AField);
    return field.IsNull() || !field.Value().isValid();
}

QString TDatasetHelper::ValueStr(const TDataSet& ds, const QString& AField, const QString& ADefault) {
    if (ValueIsNull(ds, AField))
        return ADefault;
    const QString text = ds.FieldByName(AField).AsString();
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Trims both ends: "  AB\t" gives "AB", and an all-blank value gives an empty string, not
    // ADefault.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

int TDatasetHelper::ValueInt(const TDataSet& ds, const QString& AField) {
    if (ValueIsNull(ds, AField))
        return 0;
    return ds.FieldByName(AField).AsInteger();
}

double TDatasetHelper::ValueFloat(const TDataSet& ds, const QString& AField) {
    if (ValueIsNull(ds, AField))
        return 0.0;
    return ds.FieldByName(AField).AsFloat();
}

QDateTime TDatasetHelper::ValueDateTime(const TDataSet& ds, const QString& AField) {
    if (ValueIsNull(ds, AField))
        return ValueForms::zeroDateTime();
    return ds.FieldByName(AField).AsDateTime();
}
