#pragma once
// Decoding of what the monitor posts: an application/x-www-form-urlencoded body whose field
// "dados" holds the JSON document either as it is or as Base64 in MIME lines.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace receiver {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits a form body into its fields, percent-decoding names and values ("+" is a blank, as the
// form encoding defines). Returns nothing and sets `error` for a malformed escape.
std::optional<FormFields> parseForm(std::string_view body, std::string& error);

// Decodes standard Base64 laid out as MIME lines: 76 characters per line, lines separated by
// CR LF, no line break after the last line, "=" padding only at the very end. Anything else
// (another line length, bare LF, a trailing break, foreign characters) is refused with a reason,
// because the monitor is required to send exactly this layout.
std::optional<std::string> decodeMimeBase64(std::string_view text, std::string& error);

struct DecodedDados {
    std::string encoding; // "plain" or "base64"
    std::string document; // the JSON text
};

// Takes the value of "dados" and yields the document text: a value that starts with "{" is the
// JSON itself; anything else must be the Base64 form.
std::optional<DecodedDados> decodeDados(std::string_view value, std::string& error);

} // namespace receiver
