// A fixed device table for tests: devices can be input-only or fail to open or start, and an
// output stream runs its callback only when the test pulls a block.
// Threads: any; pull() runs the callback on the calling thread while holding the host's lock, so
// stopping a stream waits for a pull in progress, as a real stream waits for its callback.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/audio_host.h"

namespace zentavo::audio {

struct FakeDevice {
    std::string name;
    int host_api = 0;
    int max_output_channels = 2;
    int max_input_channels = 0;
    double default_sample_rate = 48000.0;
    bool fail_open = false;
    bool fail_start = false;
    double output_latency = 0.0;  ///< what its streams report holding, in seconds
};

class FakeAudioHost final : public AudioHost {
public:
    explicit FakeAudioHost(std::vector<FakeDevice> devices, std::vector<std::string> host_apis = {"ALSA"},
                           int default_output = 0);
    ~FakeAudioHost() override;

    std::vector<HostDeviceInfo> devices() override;
    std::vector<std::string> host_api_names() override;
    int default_output_device() override;
    std::unique_ptr<HostOutputStream> open_output_stream(const OutputStreamParams& params,
                                                         RenderCallback callback) override;

    /// Every device query then throws AudioDeviceError.
    void set_fail_queries(bool fail);
    void set_device_fails(int index, bool fail_open, bool fail_start = false);
    /// A device that goes away: its running streams end by themselves (not active, pulls give
    /// nothing) and it cannot be opened until it is back.
    void set_device_vanished(int index, bool vanished);

    /// Runs the callback of the running stream on `device` (-1: the default output's index) once
    /// with a zeroed block of the stream's frames; empty when no stream runs there.
    std::optional<std::vector<float>> pull(int device = -1);
    /// Streams open now, and of them the running ones.
    std::size_t open_streams() const;
    std::size_t running_streams() const;
    /// Device index of every stream opened so far, in order (failed opens included).
    std::vector<int> open_attempts() const;
    /// Device indexes that have a running stream.
    std::vector<int> running_devices() const;

private:
    class Stream;
    friend class Stream;
    struct StreamState {
        OutputStreamParams params;
        RenderCallback callback;
        bool running = false;
        bool ended = false;  ///< ended by itself: its device went away
    };
    int resolve(int device) const;

    mutable std::recursive_mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::vector<std::string> host_apis_;
    int default_output_;
    bool fail_queries_ = false;
    std::vector<int> open_attempts_;
    std::map<std::size_t, std::shared_ptr<StreamState>> streams_;
    std::size_t next_stream_id_ = 0;
};

}  // namespace zentavo::audio
