#include "config/record.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zentavo::config {

std::string format_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Shortest round-trip digits; switch to exponent form like a scientific calculator would
    // for very small or very large magnitudes (below 1e-4, at or above 1e16).
    const double magnitude = std::fabs(value);
    std::to_chars_result result;
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    }
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string value_to_text(const Value& value) {
    struct Visitor {
        std::string operator()(const NoneValue&) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return format_decimal(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

namespace {
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}
}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    const std::string low = lower(text);
    const bool negative = !low.empty() && low.front() == '-';
    const std::string_view body = negative ? std::string_view(low).substr(1) : std::string_view(low);
    if (body == "inf" || body == "infinity") return negative ? -INFINITY : INFINITY;
    if (body == "nan") return NAN;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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

Record::Record(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) set(entry.first, entry.second);
}

const Value* Record::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

void Record::set(std::string_view key, Value value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

void Record::erase(std::string_view key) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == key; });
}

std::optional<std::string> Record::get_text(std::string_view key) const {
    const Value* value = find(key);
    if (!value || std::holds_alternative<NoneValue>(*value)) return std::nullopt;
    return value_to_text(*value);
}

bool Record::is_none(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return false;
    if (std::holds_alternative<NoneValue>(*value)) return true;
    if (const auto* s = std::get_if<std::string>(value)) return *s == "None";
    return false;
}

std::optional<double> Record::get_double(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::nullopt;
    if (const auto* d = std::get_if<double>(value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(value)) return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(value)) return parse_decimal(*s);
    return std::nullopt;
}

std::optional<std::int64_t> Record::get_int(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
    if (const auto* b = std::get_if<bool>(value)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(value)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(value)) return parse_integer(*s);
    return std::nullopt;
}

std::optional<bool> Record::get_bool(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::nullopt;
    if (const auto* b = std::get_if<bool>(value)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
    if (const auto* s = std::get_if<std::string>(value)) {
        const std::string low = lower(trim(*s));
        if (low == "true" || low == "1" || low == "yes" || low == "on") return true;
        if (low == "false" || low == "0" || low == "no" || low == "off") return false;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zentavo::config
