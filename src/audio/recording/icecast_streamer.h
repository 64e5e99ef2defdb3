// Sends the master output live to an Icecast server. An FFmpeg child only encodes (16-bit PCM on
// its standard input, MP3 or Ogg Vorbis on its standard output); the streamer speaks the Icecast
// source protocol itself (SOURCE or HTTP PUT with Basic authentication), so the password is never
// on a command line.
//
// Threads:
// - write_frames() runs on the thread that drives the master bus: it copies the block into a
//   preallocated slot of a bounded queue that drops the oldest block when full; it never blocks,
//   never allocates and takes no lock that slow work holds.
// - The writer thread converts queued blocks and writes them to the encoder; a sender thread per
//   connection moves the encoded stream to the server. Losses and reconnections run on the writer.
// - Construction, update_config, start_streaming, stop_streaming and the queries come from the
//   owner's thread (GUI or command-line main thread).
// - Hooks are called with the streamer's lock held, on the thread that caused the event
//   (on_streaming_started on the owner's thread for a start, on the writer for a reconnection).
//   A hook must not wait for another thread that uses the streamer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/recording/streaming_settings.h"
#include "config/record.h"

namespace zentavo::audio {

class StreamBlockQueue;
struct StreamSession;

class IcecastStreamer {
public:
    using StartedHook = std::function<void(const std::string& stream_url)>;
    using StoppedHook = std::function<void(const std::string& stream_url, std::int64_t frames_streamed)>;
    using ErrorHook = std::function<void(const std::string& message)>;

    /// Most frames a queue slot holds; larger blocks are split over several slots.
    static constexpr std::size_t MAX_SLOT_FRAMES = 8192;
    /// Time allowed to reach the server and for its answer to the source request.
    static constexpr std::chrono::seconds CONNECT_TIMEOUT{5};

    explicit IcecastStreamer(int sample_rate = 44100, int channels = 2,
                             std::optional<StreamingSettings> config = std::nullopt);
    /// Stops streaming without notification and ends every thread.
    ~IcecastStreamer();
    IcecastStreamer(const IcecastStreamer&) = delete;
    IcecastStreamer& operator=(const IcecastStreamer&) = delete;

    // --- master-bus thread -------------------------------------------------------------------------
    /// Queues a copy of a master block (frames × 2 floats). Nothing happens while not streaming.
    void write_frames(const float* interleaved, std::size_t frames) noexcept;

    // --- owner thread ------------------------------------------------------------------------------
    /// Normalises and stores the settings; a running stream keeps its connection until the next
    /// start or reconnection.
    void update_config(const StreamingSettings& config);
    StreamingSettings config() const;
    bool is_configured() const;
    /// The first problem of the settings, or nothing.
    std::optional<std::string> get_configuration_error() const;
    /// "http://{server}:{port}{mountpoint}", or empty when the server or mount point is missing.
    std::string get_public_stream_url() const;

    /// Starts the encoder and connects to the server; true once the server has accepted the stream.
    bool start_streaming();
    /// Manual stop; true when it was streaming. Cancels a pending reconnection.
    bool stop_streaming(bool notify = true);
    config::Record get_stream_info() const;

    bool is_streaming() const noexcept { return is_streaming_.load(std::memory_order_acquire); }
    std::string last_error() const;
    std::int64_t frames_streamed() const noexcept { return frames_streamed_.load(std::memory_order_acquire); }
    std::int64_t frames_dropped() const noexcept { return frames_dropped_.load(std::memory_order_acquire); }
    int sample_rate() const noexcept { return sample_rate_; }
    int channels() const noexcept { return channels_; }

    void set_on_streaming_started(StartedHook hook);
    void set_on_streaming_stopped(StoppedHook hook);
    void set_on_error(ErrorHook hook);

private:
    bool start_streaming_locked(bool from_writer);
    void report_error_locked(const std::string& message);
    void handle_connection_loss_locked(const std::string& message);
    void try_reconnect_if_needed_locked();
    void end_session(const std::shared_ptr<StreamSession>& session);
    void writer_main(std::stop_token stop);
    void join_old_writer();
    void set_queue_capacity_locked(int blocks);

    const int sample_rate_;
    const int channels_;

    mutable std::recursive_mutex lock_;
    StreamingSettings config_;
    std::string last_error_;
    std::optional<std::chrono::steady_clock::time_point> streaming_start_time_;
    bool manual_stop_ = false;
    bool reconnect_pending_ = false;
    std::chrono::steady_clock::time_point next_reconnect_time_{};
    std::shared_ptr<StreamSession> session_;

    std::atomic<bool> is_streaming_{false};
    std::atomic<std::int64_t> frames_streamed_{0};
    std::atomic<std::int64_t> frames_dropped_{0};

    std::unique_ptr<StreamBlockQueue> queue_;

    std::jthread writer_;
    std::shared_ptr<std::atomic<bool>> writer_done_;
    std::jthread retired_writer_;  // a stopped writer that had not ended within 1 s
    std::atomic<bool> cancel_connect_{false};
    std::atomic<int> writer_poll_ms_{100};

    StartedHook on_streaming_started_;
    StoppedHook on_streaming_stopped_;
    ErrorHook on_error_;
};

}  // namespace zentavo::audio
