#pragma once
// A strict JSON reader that keeps object members in the order they were written and remembers
// where each value sits in the source text, plus the few writer helpers the receiver needs.
// Qt's reader sorts members by key, which would hide exactly the order faults we look for.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace receiver::json {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    std::string text; // decoded string, number literal, or "true"/"false"
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    std::size_t begin = 0; // byte span of the value in the parsed text
    std::size_t end = 0;

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isString() const { return kind == Kind::String; }
    const Value* member(std::string_view key) const;
};

const char* kindName(Value::Kind kind);

// Parses a whole JSON text (RFC 8259: surrounding blanks allowed, nothing else after the value).
// On failure returns nothing and fills `error` with the reason and byte offset.
std::optional<Value> parse(std::string_view text, std::string& error);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A JSON string literal for `s`; bytes that are not valid UTF-8 become U+FFFD so that the
// output is always valid JSON.
std::string quote(std::string_view s);

} // namespace receiver::json
