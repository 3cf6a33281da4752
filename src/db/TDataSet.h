#pragma once
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

// The generic dataset: the result set of one Open, fetched in full (a batch is
// bounded by its LIMIT) so that both access layers present values identically.
//
// Stored values per field type (the QVariant held for a non-null value):
//   ftInteger  qint64                   AsString "7"
//   ftFloat    double                   AsString shortest general form ("12.5")
//   ftBCD      QString exact digits     AsString as held ("12.50"), '.' separator
//   ftString   QString (fixed-width padding kept; ValueStr trims)
//   ftMemo     QString (text BLOB / TEXT)
//   ftBoolean  bool                     AsString "True" / "False"
//   ftDate     QDate                    AsString "dd/mm/yyyy"
//   ftTime     QTime                    AsString "hh:mm:ss"
//   ftDateTime QDateTime (local, no zone conversion)
//                                       AsString "dd/mm/yyyy hh:mm:ss", the time left out at midnight
//   ftBlob     QByteArray               AsString the bytes as UTF-8
enum class TFieldType {
    ftUnknown,
    ftInteger,
    ftFloat,
    ftBCD,
    ftString,
    ftMemo,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob
};

struct TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
};

// A view of one field of the current row.
class TField {
  public:
    TField(const TFieldDef& def, const QVariant& value) : fDef(&def), fValue(&value) {}
    const QString& FieldName() const { return fDef->Name; }
    TFieldType DataType() const { return fDef->DataType; }
    bool IsNull() const { return fValue->isNull(); }
    const QVariant& Value() const { return *fValue; }
    // Conversions raise Exception with the library-style message on failure
    // (a text that is not a number, an integer out of 32 bits, ...).
    QString AsString() const;
    int AsInteger() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;

  private:
    const TFieldDef* fDef;
    const QVariant* fValue;
};

class TDataSet {
  public:
    TDataSet() = default;
    TDataSet(std::vector<TFieldDef> fields, std::vector<std::vector<QVariant>> rows)
        : fFields(std::move(fields)), fRows(std::move(rows)), fActive(true) {}

    bool Active() const { return fActive; }
    void Close();
    int RecordCount() const;
    int RecNo() const { return fRow; } // 0-based current row
    bool Eof() const;
    void First();
    void Next();
    int FieldCount() const { return static_cast<int>(fFields.size()); }
    const TFieldDef& FieldDef(int i) const { return fFields.at(static_cast<size_t>(i)); }

    // Case-insensitive lookup on the current row. FieldByName raises Exception
    // "Field 'X' not found" for an unknown name and an error for an inactive
    // dataset or a position past the end; FindField gives -1 for an unknown name.
    TField FieldByName(const QString& name) const;
    int FindField(const QString& name) const;

  private:
    std::vector<TFieldDef> fFields;
    std::vector<std::vector<QVariant>> fRows;
    mutable QHash<QString, int> fIndices; // FindField's answers for these fields
    int fRow = 0;
    bool fActive = false;
};
