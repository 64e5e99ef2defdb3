/*
 * Turns the device layer's listing into plain InputDevice values, those into list rows, and a
 * selected row back into its device. Rows and devices share one order, so the vector given to
 * input_device_rows must be the one later given to device_at_row. An empty vector yields a single
 * placeholder row, which maps back to no device.
 */
#include "gui/core/input_device_rows.h"

#include <utility>

#include "audio/sources/soundcard_input_handler.h"
#include <fmt/format.h>

#include "gui/core/text_format.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

std::string channel_count_text(int channels) {
    return format_named(utils::tr(channels == 1 ? "{n} channel" : "{n} channels"), "n", channels);
}

std::string input_device_row_text(const InputDevice& device) {
    static constexpr const char* en_dash = "\u2013";
    std::string text = device.name;
    if (!device.hostapi_name.empty()) text += "  [" + device.hostapi_name + "]";
    text += "  ";
    text += en_dash;
    text += "  ";
    text += channel_count_text(device.channels);
    return text;
}

std::string no_input_devices_text() { return utils::tr("No input devices found"); }

std::vector<InputDevice> query_input_devices(InputDeviceLister* backend) noexcept {
    try {
        std::vector<InputDevice> devices;
        // The loop takes a non-const reference so both strings can be moved out of the listing
        // instead of copied.
        for (audio::InputDeviceInfo& info : audio::SoundCardInputHandler::get_available_input_devices(backend))
            devices.push_back({info.id, std::move(info.name), info.channels, std::move(info.hostapi_name)});
        return devices;
    } catch (const std::exception& error) {
        utils::get_logger("sound_card_dialog").error("Failed to query input devices: {}", error.what());
    } catch (...) {
        utils::get_logger("sound_card_dialog").error("Failed to query input devices: unknown error");
    }
    return {};
}

std::vector<std::string> input_device_rows(const std::vector<InputDevice>& devices) {
    if (devices.empty()) return {no_input_devices_text()};
    std::vector<std::string> rows;
    rows.reserve(devices.size());
    for (const auto& device : devices) rows.push_back(input_device_row_text(device));
    return rows;
}

std::optional<InputDevice> device_at_row(const std::vector<InputDevice>& devices, int row) {
    // Row 0 of an empty list is the placeholder: 0 >= 0 holds, so it gives nullopt. Negative rows
    // are turned away before the cast to an unsigned type.
    if (row < 0 || static_cast<std::size_t>(row) >= devices.size()) return std::nullopt;
    return devices[static_cast<std::size_t>(row)];
}

}  // namespace zentavo::gui
