// The rows of the sound-card input dialog: one text per input device, the placeholder when there
// is none, and the device a row stands for.
// Threads: pure functions, except query_input_devices, which asks the device layer (GUI thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentavo::audio {
class InputDeviceBackend;
}

namespace zentavo::gui {

/// An input device as the dialog lists it, copied from the sound-card source's listing.
struct InputDevice {
    int id = 0;                ///< the device's number in the backend's list
    std::string name;
    int channels = 0;          ///< maximum input channels (1 or more)
    std::string hostapi_name;  ///< empty when the host API cannot be found

    bool operator==(const InputDevice&) const = default;
};

/// The device lister the dialog asks (tests give their own); the views only pass it on.
using InputDeviceLister = audio::InputDeviceBackend;

/// "{n} channel" for one channel, otherwise "{n} channels", translated.
std::string channel_count_text(int channels);

/// "name  [host API]  –  2 channels"; without brackets ("name  –  1 channel") when the host API
/// name is empty.
std::string input_device_row_text(const InputDevice& device);

/// "No input devices found", translated.
std::string no_input_devices_text();

/// The input devices as the sound-card source lists them (a null backend means the process-wide
/// one); any failure, even of reaching the query, gives no device.
std::vector<InputDevice> query_input_devices(InputDeviceLister* backend) noexcept;

/// The list's rows: one per device in order, or the single placeholder row when there is none.
std::vector<std::string> input_device_rows(const std::vector<InputDevice>& devices);

/// The device row `row` shows, unchanged; empty for the placeholder, no selection (-1) or a row
/// out of range.
std::optional<InputDevice> device_at_row(const std::vector<InputDevice>& devices, int row);

}  // namespace zentavo::gui
