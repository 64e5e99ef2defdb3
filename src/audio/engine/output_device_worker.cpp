#include "audio/engine/output_device_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

const char* status_name(CallbackStatus status) noexcept {
    if (status & CALLBACK_OUTPUT_UNDERFLOW) return "output underflow";
    if (status & CALLBACK_OUTPUT_OVERFLOW) return "output overflow";
    if (status & CALLBACK_PRIMING_OUTPUT) return "priming output";
    return "callback flags";
}

}  // namespace

OutputDeviceWorker::OutputDeviceWorker(AudioEngine& engine, int sample_rate, int buffer_size, OutputDevice device)
    : engine_(engine),
      sample_rate_(sample_rate),
      buffer_size_(std::max(1, buffer_size)),
      device_(device),
      device_text_(device.key()),
      log_(&utils::get_logger("output_worker")),
      queue_(static_cast<std::size_t>(buffer_size_) * 2, MAX_QUEUED_BLOCKS) {}

OutputDeviceWorker::~OutputDeviceWorker() { stop(); }

void OutputDeviceWorker::start() {
    std::lock_guard lock(stream_mutex_);
    if (stream_) return;
    auto stream = engine_.open_device_stream(
        device_, [this](float* out, std::size_t frames, const CallbackTimeInfo&, CallbackStatus status) {
            _callback(out, frames, status);
        });
    const auto latency = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(0.0, stream->output_latency())));
    const auto block = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(buffer_size_) / sample_rate_));
    stall_limit_.store((latency + 2 * block).count(), std::memory_order_relaxed);
    const auto started = engine_.clock()->now().time_since_epoch().count();
    last_callback_.store(started, std::memory_order_release);
    started_at_.store(started, std::memory_order_release);
    stream->start();  // a throwing start closes the stream on the way out
    stream_ = std::move(stream);
    running_.store(true, std::memory_order_release);
}

void OutputDeviceWorker::stop() noexcept {
    std::unique_ptr<HostOutputStream> stream;
    {
        std::lock_guard lock(stream_mutex_);
        running_.store(false, std::memory_order_release);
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
    // The callback or a drop holds the turn for one block copy at most.
    while (!consumer_turn_.try_take()) std::this_thread::yield();
    while (!queue_.empty()) queue_.pop();
    consumer_turn_.give_back();
}

bool OutputDeviceWorker::stalled(Clock::time_point now, Clock::duration limit) const noexcept {
    if (!running_.load(std::memory_order_acquire)) return false;
    // A stream just started plays its prefill and, on a sound server, may then ask for nothing for
    // a second or more while the server starts it: that is no stall.
    const Clock::time_point started{Clock::duration(started_at_.load(std::memory_order_acquire))};
    if (now - started < AudioEngine::DEVICE_START_GRACE) return false;
    if (limit == Clock::duration::zero()) limit = Clock::duration(stall_limit_.load(std::memory_order_relaxed));
    const Clock::time_point last{Clock::duration(last_callback_.load(std::memory_order_acquire))};
    return now - last >= limit;
}

bool OutputDeviceWorker::stream_ended() const {
    std::lock_guard lock(stream_mutex_);
    return stream_ && !stream_->is_active();
}

void OutputDeviceWorker::submit(const float* block, std::size_t frames, std::size_t keep_at_most) noexcept {
    if (!running_.load(std::memory_order_acquire) || !block) return;
    frames = std::min(frames, static_cast<std::size_t>(buffer_size_));
    bool lost = false;
    const std::size_t limit = std::clamp<std::size_t>(keep_at_most, 1, queue_.capacity());
    if (queue_.size() >= limit) {
        // The device has stalled or runs slower: lose the oldest block. With the turn held the
        // callback cannot take one meanwhile, so the queue is looked at again first.
        rt::RingTurn::Hold turn(consumer_turn_);
        if (turn && queue_.size() >= limit) {
            queue_.pop();
            dropped_oldest_.fetch_add(1, std::memory_order_relaxed);
            lost = true;
        }
    }
    // Refused (and counted) only when the callback held the turn while the queue was full.
    if (!queue_.try_push(block, frames * 2)) lost = true;
    if (lost) log_->log_rt_fmt(utils::LogLevel::Debug, "Dropping audio block for device {}", device_text_);
}

void OutputDeviceWorker::_callback(float* out, std::size_t frames, CallbackStatus status) noexcept {
    last_callback_.store(engine_.clock()->now().time_since_epoch().count(), std::memory_order_release);
    if (status) report_status_rt(status);
    std::memset(out, 0, frames * 2 * sizeof(float));
    rt::RingTurn::Hold turn(consumer_turn_);
    if (!turn) {
        missed_callbacks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    queue_.try_pop(out, frames * 2);  // cut to the callback's length; shorter blocks stay zero-padded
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
        log_->log_rt_fmt(utils::LogLevel::Warning, "Output worker status on device {}: {} (occurred {}x)",
                         device_text_, status_name(status), suppressed_statuses_ + 1);
    }
    last_status_report_ = now;
    suppressed_statuses_ = 0;
}

}  // namespace zentavo::audio
