// An output device as the window lists it: the engine's listing copied into a plain value, so
// that the menus and the options dialog need nothing of the engine to show it.
// Threads: a plain value, read anywhere; the listing as the engine's listing is (it may block on
// the sound library: not on the GUI thread).
#pragma once

#include <string>
#include <vector>

namespace zentavo::audio {
class AudioEngine;
}

namespace zentavo::gui {

struct OutputDeviceRow {
    int index = 0;             ///< the device's number in the engine's listing
    std::string name;
    std::string display_name;  ///< "name (Host API)", or the bare name without a host API name
    int channels = 0;          ///< maximum output channels
    double sample_rate = 0.0;  ///< the device's default rate

    bool operator==(const OutputDeviceRow&) const = default;
};

/// The output devices the engine lists (asked again on every call), in its order.
std::vector<OutputDeviceRow> list_output_devices(audio::AudioEngine& engine);

}  // namespace zentavo::gui
