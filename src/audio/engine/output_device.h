// The output devices as the engine names them: a device setting as read, the validated device,
// a listed device, and what became of the master device. Plain values, so that the mixer and
// the window can hold them without the engine itself.
// Threads: plain values, read anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zentavo::audio {

/// What became of the master output device, as the operator is told.
enum class OutputDeviceState : std::uint8_t { Lost, Back };

/// One output-capable device as listed for menus.
struct OutputDeviceInfo {
    int index = 0;
    std::string name;
    std::string display_name;  ///< "name (Host API)", or the bare name without a host API name
    int channels = 0;          ///< maximum output channels
    double sample_rate = 0.0;  ///< the device's default rate

    bool operator==(const OutputDeviceInfo&) const = default;
};

/// A device setting as read from settings or a project: unset, a number, or text ("default",
/// "null", digits, or a device name).
using DeviceSetting = std::variant<std::monostate, long long, std::string>;

/// A validated output device: the system default, the null device, or a device index.
struct OutputDevice {
    enum class Kind : std::uint8_t { Default, Null, Index };
    Kind kind = Kind::Default;
    int index = -1;

    static OutputDevice system_default() { return {}; }
    static OutputDevice null_device() { return {Kind::Null, -1}; }
    static OutputDevice at(int i) { return {Kind::Index, i}; }

    bool is_default() const noexcept { return kind == Kind::Default; }
    bool is_null() const noexcept { return kind == Kind::Null; }
    /// "default", "null" or the index as decimal text (the multiroom worker key).
    std::string key() const;
    bool operator==(const OutputDevice&) const = default;
};

}  // namespace zentavo::audio
