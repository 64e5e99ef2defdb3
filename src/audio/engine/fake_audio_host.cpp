/*
 * Simulates an audio backend in memory. Opening a stream checks the request against the device
 * table and creates a state object held by both the host's map and the returned handle, so the
 * host can end a stream whose handle someone else still owns. Sound moves only when pull() runs
 * the stored callback. The public methods take the host's mutex, which is recursive, so a callback
 * inside pull() can query the host on the same thread. Each handle keeps a plain reference to the
 * host and must be destroyed before it.
 */
#include "audio/engine/fake_audio_host.h"

namespace zentavo::audio {

class FakeAudioHost::Stream final : public HostOutputStream {
public:
    Stream(FakeAudioHost& host, std::size_t id, std::shared_ptr<StreamState> state)
        : host_(host), id_(id), state_(std::move(state)) {}
    ~Stream() override {
        std::lock_guard lock(host_.mutex_);
        // Leaving the map is what ends the stream for pull() and the counts; stop() alone keeps it
        // open.
        host_.streams_.erase(id_);
    }
    void start() override {
        std::lock_guard lock(host_.mutex_);
        const int index = state_->params.device;
        if (index >= 0 && index < static_cast<int>(host_.devices_.size()) && host_.devices_[index].fail_start)
            throw AudioDeviceError("Unanticipated host error");
        state_->running = true;
    }
    void stop() override {
        std::lock_guard lock(host_.mutex_);
        state_->running = false;
    }
    double output_latency() const override {
        std::lock_guard lock(host_.mutex_);
        const int index = state_->params.device;
        return index >= 0 && index < static_cast<int>(host_.devices_.size()) ? host_.devices_[index].output_latency : 0.0;
    }
    bool is_active() const override {
        std::lock_guard lock(host_.mutex_);
        // True before start() and after an ordinary stop(); only set_device_vanished() on a
        // running stream makes it false.
        return !state_->ended;
    }

private:
    FakeAudioHost& host_;
    std::size_t id_;
    std::shared_ptr<StreamState> state_;
};

FakeAudioHost::FakeAudioHost(std::vector<FakeDevice> devices, std::vector<std::string> host_apis, int default_output)
    : devices_(std::move(devices)), host_apis_(std::move(host_apis)), default_output_(default_output) {}

FakeAudioHost::~FakeAudioHost() = default;

std::vector<HostDeviceInfo> FakeAudioHost::devices() {
    std::lock_guard lock(mutex_);
    if (fail_queries_) throw AudioDeviceError("Device query failed");
    std::vector<HostDeviceInfo> result;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const FakeDevice& d = devices_[i];
        result.push_back({static_cast<int>(i), d.name, d.host_api, d.max_output_channels, d.max_input_channels,
                          d.default_sample_rate});
    }
    return result;
}

std::vector<std::string> FakeAudioHost::host_api_names() {
    std::lock_guard lock(mutex_);
    if (fail_queries_) throw AudioDeviceError("Device query failed");
    return host_apis_;
}

int FakeAudioHost::default_output_device() {
    std::lock_guard lock(mutex_);
    if (fail_queries_) throw AudioDeviceError("Device query failed");
    return default_output_;
}

// Any negative index means the default. If the default is itself negative, the result stays
// negative and opening fails as an invalid device.
int FakeAudioHost::resolve(int device) const { return device >= 0 ? device : default_output_; }

std::unique_ptr<HostOutputStream> FakeAudioHost::open_output_stream(const OutputStreamParams& params,
                                                                    RenderCallback callback) {
    std::lock_guard lock(mutex_);
    const int index = resolve(params.device);
    // Recorded before the checks, so refused opens count too, and with the resolved index: a
    // request for -1 with default 0 is logged as 0.
    open_attempts_.push_back(index);
    if (index < 0 || index >= static_cast<int>(devices_.size())) throw AudioDeviceError("Invalid device");
    const FakeDevice& device = devices_[index];
    if (device.fail_open) throw AudioDeviceError("Device unavailable");
    if (device.max_output_channels < params.channels) throw AudioDeviceError("Invalid number of channels");
    auto state = std::make_shared<StreamState>();
    state->params = params;
    // Storing the resolved index lets pull() and set_device_vanished() compare it directly with a
    // table position.
    state->params.device = index;
    state->callback = std::move(callback);
    // Ids only grow, so the map iterates in order of opening and pull() picks the oldest running
    // stream on a device.
    const std::size_t id = next_stream_id_++;
    streams_[id] = state;
    return std::make_unique<Stream>(*this, id, std::move(state));
}

void FakeAudioHost::set_device_vanished(int index, bool vanished) {
    std::lock_guard lock(mutex_);
    devices_.at(static_cast<std::size_t>(index)).fail_open = vanished;
    // A returning device can be opened again, but streams that ended with it stay ended.
    if (!vanished) return;
    for (auto& [id, state] : streams_) {
        if (state->params.device != index || !state->running) continue;
        state->running = false;
        state->ended = true;
    }
}

void FakeAudioHost::set_fail_queries(bool fail) {
    std::lock_guard lock(mutex_);
    fail_queries_ = fail;
}

void FakeAudioHost::set_device_fails(int index, bool fail_open, bool fail_start) {
    std::lock_guard lock(mutex_);
    devices_.at(static_cast<std::size_t>(index)).fail_open = fail_open;
    // Both flags are overwritten, so a call that leaves out fail_start clears an earlier start
    // failure.
    devices_.at(static_cast<std::size_t>(index)).fail_start = fail_start;
}

std::optional<std::vector<float>> FakeAudioHost::pull(int device) {
    std::lock_guard lock(mutex_);
    const int index = resolve(device);
    for (auto& [id, state] : streams_) {
        if (!state->running || state->params.device != index) continue;
        // Zero-filled, so samples the callback leaves alone are silence. 256 frames in 2 channels
        // give 512 floats.
        std::vector<float> block(state->params.frames_per_buffer * static_cast<std::size_t>(state->params.channels));
        if (state->callback) state->callback(block.data(), state->params.frames_per_buffer, CallbackTimeInfo{}, 0);
        return block;
    }
    return std::nullopt;
}

std::size_t FakeAudioHost::open_streams() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

std::size_t FakeAudioHost::running_streams() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, state] : streams_) n += state->running ? 1 : 0;
    return n;
}

std::vector<int> FakeAudioHost::open_attempts() const {
    std::lock_guard lock(mutex_);
    return open_attempts_;
}

std::vector<int> FakeAudioHost::running_devices() const {
    std::lock_guard lock(mutex_);
    std::vector<int> result;
    // A device with two running streams is listed twice.
    for (const auto& [id, state] : streams_)
        if (state->running) result.push_back(state->params.device);
    return result;
}

}  // namespace zentavo::audio
