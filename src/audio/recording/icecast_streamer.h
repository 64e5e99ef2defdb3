// Sends the master output live to an Icecast server. An FFmpeg child only encodes (16-bit PCM on
// its standard input, MP3 or Ogg Vorbis on its standard output); the streamer speaks the Icecast
// source protocol itself (SOURCE or HTTP PUT with Basic authentication), so the password is never
// on a command line.
//
// Threads:
// - write_frames() runs on the thread that drives the master bus, one such thread at a time: it
//   copies the block into a preallocated slot of the block ring and wakes the writer; it never
//   blocks, never allocates and takes no lock.
// - The writer thread waits for blocks (a semaphore, not a poll), converts them and writes them to
//   the encoder; a sender thread per connection moves the encoded stream to the server. Losses
//   and reconnections run on the writer.
// - Construction, update_config, start_streaming, stop_streaming and the queries come from the
//   owner's thread (GUI or command-line main thread) and never wait on the network: the writer
//   connects. The streamer's lock guards only its state and is never held while connecting,
//   writing, ending a child or calling a hook, so is_streaming(), the statistics and the settings
//   queries answer at once.
// - Hooks are called with no lock held, on the thread that caused the event: the started hooks on
//   the writer, once the server has accepted the stream; the stopped hook on the owner's thread;
//   the error hooks on the owner's thread for a start that cannot begin, otherwise on the writer.
//   A listener may call back into the streamer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording/streaming_settings.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "rt/spsc_ring.h"
#include "config/record.h"

namespace zentavo::audio {

struct StreamSession;

/// What a failure means for the live stream.
enum class StreamFailure {
    StartFailed,       ///< a start that never reached the server, or could not begin: nothing is tried again
    Lost,              ///< a stream that was on air is gone (auto_reconnect off)
    LostReconnecting,  ///< a stream that was on air is gone; a reconnection follows after reconnect_wait
    ReconnectFailed,   ///< a reconnection attempt failed; the next one follows after reconnect_wait
};

/// One failure as the streamer reports it.
struct StreamFailureNotice {
    StreamFailure kind = StreamFailure::StartFailed;
    std::string message;  ///< the text of on_error and last_error() ("Livestream connection lost.")
    std::string reason;   ///< the cause alone ("the server closed the connection", "wrong user name or password")
};

class IcecastStreamer {
public:
    using StartedHook = std::function<void(const std::string& stream_url)>;
    using StoppedHook = std::function<void(const std::string& stream_url, std::int64_t frames_streamed)>;
    using ErrorHook = std::function<void(const std::string& message)>;
    /// back_on_air: the server took the stream again after a loss (a reconnection), not a start.
    using AcceptedHook = std::function<void(const std::string& stream_url, bool back_on_air)>;
    using FailureHook = std::function<void(const StreamFailureNotice& failure)>;

    /// Most frames a queue slot holds; larger blocks are split over several slots.
    static constexpr std::size_t MAX_SLOT_FRAMES = 8192;
    /// Time allowed to reach the server and for its answer to the source request.
    static constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
    /// A server that acknowledges no byte of the stream for this long (it is frozen or gone)
    /// counts as lost; so does one whose window has not grown for this long and has lost half
    /// of its size meanwhile (its program has stopped reading).
    static constexpr std::chrono::seconds STALL_TIMEOUT{5};

    /// `channels` 1 streams mono (the mean of both columns); any other value streams stereo.
    explicit IcecastStreamer(int sample_rate, int channels = 2,
                             std::optional<StreamingSettings> config = std::nullopt);
    /// Stops streaming without notification and ends every thread.
    ~IcecastStreamer();
    IcecastStreamer(const IcecastStreamer&) = delete;
    IcecastStreamer& operator=(const IcecastStreamer&) = delete;

    // --- master-bus thread -------------------------------------------------------------------------
    /// Queues a copy of a master block (frames × 2 floats). Nothing happens while not streaming;
    /// a block that finds the queue full is dropped and counted in frames_dropped().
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

    /// Starts the encoder and the writer and returns at once: true says the encoder runs, not that
    /// the server has accepted the stream. The writer connects; the started hooks fire once the
    /// server has answered the source request with success. A server that refuses or does not
    /// answer within CONNECT_TIMEOUT ends the start (StreamFailure::StartFailed, not tried
    /// again); a stream that was on air and is lost is tried again every reconnect_wait seconds
    /// while auto_reconnect is on.
    bool start_streaming();
    /// Manual stop; true when it was streaming. Cancels a pending reconnection.
    bool stop_streaming(bool notify = true);
    config::Record get_stream_info() const;

    bool is_streaming() const noexcept { return is_streaming_.load(std::memory_order_acquire); }
    std::string last_error() const;
    std::int64_t frames_streamed() const noexcept { return frames_streamed_.load(std::memory_order_acquire); }
    std::int64_t frames_dropped() const noexcept { return frames_dropped_.load(std::memory_order_acquire); }
    int sample_rate() const noexcept { return sample_rate_; }
    /// The channel count the encoder is given (1 or 2).
    int channels() const noexcept { return channels_; }

    /// The server accepted the stream: after a start, and again after every reconnection.
    void set_on_streaming_started(StartedHook hook);
    /// The same moments as on_streaming_started, telling a start from a return after a loss.
    void set_on_stream_accepted(AcceptedHook hook);
    void set_on_streaming_stopped(StoppedHook hook);
    /// Every error, with its text.
    void set_on_error(ErrorHook hook);
    /// The same errors as on_error, with what they mean for the stream and their cause.
    void set_on_stream_failure(FailureHook hook);

private:
    /// An event to report once every lock is released.
    struct Notice {
        enum Kind { Started, Stopped, Error } kind;
        std::string text;
        std::int64_t frames = 0;
        bool back_on_air = false;                     // Started
        StreamFailure failure = StreamFailure::StartFailed;  // Error
        std::string reason = {};                      // Error
    };
    using Notices = std::vector<Notice>;

    /// The block queue: one ring between the master-bus thread and the writer, replaced whole
    /// when its capacity changes. Its storage is made resident when a stream starts (or at once,
    /// for a ring that replaces another while a stream runs): a program that never goes live
    /// does not hold it in memory.
    struct BlockQueue {
        BlockQueue(std::size_t capacity, bool resident) : ring(MAX_SLOT_FRAMES * 2, capacity, resident) {}
        mutable rt::SpscBlockRing ring;
    };

    bool start_attempt(bool from_writer, Notices& notices);
    /// Spawns the encoder; with connect_now also reaches the server (the writer's reconnection).
    std::shared_ptr<StreamSession> open_session(const StreamingSettings& config, bool connect_now, std::string* error);
    bool connect_session(const std::shared_ptr<StreamSession>& session, std::string* error);
    /// On the writer: connects a session that a start left unconnected; false once stopped.
    bool connect_pending_session(const std::stop_token& stop);
    void report_error_locked(StreamFailure kind, const std::string& message, const std::string& reason,
                             Notices& notices);
    /// Marks the loss and takes the session out; the caller ends it with no lock held.
    std::shared_ptr<StreamSession> connection_lost_locked(const std::string& message, const std::string& reason,
                                                          Notices& notices);
    /// A start whose first connection failed: idle again, nothing pending; the caller ends the
    /// session it gives back with no lock held.
    std::shared_ptr<StreamSession> start_failed_locked(const std::string& reason, Notices& notices);
    void schedule_reconnect_locked();
    bool reconnect_due_locked() const;
    void end_session(const std::shared_ptr<StreamSession>& session);
    void ensure_writer_locked();
    void writer_main(std::stop_token stop);
    void join_old_writer();
    void set_queue_capacity_locked(int blocks);
    std::string public_url_locked() const;
    std::optional<std::string> configuration_error_locked() const;
    void wake_writer() noexcept;
    void fire(const Notices& notices);

    const int sample_rate_;
    const int channels_;

    mutable std::mutex lock_;  // guards the state below; never held across slow work or hooks
    StreamingSettings config_;
    std::string last_error_;
    std::optional<std::chrono::steady_clock::time_point> streaming_start_time_;
    bool manual_stop_ = false;
    bool reconnect_pending_ = false;
    std::chrono::steady_clock::time_point next_reconnect_time_{};
    std::uint64_t stop_generation_ = 0;
    std::shared_ptr<StreamSession> session_;
    std::shared_ptr<StreamSession> attempt_session_;  // a reconnection's session while it connects
    std::jthread writer_;
    std::shared_ptr<std::atomic<bool>> writer_done_;
    std::jthread retired_writer_;  // a stopped writer that had not ended within 1 s

    std::mutex start_mutex_;  // one start attempt at a time (held while a reconnection connects)

    std::atomic<bool> is_streaming_{false};
    std::atomic<bool> feeding_{false};  // streaming and connected: write_frames queues blocks
    std::atomic<std::int64_t> frames_streamed_{0};
    std::atomic<std::int64_t> frames_dropped_{0};
    std::atomic<int> writer_poll_ms_{100};
    // When a session that had reached the server last ended (steady-clock ticks): the server
    // may hold its mount for a moment after, so a restart meanwhile is not refused for it.
    std::atomic<std::int64_t> last_connected_end_{0};

    rt::Snapshot<BlockQueue> queue_;
    rt::Snapshot<BlockQueue>::Reader producer_;  // the master-bus thread's pin
    std::atomic<bool> discard_queue_{false};     // the writer empties the queue before its next block
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> wake_pending_{false};

    rt::Signal<const std::string&> on_streaming_started_;
    rt::Signal<const std::string&, bool> on_stream_accepted_;
    rt::Signal<const std::string&, std::int64_t> on_streaming_stopped_;
    rt::Signal<const std::string&> on_error_;
    rt::Signal<const StreamFailureNotice&> on_stream_failure_;
};

}  // namespace zentavo::audio
