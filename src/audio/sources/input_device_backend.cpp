/*
 * Holds the process-wide input backend, lists the devices that can record, and finds a saved
 * device again after the numbering has changed. resolve_input_device() chains these steps: it
 * picks a backend, lists its devices, matches the saved index and name, and logs the warning. A
 * failed query is logged and yields an empty list, so it reaches the caller as a device that was
 * not found.
 */
#include "audio/sources/input_device_backend.h"

#include <mutex>

#include <fmt/format.h>

#include "audio/sources/portaudio_input_backend.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& logger() {
    static utils::Logger& named = utils::get_logger("soundcard_input_handler");  // looked up once: the lookup allocates
    return named;
}

std::mutex& backend_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns the slot itself, so hold backend_mutex() for as long as the reference is used.
std::shared_ptr<InputDeviceBackend>& backend_slot() {
    static std::shared_ptr<InputDeviceBackend> backend;
    return backend;
}

}  // namespace

// Creates the PortAudio backend on first use. The returned copy keeps a backend alive even if it
// is replaced meanwhile.
std::shared_ptr<InputDeviceBackend> default_input_backend() {
    std::lock_guard lock(backend_mutex());
    auto& slot = backend_slot();
    if (!slot) slot = std::make_shared<PortAudioInputBackend>();
    return slot;
}

// Setting null makes the next default_input_backend() call create a new PortAudio backend.
void set_default_input_backend(std::shared_ptr<InputDeviceBackend> backend) {
    std::lock_guard lock(backend_mutex());
    backend_slot() = std::move(backend);
}

std::vector<InputDeviceInfo> list_input_devices(InputDeviceBackend& backend) {
    try {
        const InputDeviceTable table = backend.query_devices();
        std::vector<InputDeviceInfo> devices;
        for (std::size_t i = 0; i < table.devices.size(); ++i) {
            const auto& device = table.devices[i];
            if (device.max_input_channels <= 0) continue;
            // A negative API index counts as 0; one past the end of the names leaves the name
            // empty.
            const int api = device.host_api_index < 0 ? 0 : device.host_api_index;
            std::string api_name;
            if (api >= 0 && static_cast<std::size_t>(api) < table.host_api_names.size())
                api_name = table.host_api_names[static_cast<std::size_t>(api)];
            // The id is the position in the full table, skipped entries included: an output
            // followed by two microphones gives ids 1 and 2.
            devices.push_back({static_cast<int>(i), device.name, device.max_input_channels, std::move(api_name)});
        }
        return devices;
    } catch (const std::exception& e) {
        logger().error("Failed to query input devices: {}", e.what());
    }
    return {};
}

// The name outranks the index, because indexes shift when devices come and go. With "Mic" saved at
// 1 but now at 4, the result is 4 with a warning, whatever sits at 1.
InputDeviceMatch match_input_device(const std::vector<InputDeviceInfo>& devices, int saved_index,
                                    const std::string& saved_name) {
    const InputDeviceInfo* at_index = nullptr;
    const InputDeviceInfo* by_name = nullptr;
    for (const auto& device : devices) {
        if (device.id == saved_index) at_index = &device;
        // Among devices of equal name the first wins unless a later one has the saved index: for
        // "Mic" at 2 and 5, saved 5 gives 5, while saved 7 gives 2.
        if (!saved_name.empty() && device.name == saved_name && (by_name == nullptr || device.id == saved_index))
            by_name = &device;
    }
    InputDeviceMatch match;
    if (by_name != nullptr) {
        match.device_id = by_name->id;
        match.device_name = by_name->name;
        if (by_name->id != saved_index)
            match.warning = fmt::format("Input device '{}' is now at index {} (was {}); using it by name",
                                        saved_name, by_name->id, saved_index);
        return match;
    }
    if (at_index != nullptr) {
        match.device_id = at_index->id;
        match.device_name = at_index->name;
        // Without a saved name the index is all there is to go by, so no warning is due.
        if (!saved_name.empty())
            match.warning = fmt::format("Input device '{}' not found; falling back to device {} '{}'", saved_name,
                                        at_index->id, at_index->name);
        return match;
    }
    match.device_name = saved_name;
    match.warning = fmt::format("Input device '{}' (index {}) not found", saved_name, saved_index);
    return match;
}

InputDeviceMatch resolve_input_device(int saved_index, const std::string& saved_name, InputDeviceBackend* backend) {
    // Keeps the default backend alive during the query, even if another thread replaces it.
    std::shared_ptr<InputDeviceBackend> holder;
    if (backend == nullptr) {
        holder = default_input_backend();
        backend = holder.get();
    }
    InputDeviceMatch match = match_input_device(list_input_devices(*backend), saved_index, saved_name);
    // Passed as an argument, not as the format, since a device name may contain braces.
    if (!match.warning.empty()) logger().warning("{}", match.warning);
    return match;
}

}  // namespace zentavo::audio
