// Whole-file decoding of the AudioEngine: libsndfile first (a long file in segments on several
// threads, segment_decoder.cpp), an FFmpeg child for a few compressed formats, a memory check
// before every large allocation.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/engine/segment_decoder.h"
#include "utils/child_process.h"
#include "utils/ffmpeg_probe.h"
#include "utils/regular_file.h"
#include "utils/logger.h"
#include "utils/plain_text.h"

namespace zentavo::audio {
namespace {

// Turns one audio file into interleaved stereo floats at the engine's sample rate. A load first
// copies the engine's decode settings under their mutex, then goes through the shared cache or,
// when it streams its progress, straight to decode_file, so no settings lock is held while
// decoding. decode_file sizes the result from the file's header, fills it from libsndfile and
// turns to FFmpeg only for listed extensions. Failures inside travel as exceptions, whose type
// decides whether FFmpeg may still be tried; the caller just gets null, and the reason is in the
// log. Reading a duration is separate and decodes no samples.
utils::Logger& log() { return utils::get_logger("audio_engine"); }

/// Refusal for lack of memory: logged like any failure, but never retried through FFmpeg.
class NotEnoughMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The caller no longer wants the decode.
class DecodeCancelled : public std::runtime_error {
public:
    DecodeCancelled() : std::runtime_error("decode cancelled") {}
};

constexpr std::uint64_t kMiB = 1048576;

// An unknown amount of available memory lets the request pass. The need is rounded up and the
// available amount down, so the message shows a larger need even for a one-byte shortfall: 1048577
// bytes against 1048576 reads as 2 MB against 1 MB.
void check_memory(std::uint64_t needed_bytes, const std::optional<std::uint64_t>& available) {
    if (available && needed_bytes > *available) {
        throw NotEnoughMemory(fmt::format("Not enough memory to decode: needs {} MB, {} MB available",
                                          (needed_bytes + kMiB - 1) / kMiB, *available / kMiB));
    }
}

/// How many segments a decode of out_frames output frames is split into (below 2: one thread).
int decode_segments(const DecodeSettings& settings, std::int64_t out_frames) {
    int threads = settings.decode_threads;
    // Zero or less asks for the automatic count.
    if (threads <= 0) threads = RenderPool::default_thread_count() + 1;
    // At least 1, since it is the divisor below.
    const std::int64_t shortest = std::max<std::int64_t>(1, settings.min_segment_frames);
    // The division rounds down, so each segment averages at least the shortest length: 8 threads,
    // a minimum of 1000000 and 3500000 output frames give 3 segments, and 900000 frames give 0,
    // which means one thread.
    return static_cast<int>(std::min<std::int64_t>(threads, out_frames / shortest));
}

// The dot stays in the result ("Song.MP3" gives ".mp3"), as the fallback list in decode_file
// expects.
std::string lower_extension(const std::string& path) {
    return utils::lower(std::filesystem::path(path).extension().string());
}

/// Drops bytes that are not valid UTF-8.
std::string utf8_clean(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xC3 shifted right by 5 is 6, so 2
        // bytes. A stray continuation byte such as 0xA9 matches no pattern and gets 0, which marks
        // it for dropping.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= text.size();
        // Each following byte must have the form 10xxxxxx; the length test above keeps this from
        // reading past the end.
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only the lead byte is skipped, so the next byte gets its own chance: E2 41 loses E2
            // but keeps the "A".
            ++i;
        }
    }
    return out;
}

// The "file:" prefix keeps a name that starts with a dash or looks like another protocol from
// being read as such. With /m as the current directory, "a/../b.mp3" becomes "file:/m/b.mp3".
std::string absolute_file_url(const std::string& path) {
    return "file:" + std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

}  // namespace

// The cache is replaced as well, so results made under the previous program are not handed out for
// the new one. A decode already running keeps the old cache alive through its copy of the
// settings. An empty `available` leaves the question to utils::check_ffmpeg() at the time of the
// fallback.
void AudioEngine::set_ffmpeg_program(std::string program, std::optional<bool> available) {
    std::lock_guard lock(decode_settings_mutex_);
    ffmpeg_program_ = std::move(program);
    ffmpeg_available_ = available;
    shared_decodes_ = std::make_shared<DecodedFileCache>();
}

// Returns a counted reference taken under the lock, so the cache outlives a replacement by
// set_ffmpeg_program while the caller uses it.
std::shared_ptr<DecodedFileCache> AudioEngine::shared_decodes() const {
    std::lock_guard lock(decode_settings_mutex_);
    return shared_decodes_;
}

// Takes effect for decodes whose settings are copied afterwards; get_audio_duration has a fixed
// limit of its own.
void AudioEngine::set_ffmpeg_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(decode_settings_mutex_);
    ffmpeg_timeout_ = timeout;
}

// The probe runs on the decoding thread without the settings lock, possibly several times per
// decode and from several decodes at once. An empty function restores the /proc/meminfo reading; a
// probe that returns no value switches the memory checks off.
void AudioEngine::set_memory_probe(std::function<std::optional<std::uint64_t>()> probe) {
    std::lock_guard lock(decode_settings_mutex_);
    memory_probe_ = std::move(probe);
}

std::optional<std::uint64_t> available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value) {
        // Consumes the rest of the line, unit or not, so that the next key is read from the start
        // of a line.
        std::getline(meminfo, unit);
        // The kernel reports this value in units of 1024 bytes: 2048 becomes 2097152.
        if (key == "MemAvailable:") return value * 1024;
    }
    return std::nullopt;
}

// A consistent copy of what the setters guard, so a setter called during a decode changes only
// later ones.
DecodeSettings AudioEngine::decode_settings() const {
    DecodeSettings settings;
    settings.sample_rate = sample_rate_;
    std::lock_guard lock(decode_settings_mutex_);
    settings.ffmpeg_program = ffmpeg_program_;
    settings.ffmpeg_available = ffmpeg_available_;
    settings.ffmpeg_timeout = ffmpeg_timeout_;
    settings.memory_probe = memory_probe_;
    settings.shared_decodes = shared_decodes_;
    return settings;
}

std::shared_ptr<const DecodedAudio> AudioEngine::load_audio_file(const std::string& file_path) const {
    return decode_audio_file(file_path, decode_settings());
}

std::shared_ptr<const DecodedAudio> AudioEngine::load_audio_file(const std::string& file_path,
                                                                 int decode_threads) const {
    DecodeSettings settings = decode_settings();
    // Negative counts become 0, which decode_segments reads as automatic.
    settings.decode_threads = std::max(0, decode_threads);
    return decode_audio_file(file_path, settings);
}

namespace {

/// One decode of the file, shared with no one.
std::shared_ptr<const DecodedAudio> decode_file(const std::string& file_path, const DecodeSettings& settings) {
    constexpr auto FFMPEG_MAX_SIZE_MB = AudioEngine::FFMPEG_MAX_SIZE_MB;
    const std::string& program = settings.ffmpeg_program;
    const std::optional<bool>& available_override = settings.ffmpeg_available;
    const std::chrono::milliseconds timeout = settings.ffmpeg_timeout;
    const auto& probe = settings.memory_probe;
    const int rate = settings.sample_rate;
    // Asked afresh at each check, because the decode itself and other programs change the amount.
    auto memory = [&]() { return probe ? probe() : available_memory_bytes(); };
    auto check_cancelled = [&] {
        if (settings.cancelled && settings.cancelled()) throw DecodeCancelled();
    };

    // Handles its own exceptions and returns null after logging. It is called from inside a catch
    // block below, and this way its failure is reported once and not again by the outer handlers.
    auto decode_ffmpeg = [&]() -> std::shared_ptr<const DecodedAudio> {
        try {
            const auto bytes = std::filesystem::file_size(file_path);
            const double file_size_mb = static_cast<double>(bytes) / static_cast<double>(kMiB);
            if (file_size_mb > static_cast<double>(FFMPEG_MAX_SIZE_MB)) {
                log().warning("File too large: {:.1f}MB (max: {}MB)", file_size_mb, FFMPEG_MAX_SIZE_MB);
                return nullptr;
            }
            // The file is named as an absolute file: URL and only file and pipe protocols are
            // allowed, so a crafted file cannot make FFmpeg fetch URLs or open other files.
            const std::vector<std::string> argv{program,         "-protocol_whitelist", "file,pipe",
                                                "-i",            absolute_file_url(file_path),
                                                "-f",            "s16le",
                                                "-acodec",       "pcm_s16le",
                                                "-ac",           "2",
                                                "-ar",           std::to_string(rate),
                                                "-loglevel",     "error",
                                                "-"};
            // s16 output (4 bytes a frame) becomes 8 bytes a frame of float; with string growth
            // the collected output may cost twice its size.
            const auto available = memory();
            // A quarter, because R bytes of output may occupy 2R as a grown string while the
            // floats need another 2R: with 400 MB available, at most 100 MB is collected.
            const std::size_t max_output =
                available ? static_cast<std::size_t>(*available / 4) : std::numeric_limits<std::size_t>::max() / 4;
            utils::ProcessResult result =
                utils::run_process(argv, timeout, max_output, nullptr, {}, settings.cancelled);
            // Tested before the other outcomes, so that a decode the caller gave up is logged as
            // cancelled and not as an FFmpeg error.
            if (result.cancelled) throw DecodeCancelled();
            if (!result.started) throw std::runtime_error(result.error.empty() ? "ffmpeg could not be run" : result.error);
            if (result.timed_out) {
                log().warning("FFmpeg timeout loading {}", file_path);
                return nullptr;
            }
            if (result.exit_status != 0) throw std::runtime_error("FFmpeg error: " + utf8_clean(result.stderr_text));
            if (result.output_truncated)
                throw NotEnoughMemory("Not enough memory to decode: the decoded output exceeds the memory available");
            const std::string& raw = result.stdout_text;
            if (raw.size() % 4 != 0) throw std::runtime_error("FFmpeg output is not a whole number of frames");
            const std::size_t frames = raw.size() / 4;
            // The raw output is still held here, so the new reading has to cover the float buffer
            // on top of it.
            check_memory(static_cast<std::uint64_t>(frames) * 8, memory());
            auto audio = std::make_shared<DecodedAudio>();
            audio->samples.resize(frames * 2);
            for (std::size_t i = 0; i < frames * 2; ++i) {
                const auto lo = static_cast<unsigned char>(raw[2 * i]);
                const auto hi = static_cast<unsigned char>(raw[2 * i + 1]);
                // Joins the bytes low first, whatever the machine's byte order, then reinterprets
                // them as signed: 00 80 is 0x8000, thus -32768, and becomes -1.0 below.
                const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
                audio->samples[i] = static_cast<float>(value / 32768.0);
            }
            audio->frames = static_cast<std::int64_t>(frames);
            audio->sample_rate = rate;
            audio->channels = 2;
            check_cancelled();
            return audio;
        } catch (const DecodeCancelled&) {
            log().debug("Decode cancelled: {}", file_path);
        } catch (const std::bad_alloc&) {
            log().error("Error loading with FFmpeg: not enough memory");
        } catch (const std::exception& e) {
            log().error("Error loading with FFmpeg: {}", e.what());
        }
        return nullptr;
    };

    bool started = false;  // a streamed decode handed out its result
    try {
        check_cancelled();
        std::error_code ec;
        if (!std::filesystem::exists(file_path, ec)) throw std::runtime_error("File not found: " + file_path);
        // A named pipe or device would block or never end inside the decoder.
        if (std::string why; !utils::is_regular_readable_file(file_path, &why)) throw std::runtime_error(why);
        // Only a failure inside this block can lead to FFmpeg; a missing or non-regular file has
        // already been refused above.
        try {
            SF_INFO info{};
            auto file = decoding::BufferedSndFile::open(file_path, info);
            // With no handle, libsndfile reports the error of the last failed open.
            if (!file) throw std::runtime_error(sf_strerror(nullptr));
            if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
                throw std::runtime_error("invalid stream description");
            const bool streamed = settings.progress != nullptr;
            // Holds a pointer to the caller's cancel function, so the shape must not outlive
            // `settings`.
            const decoding::SourceShape shape{info.frames,
                                              info.channels,
                                              info.samplerate,
                                              info.format,
                                              info.seekable != 0,
                                              settings.cancelled ? &settings.cancelled : nullptr,
                                              settings.progress};
            const std::int64_t new_frames = decoding::output_frames(shape.frames, shape.rate, rate);
            // Only the result is held whole (every reader streams through a chunk of its own);
            // refused before allocating.
            const double needed = 8.0 * static_cast<double>(new_frames);
            // Just under the 64-bit limit of about 1.845e19; converting a larger double to an
            // integer below would be undefined.
            if (needed > 1.8e19) throw NotEnoughMemory("Not enough memory to decode: the file is too long");
            check_memory(static_cast<std::uint64_t>(needed), memory());

            auto audio = std::make_shared<DecodedAudio>();
            // Not written yet: each reader makes its part resident just ahead of writing it.
            audio->samples.resize(static_cast<std::size_t>(new_frames) * 2);
            // Formats whose seeking is not sample-exact, short files and streamed decodes decode on
            // one thread.
            const int segments = !streamed && shape.seekable &&
                                         decoding::segment_seek_of(shape.format) != decoding::SegmentSeek::None
                                     ? decode_segments(settings, new_frames)
                                     : 1;
            // The description is filled in before the hand-over because the receiver may read it
            // at once. From then on the buffer must not be resized, as that could move samples
            // being read.
            if (streamed) {
                audio->frames = new_frames;
                audio->sample_rate = rate;
                audio->channels = 2;
                if (settings.on_started) settings.on_started(audio);
                started = true;
            }
            // Stands when the segments succeed, since they fill the whole length; the
            // single-thread path replaces it with what it really read.
            std::int64_t produced = new_frames;
            if (segments < 2 || !decoding::decode_in_segments(file_path, file->handle(), shape, rate,
                                                              audio->samples.data(), new_frames, segments)) {
                check_cancelled();  // a cancelled decode stops every reader: nothing to retry
                if (segments >= 2) {
                    // A piece came out short, failed or did not join up: start again on one thread.
                    log().debug("Decoding {} in {} segments did not succeed; decoding it on one thread", file_path,
                                segments);
                    SF_INFO again{};
                    // The first handle was lent to the segment decoder, so a fresh one is opened
                    // to start from the beginning.
                    file.reset();
                    file = decoding::BufferedSndFile::open(file_path, again);
                    if (!file) throw std::runtime_error(sf_strerror(nullptr));
                    // The buffer and the shape were derived from the first header; a different one
                    // would no longer fit them.
                    if (again.frames != info.frames || again.channels != info.channels ||
                        again.samplerate != info.samplerate)
                        throw std::runtime_error("the file changed while it was decoded");
                }
                produced = decoding::decode_whole(file->handle(), shape, rate, audio->samples.data(), new_frames);
            }
            // A cancelled read may simply have stopped early, and must not pass for a short but
            // complete file.
            check_cancelled();
            if (streamed) return audio;  // read as it is written: its progress tells what came
            audio->samples.resize(static_cast<std::size_t>(produced) * 2);  // a shorter read keeps what came
            audio->frames = produced;
            audio->sample_rate = rate;
            audio->channels = 2;
            return audio;
        } catch (const NotEnoughMemory&) {
            // This type and DecodeCancelled are runtime errors too, so both must be caught ahead
            // of the std::exception handler, which would otherwise retry them through FFmpeg.
            throw;
        } catch (const DecodeCancelled&) {
            throw;
        } catch (const std::bad_alloc&) {
            // Converted so that the outer handler logs a clear reason; FFmpeg would need at least
            // as much memory.
            throw NotEnoughMemory("Not enough memory to decode");
        } catch (const std::exception&) {
            if (started) throw;  // its first frames may be read already: they stay its decoder's
            static const char* const kFallback[] = {".mp3", ".m4a", ".aac", ".wma"};
            const std::string ext = lower_extension(file_path);
            const bool listed = std::find(std::begin(kFallback), std::end(kFallback), ext) != std::end(kFallback);
            const bool ffmpeg = available_override ? *available_override : utils::check_ffmpeg();
            if (listed && ffmpeg) return decode_ffmpeg();
            // Passes on libsndfile's original error for the outer handler to log.
            throw;
        }
    } catch (const DecodeCancelled&) {
        log().debug("Decode cancelled: {}", file_path);
    } catch (const std::exception& e) {
        log().error("Error loading audio file {}: {}", file_path, e.what());
    } catch (...) {
        log().error("Error loading audio file {}: unknown error", file_path);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<const DecodedAudio> AudioEngine::decode_audio_file(const std::string& file_path,
                                                                   const DecodeSettings& settings) {
    // Progress belongs to a single caller, so a streamed decode is not shared.
    if (!settings.shared_decodes || settings.progress) return decode_file(file_path, settings);
    // The lambda refers to this call's arguments and must not be kept after the call returns.
    return settings.shared_decodes->obtain(file_path, settings.sample_rate, settings.cancelled,
                                           [&] { return decode_file(file_path, settings); });
}

// Length in seconds, from libsndfile's header or else from ffprobe; empty when neither gives one.
std::optional<double> AudioEngine::get_audio_duration(const std::string& file_path) {
    if (!utils::is_regular_readable_file(file_path)) return std::nullopt;
    try {
        SF_INFO info{};
        SNDFILE* file = sf_open(file_path.c_str(), SFM_READ, &info);
        if (file != nullptr) {
            sf_close(file);
            // The cast keeps the fraction: 66150 frames at 44100 Hz give 1.5.
            if (info.samplerate > 0) return static_cast<double>(info.frames) / info.samplerate;
        }
        if (!utils::check_ffmpeg()) return std::nullopt;
        // Bounded in time; the file is named as a file: URL under the same protocol whitelist as
        // the decode.
        const utils::ProcessResult result = utils::run_process(
            {"ffprobe", "-v", "error", "-protocol_whitelist", "file,pipe", "-show_entries", "format=duration", "-of",
             "default=noprint_wrappers=1:nokey=1", absolute_file_url(file_path)},
            std::chrono::seconds(30), 1 << 16);
        if (!result.started || result.timed_out || result.exit_status != 0) return std::nullopt;
        std::string text = result.stdout_text;
        // ffprobe ends its answer with a newline, which would fail the whole-text test below.
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::nullopt;
        const auto last = text.find_last_not_of(" \t\r\n");
        text = text.substr(first, last - first + 1);
        double value = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must use up the whole text: "12.500000" gives 12.5, while "N/A", ffprobe's
        // answer for an unknown duration, gives no value.
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zentavo::audio
