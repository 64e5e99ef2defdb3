// Texts without the locale: decimal and whole numbers as settings and project files hold them,
// ASCII case folding and the UTF-8 check.
// Threads: plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::utils {

/// Shortest text that reads back to the same double, with a digit after the point when it
/// would otherwise look like a whole number: 0.8 -> "0.8", 1 -> "1.0", 1e-05 -> "1e-05".
std::string format_decimal(double value);

/// Reads a decimal number without the locale; empty when the whole text is not a number.
std::optional<double> parse_decimal(std::string_view text);
/// Reads a whole number (optional sign, decimal digits); empty otherwise.
std::optional<std::int64_t> parse_integer(std::string_view text);

/// ASCII letters folded to lower case; every other byte as it is.
std::string lower(std::string_view text);

/// `text` without the spaces, tabs and line ends around it.
std::string_view trim(std::string_view text);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zentavo::utils
