// The sound-output layer as the engine sees it: a device table, host API names, the default
// output and opening a callback output stream. PortAudioHost is the real one; FakeAudioHost is a
// fixed table whose streams run only when a test pulls a block.
// Threads: every call from control threads (the engine calls them under its lock); the stream's
// callback runs on the host's audio thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentavo::audio {

/// An error of the sound-output library (device cannot be opened, query failed, ...).
class AudioDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Timing of one callback, in the stream's clock (seconds). `available` is false when the caller
/// has no timing (the null device's virtual clock, offline rendering).
struct CallbackTimeInfo {
    bool available = false;
    double current_time = 0.0;
    double output_buffer_dac_time = 0.0;
};

/// Status flags of one callback (the library's bit values).
using CallbackStatus = unsigned long;
inline constexpr CallbackStatus CALLBACK_OUTPUT_UNDERFLOW = 0x4;
inline constexpr CallbackStatus CALLBACK_OUTPUT_OVERFLOW = 0x8;
inline constexpr CallbackStatus CALLBACK_PRIMING_OUTPUT = 0x10;

/// The render callback: fill out (frames x 2 interleaved float32) completely. Runs on the audio
/// thread and must not throw out of a physical stream (the host zero-fills the block if it does).
using RenderCallback =
    std::function<void(float* out, std::size_t frames, const CallbackTimeInfo& time, CallbackStatus status)>;

/// One device of the host's table.
struct HostDeviceInfo {
    int index = 0;
    std::string name;
    int host_api = -1;  ///< index into host_api_names(); -1 when the device names none
    int max_output_channels = 0;
    int max_input_channels = 0;
    double default_sample_rate = 0.0;
};

/// What an output stream is opened with.
struct OutputStreamParams {
    int device = -1;  ///< device index; -1 = the host's default output
    int channels = 2;
    double sample_rate = 0.0;           ///< the engine's rate; set by the caller
    std::size_t frames_per_buffer = 0;  ///< the engine's block size; set by the caller
    /// The latency to ask the device for, in seconds: room for the audio a busy machine may hold
    /// up. The host takes at least its device's own low latency; 0 leaves it to that alone.
    double suggested_latency = 0.0;
};

/// An open output stream. Destruction stops and closes it; after stop() returns the callback is
/// not running and will not be called again.
class HostOutputStream {
public:
    virtual ~HostOutputStream() = default;
    virtual void start() = 0;  ///< throws AudioDeviceError
    virtual void stop() = 0;   ///< throws AudioDeviceError
    /// False once a started stream has ended by itself (the device went away or failed); true
    /// while it runs, however late its callbacks come.
    virtual bool is_active() const { return true; }
    /// The audio the device holds ahead of what is heard, in seconds (0 when unknown).
    virtual double output_latency() const { return 0.0; }
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    /// All devices in index order; throws AudioDeviceError on a query failure.
    virtual std::vector<HostDeviceInfo> devices() = 0;
    virtual std::vector<std::string> host_api_names() = 0;
    /// Index of the default output device, or -1 when there is none. Throws AudioDeviceError.
    virtual int default_output_device() = 0;
    /// Opens (does not start) a float32 output stream. Throws AudioDeviceError.
    virtual std::unique_ptr<HostOutputStream> open_output_stream(const OutputStreamParams& params,
                                                                 RenderCallback callback) = 0;
};

}  // namespace zentavo::audio
