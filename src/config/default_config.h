// The defaults table of config.ini, in file order. It is written only when the file is created;
// an existing file is never completed from it (each reader passes its own fallback). The typed
// defaults (defaults.h) are read from this table at compile time, so the two cannot drift.
// Threads: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace zentavo::config {

struct SettingDefault {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

inline constexpr std::array<SettingDefault, 56> DEFAULT_CONFIG{{
    {"General", "language", "system"},
    {"General", "theme", "system"},
    {"General", "deck_count", "10"},
    {"General", "remember_last_project", "False"},
    {"General", "last_project_file", ""},
    {"Audio", "output_device", "default"},
    {"Audio", "buffer_size", "2048"},
    {"Audio", "sample_rate", "48000"},
    {"Automation", "switch_interval", "10"},
    {"Automation", "crossfade_enabled", "True"},
    {"Automation", "crossfade_duration", "2.0"},
    {"Automation", "level_switch_enabled", "False"},
    {"Automation", "level_threshold_db", "-30"},
    {"Automation", "level_hysteresis_db", "3"},
    {"Automation", "level_hold_time", "3"},
    {"UI", "show_statusbar", "True"},
    {"UI", "show_level_meter", "True"},
    {"UI", "deck_list_focus", "True"},
    {"UI", "force_dataview", "False"},
    {"UI", "window_width", "1200"},
    {"UI", "window_height", "800"},
    {"Recorder", "format", "wav"},
    {"Recorder", "output_directory", ""},
    {"Recorder", "bit_depth", "16"},
    {"Recorder", "bitrate", "192"},
    {"Recorder", "pre_roll_seconds", "30"},
    {"Streaming", "server", ""},
    {"Streaming", "port", "8000"},
    {"Streaming", "mountpoint", "/stream"},
    {"Streaming", "credentials", ""},
    {"Streaming", "codec", "mp3"},
    {"Streaming", "bitrate", "192"},
    {"Streaming", "name", "Zentavo Live"},
    {"Streaming", "description", ""},
    {"Streaming", "genre", ""},
    {"Streaming", "url", ""},
    {"Streaming", "public", "False"},
    {"Streaming", "connect_at_startup", "False"},
    {"Streaming", "auto_reconnect", "True"},
    {"Streaming", "reconnect_wait", "5"},
    {"Streaming", "queue_blocks", "128"},
    {"Streaming", "writer_poll_ms", "100"},
    {"Streaming", "ffmpeg_close_timeout", "5.0"},
    {"Streaming", "ffmpeg_loglevel", "error"},
    {"Streaming", "max_reconnect_attempts", "5"},
    {"Streaming", "connection_timeout", "10"},
    {"Streaming", "read_timeout", "30"},
    {"TTS", "tts_enabled", "False"},
    {"TTS", "tts_engine", ""},
    {"TTS", "tts_voice", ""},
    {"TTS", "tts_rate", "0"},
    {"TTS", "tts_volume", "-1"},
    {"Recent", "max_recent_items", "10"},
    {"Logging", "level", "INFO"},
    {"Logging", "file_logging", "True"},
    {"Logging", "console_logging", "False"},
}};

/// Compile-time readers of the table. A key that is missing, or a text that does not read as
/// the wanted type, throws; used for a constexpr variable that is a compile error.
namespace default_text {

constexpr std::string_view of(std::string_view section, std::string_view key) {
    for (const auto& entry : DEFAULT_CONFIG)
        if (entry.section == section && entry.key == key) return entry.value;
    throw std::invalid_argument("no default for this key");
}

/// "True" or "False", as the table writes them.
constexpr bool truth(std::string_view text) {
    if (text == "True") return true;
    if (text == "False") return false;
    throw std::invalid_argument("not True or False");
}

/// An optional "-" and decimal digits.
constexpr long long whole_number(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 15) throw std::invalid_argument("not a whole number");
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') throw std::invalid_argument("not a whole number");
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

/// A whole number with an optional fraction after a "." ("-30", "2.0", "0.75"), at most 15
/// digits in all: digits and power of ten are exact doubles, so their quotient is the double
/// nearest to the text.
constexpr double decimal(std::string_view text) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return static_cast<double>(whole_number(text));
    std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    const bool negative = !whole.empty() && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    if (whole.empty() || fraction.empty() || whole.front() == '-' || fraction.front() == '-' ||
        whole.size() + fraction.size() > 15)
        throw std::invalid_argument("not a decimal");
    long long scale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    const long long digits = whole_number(whole) * scale + whole_number(fraction);
    const double value = static_cast<double>(digits) / static_cast<double>(scale);
    return negative ? -value : value;
}

}  // namespace default_text

}  // namespace zentavo::config
