// The defaults table of config.ini, in file order. It is written only when the file is created;
// an existing file is never completed from it (each reader passes its own fallback).
// Threads: constants only.
#pragma once

#include <array>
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

}  // namespace zentavo::config
