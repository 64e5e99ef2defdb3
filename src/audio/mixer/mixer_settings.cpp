/*
 * Converts between a keyed configuration record and mixer settings. Reading copies a base and then
 * overwrites the fields whose keys hold a usable value, so a partial record acts as a patch on the
 * base. Bad input is handled by kind: a number that is not finite is logged and leaves the field
 * alone, while a value that is not whole is refused where a whole number is needed. Writing sets
 * the same nine keys that reading looks up, so the two lists must change together.
 */
#include "audio/mixer/mixer_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "config/constants.h"
#include "config/record_reader.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

using config::refuse;

void read_number(const config::Record& record, std::string_view key, double& field) {
    const auto number = config::read_number(record, key);
    if (!number) return;
    if (!std::isfinite(*number)) {
        // A number, but none the mixer can use: the fallback stays.
        utils::get_logger("mixer").warning("{} is not a finite number: '{}'; using {}", key,
                                           config::value_to_text(*record.find(key)), config::format_decimal(field));
        return;
    }
    field = *number;
}

// The stored type decides the check: text must parse as an integer, and a double must be finite
// and have no fraction, so 10.0 passes and 10.5 is refused. The finite test is needed because
// infinity equals its own truncation.
void read_whole(const config::Record& record, std::string_view key, int& field) {
    const config::Value* value = record.find(key);
    if (!value) return;
    std::optional<std::int64_t> whole;
    if (const auto* text = std::get_if<std::string>(value)) {
        whole = config::parse_integer(*text);  // "10.0" is no whole number
    } else if (!std::holds_alternative<double>(*value)) {
        whole = record.get_int(key);
    } else if (const double d = std::get<double>(*value); std::isfinite(d) && d == std::trunc(d)) {
        whole = record.get_int(key);
    }
    // The next step dereferences whole, so this relies on refuse not returning.
    if (!whole) refuse(key, "a whole number", *value);
    // Clamping first keeps the narrowing cast in range: 3000000000 is stored as 2147483647.
    field = static_cast<int>(std::clamp<std::int64_t>(*whole, INT32_MIN, INT32_MAX));
}

void read_switch(const config::Record& record, std::string_view key, bool& field) {
    if (const auto on = config::read_switch(record, key)) field = *on;
}

}  // namespace

bool MixerSettings::known_mode(const std::string& mode) {
    return mode == config::MODE_MIXER || mode == config::MODE_SOLO || mode == config::MODE_AUTOMATIC ||
           mode == config::MODE_MULTIROOM;
}

MixerSettings MixerSettings::from_record(const config::Record& record, const MixerSettings& base) {
    MixerSettings s = base;
    // A present key that yields no text gives the configured default mode, not the base's; only an
    // absent key keeps the base.
    if (record.contains("mode")) s.mode = record.get_text("mode").value_or(config::defaults::MODE);
    read_number(record, "master_volume", s.master_volume);
    read_whole(record, "auto_switch_interval", s.auto_switch_interval);
    read_switch(record, "crossfade_enabled", s.crossfade_enabled);
    read_number(record, "crossfade_duration", s.crossfade_duration);
    read_switch(record, "level_switch_enabled", s.level_switch_enabled);
    read_number(record, "level_threshold_db", s.level_threshold_db);
    read_number(record, "level_hysteresis_db", s.level_hysteresis_db);
    read_number(record, "level_hold_time", s.level_hold_time);
    return s;
}

config::Record MixerSettings::to_record() const {
    config::Record record;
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

}  // namespace zentavo::audio
