/*
 * Lists the output devices by asking the engine afresh and moving each entry's two names into a
 * row, unfiltered, so an empty listing gives an empty result.
 */
#include "gui/core/output_device_row.h"

#include <utility>

#include "audio/engine/audio_engine.h"

namespace zentavo::gui {

std::vector<OutputDeviceRow> list_output_devices(audio::AudioEngine& engine) {
    std::vector<OutputDeviceRow> rows;
    for (audio::OutputDeviceInfo& device : engine.get_available_devices())
        rows.push_back({device.index, std::move(device.name), std::move(device.display_name), device.channels,
                        device.sample_rate});
    return rows;
}

}  // namespace zentavo::gui
