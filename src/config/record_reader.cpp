/*
 * Turns record entries into typed optionals. The numeric readers look the key up first, so that an
 * absent key gives nullopt while a present value that will not convert goes to refuse, which
 * throws. read_int builds on read_finite, and read_switch has a result for every kind of value and
 * does not refuse.
 */
#include "config/record_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zentavo::config {

void refuse(std::string_view key, std::string_view what, const Value& value) {
    throw SettingsError(std::string(key), value_to_text(value), what);
}

std::optional<double> read_number(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value) return std::nullopt;
    const auto number = record.get_double(key);
    if (!number) refuse(key, "a number", *value);
    return number;
}

std::optional<double> read_finite(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value) return std::nullopt;
    const auto number = record.get_double(key);
    if (!number || !std::isfinite(*number)) refuse(key, "a finite number", *value);
    return number;
}

std::optional<int> read_int(const Record& record, std::string_view key) {
    const auto number = read_finite(record, key);
    if (!number) return std::nullopt;
    // The cast is defined only for values within int, so the clamp comes first, and read_finite
    // has already kept NaN out. With a 32-bit int, 3e9 gives 2147483647 and -2.7 gives -2.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(*number, low, high));
}

bool holds_value(const Record& record, std::string_view key) { return record.contains(key) && !record.is_none(key); }

std::optional<std::int64_t> read_whole(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value) return std::nullopt;
    std::optional<std::int64_t> whole;
    if (const auto* number = std::get_if<double>(value)) {
        // A stored double must pass this test before get_int sees it: 2.0 goes on, 2.5 leaves
        // whole empty and is refused below.
        if (std::isfinite(*number) && *number == std::trunc(*number)) whole = record.get_int(key);
    } else {
        whole = record.get_int(key);
    }
    if (!whole) refuse(key, "a whole number", *value);
    return whole;
}

std::optional<bool> read_switch(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value) return std::nullopt;
    // Text other than "true" is off, so "1" and "yes" read as false.
    if (const auto* text = std::get_if<std::string>(value)) return lower(*text) == "true";
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    if (const auto* whole = std::get_if<std::int64_t>(value)) return *whole != 0;
    if (const auto* number = std::get_if<double>(value)) return *number != 0.0;
    return false;
}

}  // namespace zentavo::config
