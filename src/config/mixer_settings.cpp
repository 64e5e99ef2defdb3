/*
 * Converts the mixer's values between an untyped Record and a typed MixerSettings. Reading starts
 * from a copy of the base settings, and the small helpers overwrite a field only when the record
 * yields a usable value, so a fallback needs no branch of its own. Writing sets the same nine keys
 * again. The mode check is separate, so reading accepts a mode that known_mode would refuse.
 */
#include "config/mixer_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/constants.h"
#include "config/record_reader.h"
#include "utils/logger.h"

namespace zentavo::config {

namespace {

// The field must already hold its fallback on entry, since the warning prints it as the value in
// use.
void take_number(const Record& record, std::string_view key, double& field) {
    const auto number = read_number(record, key);
    if (!number) return;
    if (!std::isfinite(*number)) {
        // A number, but none the mixer can use: the fallback stays.
        utils::get_logger("mixer").warning("{} is not a finite number: '{}'; using {}", key,
                                           value_to_text(*record.find(key)), format_decimal(field));
        return;
    }
    field = *number;
}

// Clamps before narrowing to int: 3000000000 becomes 2147483647 instead of wrapping to a negative
// number.
void take_whole(const Record& record, std::string_view key, int& field) {
    if (const auto whole = read_whole(record, key))
        field = static_cast<int>(std::clamp<std::int64_t>(*whole, INT32_MIN, INT32_MAX));
}

void take_switch(const Record& record, std::string_view key, bool& field) {
    if (const auto on = read_switch(record, key)) field = *on;
}

}  // namespace

bool MixerSettings::known_mode(const std::string& mode) {
    return mode == MODE_MIXER || mode == MODE_SOLO || mode == MODE_AUTOMATIC ||
           mode == MODE_MULTIROOM;
}

MixerSettings MixerSettings::from_record(const Record& record, const MixerSettings& base) {
    MixerSettings s = base;
    // A mode key that holds no value gives the default mode; only a missing key keeps the mode of
    // the base.
    if (record.contains("mode")) s.mode = record.get_text("mode").value_or(defaults::MODE);
    take_number(record, "master_volume", s.master_volume);
    take_whole(record, "auto_switch_interval", s.auto_switch_interval);
    take_switch(record, "crossfade_enabled", s.crossfade_enabled);
    take_number(record, "crossfade_duration", s.crossfade_duration);
    take_switch(record, "level_switch_enabled", s.level_switch_enabled);
    take_number(record, "level_threshold_db", s.level_threshold_db);
    take_number(record, "level_hysteresis_db", s.level_hysteresis_db);
    take_number(record, "level_hold_time", s.level_hold_time);
    return s;
}

Record MixerSettings::to_record() const {
    Record record;
    record.set("mode", mode);
    record.set("master_volume", master_volume);
    record.set("auto_switch_interval", static_cast<std::int64_t>(auto_switch_interval));
    record.set("crossfade_enabled", crossfade_enabled);
    record.set("crossfade_duration", crossfade_duration);
    record.set("level_switch_enabled", level_switch_enabled);
    record.set("level_threshold_db", level_threshold_db);
    record.set("level_hysteresis_db", level_hysteresis_db);
    record.set("level_hold_time", level_hold_time);
    return record;
}

}  // namespace zentavo::config
