#include "util/TJsonWriter.h"

#include "util/Exception.h"

#include <cstdint>
#include <cstring>

// fHasElement holds one byte per open container: 'o'/'O' for an object without/with
// members, 'a'/'A' for an array without/with elements.
//
// Text is written straight into the output buffer: room for the worst case is made
// first (six bytes per UTF-16 unit, the \u00XX form), then the buffer is cut back to
// what was written. Long texts go in slices so that the spare room stays small.

namespace {
[[noreturn]] void misuse(const char* what) {
    throw Exception(QStringLiteral("JSON mal formado: %1").arg(QLatin1StringView(what)));
}

constexpr qsizetype MAX_BYTES_PER_UNIT = 6;
constexpr qsizetype SLICE = 4096;
// Members up to this many UTF-16 units (name and text) are put together on the stack.
constexpr qsizetype SHORT_MEMBER = 256;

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

// Room for `extra` more bytes at the end of out; returns where they start. The
// buffer grows by doubling, so many small writes stay linear.
inline char* room(QByteArray& out, qsizetype extra) {
    const qsizetype size = out.size();
    const qsizetype need = size + extra;
    if (need > out.capacity())
        out.reserve(qMax(need, 2 * out.capacity()));
    out.resize(need);
    return out.data() + size;
}

// Cuts out back to the bytes written up to `end`.
inline void commit(QByteArray& out, const char* end) {
    out.resize(end - out.constData());
}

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

// Writes text escaped and between quotation marks, in slices.
void appendQuoted(QByteArray& out, QStringView text) {
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    char* p = room(out, 1);
    *p++ = '"';
    commit(out, p);
    while (s < end) {
        const qsizetype n = qMin<qsizetype>(end - s, SLICE);
        p = escape(room(out, n * MAX_BYTES_PER_UNIT), s, s + n, end);
        commit(out, p);
    }
    p = room(out, 1);
    *p++ = '"';
    commit(out, p);
}
} // namespace

void TJsonWriter::separator() {
    if (fAfterKey) {
        fAfterKey = false;
        return;
    }
    if (fHasElement.isEmpty()) {
        if (!fOut.isEmpty())
            misuse("mais de um valor na raiz");
        return;
    }
    char& state = fHasElement.back();
    if (state == 'o' || state == 'O')
        misuse("valor sem chave dentro de um objeto");
    if (state == 'A')
        fOut += ',';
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

TJsonWriter& TJsonWriter::beginObject() {
    separator();
    fOut += '{';
    fHasElement += 'o';
    return *this;
}

TJsonWriter& TJsonWriter::endObject() {
    if (fHasElement.isEmpty() || fAfterKey || (fHasElement.back() != 'o' && fHasElement.back() != 'O'))
        misuse("fim de objeto fora de um objeto");
    fHasElement.chop(1);
    fOut += '}';
    return *this;
}

TJsonWriter& TJsonWriter::beginArray() {
    separator();
    fOut += '[';
    fHasElement += 'a';
    return *this;
}

TJsonWriter& TJsonWriter::endArray() {
    if (fHasElement.isEmpty() || (fHasElement.back() != 'a' && fHasElement.back() != 'A'))
        misuse("fim de lista fora de uma lista");
    fHasElement.chop(1);
    fOut += ']';
    return *this;
}

TJsonWriter& TJsonWriter::key(QStringView name) {
    if (startMember(name))
        fOut += ',';
    appendQuoted(fOut, name);
    fOut += ':';
    fAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::value(QStringView text) {
    separator();
    appendQuoted(fOut, text);
    return *this;
}

TJsonWriter& TJsonWriter::member(QStringView name, QStringView text) {
    const qsizetype units = name.size() + text.size();
    if (units > SHORT_MEMBER)
        return key(name).value(text);
    // The common case, a short member, is put together on the stack and appended
    // in one piece: ,"name":"text"
    const bool comma = startMember(name);
    char buffer[SHORT_MEMBER * MAX_BYTES_PER_UNIT + 6];
    char* p = buffer;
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
    fOut.append(buffer, p - buffer);
    return *this;
}

void TJsonWriter::appendEscaped(QByteArray& out, QStringView text) {
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const qsizetype n = qMin<qsizetype>(end - s, SLICE);
        char* p = escape(room(out, n * MAX_BYTES_PER_UNIT), s, s + n, end);
        commit(out, p);
    }
}
