#include "k83wxcontrols/model/spin_value_model.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace k83wxcontrols {

namespace {

constexpr std::string_view blanks = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The quotient value / step as a whole number; a step of 0 or a quotient beyond the range of
// int gives the nearest int instead of an undefined conversion.
int steps_in(double value, double step) {
    const double quotient = value / step;
    if (std::isnan(quotient)) {
        return 0;
    }
    const double rounded = std::round(quotient);
    if (rounded >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (rounded <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(rounded);
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    // from_chars takes no leading "+"; a typed "+2.5" is still 2.5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::general);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string format_one_decimal(double value) {
    char buffer[400];  // the longest finite double in fixed notation has 309 integer digits
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (error != std::errc{}) {
        return {};
    }
    return std::string(buffer, end);
}

SpinValueModel::SpinValueModel(double min_val, double max_val, double inc)
    : min_val_(min_val),
      max_val_(max_val),
      inc_(inc),
      min_position_(steps_in(min_val, inc)),
      max_position_(steps_in(max_val, inc)) {}

double SpinValueModel::clamp(double value) const {
    // Not std::clamp: a range given upside down still answers a value instead of being undefined.
    return std::max(min_val_, std::min(max_val_, value));
}

double SpinValueModel::value_of(std::string_view text) const {
    return clamp(parse_decimal(text).value_or(fallback_value));
}

std::optional<std::string> SpinValueModel::step(std::string_view text, int direction) const {
    const auto number = parse_decimal(text);
    if (!number) {
        return std::nullopt;
    }
    const double moved = direction > 0 ? *number + inc_ : direction < 0 ? *number - inc_ : *number;
    return format_one_decimal(clamp(moved));
}

int SpinValueModel::position_of(double value) const {
    const int position = steps_in(value, inc_);
    return std::max(min_position_, std::min(max_position_, position));
}

}  // namespace k83wxcontrols
