// The live stream's settings, normalised into a complete set with fixed defaults and limits.
// Threads: a plain value type.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/defaults.h"
#include "config/record.h"

namespace zentavo::audio {

/// A codec of the live stream: its key, the FFmpeg encoder, the container and the HTTP content type.
struct StreamCodec {
    const char* key;
    const char* encoder;
    const char* container;
    const char* content_type;
};

inline constexpr std::array<StreamCodec, 2> CODECS{{
    {"mp3", "libmp3lame", "mp3", "audio/mpeg"},
    {"ogg", "libvorbis", "ogg", "application/ogg"},
}};

/// The codec with this key (already lower-case), or nullptr.
const StreamCodec* find_stream_codec(std::string_view key);

struct StreamingSettings {
    std::string server;
    int port = config::defaults::STREAM_PORT;
    std::string mountpoint = config::defaults::STREAM_MOUNTPOINT;
    std::string credentials;  ///< "user:password"; a secret, never logged or shown
    std::string codec = config::defaults::STREAM_CODEC;
    int bitrate = config::defaults::STREAM_BITRATE;  ///< kbit/s
    std::string name;
    std::string description;
    std::string genre;
    std::string url;
    bool is_public = false;  ///< the key "public"
    bool auto_reconnect = config::defaults::STREAM_AUTO_RECONNECT;
    int reconnect_wait = config::defaults::STREAM_RECONNECT_WAIT;  ///< seconds
    int queue_blocks = config::defaults::STREAM_QUEUE_BLOCKS;
    int writer_poll_ms = config::defaults::STREAM_WRITER_POLL_MS;
    double ffmpeg_close_timeout = config::defaults::STREAM_FFMPEG_CLOSE_TIMEOUT;  ///< seconds
    std::string ffmpeg_loglevel = config::defaults::STREAM_FFMPEG_LOGLEVEL;
    /// Speak the legacy SOURCE method rather than HTTP PUT.
    bool legacy_icecast = true;

    /// Normalises the keys of a record (the settings file's Streaming section, key for key).
    /// Missing (or "None") keys take their defaults; a decimal where a whole number is needed is
    /// cut to its whole part. Raises config::SettingsError naming the key and the value for a
    /// value that is not a finite number where one is needed ("port is not a finite number:
    /// 'eighty'"); the credentials are text and never in it.
    static StreamingSettings from_record(const config::Record& record);
    /// Applies the normalisation rules to the fields as they are.
    StreamingSettings normalized() const;
    /// The settings as a record with the keys in table order; "credentials" is left out unless asked for.
    config::Record to_record(bool include_credentials = false) const;
};

}  // namespace zentavo::audio
