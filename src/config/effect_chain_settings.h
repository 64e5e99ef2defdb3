// One effect chain's part of a project (MasterEffects or a DeckNEffects section) read once into
// typed values: the chain switch, the seven effect switches, the 23 parameters of the built-in
// effects and the plug-in slots.
// Threads: a plain value type.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/record.h"
#include "config/settings_error.h"

namespace zentavo::config {

/// A parameter key of the record: the effect it belongs to (an EffectChain handle: 0 eq_low,
/// 1 eq_mid, 2 eq_high, 3 compressor, 4 chorus, 5 reverb, 6 delay, 7 limiter, 8 gain), the
/// effect's parameter name, the record key and the default.
struct EffectParamKey {
    std::size_t handle;
    const char* param;
    const char* key;
    double default_value;
};

/// The parameter keys in record order.
inline constexpr std::array<EffectParamKey, 23> EFFECT_PARAM_KEYS{{
    {5, "room_size", "reverb_room_size", 0.5},
    {5, "damping", "reverb_damping", 0.5},
    {5, "wet_level", "reverb_wet_level", 0.33},
    {5, "dry_level", "reverb_dry_level", 0.7},
    {5, "width", "reverb_width", 1.0},
    {6, "delay_seconds", "delay_seconds", 0.3},
    {6, "feedback", "delay_feedback", 0.3},
    {6, "mix", "delay_mix", 0.3},
    {0, "gain_db", "eq_low_gain_db", 0.0},
    {1, "gain_db", "eq_mid_gain_db", 0.0},
    {2, "gain_db", "eq_high_gain_db", 0.0},
    {4, "rate_hz", "chorus_rate_hz", 1.0},
    {4, "depth", "chorus_depth", 0.25},
    {4, "centre_delay_ms", "chorus_centre_delay_ms", 7.0},
    {4, "feedback", "chorus_feedback", 0.0},
    {4, "mix", "chorus_mix", 0.5},
    {3, "threshold_db", "compressor_threshold_db", -20.0},
    {3, "ratio", "compressor_ratio", 4.0},
    {3, "attack_ms", "compressor_attack_ms", 5.0},
    {3, "release_ms", "compressor_release_ms", 50.0},
    {7, "threshold_db", "limiter_threshold_db", -1.0},
    {7, "release_ms", "limiter_release_ms", 50.0},
    {8, "gain_db", "gain_gain_db", 0.0},
}};

/// Effect switches as enable_effect names them, and their record keys, in record order.
struct EffectSwitchKey {
    const char* name;
    const char* key;
};
inline constexpr std::array<EffectSwitchKey, 7> EFFECT_SWITCH_KEYS{{
    {"reverb", "reverb_enabled"},
    {"delay", "delay_enabled"},
    {"eq", "eq_enabled"},
    {"chorus", "chorus_enabled"},
    {"compressor", "compressor_enabled"},
    {"limiter", "limiter_enabled"},
    {"gain", "gain_enabled"},
}};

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
