/*
 * Plays an input backend from tables and error texts that a test fills in. open_input() stores the
 * capture callback, deliver() runs it with the test's samples, and closing or destroying the
 * stream removes it again. The callback and the stream count are shared between backend and stream
 * under one mutex.
 */
#include "audio/sources/fake_input_backend.h"

namespace zentavo::audio {

// Holds a plain reference to its backend, so the backend must outlive the stream.
class FakeInputBackend::Stream : public InputCaptureStream {
public:
    explicit Stream(FakeInputBackend& owner) : owner_(owner) {}
    ~Stream() override { release(); }
    // Releases before throwing, so a failing close still ends the stream. The destructor skips the
    // error, since throwing there would terminate the program.
    void close() override {
        release();
        if (!owner_.close_error.empty()) throw InputDeviceError(owner_.close_error);
    }

private:
    // Runs its body once, so close() followed by the destructor lowers the count by one, not two.
    void release() {
        if (released_) return;
        released_ = true;
        std::lock_guard lock(owner_.mutex_);
        owner_.callback_ = nullptr;
        --owner_.open_streams_;
    }
    FakeInputBackend& owner_;
    bool released_ = false;
};

int FakeInputBackend::open_streams() const {
    std::lock_guard lock(mutex_);
    return open_streams_;
}

InputDeviceTable FakeInputBackend::query_devices() {
    if (!query_error.empty()) throw InputDeviceError(query_error);
    InputDeviceTable table;
    table.host_api_names = host_api_names;
    for (const auto& device : devices) {
        // A device that has gone leaves a slot without input channels, keeping the others' numbers.
        table.devices.push_back(device.present ? device.description : InputDeviceDescription{});
    }
    return table;
}

std::optional<InputDeviceDescription> FakeInputBackend::describe_device(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return std::nullopt;
    if (!devices[static_cast<std::size_t>(index)].present) return std::nullopt;
    return devices[static_cast<std::size_t>(index)].description;
}

std::unique_ptr<InputCaptureStream> FakeInputBackend::open_input(int index, int channels, int sample_rate,
                                                                 int frames_per_block, CaptureCallback callback) {
    // Recorded before the checks, so a test can also inspect a request that was refused.
    last_open = {index, channels, sample_rate, frames_per_block};
    if (!open_error.empty()) throw InputDeviceError(open_error);
    if (!describe_device(index)) throw InputDeviceError("Device " + std::to_string(index) + " not found");
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    ++open_streams_;
    return std::make_unique<Stream>(*this);
}

// The mutex is not recursive: a callback that closes the stream or calls open_streams() would
// deadlock. Leftover samples are not counted as a frame: 7 floats at 2 channels give 3 frames.
bool FakeInputBackend::deliver(const std::vector<float>& interleaved, unsigned long status_flags) {
    // Called under the lock, as a real stream's close waits for a running callback.
    std::lock_guard lock(mutex_);
    const int channels = last_open.channels;
    if (!callback_ || channels <= 0) return false;
    callback_(interleaved.data(), interleaved.size() / static_cast<std::size_t>(channels), channels, status_flags);
    return true;
}

}  // namespace zentavo::audio
