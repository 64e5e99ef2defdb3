// The typed defaults every reader takes when a setting or a record key is missing: the audio
// format, the automation values, the master volume, the live stream's and the recorders'
// settings. A setting that config.ini holds is read from DEFAULT_CONFIG (default_config.h), the
// text written into a new file, at compile time; the rest are given here.
// Threads: constants only.
#pragma once

#include "config/default_config.h"

namespace zentavo::config::defaults {

namespace detail {
constexpr int whole(std::string_view section, std::string_view key) {
    return static_cast<int>(default_text::whole_number(default_text::of(section, key)));
}
constexpr double decimal(std::string_view section, std::string_view key) {
    return default_text::decimal(default_text::of(section, key));
}
constexpr bool truth(std::string_view section, std::string_view key) {
    return default_text::truth(default_text::of(section, key));
}
/// The table's values are string literals, so the text ends in a NUL.
constexpr const char* text(std::string_view section, std::string_view key) {
    return default_text::of(section, key).data();
}
}  // namespace detail

// [Audio]
inline constexpr int BUFFER_SIZE = detail::whole("Audio", "buffer_size");  ///< frames per engine block
inline constexpr int SAMPLE_RATE = detail::whole("Audio", "sample_rate");  ///< Hz
inline constexpr const char* OUTPUT_DEVICE = detail::text("Audio", "output_device");
/// The engine rates and block sizes a device can run.
inline constexpr int MIN_SAMPLE_RATE = 8000;
inline constexpr int MAX_SAMPLE_RATE = 192000;
inline constexpr int MIN_BUFFER_SIZE = 16;
inline constexpr int MAX_BUFFER_SIZE = 16384;

// [General]
inline constexpr int DECK_COUNT = detail::whole("General", "deck_count");

// The mixer and [Automation]
inline constexpr const char* MODE = "mixer";
inline constexpr double MASTER_VOLUME = 0.8;
inline constexpr int SWITCH_INTERVAL = detail::whole("Automation", "switch_interval");  ///< seconds
inline constexpr bool CROSSFADE_ENABLED = detail::truth("Automation", "crossfade_enabled");
inline constexpr double CROSSFADE_DURATION = detail::decimal("Automation", "crossfade_duration");  ///< seconds
inline constexpr bool LEVEL_SWITCH_ENABLED = detail::truth("Automation", "level_switch_enabled");
inline constexpr double LEVEL_THRESHOLD_DB = detail::decimal("Automation", "level_threshold_db");
inline constexpr double LEVEL_HYSTERESIS_DB = detail::decimal("Automation", "level_hysteresis_db");
inline constexpr double LEVEL_HOLD_TIME = detail::decimal("Automation", "level_hold_time");  ///< seconds

// A deck
inline constexpr double DECK_VOLUME = 1.0;
inline constexpr double DECK_BALANCE = 0.0;

// [Recorder]
inline constexpr const char* RECORDER_FORMAT = detail::text("Recorder", "format");
inline constexpr int RECORDER_BIT_DEPTH = detail::whole("Recorder", "bit_depth");
inline constexpr int RECORDER_BITRATE = detail::whole("Recorder", "bitrate");  ///< kbit/s
inline constexpr double RECORDER_PRE_ROLL_SECONDS = detail::decimal("Recorder", "pre_roll_seconds");

// [Streaming]
inline constexpr int STREAM_PORT = detail::whole("Streaming", "port");
inline constexpr const char* STREAM_MOUNTPOINT = detail::text("Streaming", "mountpoint");
inline constexpr const char* STREAM_CODEC = detail::text("Streaming", "codec");
inline constexpr int STREAM_BITRATE = detail::whole("Streaming", "bitrate");  ///< kbit/s
inline constexpr const char* STREAM_NAME = detail::text("Streaming", "name");
inline constexpr bool STREAM_PUBLIC = detail::truth("Streaming", "public");
inline constexpr bool STREAM_CONNECT_AT_STARTUP = detail::truth("Streaming", "connect_at_startup");
inline constexpr bool STREAM_AUTO_RECONNECT = detail::truth("Streaming", "auto_reconnect");
inline constexpr int STREAM_RECONNECT_WAIT = detail::whole("Streaming", "reconnect_wait");  ///< seconds
inline constexpr int STREAM_QUEUE_BLOCKS = detail::whole("Streaming", "queue_blocks");
inline constexpr int STREAM_WRITER_POLL_MS = detail::whole("Streaming", "writer_poll_ms");
inline constexpr double STREAM_FFMPEG_CLOSE_TIMEOUT = detail::decimal("Streaming", "ffmpeg_close_timeout");  ///< seconds
inline constexpr const char* STREAM_FFMPEG_LOGLEVEL = detail::text("Streaming", "ffmpeg_loglevel");

// [TTS]
inline constexpr bool TTS_ENABLED = detail::truth("TTS", "tts_enabled");
inline constexpr int TTS_RATE = detail::whole("TTS", "tts_rate");
inline constexpr int TTS_VOLUME = detail::whole("TTS", "tts_volume");

// [Logging]
inline constexpr const char* LOG_LEVEL = detail::text("Logging", "level");
inline constexpr bool FILE_LOGGING = detail::truth("Logging", "file_logging");
inline constexpr bool CONSOLE_LOGGING = detail::truth("Logging", "console_logging");

}  // namespace zentavo::config::defaults
