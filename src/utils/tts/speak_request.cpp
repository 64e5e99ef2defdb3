/*
 * Turns a SpeakRequest into one line of JSON and back, and counts UTF-8 characters for the speech
 * wait. Writing is done by hand through json_quote(), which keeps the byte layout fixed; reading
 * goes through nlohmann::json and then through strict checks of the members. Rejected input leaves
 * as std::invalid_argument, while writing replaces bad UTF-8 rather than failing. The functions
 * share no state.
 */
#include "utils/tts/speak_request.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zentavo::utils {

namespace {

constexpr int INT_LOW = std::numeric_limits<int>::min();
constexpr int INT_HIGH = std::numeric_limits<int>::max();

/// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text) noexcept {
    // Position 0 is read unchecked, so the caller must pass at least one byte; json_quote() calls
    // this inside its non-empty loop.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    // Four lead bytes narrow this range below: E0 and F0 would otherwise allow overlong forms, ED
    // surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed; without this check the reads
    // below would run past the view.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

int clamp_to_int(double value) {
    // The limits are tested before the cast, because converting a double outside the int range is
    // undefined: 3e9 gives INT_HIGH, and -2.7 gives -2.
    if (value <= INT_LOW) return INT_LOW;
    if (value >= INT_HIGH) return INT_HIGH;
    return static_cast<int>(std::trunc(value));
}

/// A whole number written as text, with optional surrounding blanks and sign.
int parse_whole_number_text(const std::string& text, const char* key) {
    std::string_view rest(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    // std::from_chars accepts a leading minus but no plus, so one plus is removed here; "++5"
    // keeps its second one and is rejected.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Anything left after the digits is an error: " 42 " gives 42, but "4.5" is rejected at the
    // point. The empty test stands first because rest.front() needs a character. An out-of-range
    // number is let through for the next step.
    if (rest.empty() || end != rest.data() + rest.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range) || rest.front() == '+')
        throw std::invalid_argument(std::string("'") + key + "' is not a whole number: " + text);
    // On overflow std::from_chars leaves value untouched, so the sign in the text picks the limit:
    // "-99999999999999999999" gives INT_LOW.
    if (error == std::errc::result_out_of_range) return rest.front() == '-' ? INT_LOW : INT_HIGH;
    if (value < INT_LOW) return INT_LOW;
    if (value > INT_HIGH) return INT_HIGH;
    return static_cast<int>(value);
}

int read_whole_number(const nlohmann::json& value, const char* key) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer: {
            const auto n = value.get<std::int64_t>();
            return n < INT_LOW ? INT_LOW : n > INT_HIGH ? INT_HIGH : static_cast<int>(n);
        }
        // The parser stores non-negative integers as unsigned, so an ordinary rate such as 50
        // arrives here and a negative one in the case above.
        case nlohmann::json::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            return n > static_cast<std::uint64_t>(INT_HIGH) ? INT_HIGH : static_cast<int>(n);
        }
        case nlohmann::json::value_t::number_float: return clamp_to_int(value.get<double>());
        case nlohmann::json::value_t::string: return parse_whole_number_text(value.get<std::string>(), key);
        default: throw std::invalid_argument(std::string("'") + key + "' must be a number");
    }
}

std::string read_text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) throw std::invalid_argument(std::string("'") + key + "' must be a string");
    return it->get<std::string>();
}

}  // namespace

std::size_t utf8_length(std::string_view text) noexcept {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 count
    // once. Nothing is validated: a stray lead byte also counts as one.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string json_quote(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text);
            // Just one byte is dropped, so reading resumes at the next possible start: the cut
            // sequence E2 82 becomes two U+FFFD.
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
                text.remove_prefix(1);
            } else {
                out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        text.remove_prefix(1);
    }
    out += '"';
    return out;
}

std::string json_pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out += '[';
        out += json_quote(pairs[i].first);
        out += ", ";
        out += json_quote(pairs[i].second);
        out += ']';
    }
    out += ']';
    return out;
}

std::string SpeakRequest::to_json() const {
    // The member names must match those in from_json(), which keeps the default for a name it does
    // not find.
    std::string out = "{\"text\": ";
    out += json_quote(text);
    out += ", \"engine_name\": ";
    out += json_quote(engine_name);
    out += ", \"voice_name\": ";
    out += json_quote(voice_name);
    out += ", \"rate\": ";
    out += std::to_string(rate);
    out += ", \"volume\": ";
    out += std::to_string(volume);
    out += '}';
    return out;
}

SpeakRequest SpeakRequest::from_json(std::string_view json_text) {
    if (json_text.empty()) throw std::invalid_argument("the speak configuration is empty");
    nlohmann::json object;
    // Library exceptions are converted here so that callers have one exception type to catch for a
    // bad configuration.
    try {
        object = nlohmann::json::parse(json_text.begin(), json_text.end());
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("the speak configuration is not valid JSON: ") + e.what());
    }
    if (!object.is_object()) throw std::invalid_argument("the speak configuration is not a JSON object");
    SpeakRequest request;
    request.text = read_text(object, "text");
    request.engine_name = read_text(object, "engine_name");
    request.voice_name = read_text(object, "voice_name");
    if (const auto it = object.find("rate"); it != object.end()) request.rate = read_whole_number(*it, "rate");
    // Keeping the default for an absent member matters here: -1 leaves the backend's volume alone,
    // whereas 0 would set it to 0.0.
    if (const auto it = object.find("volume"); it != object.end()) request.volume = read_whole_number(*it, "volume");
    return request;
}

}  // namespace zentavo::utils
