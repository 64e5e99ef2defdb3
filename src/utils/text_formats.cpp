/*
 * Converts times, sizes and volumes between numbers and display text, and shortens or checks
 * strings. Parsers return empty for text they cannot read, while formatters replace non-finite
 * numbers with zero. Reading numbers is left to parse_decimal and parse_integer.
 */
#include "utils/text_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "utils/plain_text.h"

namespace zentavo::utils {

namespace {
// Unlike utils::trim, this also strips form feeds and vertical tabs.
std::string_view trim_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Largest whole-second count that converts to an integer safely.
constexpr double kMaxSeconds = 9.0e18;
}  // namespace

std::string format_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Converting a double beyond the integer's range is undefined, so it is capped first.
    seconds = std::min(seconds, kMaxSeconds);
    // Fractions are cut off, not rounded: 59.9 shows as "0:59", and 3661 as "1:01:01".
    const auto t = static_cast<std::int64_t>(seconds);
    const std::int64_t hours = t / 3600;
    const std::int64_t minutes = (t % 3600) / 60;
    const std::int64_t secs = t % 60;
    if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
    return fmt::format("{}:{:02}", minutes, secs);
}

// Reads seconds, minutes:seconds or hours:minutes:seconds; only the last part may have a fraction.
// "1:02:03.5" gives 3.5 + 2 * 60 + 1 * 3600 = 3723.5.
std::optional<double> parse_time(std::string_view time_str) {
    std::string_view text = trim_space(time_str);
    bool negative = false;
    // The sign is taken off before splitting so that it covers the whole time: "-1:30" is -90.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;

    auto seconds = utils::parse_decimal(parts.back());
    // parse_decimal accepts "inf" and "nan", so they are refused here.
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    double result = *seconds;
    const double factors[] = {60.0, 3600.0};
    // Walks leftwards from the part before the seconds; the limit of three parts keeps i within
    // factors.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto whole = utils::parse_integer(parts[parts.size() - 2 - i]);
        if (!whole) return std::nullopt;
        result += static_cast<double>(*whole) * factors[i];
    }
    if (!std::isfinite(result)) return std::nullopt;
    return negative ? -result : result;
}

std::string format_file_size(double bytes_size) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    if (!std::isfinite(bytes_size)) bytes_size = 0;
    for (const char* unit : kUnits) {
        // The magnitude picks the unit, so negative sizes scale too: 1536 becomes "1.5 KB".
        if (std::fabs(bytes_size) < 1024.0) return fmt::format("{:.1f} {}", bytes_size, unit);
        bytes_size /= 1024.0;
    }
    return fmt::format("{:.1f} PB", bytes_size);
}

bool validate_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string truncate_string(std::string_view text, std::size_t max_length, std::string_view suffix) {
    // Byte offsets of each code point's start.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= max_length) return std::string(text);
    std::size_t suffix_chars = 0;
    for (char c : suffix)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++suffix_chars;
    // Lengths count code points, not bytes, so a cut never splits a character. For 10 characters,
    // a limit of 8 and the suffix "...", 5 are kept. keep never exceeds max_length, which is below
    // starts.size() here, so the index is valid.
    const std::size_t keep = max_length > suffix_chars ? max_length - suffix_chars : 0;
    return std::string(text.substr(0, starts[keep])) + std::string(suffix);
}

int fraction_to_percent(double fraction) {
    if (!std::isfinite(fraction)) return 0;
    // Clamping before rounding keeps the result within int; 0.756 gives 76.
    return static_cast<int>(std::lround(std::clamp(fraction * 100.0, -1.0e9, 1.0e9)));
}

std::optional<double> parse_volume_percent(std::string_view value) {
    std::string_view text = trim_space(value);
    while (!text.empty() && text.back() == '%') text.remove_suffix(1);
    auto number = utils::parse_decimal(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    double v = *number;
    // Values above 1 are taken as percentages, with or without the sign: "80" and "80%" give 0.8,
    // and "0.5" stays 0.5. The clamp then turns "250" into 1 and "-5" into 0.
    if (v > 1.0) v /= 100.0;
    return std::clamp(v, 0.0, 1.0);
}

std::string format_volume_percent(double volume) { return std::to_string(fraction_to_percent(volume)) + "%"; }

}  // namespace zentavo::utils
