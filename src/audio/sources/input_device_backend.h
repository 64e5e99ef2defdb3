// The sound-card input devices as the sound-card source sees them: a listing, a description by
// index, and opening a capture stream. PortAudio is the real backend; tests use a fixed table.
// Threads: listing and opening from the deck's or GUI thread; the capture callback runs on the
// backend's input thread and must not block or allocate.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentavo::audio {

/// One input-capable device as listed for the sound-card dialog and the deck.
struct InputDeviceInfo {
    int id = 0;                ///< index in the backend's device list
    std::string name;
    int channels = 0;          ///< maximum input channels (1 or more)
    std::string hostapi_name;  ///< empty when the host API cannot be found

    bool operator==(const InputDeviceInfo&) const = default;
};

/// A device as the backend describes it.
struct InputDeviceDescription {
    std::string name;
    int max_input_channels = 0;
    int host_api_index = -1;  ///< -1 when the device names none
};

/// The whole device table at one moment: host API names and devices in list order.
struct InputDeviceTable {
    std::vector<std::string> host_api_names;
    std::vector<InputDeviceDescription> devices;
};

/// An error of the device layer; its text is what the user is told.
class InputDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Called once per captured block with `frames` interleaved frames of `channels` channels.
using CaptureCallback =
    std::function<void(const float* interleaved, std::size_t frames, int channels, unsigned long status_flags)>;

/// An open, started capture stream; closing stops the callbacks before it returns.
class InputCaptureStream {
public:
    virtual ~InputCaptureStream() = default;
    /// Stops and closes the stream. Throws InputDeviceError on failure (the stream is gone anyway).
    virtual void close() = 0;
};

class InputDeviceBackend {
public:
    virtual ~InputDeviceBackend() = default;
    /// The device table. Throws InputDeviceError when it cannot be read.
    virtual InputDeviceTable query_devices() = 0;
    /// The device at `index`, or empty when there is no such device (it has gone).
    virtual std::optional<InputDeviceDescription> describe_device(int index) = 0;
    /// Opens and starts a float32 capture stream. Throws InputDeviceError with the cause.
    virtual std::unique_ptr<InputCaptureStream> open_input(int index, int channels, int sample_rate,
                                                           int frames_per_block, CaptureCallback callback) = 0;
};

/// The process-wide backend used when none is given (PortAudio unless replaced).
std::shared_ptr<InputDeviceBackend> default_input_backend();
/// Replaces the process-wide backend (null restores PortAudio).
void set_default_input_backend(std::shared_ptr<InputDeviceBackend> backend);

/// Every device with at least one input channel, keeping its list number. An error gives an
/// empty list (logged as "Failed to query input devices: {e}").
std::vector<InputDeviceInfo> list_input_devices(InputDeviceBackend& backend);

/// The input device a saved deck refers to, matched by name first and by index as a fallback.
struct InputDeviceMatch {
    std::optional<int> device_id;  ///< empty when neither name nor index finds an input device
    std::string device_name;       ///< the matched device's current name
    std::string warning;           ///< set when name and index disagree or nothing matched
};

/// Matches a saved (index, name) against the current listing: the device of that name (the one
/// at the saved index when several share it); without one, the input device at the saved index,
/// with a warning; an empty saved name matches by index alone.
InputDeviceMatch match_input_device(const std::vector<InputDeviceInfo>& devices, int saved_index,
                                    const std::string& saved_name);

/// Lists the backend's devices, matches as above and logs any warning.
InputDeviceMatch resolve_input_device(int saved_index, const std::string& saved_name,
                                      InputDeviceBackend* backend = nullptr);

}  // namespace zentavo::audio
