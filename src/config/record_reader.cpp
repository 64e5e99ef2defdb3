#include "config/record_reader.h"

#include <cmath>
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

std::optional<std::int64_t> read_whole(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value) return std::nullopt;
    std::optional<std::int64_t> whole;
    if (const auto* number = std::get_if<double>(value)) {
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
    if (const auto* text = std::get_if<std::string>(value)) return lower(*text) == "true";
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    if (const auto* whole = std::get_if<std::int64_t>(value)) return *whole != 0;
    if (const auto* number = std::get_if<double>(value)) return *number != 0.0;
    return false;
}

}  // namespace zentavo::config
