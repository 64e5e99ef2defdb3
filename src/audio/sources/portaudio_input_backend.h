// Sound-card inputs through PortAudio. Every call holds its own PortAudio initialisation for
// as long as it needs it (PortAudio counts them), and an open stream holds one until it is closed.
// Threads: any non-audio thread; the capture callback runs on PortAudio's input thread.
#pragma once

#include "audio/sources/input_device_backend.h"

namespace zentavo::audio {

class PortAudioInputBackend : public InputDeviceBackend {
public:
    InputDeviceTable query_devices() override;
    std::optional<InputDeviceDescription> describe_device(int index) override;
    std::unique_ptr<InputCaptureStream> open_input(int index, int channels, int sample_rate, int frames_per_block,
                                                   CaptureCallback callback) override;
};

}  // namespace zentavo::audio
