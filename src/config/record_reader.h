// Reading typed values out of a record (a project section or an object's saved state), with one
// refusal text for a value that is not of the kind its key needs: "<key> is not <what>: '<value>'".
// Threads: plain functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "config/record.h"
#include "config/settings_error.h"
#include "utils/plain_text.h"

namespace zentavo::config {

/// Throws SettingsError "<key> is not <what>: '<value as written>'".
[[noreturn]] void refuse(std::string_view key, std::string_view what, const Value& value);

/// The number stored under `key` (a number, a switch or a decimal text); empty when the key is
/// missing; refuses with "a number" a value that is none. Infinite and NaN values are returned.
std::optional<double> read_number(const Record& record, std::string_view key);

/// The finite number stored under `key`; empty when the key is missing; refuses with
/// "a finite number" a value that is no number, an infinite one or NaN.
std::optional<double> read_finite(const Record& record, std::string_view key);

/// The finite number stored under `key` as an int: a fraction is cut off, a number past the
/// range of int is held at its end; empty when the key is missing; refuses as read_finite does.
std::optional<int> read_int(const Record& record, std::string_view key);

/// True when `key` holds a value: it is in the record and neither None nor the text "None".
bool holds_value(const Record& record, std::string_view key);

/// The whole number stored under `key` (a whole number, a switch as 0 or 1, a decimal without a
/// fraction, or a text of digits: "10.0" is none); empty when the key is missing; refuses with
/// "a whole number" anything else.
std::optional<std::int64_t> read_whole(const Record& record, std::string_view key);

/// The switch stored under `key`: a text is on when it is "true" in any case, a number when it
/// is not 0, None is off; empty when the key is missing.
std::optional<bool> read_switch(const Record& record, std::string_view key);

/// ASCII case folding, as keys and switch texts are compared.
using utils::lower;

}  // namespace zentavo::config
