// A fixed table of input devices for tests: devices may be mono, many-channel, without input
// channels or gone, and captured blocks are delivered by the test itself.
// Threads: the test's thread; deliver() runs the capture callback on the calling thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "audio/sources/input_device_backend.h"

namespace zentavo::audio {

class FakeInputBackend : public InputDeviceBackend {
public:
    struct Device {
        InputDeviceDescription description;
        bool present = true;  ///< false: the index exists in no listing (the device has gone)
    };

    std::vector<std::string> host_api_names;
    std::vector<Device> devices;
    std::string query_error;  ///< non-empty: query_devices() fails with this text
    std::string open_error;   ///< non-empty: open_input() fails with this text
    std::string close_error;  ///< non-empty: closing a stream fails with this text

    /// What the last open_input() asked for.
    struct OpenRequest {
        int index = -1;
        int channels = 0;
        int sample_rate = 0;
        int frames_per_block = 0;
    };
    OpenRequest last_open;
    int open_streams() const;

    InputDeviceTable query_devices() override;
    std::optional<InputDeviceDescription> describe_device(int index) override;
    std::unique_ptr<InputCaptureStream> open_input(int index, int channels, int sample_rate, int frames_per_block,
                                                   CaptureCallback callback) override;

    /// Runs the open stream's capture callback with `frames` frames of `last_open.channels`
    /// channels; false when no stream is open.
    bool deliver(const std::vector<float>& interleaved, unsigned long status_flags = 0);

private:
    class Stream;
    friend class Stream;
    mutable std::mutex mutex_;
    CaptureCallback callback_;
    int open_streams_ = 0;
};

}  // namespace zentavo::audio
