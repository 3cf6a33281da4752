#include "util/TJsonWriter.h"

#include "util/Exception.h"

#include <cstdint>
#include <cstring>

// fHasElement holds one byte per open container: 'o'/'O' for an object without/with
// members, 'a'/'A' for an array without/with elements.
//
// Text is written straight into the output buffer, after making room for the worst
// case: six bytes per UTF-16 unit (the \u00XX form). Payloads run to megabytes, and
// appending piece by piece cost several times more than the escaping itself.

namespace {
[[noreturn]] void misuse(const char* what) {
    throw Exception(QStringLiteral("JSON mal formado: %1").arg(QLatin1StringView(what)));
}

constexpr qsizetype MAX_BYTES_PER_UNIT = 6;
constexpr qsizetype SLICE = 4096;

// For every ASCII character: 0 when it is written as it is, else the letter that
// follows the reverse solidus ('u' for the \u00XX form).
constexpr auto ESCAPE = [] {
    struct Table {
        char c[128] = {};
    } t;
    for (int i = 0; i < 0x20; ++i)
        t.c[i] = 'u';
    t.c[int('"')] = '"';
    t.c[int('\\')] = '\\';
    t.c[int('/')] = '/';
    t.c[int('\b')] = 'b';
    t.c[int('\f')] = 'f';
    t.c[int('\n')] = 'n';
    t.c[int('\r')] = 'r';
    t.c[int('\t')] = 't';
    return t;
}();

// Whether the four UTF-16 units packed in v are all ASCII characters that are
// written as they are (no control character, '"', '/' or '\\'). Each test looks at
// all four 16-bit lanes at once; the lanes' order does not matter.
constexpr uint64_t LANES = 0x0001000100010001ULL;
constexpr bool anyLaneZero(uint64_t y) {
    // Exact for lanes below 0x80; a borrow only follows a lane that is zero.
    return ((y - LANES) & ~y & (0x80 * LANES)) != 0;
}
constexpr bool plainAscii4(uint64_t v) {
    if (v & (0xFF80 * LANES))
        return false; // a unit from 0x80 up
    if (((v + 0x60 * LANES) & (0x80 * LANES)) != 0x80 * LANES)
        return false; // a unit below 0x20
    return !anyLaneZero(v ^ ('"' * LANES)) && !anyLaneZero(v ^ ('/' * LANES)) &&
           !anyLaneZero(v ^ ('\\' * LANES));
}
static_assert(plainAscii4(0x0061006200630064ULL) && !plainAscii4(0x0061002200630064ULL) &&
              !plainAscii4(0x0061006200630009ULL) && !plainAscii4(0x005C006200630064ULL) &&
              !plainAscii4(0x00610062002F0064ULL) && !plainAscii4(0x00E1006200630064ULL) &&
              plainAscii4(0x007F002000210023ULL));

// Escapes [s, stop) into p and returns the new end. A high surrogate at stop - 1 may
// take its low half from [stop, end); the caller's room covers it (four bytes for
// two units).
char* escape(char* p, const char16_t*& s, const char16_t* stop, const char16_t* end) {
    static const char hex[] = "0123456789abcdef";
    while (s < stop) {
        // Most text is plain ASCII: four units at a time while none needs an escape.
        while (stop - s >= 4) {
            uint64_t v;
            std::memcpy(&v, s, sizeof v);
            if (!plainAscii4(v))
                break;
            p[0] = char(s[0]);
            p[1] = char(s[1]);
            p[2] = char(s[2]);
            p[3] = char(s[3]);
            p += 4;
            s += 4;
        }
        if (s == stop)
            break;
        const char16_t c = *s++;
        if (c < 0x80) {
            const char e = ESCAPE.c[c];
            if (e == 0) {
                *p++ = char(c);
            } else if (e != 'u') {
                *p++ = '\\';
                *p++ = e;
            } else {
                // A raw control character makes the text invalid JSON for strict parsers.
                *p++ = '\\';
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0x0F];
            }
            continue;
        }
        char32_t cp = c;
        if (QChar::isHighSurrogate(c) && s < end && QChar::isLowSurrogate(*s)) {
            cp = QChar::surrogateToUcs4(c, *s);
            ++s;
        } else if (QChar::isSurrogate(c)) {
            cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x800) {
            *p++ = char(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *p++ = char(0xE0 | (cp >> 12));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *p++ = char(0xF0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3F));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        }
        *p++ = char(0x80 | (cp & 0x3F));
    }
    return p;
}

} // namespace

void TJsonWriter::grow(qsizetype bytes) {
    // Doubling keeps many small writes linear; the bytes past fLength are scratch.
    fOut.resize(qMax(fLength + bytes, 2 * fOut.size() + 256));
}

const QByteArray& TJsonWriter::utf8() const {
    if (fOut.size() != fLength)
        fOut.truncate(fLength); // keeps the capacity for further writes
    return fOut;
}

void TJsonWriter::separator() {
    if (fAfterKey) {
        fAfterKey = false;
        return;
    }
    if (fHasElement.isEmpty()) {
        if (fLength != 0)
            misuse("mais de um valor na raiz");
        return;
    }
    char& state = fHasElement.back();
    if (state == 'o' || state == 'O')
        misuse("valor sem chave dentro de um objeto");
    if (state == 'A')
        put(',');
    state = 'A';
}

bool TJsonWriter::startMember(QStringView name) {
    if (name.isEmpty())
        misuse("chave vazia");
    if (fHasElement.isEmpty() || fAfterKey || (fHasElement.back() != 'o' && fHasElement.back() != 'O'))
        misuse("chave fora de um objeto");
    char& state = fHasElement.back();
    const bool comma = state == 'O';
    state = 'O';
    return comma;
}

void TJsonWriter::quoted(QStringView text) {
    // Long texts go in slices, so that the room asked for stays small.
    put('"');
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const qsizetype n = qMin<qsizetype>(end - s, SLICE);
        done(escape(room(n * MAX_BYTES_PER_UNIT), s, s + n, end));
    }
    put('"');
}

TJsonWriter& TJsonWriter::beginObject() {
    separator();
    put('{');
    fHasElement += 'o';
    return *this;
}

TJsonWriter& TJsonWriter::endObject() {
    if (fHasElement.isEmpty() || fAfterKey || (fHasElement.back() != 'o' && fHasElement.back() != 'O'))
        misuse("fim de objeto fora de um objeto");
    fHasElement.chop(1);
    put('}');
    return *this;
}

TJsonWriter& TJsonWriter::beginArray() {
    separator();
    put('[');
    fHasElement += 'a';
    return *this;
}

TJsonWriter& TJsonWriter::endArray() {
    if (fHasElement.isEmpty() || (fHasElement.back() != 'a' && fHasElement.back() != 'A'))
        misuse("fim de lista fora de uma lista");
    fHasElement.chop(1);
    put(']');
    return *this;
}

TJsonWriter& TJsonWriter::key(QStringView name) {
    if (startMember(name))
        put(',');
    quoted(name);
    put(':');
    fAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::value(QStringView text) {
    separator();
    quoted(text);
    return *this;
}

TJsonWriter& TJsonWriter::member(QStringView name, QStringView text) {
    const qsizetype units = name.size() + text.size();
    if (units > SLICE)
        return key(name).value(text);
    // The common case, a short member, in one piece: ,"name":"text"
    const bool comma = startMember(name);
    char* p = room(units * MAX_BYTES_PER_UNIT + 6);
    if (comma)
        *p++ = ',';
    *p++ = '"';
    const char16_t* s = name.utf16();
    p = escape(p, s, s + name.size(), s + name.size());
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    s = text.utf16();
    p = escape(p, s, s + text.size(), s + text.size());
    *p++ = '"';
    done(p);
    return *this;
}

void TJsonWriter::appendEscaped(QByteArray& out, QStringView text) {
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const qsizetype n = qMin<qsizetype>(end - s, SLICE);
        const qsizetype size = out.size();
        out.resize(size + n * MAX_BYTES_PER_UNIT);
        out.truncate(escape(out.data() + size, s, s + n, end) - out.constData());
    }
}
