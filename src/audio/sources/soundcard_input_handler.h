// A live input of a sound device (microphone or line input) as a deck source: the capture
// callback pushes each block (at most two channels, mono duplicated) into a short FIFO and the
// audio thread takes exactly one block per output callback, after a one-block prefill.
// Threads: start/stop from the deck's thread; the capture callback on the backend's input
// thread; get_audio_data() on the audio thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "audio/sources/input_device_backend.h"
#include "audio/sources/live_frame_fifo.h"
#include "audio/sources/live_source.h"
#include "config/record.h"

namespace zentavo::audio {

/// What get_status() reports.
struct SoundCardStatus {
    int device_id = 0;
    std::string device_name;
    bool is_running = false;
    bool is_connected = false;
    double buffer_seconds = 0.0;
    int sample_rate = 0;

    /// The keys device_id, device_name, is_running, is_connected, buffer_seconds, sample_rate.
    config::Record to_record() const;
};

class SoundCardInputHandler : public LiveSource {
public:
    static constexpr int FIFO_BLOCKS = 4;

    /// Nothing is opened here. A null backend means the process-wide one (PortAudio).
    SoundCardInputHandler(int device_id, std::string device_name, int sample_rate, int buffer_size,
                          std::shared_ptr<InputDeviceBackend> backend = nullptr);
    ~SoundCardInputHandler() override;
    SoundCardInputHandler(const SoundCardInputHandler&) = delete;
    SoundCardInputHandler& operator=(const SoundCardInputHandler&) = delete;

    bool start() override;
    void stop() override;
    bool get_audio_data(float* out, std::size_t frames) noexcept override;
    bool is_running() const override;
    bool is_connected() const;
    SoundCardStatus get_status() const;

    int device_id() const { return device_id_; }
    const std::string& device_name() const { return device_name_; }
    int input_channels() const { return input_channels_.load(); }
    /// Captured blocks that arrived with a device status (an overflow, for example).
    std::uint64_t status_block_count() const { return status_blocks_.load(); }

    /// Every input-capable device (class operation). A null backend means the process-wide one.
    static std::vector<InputDeviceInfo> get_available_input_devices(InputDeviceBackend* backend = nullptr);

private:
    void on_capture(const float* interleaved, std::size_t frames, int channels, unsigned long status) noexcept;

    const int device_id_;
    const std::string device_name_;
    const int target_sample_rate_;
    const int buffer_size_;
    std::shared_ptr<InputDeviceBackend> backend_;

    LiveFrameFifo fifo_;
    std::vector<float> capture_scratch_;  // buffer_size x 2, used by the capture callback only
    std::unique_ptr<InputCaptureStream> stream_;
    std::atomic<int> input_channels_{2};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> status_blocks_{0};
};

}  // namespace zentavo::audio
