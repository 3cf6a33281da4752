#include "util/ValueForms.h"

#include <charconv>

namespace ValueForms {

QDateTime zeroDateTime() {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0));
}

QString decimalText(const QString& text) {
    QString out = text;
    return out.replace(u',', u'.');
}

// An invalid date-time stands for "no value", which the readers give as the zero date.
static QDateTime orZero(const QDateTime& value) {
    return value.isValid() ? value : zeroDateTime();
}

QString formattedDateTime(const QDateTime& value) {
    return orZero(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString joinedDateTime(const QString& text) {
    QString out = text;
    return out.remove(QStringLiteral(".0000"));
}

QString timestampText(const QDateTime& value) {
    const QDateTime v = orZero(value);
    QString out = v.toString(QStringLiteral("dd/MM/yyyy"));
    if (v.time() != QTime(0, 0, 0, 0))
        out += v.toString(QStringLiteral(" HH:mm:ss"));
    return out;
}

QString flatten(const QString& text) {
    QString out = text;
    out.replace(u'\n', u' ');
    out.replace(u'\r', u' ');
    return out;
}

QString floatText(double value) {
    if (qIsNaN(value))
        return QStringLiteral("NAN");
    if (qIsInf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0"); // also for -0
    // %g with 15 digits uses the exponent form in the same ranges as Delphi's
    // FloatToStr (decimal exponent below -4 or above 14); only the exponent is
    // spelled differently there: 1E20 and 1.5E-7 rather than 1e+20 and 1.5e-07.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
    const QString text = QString::fromLatin1(buffer, end - buffer);
    const qsizetype e = text.indexOf(u'e');
    if (e < 0)
        return text;
    QString mantissa = text.left(e);
    QString exponent = text.mid(e + 1);
    const bool negative = exponent.startsWith(u'-');
    if (exponent.startsWith(u'-') || exponent.startsWith(u'+'))
        exponent.remove(0, 1);
    while (exponent.size() > 1 && exponent.startsWith(u'0'))
        exponent.remove(0, 1);
    return mantissa + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
}

QByteArray base64Mime(const QByteArray& bytes) {
    const QByteArray plain = bytes.toBase64();
    constexpr qsizetype LINE = 76;
    QByteArray out;
    out.reserve(plain.size() + plain.size() / LINE * 2);
    for (qsizetype at = 0; at < plain.size(); at += LINE) {
        if (at > 0)
            out += "\r\n";
        out += QByteArrayView(plain).sliced(at, qMin(LINE, plain.size() - at));
    }
    return out;
}

QByteArray percentEncodeForm(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_';
        if (keep) {
            out += char(b);
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

} // namespace ValueForms
