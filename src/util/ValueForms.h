#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

// The text forms that payloads and the transport use.
namespace ValueForms {

// 1899-12-30 00:00:00, the zero date-time of the field readers.
QDateTime zeroDateTime();

// Decimal text: every ',' replaced by '.'.
QString decimalText(const QString& text);
// "yyyy-mm-dd hh:mm:ss" on a 24-hour clock.
QString formattedDateTime(const QDateTime& value);
// Joined date-time text: every ".0000" removed.
QString joinedDateTime(const QString& text);
// Brazilian regional form: "dd/mm/yyyy", plus " hh:mm:ss" unless exactly midnight.
QString timestampText(const QDateTime& value);
// Every LF, then every CR, replaced by one blank.
QString flatten(const QString& text);
// Shortest general form with up to 15 significant digits, '.' as separator.
QString floatText(double value);

// Standard Base64 broken into lines of 76 characters joined by CR LF, no final break.
QByteArray base64Mime(const QByteArray& bytes);
// Form encoding: every byte except ASCII letters, digits, '-', '.', '_' as %XX (upper-case).
QByteArray percentEncodeForm(const QByteArray& bytes);

} // namespace ValueForms
