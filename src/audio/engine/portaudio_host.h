// The PortAudio output host. PortAudio is initialised on the first call that needs it and
// terminated when the host goes away, so the null device never touches it.
// Threads: control calls serialised by the caller (the engine lock); the stream callback runs on
// PortAudio's callback thread.
#pragma once

#include <memory>
#include <mutex>

#include "audio/engine/audio_host.h"

namespace zentavo::audio {

class PortAudioHost final : public AudioHost {
public:
    PortAudioHost() = default;
    ~PortAudioHost() override;

    std::vector<HostDeviceInfo> devices() override;
    std::vector<std::string> host_api_names() override;
    int default_output_device() override;
    std::unique_ptr<HostOutputStream> open_output_stream(const OutputStreamParams& params,
                                                         RenderCallback callback) override;

private:
    void ensure_initialised();
    std::mutex mutex_;
    bool initialised_ = false;
};

}  // namespace zentavo::audio
