/*
 * Carries finished stereo blocks to one output device through a fixed ring: submit copies a block
 * in behind the queued ones, and _callback takes the oldest out each time the device asks for
 * sound. start opens the stream and then raises the running flag that submit checks first; stop
 * lowers the flag, closes the stream and then empties the ring. The stream handle and the ring
 * have separate mutexes, so opening a device does not hold up a block copy.
 */
#include "audio/mixer/output_device_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "utils/logger.h"

namespace zentavo::audio {

namespace {

// Flags can be set together; the first match in this order gives the name, so an underflow hides
// the others.
const char* status_name(CallbackStatus status) noexcept {
    if (status & CALLBACK_OUTPUT_UNDERFLOW) return "output underflow";
    if (status & CALLBACK_OUTPUT_OVERFLOW) return "output overflow";
    if (status & CALLBACK_PRIMING_OUTPUT) return "priming output";
    return "callback flags";
}

}  // namespace

// A buffer size below 1 becomes 1, so each slot has room for a frame. Slots lie end to end in one
// vector: 512 frames need 32 * 512 * 2 = 32768 floats.
OutputDeviceWorker::OutputDeviceWorker(AudioEngine& engine, int sample_rate, int buffer_size, OutputDevice device)
    : engine_(engine),
      sample_rate_(sample_rate),
      buffer_size_(std::max(1, buffer_size)),
      device_(device),
      device_text_(device.key()),
      log_(&utils::get_logger("output_worker")),
      slots_(MAX_QUEUED_BLOCKS * static_cast<std::size_t>(buffer_size_) * 2, 0.0f),
      slot_frames_(MAX_QUEUED_BLOCKS, 0) {}

OutputDeviceWorker::~OutputDeviceWorker() { stop(); }

void OutputDeviceWorker::start() {
    std::lock_guard lock(stream_mutex_);
    if (stream_) return;
    auto stream = engine_.open_device_stream(
        device_, [this](float* out, std::size_t frames, const CallbackTimeInfo&, CallbackStatus status) {
            _callback(out, frames, status);
        });
    stream->start();  // a throwing start closes the stream on the way out
    stream_ = std::move(stream);
    // Raised last, so submit drops blocks until the stream has started.
    running_.store(true, std::memory_order_release);
}

void OutputDeviceWorker::stop() noexcept {
    std::unique_ptr<HostOutputStream> stream;
    {
        std::lock_guard lock(stream_mutex_);
        running_.store(false, std::memory_order_release);
        // Taken out under the lock but stopped outside it; a second stop finds no stream and only
        // clears the queue.
        stream = std::move(stream_);
    }
    if (stream) {
        try {
            stream->stop();
        } catch (const std::exception& e) {
            log_->warning("Error stopping output worker on device {}: {}", device_text_, e.what());
        } catch (...) {
        }
        stream.reset();
    }
    clear_queue();
}

void OutputDeviceWorker::clear_queue() noexcept {
    std::lock_guard lock(queue_mutex_);
    head_ = 0;
    count_ = 0;
    queued_.store(0, std::memory_order_release);
}

void OutputDeviceWorker::submit(const float* block, std::size_t frames) noexcept {
    if (!running_.load(std::memory_order_acquire) || !block) return;
    const std::size_t size = static_cast<std::size_t>(buffer_size_);
    // A longer block would run over into the next slot.
    frames = std::min(frames, size);
    std::lock_guard lock(queue_mutex_);
    if (count_ == MAX_QUEUED_BLOCKS) {
        // The device has stalled or runs slower: lose the oldest block.
        head_ = (head_ + 1) % MAX_QUEUED_BLOCKS;
        --count_;
        log_->log_rt_fmt(utils::LogLevel::Debug, "Dropping audio block for device {}", device_text_);
    }
    // With head_ 5 and 32 blocks queued, the drop leaves head_ 6 and count_ 31, so the new block
    // goes to (6 + 31) % 32 = 5, the slot just freed.
    const std::size_t slot = (head_ + count_) % MAX_QUEUED_BLOCKS;
    std::memcpy(slots_.data() + slot * size * 2, block, frames * 2 * sizeof(float));
    slot_frames_[slot] = frames;
    ++count_;
    queued_.store(static_cast<int>(count_), std::memory_order_release);
}

void OutputDeviceWorker::_callback(float* out, std::size_t frames, CallbackStatus status) noexcept {
    if (status) report_status_rt(status);
    // Zeroed first, so an empty queue or a block shorter than the request leaves silence behind
    // it.
    std::memset(out, 0, frames * 2 * sizeof(float));
    std::lock_guard lock(queue_mutex_);
    if (count_ == 0) return;
    const std::size_t size = static_cast<std::size_t>(buffer_size_);
    const std::size_t take = std::min(frames, slot_frames_[head_]);
    std::memcpy(out, slots_.data() + head_ * size * 2, take * 2 * sizeof(float));
    // The whole slot is released even when the device took only part of it.
    head_ = (head_ + 1) % MAX_QUEUED_BLOCKS;
    --count_;
    queued_.store(static_cast<int>(count_), std::memory_order_release);
}

void OutputDeviceWorker::report_status_rt(CallbackStatus status) noexcept {
    // At most one line a second per device; the lines in between are counted.
    const double now = std::chrono::duration<double>(engine_.clock()->now().time_since_epoch()).count();
    if (now - last_status_report_ < 1.0) {
        ++suppressed_statuses_;
        return;
    }
    if (suppressed_statuses_ == 0) {
        log_->log_rt_fmt(utils::LogLevel::Warning, "Output worker status on device {}: {}", device_text_,
                         status_name(status));
    } else {
        // The count includes this report: four held back give "occurred 5x", under the name of the
        // latest status.
        log_->log_rt_fmt(utils::LogLevel::Warning, "Output worker status on device {}: {} (occurred {}x)",
                         device_text_, status_name(status), suppressed_statuses_ + 1);
    }
    last_status_report_ = now;
    suppressed_statuses_ = 0;
}

}  // namespace zentavo::audio
