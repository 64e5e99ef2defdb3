// One effect chain's part of a project (MasterEffects or a DeckNEffects section) read once into
// typed values: the chain switch, the seven effect switches, the saved parameters of the built-in
// effects (config/builtin_effects.h) and the plug-in slots.
// Threads: a plain value type.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/builtin_effects.h"
#include "config/record.h"
#include "config/settings_error.h"

namespace zentavo::config {

struct EffectChainSettings {
    /// One plug-in slot as the record keeps it.
    struct Slot {
        std::string path;                        ///< empty when missing
        std::optional<std::string> plugin_name;  ///< absent when missing or empty
        bool enabled = true;
        std::string name;
        std::string params = "{}";  ///< the parameter map as JSON text
        /// The path as the project file wrote it, when `path` is that text resolved against the
        /// project's folder (set by a project read, never part of the record); empty otherwise.
        std::string stored_path;

        bool operator==(const Slot&) const = default;
    };

    bool enabled = false;
    std::array<bool, EFFECT_SWITCH_KEYS.size()> switches{};
    std::array<double, EFFECT_PARAM_KEYS.size()> params = default_params();
    /// Whether the parameter keys are written (a chain without the effects library has none).
    bool has_params = true;
    std::vector<Slot> slots;

    /// Reads a record; missing keys take their defaults. Truth values: "true", "1" and "yes" in
    /// any letter case are true. A slot count beyond the slot keys the record holds is cut to
    /// them. Raises SettingsError naming the key and the value
    /// ("reverb_room_size is not a finite number: 'abc'").
    static EffectChainSettings from_record(const Record& record);
    /// The record with the keys in project order, values typed.
    Record to_record() const;

    static std::array<double, EFFECT_PARAM_KEYS.size()> default_params();

    bool operator==(const EffectChainSettings&) const = default;
};

}  // namespace zentavo::config
