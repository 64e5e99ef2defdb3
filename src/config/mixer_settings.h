// The mixer's part of a project (the Mixer section) read once into typed values: the mode,
// master volume and the seven automation values.
// Threads: a plain value type.
#pragma once

#include <string>

#include "config/defaults.h"
#include "config/record.h"
#include "config/settings_error.h"

namespace zentavo::config {

struct MixerSettings {
    std::string mode = defaults::MODE;
    double master_volume = defaults::MASTER_VOLUME;
    int auto_switch_interval = defaults::SWITCH_INTERVAL;  ///< seconds
    bool crossfade_enabled = defaults::CROSSFADE_ENABLED;
    double crossfade_duration = defaults::CROSSFADE_DURATION;  ///< seconds
    bool level_switch_enabled = defaults::LEVEL_SWITCH_ENABLED;
    double level_threshold_db = defaults::LEVEL_THRESHOLD_DB;
    double level_hysteresis_db = defaults::LEVEL_HYSTERESIS_DB;
    double level_hold_time = defaults::LEVEL_HOLD_TIME;  ///< seconds

    /// Reads a record key by key; a missing key keeps the value of `base` (the defaults unless
    /// given). The mode is taken as written (see known_mode). The two switches are true exactly
    /// when their text is "true" in any letter case. A number that is not finite (nan, inf) keeps
    /// the fallback with a warning. Raises SettingsError naming the key and the value
    /// ("auto_switch_interval is not a whole number: 'abc'").
    static MixerSettings from_record(const Record& record, const MixerSettings& base);
    static MixerSettings from_record(const Record& record) { return from_record(record, MixerSettings{}); }
    /// The record with the keys in project order, values typed.
    Record to_record() const;

    /// Whether the mode text is one of the four modes.
    static bool known_mode(const std::string& mode);

    bool operator==(const MixerSettings&) const = default;
};

}  // namespace zentavo::config
