#include "util/TJsonWriter.h"

#include "util/Exception.h"

// fHasElement holds one byte per open container: 'o'/'O' for an object without/with
// members, 'a'/'A' for an array without/with elements.

namespace {
[[noreturn]] void misuse(const char* what) {
    throw Exception(QStringLiteral("JSON mal formado: %1").arg(QLatin1StringView(what)));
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
    if (name.isEmpty())
        misuse("chave vazia");
    if (fHasElement.isEmpty() || fAfterKey || (fHasElement.back() != 'o' && fHasElement.back() != 'O'))
        misuse("chave fora de um objeto");
    char& state = fHasElement.back();
    if (state == 'O')
        fOut += ',';
    state = 'O';
    fOut += '"';
    appendEscaped(fOut, name);
    fOut += "\":";
    fAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::value(QStringView text) {
    separator();
    fOut += '"';
    appendEscaped(fOut, text);
    fOut += '"';
    return *this;
}

TJsonWriter& TJsonWriter::member(QStringView name, QStringView text) {
    return key(name).value(text);
}

void TJsonWriter::appendEscaped(QByteArray& out, QStringView text) {
    static const char hex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'/':
            out += "\\/";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            // A raw control character makes the text invalid JSON for strict parsers.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else if (c < 0x80) {
            out += char(c);
        } else {
            char32_t cp = c;
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                cp = QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
                ++i;
            } else if (QChar::isSurrogate(c)) {
                cp = 0xFFFD; // a lone surrogate has no UTF-8 form
            }
            if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
            } else if (cp < 0x10000) {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
            } else {
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
            }
            out += char(0x80 | (cp & 0x3F));
        }
    }
}
