// One physical output of multiroom routing: its own output stream and a bounded queue of finished
// stereo blocks that the mixer's render thread fills and the stream's callback empties.
// Threads: start/stop/clear_queue from the control or render thread; submit from the render
// thread; the callback on the device's own audio thread. The queue is a fixed ring of
// preallocated blocks under a short lock (a block copy), so neither side allocates; a full queue
// loses its oldest block.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"

namespace zentavo::utils {
class Logger;
}

namespace zentavo::audio {

class OutputDeviceWorker {
public:
    static constexpr std::size_t MAX_QUEUED_BLOCKS = 32;

    /// Opens nothing. The engine opens the stream on start().
    OutputDeviceWorker(AudioEngine& engine, int sample_rate, int buffer_size, OutputDevice device);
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
    void clear_queue() noexcept;
    /// Queues a copy of `frames` frames (cut to the block size); dropped while not running. A full
    /// queue loses its oldest block first. Real-time safe.
    void submit(const float* block, std::size_t frames) noexcept;
    /// Blocks waiting for the device (approximate).
    int get_queued_blocks() const noexcept { return queued_.load(std::memory_order_acquire); }

    /// The stream callback body: one queued block padded or cut to `frames`, zeros when empty.
    void _callback(float* out, std::size_t frames, CallbackStatus status) noexcept;

private:
    void report_status_rt(CallbackStatus status) noexcept;

    AudioEngine& engine_;
    const int sample_rate_;
    const int buffer_size_;
    const OutputDevice device_;
    const std::string device_text_;
    utils::Logger* const log_;

    std::mutex stream_mutex_;  // the stream handle and start/stop
    std::unique_ptr<HostOutputStream> stream_;
    std::atomic<bool> running_{false};

    std::mutex queue_mutex_;  // the ring; held only for a block copy
    std::vector<float> slots_;
    std::vector<std::size_t> slot_frames_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::atomic<int> queued_{0};

    // Status-line rate limit (callback thread only).
    double last_status_report_ = -1.0e9;
    int suppressed_statuses_ = 0;
};

}  // namespace zentavo::audio
