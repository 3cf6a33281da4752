/*
 * Converts text between QString and bytes in one of three character sets, and maps setting names
 * and Firebird character set numbers to them. UTF-8 and ISO-8859-1 use Qt's own conversions.
 * Windows-1252 uses the 32-entry table of its 0x80..0x9F bytes, read by index when decoding and
 * searched when encoding.
 */
#include "db/TCharset.h"
#include "util/Exception.h"
#include <array>

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes keep their C1 control.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

TCharset::TTipo TCharset::DoNome(const QString& ANome) {
    // The name is trimmed and upper-cased first, so " utf-8 " gives csUTF8.
    const QString n = ANome.trimmed().toUpper();
    if (n.isEmpty() || n == u"WIN1252" || n == u"CP1252" || n == u"WINDOWS-1252")
        return csWIN1252;
    if (n == u"ISO8859_1" || n == u"LATIN1" || n == u"ISO-8859-1")
        return csISO8859_1;
    if (n == u"UTF8" || n == u"UTF-8" || n == u"UNICODE_FSS")
        return csUTF8;
    throw Exception(
        QStringLiteral("Conjunto de caracteres não suportado: %1 (use WIN1252, ISO8859_1 ou UTF8)")
            .arg(ANome));
}

QString TCharset::Nome(TTipo ATipo) {
    switch (ATipo) {
    case csUTF8:
        return QStringLiteral("UTF8");
    case csISO8859_1:
        return QStringLiteral("ISO8859_1");
    case csWIN1252:
        // Any value outside the enum also reaches the return below and is named WIN1252.
        break;
    }
    return QStringLiteral("WIN1252");
}

QString TCharset::Decodificar(const QByteArray& ABytes, TTipo ATipo) {
    switch (ATipo) {
    case csUTF8:
        return QString::fromUtf8(ABytes);
    case csISO8859_1:
        return QString::fromLatin1(ABytes);
    case csWIN1252:
        break;
    }
    // There is one QChar per byte, so the text has as many characters as there were bytes. Bytes
    // outside 0x80..0x9F keep their value, so 0xE9 becomes U+00E9.
    QString out;
    out.resize(ABytes.size());
    QChar* dst = out.data();
    for (const char ch : ABytes) {
        const auto b = static_cast<unsigned char>(ch);
        *dst++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray TCharset::Codificar(QStringView ATexto, TTipo ATipo) {
    if (ATipo == csUTF8)
        return ATexto.toUtf8();
    QByteArray out;
    out.reserve(ATexto.size());
    for (const QChar c : ATexto) {
        const char16_t u = c.unicode();
        // ASCII and U+00A0..U+00FF are the same byte in both single-byte sets, and ISO8859_1 also
        // takes U+0080..U+009F as bytes. U+0100 fits neither and falls through to '?' or the table
        // lookup.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (ATipo == csISO8859_1 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        char mapped = '?';
        if (ATipo == csWIN1252) {
            // This is a linear search of the table, and the matching index k gives back byte 0x80
            // + k.
            for (size_t k = 0; k < kCp1252High.size(); ++k) {
                if (kCp1252High[k] == u) {
                    mapped = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        out += mapped;
    }
    return out;
}

TCharset::TTipo TCharset::DoFirebird(int AId, TTipo ALegado) {
    switch (AId) {
    case 3: // UNICODE_FSS
    case 4: // UTF8
        return csUTF8;
    case 21: // ISO8859_1
        return csISO8859_1;
    case 53: // WIN1252
        return csWIN1252;
    // NONE, OCTETS and any unlisted number are read in the legacy set.
    default:
        return ALegado;
    }
}
