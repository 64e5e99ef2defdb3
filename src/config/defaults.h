// The typed defaults every reader takes when a setting or a record key is missing: the audio
// format, the automation values, the master volume, the live stream's and the recorders'
// settings. DEFAULT_CONFIG (default_config.h) holds the same values as the text written into a
// new config.ini; a test keeps the two in step.
// Threads: constants only.
#pragma once

namespace zentavo::config::defaults {

// [Audio]
inline constexpr int BUFFER_SIZE = 2048;  ///< frames per engine block
inline constexpr int SAMPLE_RATE = 48000;  ///< Hz
inline constexpr const char* OUTPUT_DEVICE = "default";
/// The engine rates and block sizes a device can run.
inline constexpr int MIN_SAMPLE_RATE = 8000;
inline constexpr int MAX_SAMPLE_RATE = 192000;
inline constexpr int MIN_BUFFER_SIZE = 16;
inline constexpr int MAX_BUFFER_SIZE = 16384;

// [General]
inline constexpr int DECK_COUNT = 10;

// The mixer and [Automation]
inline constexpr const char* MODE = "mixer";
inline constexpr double MASTER_VOLUME = 0.8;
inline constexpr int SWITCH_INTERVAL = 10;  ///< seconds
inline constexpr bool CROSSFADE_ENABLED = true;
inline constexpr double CROSSFADE_DURATION = 2.0;  ///< seconds
inline constexpr bool LEVEL_SWITCH_ENABLED = false;
inline constexpr double LEVEL_THRESHOLD_DB = -30.0;
inline constexpr double LEVEL_HYSTERESIS_DB = 3.0;
inline constexpr double LEVEL_HOLD_TIME = 3.0;  ///< seconds

// A deck
inline constexpr double DECK_VOLUME = 1.0;
inline constexpr double DECK_BALANCE = 0.0;

// [Recorder]
inline constexpr const char* RECORDER_FORMAT = "wav";
inline constexpr int RECORDER_BIT_DEPTH = 16;
inline constexpr int RECORDER_BITRATE = 192;  ///< kbit/s
inline constexpr double RECORDER_PRE_ROLL_SECONDS = 30.0;

// [Streaming]
inline constexpr int STREAM_PORT = 8000;
inline constexpr const char* STREAM_MOUNTPOINT = "/stream";
inline constexpr const char* STREAM_CODEC = "mp3";
inline constexpr int STREAM_BITRATE = 192;  ///< kbit/s
inline constexpr const char* STREAM_NAME = "Zentavo Live";
inline constexpr bool STREAM_PUBLIC = false;
inline constexpr bool STREAM_CONNECT_AT_STARTUP = false;
inline constexpr bool STREAM_AUTO_RECONNECT = true;
inline constexpr int STREAM_RECONNECT_WAIT = 5;  ///< seconds
inline constexpr int STREAM_QUEUE_BLOCKS = 128;
inline constexpr int STREAM_WRITER_POLL_MS = 100;
inline constexpr double STREAM_FFMPEG_CLOSE_TIMEOUT = 5.0;  ///< seconds
inline constexpr const char* STREAM_FFMPEG_LOGLEVEL = "error";

// [TTS]
inline constexpr bool TTS_ENABLED = false;
inline constexpr int TTS_RATE = 0;
inline constexpr int TTS_VOLUME = -1;

// [Logging]
inline constexpr const char* LOG_LEVEL = "INFO";
inline constexpr bool FILE_LOGGING = true;
inline constexpr bool CONSOLE_LOGGING = false;

}  // namespace zentavo::config::defaults
