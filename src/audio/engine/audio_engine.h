// The audio engine: owner of the block size, the engine rate and the master output device. It
// validates and lists devices, runs the master output stream (or, for the "null" device, a paced
// virtual clock that calls the same render callback), switches devices at run time, makes the
// multiroom output workers, offers the per-block mixing helpers and decodes whole files.
// Threads: control calls (start_stream, stop_stream, set_device, listing) from the GUI or main
// thread, serialised by the engine lock; is_running/device/is_null_output_device from any thread
// without the lock; the render callback runs on the audio thread (the host's callback thread or
// the clock thread), never on the caller. load_audio_file/get_audio_duration from any thread.
// The block helpers are real-time safe (no allocation, in place or into caller buffers).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/engine/audio_host.h"
#include "audio/engine/decoded_audio.h"
#include "audio/engine/decoded_file_cache.h"
#include "audio/engine/engine_clock.h"
#include "audio/engine/output_device.h"
#include "audio/engine/render_pool.h"

namespace zentavo::audio {

class OutputDeviceWorker;

/// Everything a whole-file decode needs, copied out of the engine so a decode can run on a thread
/// that does not depend on the engine's lifetime.
struct DecodeSettings {
    int sample_rate = 0;  ///< the rate decoded audio is given at (the engine's); set by the caller
    std::string ffmpeg_program = "ffmpeg";
    std::optional<bool> ffmpeg_available;
    std::chrono::milliseconds ffmpeg_timeout{30000};
    std::function<std::optional<std::uint64_t>()> memory_probe;
    /// Asked now and then during the decode; true gives up at once (an FFmpeg child is killed
    /// and reaped) with nothing decoded and nothing logged as an error.
    std::function<bool()> cancelled;
    /// Threads that decode one long file in segments (0: one per core; 1: always one thread).
    int decode_threads = 0;
    /// Shortest segment in output frames: a file shorter than two of them decodes on one thread.
    std::int64_t min_segment_frames = 1 << 18;
    /// Decodes shared between callers (the engine's: one copy per file for all its decks); null
    /// decodes every call afresh.
    std::shared_ptr<DecodedFileCache> shared_decodes;
    /// A decode read while it is written (an offline render that starts before the decodes
    /// end): the file decodes on one thread from its start, afresh (not shared), advancing
    /// `progress` after every chunk; once the result is sized for the frames expected, and
    /// before its first frame is written, `on_started` gets it. The result then keeps that size
    /// and frame count however many frames come (progress tells). A decode that fails after it
    /// started gives null, with no retry through FFmpeg; one that never started (a format
    /// libsndfile does not read) comes whole, as the return value, without on_started.
    DecodeProgress* progress = nullptr;
    std::function<void(const std::shared_ptr<const DecodedAudio>&)> on_started;
};

class AudioEngine {
public:
    /// The engine's own block size and rate, for a caller that has no setting to pass.
    static constexpr int DEFAULT_BUFFER_SIZE = 2048;
    static constexpr int DEFAULT_SAMPLE_RATE = 44100;
    static constexpr const char* NULL_OUTPUT_DEVICE = "null";
    /// Largest file handed to FFmpeg, in MiB, and its run-time limit.
    static constexpr std::int64_t FFMPEG_MAX_SIZE_MB = 1024;
    static constexpr std::chrono::seconds FFMPEG_TIMEOUT{30};
    /// The latency every output stream asks for: room for a busy machine or sound server that
    /// holds the device's feed up for a moment, so that it plays on without a gap.
    static constexpr double OUTPUT_LATENCY_SECONDS = 0.3;
    /// A device that takes no block for this long (or whose stream ended) is told as lost; while
    /// its stream is gone it is opened again every DEVICE_RETRY_INTERVAL.
    static constexpr std::chrono::milliseconds DEVICE_LOST_AFTER{1000};
    static constexpr std::chrono::milliseconds DEVICE_FIRST_BLOCK_WAIT{3000};  ///< a stream just opened
    /// A stream just started is not covered by the clock for this long: a sound server may ask
    /// for nothing for a second or more after the prefill while it starts the stream.
    static constexpr std::chrono::milliseconds DEVICE_START_GRACE{2000};
    static constexpr std::chrono::seconds DEVICE_RETRY_INTERVAL{3};
    static constexpr std::chrono::milliseconds DEVICE_MONITOR_INTERVAL{500};

    /// Told on the engine's device monitor thread when the master device is lost or back.
    using OutputDeviceHook = std::function<void(OutputDeviceState state, const std::string& device_name)>;

    /// Stores the sizes, validates the device and starts the render threads; opens nothing.
    /// host and clock default to PortAudio (initialised only when a physical device is needed)
    /// and the monotonic clock; render_threads to the machine's cores minus one (0: every block
    /// renders on the audio thread alone).
    /// The program passes the Audio settings; a size or rate that is not positive takes
    /// DEFAULT_BUFFER_SIZE or DEFAULT_SAMPLE_RATE.
    AudioEngine(int buffer_size, int sample_rate, DeviceSetting device = {}, std::shared_ptr<AudioHost> host = nullptr,
                std::shared_ptr<Clock> clock = nullptr, int render_threads = -1);
    ~AudioEngine();  ///< stop_stream(), then the render threads are stopped and joined
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    int buffer_size() const noexcept { return buffer_size_; }
    int sample_rate() const noexcept { return sample_rate_; }
    /// The validated master device (read without the lock).
    OutputDevice device() const noexcept;
    const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }
    /// The render threads that share a block's decks with the audio thread.
    RenderPool& render_pool() const noexcept { return *render_pool_; }

    // --- devices ---------------------------------------------------------------------------------
    /// Turns a setting into a device; never fails (unusable settings give the system default with
    /// a warning). Also used for per-deck devices of multiroom routing.
    OutputDevice validate_device(const DeviceSetting& setting);
    OutputDevice _validate_device(const DeviceSetting& setting) { return validate_device(setting); }

    /// True when the given device (or, without one, the engine's device) is the null device.
    bool is_null_output_device(std::optional<OutputDevice> device = std::nullopt) const noexcept;
    /// True when the text is exactly "null".
    static bool is_null_output_device(const std::string& setting) noexcept { return setting == NULL_OUTPUT_DEVICE; }

    /// Output-capable devices in index order; empty (and logged) on a query error.
    std::vector<OutputDeviceInfo> get_available_devices();
    /// The system default output ({index, name, channels, sample_rate}); empty on error.
    std::optional<OutputDeviceInfo> get_default_device();

    // --- master output ---------------------------------------------------------------------------
    /// Opens the master output (or starts the virtual clock for "null"), stopping any running one
    /// first. A failing chosen device is retried once on the system default (device() keeps the
    /// chosen one). Throws AudioDeviceError when nothing could be started.
    void start_stream(RenderCallback callback, bool retry_with_default = true);
    /// Closes the master output or ends the virtual clock; never throws. The clock thread is
    /// waited for at most 1 s, outside the engine lock.
    void stop_stream() noexcept;
    bool is_running() const noexcept { return running_.load(std::memory_order_acquire); }
    /// Changes the master device at run time; restarts the output when it ran and a callback is
    /// given. On a failed restart the previous device is restored (and restarted) and false is
    /// returned. Never throws.
    bool set_device(const DeviceSetting& setting, RenderCallback callback = {});

    /// The hook told when the master device is lost (it took no block for DEVICE_LOST_AFTER, or
    /// its stream ended) and when it is back; each change once.
    void set_on_output_device_state(OutputDeviceHook hook);
    /// Tells the hook of another output's loss or return (a multiroom room's device).
    void tell_output_device(OutputDeviceState state, const std::string& name) noexcept;
    /// The device's name as the host lists it ("default" or the index when it cannot be found).
    std::string device_name(const OutputDevice& device);

    /// Blocks of the master rendered by the engine's own clock while the device took none, and
    /// by the device itself, since the output started.
    struct MasterFeedCounts {
        std::uint64_t clock_blocks = 0;
        std::uint64_t device_blocks = 0;
        bool clock_renders = false;
    };
    MasterFeedCounts master_feed_counts() const;
    /// Test seam for offline rigs that call the render callback themselves: false makes a
    /// physical master render only when its device pulls (no standby clock, no device monitor).
    /// Takes effect at the next start_stream.
    void set_keeps_time_without_device(bool keep) noexcept { keeps_time_without_device_ = keep; }

    /// Runs the current master callback once, offline, on the calling thread with a zeroed block
    /// (silence when there is none). For tests and tools while no output runs.
    void render_block(float* out, std::size_t frames);

    // --- multiroom output workers ------------------------------------------------------------
    /// Validates the device (as validate_device does with its setting) and makes a worker on the
    /// result at the engine rate and block size; nothing is opened until its start(). The engine
    /// must outlive the worker.
    std::shared_ptr<OutputDeviceWorker> create_output_worker(const OutputDevice& device);
    /// Opens (not started) a stereo float32 stream at the engine rate and block size on a
    /// validated physical device, for the per-device output workers. Its start, stop and close
    /// take the engine lock, like every other call into the host. Throws AudioDeviceError;
    /// refuses the null device.
    std::unique_ptr<HostOutputStream> open_device_stream(const OutputDevice& device, RenderCallback callback);

    // --- block helpers (interleaved stereo, real-time safe) --------------------------------------
    /// out = tanh(sum of blocks), frames x 2 values each; no blocks gives silence. out may alias
    /// one of the inputs.
    static void mix_audio(std::span<const float* const> blocks, std::size_t frames, float* out) noexcept;
    /// The allocating form: empty list gives buffer_size frames of silence.
    std::vector<float> mix_audio(const std::vector<std::vector<float>>& blocks) const;
    /// Left samples times left_volume, right samples times right_volume, in place.
    static void apply_volume_and_balance(float* block, std::size_t frames, float left_volume,
                                         float right_volume) noexcept;
    /// The same into out (may equal in).
    static void apply_volume_and_balance(const float* in, float* out, std::size_t frames, float left_volume,
                                         float right_volume) noexcept;
    /// num_samples x channels zeros.
    static std::vector<float> create_silence(std::size_t num_samples, int channels = 2);
    static void fill_silence(float* block, std::size_t frames) noexcept;

    // --- whole-file decoding ---------------------------------------------------------------------
    /// Decodes a whole file to stereo float32 at the engine rate; null (and logged) on any
    /// failure, including too little free memory. Never throws.
    /// Samples that are not finite (NaN, infinity) are decoded as silence.
    std::shared_ptr<const DecodedAudio> load_audio_file(const std::string& file_path) const;
    /// load_audio_file with at most decode_threads threads for the file's segments (0: one per
    /// core), for callers that decode several files at once.
    std::shared_ptr<const DecodedAudio> load_audio_file(const std::string& file_path, int decode_threads) const;
    /// The engine's current decode settings.
    DecodeSettings decode_settings() const;
    /// The decodes this engine's callers share (one per file and rate while any deck holds it).
    /// Another FFmpeg program starts a new set: later decodes are not mixed with earlier ones.
    std::shared_ptr<DecodedFileCache> shared_decodes() const;
    /// load_audio_file with explicit settings (any thread; needs no engine).
    static std::shared_ptr<const DecodedAudio> decode_audio_file(const std::string& file_path,
                                                                 const DecodeSettings& settings);
    /// The file's duration in seconds (libsndfile, else ffprobe); empty on failure.
    static std::optional<double> get_audio_duration(const std::string& file_path);

    /// Test seams for decoding: the ffmpeg program (default "ffmpeg" from PATH, available when
    /// check_ffmpeg() says so), its time limit, and the probe of available memory in bytes.
    void set_ffmpeg_program(std::string program, std::optional<bool> available = std::nullopt);
    void set_ffmpeg_timeout(std::chrono::milliseconds timeout);
    void set_memory_probe(std::function<std::optional<std::uint64_t>()> probe);

private:
    struct ClockContext;
    struct DeviceMonitor {
        std::jthread thread;
        std::string device_name;
        bool retry_failure_logged = false;
    };
    AudioHost& host();
    OutputStreamParams stream_params(int device_index) const;
    std::string device_name_locked(int device_index);
    std::shared_ptr<ClockContext> make_clock(RenderCallback callback, bool follows_device);
    void start_clock_locked(const std::shared_ptr<ClockContext>& context);
    void monitor_output(std::stop_token stop, DeviceMonitor& monitor,
                        const std::shared_ptr<ClockContext>& feed) noexcept;
    bool reopen_master_locked(const std::shared_ptr<ClockContext>& feed, DeviceMonitor& monitor);
    void notify_output_device(OutputDeviceState state, const std::string& name) noexcept;
    void stop_stream_locked(std::shared_ptr<ClockContext>& clock_to_join,
                            std::unique_ptr<HostOutputStream>& stream_to_close) noexcept;
    static void finish_stop(std::shared_ptr<ClockContext> clock_to_join,
                            std::unique_ptr<HostOutputStream> stream_to_close) noexcept;
    void open_physical_locked(int device_index, const std::shared_ptr<ClockContext>& feed, bool starting);
    void store_device(const OutputDevice& device) noexcept;

    const int buffer_size_;
    const int sample_rate_;
    std::shared_ptr<AudioHost> host_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<RenderPool> render_pool_;

    mutable std::recursive_mutex mutex_;  // the engine lock
    std::unique_ptr<HostOutputStream> master_stream_;
    std::shared_ptr<ClockContext> clock_context_;
    std::shared_ptr<DeviceMonitor> monitor_;
    int master_device_index_ = -1;
    bool keeps_time_without_device_ = true;  // the device the master stream is open on (-1 default)
    std::mutex hook_mutex_;
    OutputDeviceHook on_output_device_state_;
    RenderCallback current_callback_;
    std::atomic<bool> running_{false};
    std::atomic<int> device_code_{-1};  // -1 default, -2 null, >= 0 index

    mutable std::mutex decode_settings_mutex_;
    std::string ffmpeg_program_ = "ffmpeg";
    std::optional<bool> ffmpeg_available_;
    std::chrono::milliseconds ffmpeg_timeout_{FFMPEG_TIMEOUT};
    std::function<std::optional<std::uint64_t>()> memory_probe_;
    std::shared_ptr<DecodedFileCache> shared_decodes_ = std::make_shared<DecodedFileCache>();
};

/// Bytes of memory the system can still give (MemAvailable), or empty when unknown.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace zentavo::audio
