// One physical output of multiroom routing: its own output stream and a bounded queue of finished
// stereo blocks that the mixer's render thread fills and the stream's callback empties. Made only
// by AudioEngine::create_output_worker, at the engine's rate and block size; the engine outlives it.
// Threads: start/stop/clear_queue from the control or routing-controller thread; submit from
// the render thread (the producer); the callback on the device's own audio thread (the consumer).
// The queue is a single-producer, single-consumer ring of preallocated blocks: neither side
// allocates, locks or waits. A full queue loses its oldest block: the render thread takes the
// consumer's turn for the moment it drops it; a callback that meets it there plays silence for
// that block and a submit that meets the callback there loses its own block instead (both counted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine/audio_host.h"
#include "audio/engine/engine_clock.h"
#include "audio/engine/output_device.h"
#include "rt/spsc_ring.h"

namespace zentavo::utils {
class Logger;
}

namespace zentavo::audio {

class AudioEngine;

class OutputDeviceWorker {
public:
    static constexpr std::size_t MAX_QUEUED_BLOCKS = 32;

    ~OutputDeviceWorker();  ///< stop()
    OutputDeviceWorker(const OutputDeviceWorker&) = delete;
    OutputDeviceWorker& operator=(const OutputDeviceWorker&) = delete;

    int sample_rate() const noexcept { return sample_rate_; }
    int buffer_size() const noexcept { return buffer_size_; }
    const OutputDevice& device() const noexcept { return device_; }
    bool is_running() const noexcept { return running_.load(std::memory_order_acquire); }

    /// Opens and starts the stream once; throws AudioDeviceError (nothing stays open then).
    void start();
    /// Stops and closes the stream, clears the running flag and empties the queue. Never throws.
    void stop() noexcept;
    /// Empties the queue (control thread; waits at most for one block copy of the callback).
    void clear_queue() noexcept;
    /// Queues a copy of `frames` frames (cut to the block size); dropped while not running. A queue
    /// that holds `keep_at_most` blocks (or is full) loses its oldest block first, so a device that
    /// stalled gets the newest audio when it calls again, not a backlog. Real-time safe.
    void submit(const float* block, std::size_t frames, std::size_t keep_at_most = MAX_QUEUED_BLOCKS) noexcept;
    /// The device's callback has not run for `limit` (its latency and two blocks when `limit` is
    /// zero) though the worker runs, past the stream's first seconds: the device has stalled or gone.
    bool stalled(Clock::time_point now, Clock::duration limit = Clock::duration::zero()) const noexcept;
    /// The worker was started and its stream has ended by itself (the device went away).
    bool stream_ended() const;
    /// Blocks waiting for the device (approximate).
    int get_queued_blocks() const noexcept { return static_cast<int>(queue_.size()); }
    /// Blocks lost: the oldest ones of a full queue, and submits refused.
    std::uint64_t dropped_blocks() const noexcept {
        return dropped_oldest_.load(std::memory_order_relaxed) + queue_.dropped();
    }
    /// Callbacks that played silence because the render thread was dropping a block that instant.
    std::uint64_t missed_callbacks() const noexcept { return missed_callbacks_.load(std::memory_order_relaxed); }

    /// The stream callback body: one queued block padded or cut to `frames`, zeros when empty.
    void _callback(float* out, std::size_t frames, CallbackStatus status) noexcept;

private:
    friend class AudioEngine;
    /// Opens nothing. The engine opens the stream on start().
    OutputDeviceWorker(AudioEngine& engine, int sample_rate, int buffer_size, OutputDevice device);

    void report_status_rt(CallbackStatus status) noexcept;

    AudioEngine& engine_;
    const int sample_rate_;
    const int buffer_size_;
    const OutputDevice device_;
    const std::string device_text_;
    utils::Logger* const log_;

    mutable std::mutex stream_mutex_;  // the stream handle and start/stop
    std::unique_ptr<HostOutputStream> stream_;
    std::atomic<bool> running_{false};

    rt::SpscBlockRing queue_;
    rt::RingTurn consumer_turn_;  // the queue's consumer side: the callback, or a drop of the oldest block
    std::atomic<std::uint64_t> dropped_oldest_{0};
    std::atomic<std::uint64_t> missed_callbacks_{0};
    std::atomic<Clock::duration::rep> last_callback_{0};   // the engine clock's time of the last callback
    std::atomic<Clock::duration::rep> stall_limit_{0};
    std::atomic<Clock::duration::rep> started_at_{0};

    // Status-line rate limit (callback thread only).
    double last_status_report_ = -1.0e9;
    int suppressed_statuses_ = 0;
};

}  // namespace zentavo::audio
