/*
 * Implements a small ordered map from keys to values of several types. Lookups scan the entries
 * from the front, and replacing a value leaves its entry in place, so the order of first insertion
 * is what iteration sees. The typed getters all go through find and convert on request, returning
 * nothing when the key is missing or the value does not convert.
 */
#include "config/record.h"

#include <cmath>


namespace zentavo::config {

std::string value_to_text(const Value& value) {
    struct Visitor {
        std::string operator()(const NoneValue&) const { return "None"; }
        // Booleans are written capitalised, so code that reads the text back has to ignore letter
        // case.
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return format_decimal(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

// Goes through set, so a repeated key keeps its first position and takes the last value.
Record::Record(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) set(entry.first, entry.second);
}

// The pointer leads into the entries and can dangle once a key is added or erased.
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
    // A NoneValue counts as absent here, but the text "None" is returned as ordinary text; is_none
    // treats both alike.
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
        // Converting a double outside the 64-bit range is undefined behaviour. The range ends near
        // 9.22e18, so this bound stays inside it. Accepted values lose their fraction: -2.7 gives
        // -2.
        if (!std::isfinite(*d) || std::fabs(*d) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(value)) return parse_integer(*s);
    return std::nullopt;
}

// Any whole number but zero is true. Text is trimmed and lowercased first, so " Yes " is true,
// while an unlisted word gives nothing rather than false. Decimals also give nothing, even 1.0.
std::optional<bool> Record::get_bool(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return std::nullopt;
    if (const auto* b = std::get_if<bool>(value)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
    if (const auto* s = std::get_if<std::string>(value)) {
        const std::string low = utils::lower(utils::trim(*s));
        if (low == "true" || low == "1" || low == "yes" || low == "on") return true;
        if (low == "false" || low == "0" || low == "no" || low == "off") return false;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zentavo::config
