// Texts the program shows and accepts: time positions, file sizes, volume percentages.
// Numbers are written and read without the locale.
// Threads: plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::utils {

/// "M:SS" below one hour, "H:MM:SS" from one hour, truncated to whole seconds. Negative,
/// NaN and infinite values show as 0:00.
std::string format_time(double seconds);

/// Reads "S", "M:S" or "H:M:S" (whole hours and minutes, decimal seconds, optional leading "-",
/// blanks around). Empty for any other text, including NaN or infinite parts.
std::optional<double> parse_time(std::string_view time_str);

/// "1.5 KB": divided by 1024 through B, KB, MB, GB, TB, then PB, with one decimal.
std::string format_file_size(double bytes_size);

/// True when the text begins with "http://" or "https://".
bool validate_url(std::string_view url);

/// The text cut to max_length characters (code points), ending in suffix when it was cut.
std::string truncate_string(std::string_view text, std::size_t max_length, std::string_view suffix = "...");

/// A fraction (0..1 or -1..1) as the nearest whole percent; NaN gives 0.
int fraction_to_percent(double fraction);

/// "75%", "75" and "0.75" give 0.75 ("1" gives 1.0): trailing "%" dropped, above 1 divided by
/// 100, clamped to 0..1. Empty when not a finite number.
std::optional<double> parse_volume_percent(std::string_view value);

/// The volume as the nearest whole percent followed by "%": 0.29 -> "29%".
std::string format_volume_percent(double volume);

}  // namespace zentavo::utils
