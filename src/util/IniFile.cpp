/*
 * Holds a settings file as a list of lines, each keeping its text bytes and its own line end, and
 * edits that list in place. UTF-16 input with a byte-order mark becomes UTF-8 lines on load and is
 * encoded back by toBytes; a UTF-8 mark is stripped and restored. No index is kept: value, hasKey
 * and setValue find sections and keys by parsing the lines again on each call.
 */
#include "util/IniFile.h"

#include "util/Exception.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const QByteArray UTF8_BOM("\xEF\xBB\xBF");

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool isBlank(QChar c) {
    return c.unicode() < 128 && isBlank(char(c.unicode()));
}

// Only ASCII blanks: a no-break space inside a Windows-1252 value is data.
QString trimBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Each piece of a line is decoded on its own, so a line whose key is ASCII and
// whose value was typed in the Windows code page still reads correctly.
QString decodePiece(QByteArrayView bytes) {
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : decodeWindows1252(bytes);
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Bytes 0x80 to 0x9F take their character from the table, indexed from 0x80 (byte 0x93 reads
// high[0x13]); every other byte becomes the code point of the same value.
QString decodeWindows1252(QByteArrayView bytes) {
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out.append(b >= 0x80 && b < 0xA0 ? QChar(high[b - 0x80]) : QChar(b));
    }
    return out;
}

// Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes 0x80 to 0xBF, all fall to
// the else branch and fail at once.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Fewer bytes left than the lead byte needs: for E2 82 at the end, i is 0, n is 2 and
        // extra is 2, so the sequence is cut short.
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong three- and four-byte forms and surrogates are refused: E0 80 80 yields cp 0,
        // below 0x800, and ED A0 80 yields 0xD800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Lines are split at LF only; a CR right before the LF goes into the line end, not the text, and a
// lone CR elsewhere stays in the text.
IniFile::IniFile(const QByteArray& bytes) {
    QByteArray body = bytes;
    // Notepad's "Unicode" files are UTF-16 with a byte-order mark; they are kept in
    // memory as UTF-8 lines and written back in their own encoding.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        fEncoding = bytes.startsWith("\xFF\xFE") ? Encoding::Utf16LE : Encoding::Utf16BE;
        fBom = true;
        QStringDecoder decoder(fEncoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE
                                                              : QStringDecoder::Utf16BE);
        body = QString(decoder(QByteArrayView(bytes).sliced(2))).toUtf8();
    } else if (bytes.startsWith(UTF8_BOM)) {
        fBom = true;
        body = bytes.sliced(UTF8_BOM.size());
    }

    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype nl = body.indexOf('\n', start);
        // The last piece without LF keeps an empty line end. A body ending in LF adds no empty
        // line after it, and an empty body gives no lines at all.
        if (nl < 0) {
            fLines.append({body.sliced(start), QByteArray()});
            break;
        }
        const bool crlf = nl > start && body.at(nl - 1) == '\r';
        const qsizetype textEnd = crlf ? nl - 1 : nl;
        fLines.append({body.sliced(start, textEnd - start), crlf ? QByteArray("\r\n") : QByteArray("\n")});
        start = nl + 1;
    }
}

// Blank lines, lines whose first non-blank is ';', lines with no '=' and lines with an empty key
// name all parse as Other.
IniFile::Parsed IniFile::parse(const QByteArray& text) {
    Parsed result;
    qsizetype first = 0;
    while (first < text.size() && isBlank(text.at(first)))
        ++first;
    if (first == text.size() || text.at(first) == ';')
        return result;
    if (text.at(first) == '[') {
        const qsizetype close = text.indexOf(']', first + 1);
        const qsizetype nameEnd = close < 0 ? text.size() : close;
        result.kind = Kind::Section;
        result.name = trimBlanks(decodePiece(QByteArrayView(text).sliced(first + 1, nameEnd - first - 1)));
        return result;
    }
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return result;
    result.name = trimBlanks(decodePiece(QByteArrayView(text).first(eq)));
    if (result.name.isEmpty())
        return result;
    result.kind = Kind::Key;
    // valueStart skips only spaces and tabs after '=', so setValue can keep the key, the '=' and
    // that spacing exactly as written.
    result.valueStart = eq + 1;
    while (result.valueStart < text.size() &&
           (text.at(result.valueStart) == ' ' || text.at(result.valueStart) == '\t'))
        ++result.valueStart;
    QString value = trimBlanks(decodePiece(QByteArrayView(text).sliced(eq + 1)));
    // Quotes go only when both ends hold the same mark: 'abc' reads as abc, while "abc' and a lone
    // quotation mark stay as they are.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    result.value = value;
    return result;
}

// The first header with this name opens the span and the next header of any name closes it; later
// sections of the same name are never searched. For [A], k=1, [B], [A] the span of A has header 0
// and end 2.
IniFile::Span IniFile::findSection(const QString& section) const {
    Span span;
    for (qsizetype i = 0; i < fLines.size(); ++i) {
        const Parsed p = parse(fLines.at(i).text);
        if (p.kind != Kind::Section)
            continue;
        if (span.header >= 0) {
            span.end = i;
            return span;
        }
        if (sameName(p.name, section))
            span.header = i;
    }
    if (span.header >= 0)
        span.end = fLines.size();
    return span;
}

// Expects a found span (header of at least 0); returns the first matching key after the header, or
// -1.
qsizetype IniFile::findKey(const Span& span, const QString& key) const {
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const Parsed p = parse(fLines.at(i).text);
        if (p.kind == Kind::Key && sameName(p.name, key))
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const Span span = findSection(trimBlanks(section));
    if (span.header < 0)
        return std::nullopt;
    const qsizetype line = findKey(span, trimBlanks(key));
    if (line < 0)
        return std::nullopt;
    return parse(fLines.at(line).text).value;
}

// Keys above the first header count too, since every line is parsed regardless of section.
bool IniFile::hasKey(const QString& key) const {
    for (const Line& line : fLines) {
        const Parsed p = parse(line.text);
        if (p.kind == Kind::Key && sameName(p.name, key))
            return true;
    }
    return false;
}

QByteArray IniFile::lineEnd() const {
    for (const Line& line : fLines)
        if (!line.eol.isEmpty())
            return line.eol;
    // A file without any line break yet: one that came from Windows gets Windows line ends.
    return fBom ? QByteArray("\r\n") : QByteArray("\n");
}

void IniFile::insertLine(qsizetype at, const QByteArray& text) {
    const QByteArray eol = lineEnd();
    // An unterminated last line gets a line end first; otherwise the new line would be glued onto
    // its text.
    if (at > 0 && fLines[at - 1].eol.isEmpty())
        fLines[at - 1].eol = eol;
    fLines.insert(at, {text, eol});
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    const auto hasBreak = [](const QString& s) {
        return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(u'\0'));
    };
    const QString sec = trimBlanks(section);
    const QString name = trimBlanks(key);
    if (sec.isEmpty() || hasBreak(section) || sec.contains(u']'))
        throw Exception(QStringLiteral("Nome de seção inválido: \"%1\"").arg(section));
    // A key starting with '[' would read back as a section header and one starting with ';' as a
    // comment.
    if (name.isEmpty() || hasBreak(key) || name.contains(u'=') || name.startsWith(u'[') ||
        name.startsWith(u';'))
        throw Exception(QStringLiteral("Nome de chave inválido: \"%1\"").arg(key));
    // A line break would split the value into lines of their own, read back as other keys.
    if (hasBreak(value))
        throw Exception(QStringLiteral("O valor da chave %1 contém quebra de linha").arg(name));

    const QByteArray valueBytes = value.toUtf8();
    const Span span = findSection(sec);
    if (span.header < 0) {
        // A blank line separates a new section from non-blank last content; none is added to an
        // empty file or after a blank line.
        if (!fLines.isEmpty() && !trimBlanks(decodePiece(fLines.last().text)).isEmpty())
            insertLine(fLines.size(), QByteArray());
        insertLine(fLines.size(), '[' + sec.toUtf8() + ']');
        insertLine(fLines.size(), name.toUtf8() + '=' + valueBytes);
        return;
    }
    const qsizetype line = findKey(span, name);
    if (line >= 0) {
        Line& target = fLines[line];
        // The prefix is everything before valueStart: the key, the '=' and the blanks after it;
        // only the value bytes change.
        QByteArray prefix = target.text.first(parse(target.text).valueStart);
        // The new value is UTF-8; a key spelled in the Windows code page must follow
        // it, or the whole line would no longer read as one encoding.
        if (!isValidUtf8(prefix))
            prefix = decodeWindows1252(prefix).toUtf8();
        target.text = prefix + valueBytes;
        return;
    }
    // The new key goes right after the section's last key line, or right after the header when it
    // has none, so comments and blank lines closing the section stay below it.
    qsizetype at = span.header + 1;
    for (qsizetype i = span.header + 1; i < span.end; ++i)
        if (parse(fLines.at(i).text).kind == Kind::Key)
            at = i + 1;
    insertLine(at, name.toUtf8() + '=' + valueBytes);
}

QByteArray IniFile::toBytes() const {
    QByteArray body;
    for (const Line& line : fLines)
        body += line.text + line.eol;
    // Byte files get back only their UTF-8 mark; UTF-16 files are encoded again and WriteBom puts
    // their mark back in front.
    if (fEncoding == Encoding::Bytes)
        return fBom ? UTF8_BOM + body : body;
    QStringEncoder encoder(fEncoding == Encoding::Utf16LE ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                           QStringEncoder::Flag::WriteBom);
    return encoder(QString::fromUtf8(body));
}
