/*
 * Parses JSON text into a tree of Value nodes by recursive descent. Each node records its kind,
 * its source byte range, object members in source order with duplicates kept, and array items in
 * order. Strings keep their decoded text, while numbers and booleans keep their literal text. The
 * same UTF-8 check that string parsing applies to raw bytes backs isValidUtf8 and lets quote copy
 * valid multibyte text unchanged when it writes a string back as a JSON literal.
 */
#include "Json.h"

#include <cstdint>

namespace receiver::json {

// A linear scan that returns the first member with that name, or null when there is none, as for
// any value without members.
const Value* Value::member(std::string_view key) const {
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Bool:
        return "boolean";
    case Value::Kind::Number:
        return "number";
    case Value::Kind::String:
        return "string";
    case Value::Kind::Array:
        return "array";
    case Value::Kind::Object:
        return "object";
    }
    // Only reached for a value outside the enumerators.
    return "?";
}

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is malformed.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    // Bytes below 0x80 stand alone. A lead byte of the form 110xxxxx, 1110xxxx or 11110xxx
    // announces 2, 3 or 4 bytes. Anything else here, a stray continuation byte included, is
    // malformed.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t len;
    std::uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed, as is any following byte that is not
    // 10xxxxxx.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Each length has a smallest code point, which rejects overlong forms: C0 80 decodes to 0,
    // below 0x80. Surrogates and values above 0x10FFFF are refused as well.
    static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Callers pass at most 0x10FFFF. For 0xE9, which is below 0x800, the bytes are 0xC0 | 3 = 0xC3 and
// 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks s_ with the single cursor pos_; each parsing step returns false through fail, which stores
// the message that run reports.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Blanks around the value are allowed, but anything else after it is refused: "{} x" fails at
    // byte 3. On error the message gives the byte where parsing stopped.
    std::optional<Value> run(std::string& error) {
        Value v;
        skipBlanks();
        if (!value(v, 0)) {
            error = error_ + " at byte " + std::to_string(pos_);
            return std::nullopt;
        }
        skipBlanks();
        if (pos_ != s_.size()) {
            error = "unexpected text after the JSON value at byte " + std::to_string(pos_);
            return std::nullopt;
        }
        return v;
    }

  private:
    // Deep nesting is never legitimate here; the limit keeps a hostile body from exhausting the stack.
    static constexpr int kMaxDepth = 64;

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    void skipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            return fail("invalid literal");
        pos_ += word.size();
        return true;
    }

    bool value(Value& v, int depth) {
        // Depth counts enclosing objects and arrays; a value at depth 65 fails, so 65 nested
        // arrays pass and 66 do not.
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        if (pos_ >= s_.size())
            return fail("unexpected end of text");
        // begin and end bracket the value's source bytes: in [1, 22] the item 22 has begin 4 and
        // end 6. They are set even when parsing fails.
        v.begin = pos_;
        bool ok;
        switch (s_[pos_]) {
        case '{':
            ok = object(v, depth);
            break;
        case '[':
            ok = array(v, depth);
            break;
        case '"':
            v.kind = Value::Kind::String;
            ok = string(v.text);
            break;
        case 't':
            v.kind = Value::Kind::Bool;
            v.text = "true";
            ok = literal("true");
            break;
        case 'f':
            v.kind = Value::Kind::Bool;
            v.text = "false";
            ok = literal("false");
            break;
        case 'n':
            v.kind = Value::Kind::Null;
            ok = literal("null");
            break;
        // Any other first character goes to number, which reports "invalid value" when it is not a
        // digit or minus.
        default:
            ok = number(v);
            break;
        }
        v.end = pos_;
        return ok;
    }

    // Called with pos_ on "{". After a comma a member name is required, so a trailing comma as in
    // {"a":1,} fails with "expected a member name".
    bool object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        ++pos_;
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return fail("expected a member name");
            std::string key;
            if (!string(key))
                return false;
            skipBlanks();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                return fail("expected ':'");
            ++pos_;
            skipBlanks();
            Value member;
            if (!value(member, depth + 1))
                return false;
            v.members.emplace_back(std::move(key), std::move(member));
            skipBlanks();
            if (pos_ >= s_.size())
                return fail("unexpected end of text in an object");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    // A trailing comma as in [1,] sends "]" to value and fails there as an invalid value.
    bool array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        ++pos_;
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipBlanks();
            Value item;
            if (!value(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            skipBlanks();
            if (pos_ >= s_.size())
                return fail("unexpected end of text in an array");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Reads exactly four hexadecimal digits of either case; pos_ moves past each digit it reads,
    // even a bad one.
    bool hex4(std::uint32_t& out) {
        if (pos_ + 4 > s_.size())
            return fail("truncated \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        return true;
    }

    // Called with pos_ on the opening quote; appends to out rather than replacing it. Raw bytes
    // must be valid UTF-8 and above 0x1F, and escapes are decoded.
    bool string(std::string& out) {
        ++pos_; // opening quote
        for (;;) {
            if (pos_ >= s_.size())
                return fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("unescaped control character in a string");
            if (c != '\\') {
                const std::size_t len = utf8SequenceLength(s_, pos_);
                if (len == 0)
                    return fail("invalid UTF-8 in a string");
                out.append(s_.substr(pos_, len));
                pos_ += len;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size())
                return fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t cp;
                if (!hex4(cp))
                    return false;
                // A low surrogate is only valid right after a high one, which is handled below.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low;
                    if (s_.substr(pos_, 2) != "\\u")
                        return fail("lone high surrogate");
                    pos_ += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("invalid surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
            ++pos_;
        return pos_ > start;
    }

    // Follows the JSON number grammar: "-" is optional, a leading 0 ends the integer part, and a
    // fraction or exponent needs digits, so "1." and "1e" fail. In "01" the 1 is left over and
    // refused by the caller, and "+1" and ".5" fail as invalid values. The text is kept verbatim,
    // not converted.
    bool number(Value& v) {
        v.kind = Value::Kind::Number;
        const std::size_t start = pos_;
        if (s_[pos_] == '-')
            ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return fail("invalid value");
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits())
                return fail("invalid number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            if (!digits())
                return fail("invalid number");
        }
        v.text = std::string(s_.substr(start, pos_ - start));
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

} // namespace

std::optional<Value> parse(std::string_view text, std::string& error) {
    return Parser(text).run(error);
}

// Empty input counts as valid; overlong forms and surrogates fail here just as in string parsing.
bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8SequenceLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8SequenceLength(s, i);
            // An invalid byte is replaced by a fixed three-byte sequence and only that one byte is
            // skipped, so the next byte is examined afresh.
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

} // namespace receiver::json
