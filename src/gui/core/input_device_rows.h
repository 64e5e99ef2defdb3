// The rows of the sound-card input dialog: one text per input device, the placeholder when there
// is none, and the device a row stands for.
// Threads: pure functions, except query_input_devices, which asks the device layer (GUI thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/sources/input_device_backend.h"

namespace zentavo::gui {

/// An input device as the dialog lists it (a plain value: id, name, channels, host API name), and
/// the device lister the dialog asks (tests give their own).
using InputDevice = audio::InputDeviceInfo;
using InputDeviceLister = audio::InputDeviceBackend;

/// "{n} channel" for one channel, otherwise "{n} channels", translated.
std::string channel_count_text(int channels);

/// "name  [host API]  –  2 channels"; without brackets ("name  –  1 channel") when the host API
/// name is empty.
std::string input_device_row_text(const audio::InputDeviceInfo& device);

/// "No input devices found", translated.
std::string no_input_devices_text();

/// The input devices as the sound-card source lists them (a null backend means the process-wide
/// one); any failure, even of reaching the query, gives no device.
std::vector<audio::InputDeviceInfo> query_input_devices(audio::InputDeviceBackend* backend) noexcept;

/// The list's rows: one per device in order, or the single placeholder row when there is none.
std::vector<std::string> input_device_rows(const std::vector<audio::InputDeviceInfo>& devices);

/// The device row `row` shows, unchanged; empty for the placeholder, no selection (-1) or a row
/// out of range.
std::optional<audio::InputDeviceInfo> device_at_row(const std::vector<audio::InputDeviceInfo>& devices, int row);

}  // namespace zentavo::gui
