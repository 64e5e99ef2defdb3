/*
 * Converts numbers to and from text with to_chars and from_chars, which ignore the locale, and
 * provides the byte-level text helpers around them. The two parsers trim first, drop a leading
 * plus sign, and then accept the text only if the conversion consumes all of it.
 */
#include "utils/plain_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zentavo::utils {

std::string format_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Shortest round-trip digits; switch to exponent form like a scientific calculator would
    // for very small or very large magnitudes (below 1e-4, at or above 1e16).
    const double magnitude = std::fabs(value);
    std::to_chars_result result;
    // Zero is kept out of the exponent branch and so ends up as "0.0". The fixed branch thus sees
    // only magnitudes that fit the buffer easily.
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    }
    std::string text(buffer, result.ptr);
    // Only bare whole numbers get the suffix: 1 becomes "1.0", while 1e16 is already "1e+16" and
    // stays.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // from_chars does not accept a leading plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    const std::string low = lower(text);
    const bool negative = !low.empty() && low.front() == '-';
    const std::string_view body = negative ? std::string_view(low).substr(1) : std::string_view(low);
    if (body == "inf" || body == "infinity") return negative ? -INFINITY : INFINITY;
    if (body == "nan") return NAN;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "1.5x" converts but stops early, and "1e999" is read to its end but
    // is out of range.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        // The whole sequence takes extra + 1 bytes; this stops the loop below from reading past
        // the end.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone does not settle the range: F4 90 80 80 decodes to 0x110000, past the
        // last code point.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace zentavo::utils
