#include "util/ValueForms.h"

#include <charconv>
#include <cstdint>
#include <cstring>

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

namespace {
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The two characters of every 12-bit value: one look-up per half group.
struct Base64Pairs {
    char c[4096][2] = {};
};
constexpr Base64Pairs BASE64_PAIRS = [] {
    Base64Pairs t;
    for (int i = 0; i < 4096; ++i) {
        t.c[i][0] = BASE64[i >> 6];
        t.c[i][1] = BASE64[i & 0x3F];
    }
    return t;
}();
} // namespace

// Written in one pass straight into the final buffer: these run over whole request
// bodies, some of them megabytes long.
QByteArray base64Mime(const QByteArray& bytes) {
    constexpr qsizetype LINE_BYTES = 57; // 76 characters, the MIME line length
    const qsizetype n = bytes.size();
    const qsizetype chars = (n + 2) / 3 * 4;
    const qsizetype breaks = chars == 0 ? 0 : (chars - 1) / 76;
    QByteArray out(chars + 2 * breaks, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    char* p = out.data();
    for (qsizetype at = 0; at < n;) {
        if (at > 0) {
            *p++ = '\r';
            *p++ = '\n';
        }
        const qsizetype lineEnd = qMin(n, at + LINE_BYTES);
        for (; at + 3 <= lineEnd; at += 3) {
            const uint32_t v = uint32_t(in[at]) << 16 | uint32_t(in[at + 1]) << 8 | in[at + 2];
            std::memcpy(p, BASE64_PAIRS.c[v >> 12], 2);
            std::memcpy(p + 2, BASE64_PAIRS.c[v & 0xFFF], 2);
            p += 4;
        }
        if (at < lineEnd) {
            // One or two bytes left: only at the very end, as a line holds whole groups.
            const bool two = at + 1 < lineEnd;
            const uint32_t v = uint32_t(in[at]) << 16 | (two ? uint32_t(in[at + 1]) << 8 : 0);
            *p++ = BASE64[v >> 18];
            *p++ = BASE64[(v >> 12) & 0x3F];
            *p++ = two ? BASE64[(v >> 6) & 0x3F] : '=';
            *p++ = '=';
            at = lineEnd;
        }
    }
    return out;
}

namespace {
// Per byte value: its form-encoded text, padded to four bytes, and that text's length.
struct FormTable {
    char text[256][4] = {};
    unsigned char length[256] = {};
};
constexpr FormTable FORM = [] {
    const char hex[] = "0123456789ABCDEF";
    FormTable t;
    for (int b = 0; b < 256; ++b) {
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_';
        if (keep) {
            t.text[b][0] = char(b);
            t.length[b] = 1;
        } else {
            t.text[b][0] = '%';
            t.text[b][1] = hex[b >> 4];
            t.text[b][2] = hex[b & 0x0F];
            t.length[b] = 3;
        }
    }
    return t;
}();
} // namespace

QByteArray percentEncodeForm(const QByteArray& bytes) {
    // Every byte stores four bytes and advances by its text's length: no branch per
    // byte. The last store needs one byte beyond the longest possible result.
    QByteArray out(bytes.size() * 3 + 1, Qt::Uninitialized);
    char* p = out.data();
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        std::memcpy(p, FORM.text[b], 4);
        p += FORM.length[b];
    }
    out.truncate(p - out.constData());
    return out;
}

} // namespace ValueForms
