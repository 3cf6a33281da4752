#pragma once
#include "db/TDataSet.h"
#include <QDateTime>
#include <QString>

// Null-safe readers of a column of the current row; every export reads through these.
class TDatasetHelper {
  public:
    TDatasetHelper() = delete;
    static bool ValueIsNull(const TDataSet& ds, const QString& AField);
    // Trimmed text (blanks and control characters); ADefault unchanged on null.
    static QString ValueStr(const TDataSet& ds, const QString& AField, const QString& ADefault = QString());
    static int ValueInt(const TDataSet& ds, const QString& AField);            // 0 on null
    static double ValueFloat(const TDataSet& ds, const QString& AField);       // 0.0 on null
    static QDateTime ValueDateTime(const TDataSet& ds, const QString& AField); // 1899-12-30 on null
};
