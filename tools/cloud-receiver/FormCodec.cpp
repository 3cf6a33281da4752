/*
 * Decodes a posted form. parseForm splits the body at "&" and percent-decodes each name and value.
 * decodeDados takes the dados value as JSON when it starts with "{" and otherwise hands it to
 * decodeMimeBase64, which first checks the CR LF line layout and then decodes the joined text.
 * Every failure returns nothing and leaves a message in error.
 */
#include "FormCodec.h"

#include <cstdint>

namespace receiver {

namespace {

// Returns -1 for anything that is not a hexadecimal digit, in either case.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text, std::string& error) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist and be hexadecimal: "%4" at the end or "%zz" is refused. The
            // offset in the message counts from the start of the name or value being decoded.
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                error = "malformed percent escape at byte " + std::to_string(i) + " of the form body";
                return std::nullopt;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::optional<FormFields> parseForm(std::string_view body, std::string& error) {
    FormFields fields;
    std::size_t start = 0;
    // The <= bound lets the text after the last "&" be read; empty pairs, as in "a=1&&b" or an
    // empty body, are skipped.
    while (start <= body.size()) {
        std::size_t amp = body.find('&', start);
        if (amp == std::string_view::npos)
            amp = body.size();
        // Splitting happens before decoding, so an escaped %26 or %3D inside a value stays part of
        // it.
        const std::string_view pair = body.substr(start, amp - start);
        if (!pair.empty()) {
            // A pair without "=" yields its whole text as the name with an empty value: "a=1+2&b"
            // gives ("a", "1 2") and ("b", ""). Repeated names are all kept in order.
            const std::size_t eq = pair.find('=');
            auto name = percentDecode(pair.substr(0, eq), error);
            if (!name)
                return std::nullopt;
            std::string value;
            if (eq != std::string_view::npos) {
                auto decoded = percentDecode(pair.substr(eq + 1), error);
                if (!decoded)
                    return std::nullopt;
                value = std::move(*decoded);
            }
            fields.emplace_back(std::move(*name), std::move(value));
        }
        start = amp + 1;
    }
    return fields;
}

std::optional<std::string> decodeMimeBase64(std::string_view text, std::string& error) {
    constexpr std::size_t kLine = 76;
    // Checked before splitting because a trailing CR LF would otherwise show up only as an empty
    // last line.
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") {
        error = "Base64 text ends with a line break";
        return std::nullopt;
    }
    std::string joined;
    joined.reserve(text.size());
    std::size_t lineNo = 0;
    std::size_t start = 0;
    for (;;) {
        ++lineNo;
        const std::size_t cr = text.find("\r\n", start);
        const bool last = cr == std::string_view::npos;
        const std::string_view line = text.substr(start, last ? std::string_view::npos : cr - start);
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
            error = "Base64 line " + std::to_string(lineNo) + " is not ended by CR LF";
            return std::nullopt;
        }
        if (line.empty()) {
            error = "empty Base64 line " + std::to_string(lineNo);
            return std::nullopt;
        }
        if (line.size() > kLine || (!last && line.size() != kLine)) {
            error = "Base64 line " + std::to_string(lineNo) + " has " + std::to_string(line.size()) +
                    " characters; lines must have 76 except the last";
            return std::nullopt;
        }
        joined.append(line);
        if (last)
            break;
        start = cr + 2;
    }

    if (joined.size() % 4 != 0) {
        error = "Base64 text length " + std::to_string(joined.size()) + " is not a multiple of 4";
        return std::nullopt;
    }
    std::size_t padding = 0;
    // At most two "=" are taken as padding; a third, or one in the middle, later fails as a
    // character outside the alphabet.
    while (padding < 2 && padding < joined.size() && joined[joined.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    out.reserve(joined.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    // Three characters before one "=" give 18 bits: two bytes come out and 2 filler bits remain,
    // which the check below requires to be zero.
    for (std::size_t i = 0; i < joined.size() - padding; ++i) {
        const int v = base64Value(joined[i]);
        if (v < 0) {
            error = "character '" + std::string(1, joined[i]) + "' is not in the Base64 alphabet";
            return std::nullopt;
        }
        // Bits beyond the 32 of acc shift out harmlessly, since only the lowest bits+8 are read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Padded input must leave only zero filler bits behind; otherwise it is not canonical Base64.
    if ((acc & ((1u << bits) - 1)) != 0) {
        error = "Base64 text has non-zero filler bits before its padding";
        return std::nullopt;
    }
    return out;
}

std::optional<DecodedDados> decodeDados(std::string_view value, std::string& error) {
    if (value.empty()) {
        error = "field \"dados\" is empty";
        return std::nullopt;
    }
    // A "{" can never start the Base64 form, since it is outside its alphabet.
    if (value.front() == '{')
        return DecodedDados{"plain", std::string(value)};
    auto decoded = decodeMimeBase64(value, error);
    if (!decoded)
        return std::nullopt;
    return DecodedDados{"base64", std::move(*decoded)};
}

} // namespace receiver
