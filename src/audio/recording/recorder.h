// Records a stream of interleaved stereo float blocks to a file: WAV (16, 24 or 32-bit integer PCM,
// RF64 when it outgrows 4 GiB) through libsndfile, or MP3, Ogg Vorbis, Opus and FLAC through an
// FFmpeg encoder child fed with 16-bit PCM on its standard input. While idle it keeps a pre-roll of
// the most recent whole blocks, which becomes the start of the next recording.
//
// Threads:
// - write_frames() and buffer_frames() run on the audio thread (or the multiroom render thread),
//   one such thread at a time. Both only copy the block into the preallocated sample ring (a frame
//   count, then the samples) and wake the writer: no allocation, no I/O, no lock. Which of the
//   two is called does not matter for correctness: every block goes, in order, either to the
//   pre-roll or to the file, depending on where the ring's reader stands when it reaches it, so
//   nothing is lost at the seam of a start and nothing is written to a closed sink at a stop.
// - The recorder's writer thread empties the ring: it keeps the pre-roll and writes to the sink.
//   It sleeps on a semaphore until the audio thread hands over a block.
// - Every other call (construction, start, stop, setters, queries, destruction) comes from the
//   GUI thread or the command-line main thread. start_recording()/stop_recording() fire their
//   hooks on the calling thread, with no lock of the recorder held (a listener may call back in).
// - A recording that fails (the disk full, the folder gone, the encoder ended, any write error)
//   stops at the first failed block: the thread that found it (the writer, or the owner in
//   stop_recording) finishes the file, logs one line and fires on_recording_failed, once, in
//   place of on_recording_stopped. Later blocks go to the pre-roll again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording/recording_failure.h"
#include "rt/signal.h"
#include "rt/spsc_ring.h"
#include "config/record.h"

namespace zentavo::audio {

class RecordingSink;

class Recorder {
public:
    using StartedHook = std::function<void(const std::string& file_path)>;
    using StoppedHook = std::function<void(const std::string& file_path, std::int64_t frames_recorded)>;
    using ErrorHook = std::function<void(const std::string& message)>;
    using FailedHook = std::function<void(const std::string& file_path, std::int64_t frames_recorded,
                                          const RecordingFailure& failure)>;

    /// Most frames one call of write_frames()/buffer_frames() may carry; larger blocks are split.
    static constexpr std::size_t MAX_BLOCK_FRAMES = 16384;
    /// Seconds of audio the ring between the audio thread and the writer holds.
    static constexpr double RING_SECONDS = 4.0;
    /// Seconds of recorded audio between two header updates of a WAV file.
    static constexpr double HEADER_UPDATE_SECONDS = 1.0;
    /// Time the encoder is given to finish after its input is closed.
    static constexpr std::chrono::seconds ENCODER_CLOSE_TIMEOUT{10};

    explicit Recorder(int sample_rate, int channels = 2, int bit_depth = 16, std::string format = "wav",
                      int bitrate = 192, double pre_roll_seconds = 30.0);
    /// Stops a running recording (so the file is finished), then ends the writer thread.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // --- audio thread -------------------------------------------------------------------------------
    /// Whether a recording runs; feeders use it to choose between write_frames and buffer_frames.
    bool is_recording() const noexcept { return is_recording_.load(std::memory_order_acquire); }
    /// Hands over a recorded block (frames × 2 floats, interleaved). Never blocks or allocates;
    /// a block that finds the ring full is dropped and counted (see dropped_frames()).
    void write_frames(const float* interleaved, std::size_t frames) noexcept;
    /// Hands over a block for the pre-roll. Same path as write_frames().
    void buffer_frames(const float* interleaved, std::size_t frames) noexcept;

    // --- owner thread ------------------------------------------------------------------------------
    /// Starts a recording; false when one runs already or the sink cannot be opened.
    bool start_recording(std::optional<std::filesystem::path> output_file = std::nullopt,
                         std::optional<std::filesystem::path> output_directory = std::nullopt);
    /// Stops the recording and finishes the file; false when idle.
    bool stop_recording();

    /// Ignored while recording; an unknown key becomes "wav".
    void set_format(const std::string& format);
    /// Ignored while recording; clamped to 64..320 kbit/s.
    void set_bitrate(int kbps);
    /// Bits per WAV sample (16, 24 or 32; another value makes a WAV start fail). Ignored while recording.
    void set_bit_depth(int bit_depth);
    /// Clamped to 0..120 s; 0 empties the pre-roll.
    void set_pre_roll_seconds(double seconds);
    double get_pre_roll_seconds() const;
    /// false empties the pre-roll.
    void set_pre_roll_enabled(bool enabled);
    /// Pre-roll frames / floor(sample_rate × length), at most 1.0; 0.0 for a zero length.
    double get_pre_roll_buffer_fill() const;

    std::vector<std::string> get_available_formats() const;
    /// Seconds since the recording started (monotonic clock), 0.0 while idle.
    double get_recording_duration() const;
    config::Record get_recording_info() const;
    /// The duration as "HH:MM:SS" (hours may exceed 99).
    std::string format_duration() const;
    static std::string format_duration(double seconds);

    int sample_rate() const noexcept { return sample_rate_; }
    int channels() const noexcept { return channels_; }
    int bit_depth() const;
    std::string format() const;
    int bitrate() const;
    std::optional<std::string> output_file() const;
    std::int64_t frames_recorded() const noexcept { return frames_recorded_.load(std::memory_order_acquire); }
    /// Frames the audio thread could not hand over because the ring was full.
    std::int64_t dropped_frames() const noexcept { return dropped_frames_.load(std::memory_order_relaxed); }

    void set_on_recording_started(StartedHook hook);
    void set_on_recording_stopped(StoppedHook hook);
    void set_on_error(ErrorHook hook);
    /// A running recording stopped by itself (the file finished as far as it got).
    void set_on_recording_failed(FailedHook hook);

    /// Waits until every block handed over so far has reached the pre-roll or the sink (tests).
    void flush();

private:
    struct PreRollBlock {
        std::vector<float> samples;
        std::size_t frames = 0;
    };

    void push_block(const float* interleaved, std::size_t frames) noexcept;
    void writer_main(std::stop_token stop);
    // With io_mutex_ held: move what the ring holds to the pre-roll or the sink.
    bool drain_ring_locked();
    // With io_mutex_ held: the next whole block from the ring into read_buffer_; 0 when none.
    std::size_t pop_block_locked();
    void handle_block_locked(const float* samples, std::size_t frames);
    void add_to_pre_roll_locked(const float* samples, std::size_t frames);
    void trim_pre_roll_locked();
    void clear_pre_roll_locked();
    // Writes one block to the sink; false when the recording failed (the sink must go).
    bool write_to_sink_locked(const float* samples, std::size_t frames);
    // Finishes a sink whose recording failed, tells it once and leaves the recorder idle.
    void finish_after_failure(std::unique_ptr<RecordingSink> sink);
    void close_sink(RecordingSink& sink);
    std::uint64_t pre_roll_capacity_frames(double seconds) const;

    void fire_started(const std::string& file);
    void fire_stopped(const std::string& file, std::int64_t frames);
    void fire_error(const std::string& message);
    void fire_failed(const std::string& file, std::int64_t frames, const RecordingFailure& failure);

    const int sample_rate_;
    const int channels_;

    // Settings and the recording's identity (owner thread; the writer reads them under io_mutex_).
    mutable std::recursive_mutex control_mutex_;  // serialises start, stop and the setters
    int bit_depth_;
    std::string format_;
    int bitrate_;
    std::optional<std::string> output_file_;
    std::optional<std::chrono::steady_clock::time_point> recording_start_time_;

    // Held by the writer thread while it handles blocks and by start/stop while they change the
    // sink; never taken by the audio thread.
    mutable std::mutex io_mutex_;
    std::unique_ptr<RecordingSink> sink_;
    std::deque<PreRollBlock> pre_roll_;
    std::vector<PreRollBlock> spare_blocks_;
    std::uint64_t pre_roll_frame_count_ = 0;
    std::vector<float> read_buffer_;
    std::vector<unsigned char> pcm_buffer_;

    std::atomic<bool> is_recording_{false};
    std::atomic<std::int64_t> frames_recorded_{0};
    std::atomic<std::int64_t> dropped_frames_{0};
    std::atomic<double> pre_roll_seconds_;
    std::atomic<bool> pre_roll_enabled_{true};
    std::atomic<std::uint64_t> pre_roll_frames_published_{0};

    // Each block: its frame count (the bits of a uint32 in one float), then frames x 2 samples.
    std::unique_ptr<rt::SpscRing<float>> ring_;
    std::size_t pending_block_frames_ = 0;  // header read, samples not yet complete (io_mutex_)
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> wake_pending_{false};

    rt::Signal<const std::string&> on_recording_started_;
    rt::Signal<const std::string&, std::int64_t> on_recording_stopped_;
    rt::Signal<const std::string&> on_error_;
    rt::Signal<const std::string&, std::int64_t, const RecordingFailure&> on_recording_failed_;

    std::jthread writer_;
};

}  // namespace zentavo::audio
