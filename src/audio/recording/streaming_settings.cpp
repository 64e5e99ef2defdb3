/*
 * Turns loosely typed settings records into stream settings that stay within fixed limits, and
 * back into records. from_record() reads each key with a helper that leaves 0 or empty text for a
 * missing number or text, then hands the result to normalized(), which swaps those marks for
 * defaults and clamps most numbers. So a 0 written explicitly means "use the default" as well.
 * to_record() writes the fields as they stand, so call normalized() first if they were edited by
 * hand.
 */
#include "audio/recording/streaming_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "config/record_reader.h"

namespace zentavo::audio {

namespace {

// Text of nothing but blanks comes back empty: the first loop then runs to the end and the second
// has nothing to do. The casts to unsigned char are needed because isspace() is undefined for
// negative char values, such as UTF-8 bytes where char is signed.
std::string strip(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

using config::lower;

using config::holds_value;

/// A whole setting: empty when missing or None (the normalisation gives the default); a decimal
/// is cut to its whole part.
std::optional<int> read_count(const config::Record& record, std::string_view key) {
    if (!holds_value(record, key)) return std::nullopt;
    return config::read_int(record, key);
}

std::optional<double> read_decimal(const config::Record& record, std::string_view key) {
    if (!holds_value(record, key)) return std::nullopt;
    return config::read_finite(record, key);
}

// The fallback serves twice: for a key without a value, and for a value that get_text() cannot
// give as text.
std::string read_text(const config::Record& record, std::string_view key, std::string fallback) {
    if (!holds_value(record, key)) return fallback;
    return record.get_text(key).value_or(fallback);
}

// Tries the value as a boolean, then as a number (non-zero is true), then as text, where anything
// non-empty is true. The order matters, since the text test alone would make a "0" true.
bool read_bool(const config::Record& record, std::string_view key, bool fallback) {
    if (!holds_value(record, key)) return fallback;
    if (auto value = record.get_bool(key)) return *value;
    if (auto value = record.get_double(key)) return *value != 0.0;
    return !read_text(record, key, "").empty();
}

// Compares in 64 bits and narrows afterwards; the result lies between two ints, so the cast loses
// nothing.
int clamp_int(std::int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

// The match is exact, so "MP3" finds nothing until it is lower-cased. The pointer refers to the
// constant table and stays valid for the whole run.
const StreamCodec* find_stream_codec(std::string_view key) {
    for (const auto& codec : CODECS)
        if (key == codec.key) return &codec;
    return nullptr;
}

StreamingSettings StreamingSettings::normalized() const {
    StreamingSettings s = *this;
    s.server = strip(server);
    if (s.port == 0) s.port = config::defaults::STREAM_PORT;
    // Empty text takes the default, but blanks alone strip to nothing and become "/" below. "live"
    // becomes "/live". The empty() test must precede front(), which is undefined on an empty
    // string.
    s.mountpoint = mountpoint.empty() ? std::string(config::defaults::STREAM_MOUNTPOINT) : strip(mountpoint);
    if (s.mountpoint.empty() || s.mountpoint.front() != '/') s.mountpoint.insert(s.mountpoint.begin(), '/');
    s.credentials = strip(credentials);
    s.codec = lower(codec);
    if (!find_stream_codec(s.codec)) s.codec = config::defaults::STREAM_CODEC;
    // The zero test comes before the clamp, which would otherwise turn 0 into 64. A bitrate of 500
    // becomes 320 and -5 becomes 64.
    s.bitrate = clamp_int(bitrate == 0 ? config::defaults::STREAM_BITRATE : bitrate, 64, 320);
    s.name = strip(name);
    s.description = strip(description);
    s.genre = strip(genre);
    s.url = strip(url);
    s.reconnect_wait = clamp_int(reconnect_wait == 0 ? config::defaults::STREAM_RECONNECT_WAIT : reconnect_wait, 1, 60);
    s.queue_blocks = clamp_int(queue_blocks == 0 ? config::defaults::STREAM_QUEUE_BLOCKS : queue_blocks, 4, 512);
    s.writer_poll_ms = clamp_int(writer_poll_ms == 0 ? config::defaults::STREAM_WRITER_POLL_MS : writer_poll_ms, 10, 1000);
    // NaN has to be caught here because std::clamp would pass it through: its comparisons with
    // both limits are false.
    const double timeout = (ffmpeg_close_timeout == 0.0 || !std::isfinite(ffmpeg_close_timeout))
                               ? config::defaults::STREAM_FFMPEG_CLOSE_TIMEOUT
                                                                                              : ffmpeg_close_timeout;
    s.ffmpeg_close_timeout = std::clamp(timeout, 0.5, 30.0);
    s.ffmpeg_loglevel = lower(strip(ffmpeg_loglevel));
    // Tested after stripping, so a blank level takes the default too.
    if (s.ffmpeg_loglevel.empty()) s.ffmpeg_loglevel = config::defaults::STREAM_FFMPEG_LOGLEVEL;
    return s;
}

StreamingSettings StreamingSettings::from_record(const config::Record& record) {
    StreamingSettings s;
    s.server = read_text(record, "server", "");
    s.port = read_count(record, "port").value_or(0);
    s.mountpoint = read_text(record, "mountpoint", "");
    s.credentials = read_text(record, "credentials", "");
    s.codec = read_text(record, "codec", config::defaults::STREAM_CODEC);
    // A decimal such as 0.5 is cut to 0 and therefore ends up as the default bitrate, not the
    // minimum.
    s.bitrate = read_count(record, "bitrate").value_or(0);
    s.name = read_text(record, "name", "");
    s.description = read_text(record, "description", "");
    s.genre = read_text(record, "genre", "");
    s.url = read_text(record, "url", "");
    s.is_public = read_bool(record, "public", false);
    s.auto_reconnect = read_bool(record, "auto_reconnect", config::defaults::STREAM_AUTO_RECONNECT);
    s.reconnect_wait = read_count(record, "reconnect_wait").value_or(0);
    s.queue_blocks = read_count(record, "queue_blocks").value_or(0);
    s.writer_poll_ms = read_count(record, "writer_poll_ms").value_or(0);
    s.ffmpeg_close_timeout = read_decimal(record, "ffmpeg_close_timeout").value_or(0.0);
    s.ffmpeg_loglevel = read_text(record, "ffmpeg_loglevel", "");
    return s.normalized();
}

config::Record StreamingSettings::to_record(bool include_credentials) const {
    config::Record r;
    r.set("server", server);
    r.set("port", static_cast<std::int64_t>(port));
    r.set("mountpoint", mountpoint);
    // With the default argument the key is absent, and from_record() on such a record gives empty
    // credentials. A caller that must keep them has to pass true.
    if (include_credentials) r.set("credentials", credentials);
    r.set("codec", codec);
    r.set("bitrate", static_cast<std::int64_t>(bitrate));
    r.set("name", name);
    r.set("description", description);
    r.set("genre", genre);
    r.set("url", url);
    r.set("public", is_public);
    r.set("auto_reconnect", auto_reconnect);
    r.set("reconnect_wait", static_cast<std::int64_t>(reconnect_wait));
    r.set("queue_blocks", static_cast<std::int64_t>(queue_blocks));
    r.set("writer_poll_ms", static_cast<std::int64_t>(writer_poll_ms));
    r.set("ffmpeg_close_timeout", ffmpeg_close_timeout);
    r.set("ffmpeg_loglevel", ffmpeg_loglevel);
    return r;
}

}  // namespace zentavo::audio
