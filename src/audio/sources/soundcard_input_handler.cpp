/*
 * Captures a sound-card input and serves it to the audio thread as stereo frames. start() opens a
 * backend stream whose callback runs on_capture(), which converts each block to stereo and pushes
 * it into fifo_; get_audio_data() takes frames from there and fills any shortfall with silence.
 * running_ decides whether the audio thread reads the FIFO at all. The callback holds a plain
 * pointer to the handler, so the stream must be closed before the handler's members go, which the
 * destructor ensures through stop().
 */
#include "audio/sources/soundcard_input_handler.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& logger() {
    static utils::Logger& named = utils::get_logger("soundcard_input_handler");  // looked up once: the lookup allocates
    return named;
}

// Zero and negative sizes become 1, so the FIFO and the scratch buffer are never empty; an empty
// scratch would give on_capture() pieces of 0 frames and a loop that never ends.
std::size_t positive(int value) { return value > 0 ? static_cast<std::size_t>(value) : 1; }

/// The capture status flags as words (the input flags of PortAudio: 1 underflow, 2 overflow).
const char* status_text(unsigned long status) noexcept {
    // Only the two input bits are looked at: 5 reads as an underflow, while 4 alone gives "other".
    switch (status & 3UL) {
        case 1: return "input underflow";
        case 2: return "input overflow";
        case 3: return "input underflow, input overflow";
        default: return "other";
    }
}

}  // namespace

config::Record SoundCardStatus::to_record() const {
    config::Record record;
    record.set("device_id", static_cast<std::int64_t>(device_id));
    record.set("device_name", device_name);
    record.set("is_running", is_running);
    record.set("is_connected", is_connected);
    record.set("buffer_seconds", buffer_seconds);
    record.set("sample_rate", static_cast<std::int64_t>(sample_rate));
    return record;
}

// Buffers are sized here so that capturing need not allocate. The FIFO is bounded to FIFO_BLOCKS
// blocks with one block as its largest chunk, and the scratch holds one block of stereo, two
// floats per frame.
SoundCardInputHandler::SoundCardInputHandler(int device_id, std::string device_name, int sample_rate,
                                             int buffer_size, std::shared_ptr<InputDeviceBackend> backend)
    : device_id_(device_id),
      device_name_(std::move(device_name)),
      target_sample_rate_(sample_rate),
      buffer_size_(buffer_size),
      backend_(backend ? std::move(backend) : default_input_backend()),
      fifo_(positive(buffer_size) * FIFO_BLOCKS, positive(buffer_size), LiveFrameFifo::TrimRule::DropToEmpty),
      capture_scratch_(positive(buffer_size) * 2, 0.0f) {
    logger();  // the capture callback must not be the first to look the logger up
}

SoundCardInputHandler::~SoundCardInputHandler() { stop(); }

bool SoundCardInputHandler::start() {
    if (running_.load()) return true;
    try {
        const auto device = backend_->describe_device(device_id_);
        // A device that has gone since the listing is an error of its own, never looked into.
        if (!device) throw InputDeviceError(fmt::format("Device {} not found", device_id_));
        if (device->max_input_channels < 1) {
            logger().error("Device {} has no input channels", device_id_);
            return false;
        }
        // At most two channels are opened, so a device with 8 inputs is captured in stereo from
        // its first two and a mono one stays at 1.
        const int channels = std::min(device->max_input_channels, 2);
        input_channels_.store(channels);
        // Emptied before opening because the stream is already started when open_input() returns,
        // and its first blocks may arrive earlier than that. Clearing also resets the prefill, so
        // playback waits for a full block again.
        fifo_.clear();
        stream_ = backend_->open_input(
            device_id_, channels, target_sample_rate_, buffer_size_,
            [this](const float* interleaved, std::size_t frames, int stream_channels, unsigned long status) {
                on_capture(interleaved, frames, stream_channels, status);
            });
        running_.store(true);
        logger().info("Started soundcard input: {} ({}ch @ {} Hz)", device_name_, channels, target_sample_rate_);
        return true;
    } catch (const std::exception& e) {
        logger().error("Failed to start soundcard input '{}': {}", device_name_, e.what());
        if (stream_) {
            try {
                stream_->close();
            } catch (...) {
            }
            stream_.reset();
        }
        fire_error(e.what());
    }
    return false;
}

// May be called repeatedly or without a start. running_ drops first, so new get_audio_data() calls
// give silence while the stream is closing.
void SoundCardInputHandler::stop() {
    const bool was_open = running_.exchange(false) || stream_ != nullptr;
    if (stream_) {
        try {
            stream_->close();  // no capture callback runs after this
        } catch (const std::exception& e) {
            logger().warning("Error closing soundcard input stream: {}", e.what());
        }
        stream_.reset();
    }
    // Cleared after the close, since a block captured during it would otherwise stay behind in the
    // FIFO.
    fifo_.clear();
    if (was_open) logger().info("Stopped soundcard input: {}", device_name_);
}

void SoundCardInputHandler::on_capture(const float* interleaved, std::size_t frames, int channels,
                                       unsigned long status) noexcept {
    if (status != 0) {
        status_blocks_.fetch_add(1, std::memory_order_relaxed);
        logger().log_rt_fmt(utils::LogLevel::Debug, "Soundcard input status: {}", status_text(status));
    }
    if (interleaved == nullptr || channels < 1) return;
    const std::size_t stride = static_cast<std::size_t>(channels);
    // The scratch holds one configured block, and a longer capture is converted in pieces: with a
    // buffer of 512, 1200 frames go through as 512, 512 and 176. Each piece fits the FIFO's chunk
    // limit and is kept as one chunk.
    const std::size_t piece_frames = capture_scratch_.size() / 2;
    float* scratch = capture_scratch_.data();
    while (frames > 0) {
        const std::size_t piece = std::min(frames, piece_frames);
        for (std::size_t i = 0; i < piece; ++i) {
            const float left = interleaved[i * stride];
            scratch[2 * i] = left;
            // Mono is copied to both sides, so 0.1, 0.2 becomes 0.1, 0.1, 0.2, 0.2. With more than
            // two channels the stride passes over the rest.
            scratch[2 * i + 1] = channels == 1 ? left : interleaved[i * stride + 1];
        }
        fifo_.push(scratch, piece);
        interleaved += piece * stride;
        frames -= piece;
    }
}

bool SoundCardInputHandler::get_audio_data(float* out, std::size_t frames) noexcept {
    if (out == nullptr) return false;
    std::size_t copied = 0;
    // The last argument is the prefill: with a buffer of 1024, nothing is given until 1024 frames
    // have been held at once after a clear. Later shortages do not start that wait again.
    if (running_.load(std::memory_order_acquire)) copied = fifo_.pop(out, frames, positive(buffer_size_));
    // Pads the tail: if 200 of 512 frames were copied, silence starts at sample 400 and covers 312
    // frames. A stopped source has copied 0, so the whole block is silent and the call still
    // returns true.
    if (copied < frames) std::memset(out + copied * 2, 0, (frames - copied) * 2 * sizeof(float));
    return true;
}

bool SoundCardInputHandler::is_running() const { return running_.load(); }
bool SoundCardInputHandler::is_connected() const { return running_.load(); }

SoundCardStatus SoundCardInputHandler::get_status() const {
    SoundCardStatus status;
    status.device_id = device_id_;
    status.device_name = device_name_;
    status.is_running = is_running();
    status.is_connected = is_connected();
    status.sample_rate = target_sample_rate_;
    const std::size_t frames = fifo_.frames();
    // 2205 frames at 44100 Hz give 0.05 s; a rate of 0 gives 0 instead of a division by zero.
    status.buffer_seconds = target_sample_rate_ == 0 ? 0.0 : static_cast<double>(frames) / target_sample_rate_;
    return status;
}

std::vector<InputDeviceInfo> SoundCardInputHandler::get_available_input_devices(InputDeviceBackend* backend) {
    if (backend != nullptr) return list_input_devices(*backend);
    // The shared pointer keeps the backend alive through the listing, even if the process-wide one
    // is replaced meanwhile.
    auto holder = default_input_backend();
    return list_input_devices(*holder);
}

}  // namespace zentavo::audio
