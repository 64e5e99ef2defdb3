/*
 * Converts a chain's settings to and from a flat key-value record. Reading treats switches
 * leniently but refuses a bad number, while a missing key falls back to a default. Plug-in slots
 * are flattened into keys numbered from zero, with a separate count that decides how many are read
 * back. Both directions walk the same key tables, so a table's order must match the array filled
 * from it.
 */
#include "audio/effects/effect_chain_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "config/record_reader.h"

namespace zentavo::audio {

namespace {

using config::lower;
using config::refuse;

// The fallback covers only an absent key: a value that is present but not understood reads as
// false even when the fallback is true, so the text "on" switches a slot off.
bool read_bool(const config::Value* value, bool missing) {
    if (!value) return missing;
    if (const bool* b = std::get_if<bool>(value)) return *b;
    if (const auto* s = std::get_if<std::string>(value)) {
        const std::string low = lower(*s);
        return low == "true" || low == "1" || low == "yes";
    }
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
    if (const double* d = std::get_if<double>(value)) return *d != 0.0;
    return false;
}

// A boolean counts as 1 or 0 and text is parsed as a decimal. NaN, infinity and unparsable text go
// to refuse, which must not return, because the result is dereferenced right after it.
double read_number(const config::Value& value, std::string_view key) {
    std::optional<double> out;
    if (const double* d = std::get_if<double>(&value)) out = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&value)) out = static_cast<double>(*i);
    else if (const bool* b = std::get_if<bool>(&value)) out = *b ? 1.0 : 0.0;
    else if (const auto* s = std::get_if<std::string>(&value)) out = config::parse_decimal(*s);
    if (!out || !std::isfinite(*out)) refuse(key, "a finite number", value);
    return *out;
}

// Unlike read_number, this refuses booleans. A double passes only without a fraction: 3.0 gives 3,
// 3.5 is refused.
std::int64_t read_whole(const config::Value& value, std::string_view key) {
    std::optional<std::int64_t> out;
    if (const auto* i = std::get_if<std::int64_t>(&value)) out = *i;
    else if (const auto* s = std::get_if<std::string>(&value)) out = config::parse_integer(*s);
    else if (const double* d = std::get_if<double>(&value)) {
        // The 9.0e18 limit lies below 2^63 (about 9.22e18), so the cast cannot overflow.
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e18) out = static_cast<std::int64_t>(*d);
    }
    if (!out) refuse(key, "a whole number", value);
    return *out;
}

/// Largest i + 1 over the record's keys of the form vst_{i}_...
std::int64_t slot_keys_bound(const config::Record& record) {
    std::int64_t bound = 0;
    for (const auto& [key, value] : record) {
        if (key.rfind("vst_", 0) != 0) continue;
        // The search starts just past "vst_": "vst_12_path" yields "12" and a bound of 13, while
        // "vst_count" has no second underscore and is skipped.
        const auto end = key.find('_', 4);
        if (end == std::string::npos || end == 4) continue;
        const auto index = config::parse_integer(std::string_view(key).substr(4, end - 4));
        // The upper limit also keeps the + 1 from overflowing.
        if (index && *index >= 0 && *index < (std::int64_t{1} << 40)) bound = std::max(bound, *index + 1);
    }
    return bound;
}

std::string slot_text(const config::Record& record, const std::string& key, std::string missing) {
    if (record.is_none(key)) return missing;
    return record.get_text(key).value_or(missing);
}

}  // namespace

std::array<double, EFFECT_PARAM_KEYS.size()> EffectChainSettings::default_params() {
    std::array<double, EFFECT_PARAM_KEYS.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = EFFECT_PARAM_KEYS[i].default_value;
    return values;
}

EffectChainSettings EffectChainSettings::from_record(const config::Record& record) {
    EffectChainSettings s;
    s.enabled = read_bool(record.find("enabled"), false);
    for (std::size_t i = 0; i < EFFECT_SWITCH_KEYS.size(); ++i)
        s.switches[i] = read_bool(record.find(EFFECT_SWITCH_KEYS[i].key), false);
    for (std::size_t i = 0; i < EFFECT_PARAM_KEYS.size(); ++i)
        if (const config::Value* stored = record.find(EFFECT_PARAM_KEYS[i].key))
            s.params[i] = read_number(*stored, EFFECT_PARAM_KEYS[i].key);

    // Without vst_count no slot is read, even if slot keys exist. A negative count becomes 0, and
    // a count of 1000 with keys only up to vst_1_ becomes 2.
    std::int64_t count = 0;
    if (const config::Value* stored = record.find("vst_count")) count = std::max<std::int64_t>(read_whole(*stored, "vst_count"), 0);
    // A count far beyond the slots the record describes would only walk through missing keys.
    count = std::min(count, slot_keys_bound(record));
    // A number with no keys below the count still yields a slot with an empty path, so later slots
    // keep their positions.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string prefix = "vst_" + std::to_string(i) + "_";
        Slot slot;
        slot.path = slot_text(record, prefix + "path", "");
        // Empty text means no name was chosen; to_record writes the absent name as empty text, so
        // it survives a round trip.
        if (auto name = slot_text(record, prefix + "plugin_name", ""); !name.empty()) slot.plugin_name = name;
        slot.enabled = read_bool(record.find(prefix + "enabled"), true);
        slot.name = slot_text(record, prefix + "name", "");
        slot.params = slot_text(record, prefix + "params", "{}");
        s.slots.push_back(std::move(slot));
    }
    return s;
}

config::Record EffectChainSettings::to_record() const {
    config::Record record;
    record.set("enabled", enabled);
    for (std::size_t i = 0; i < EFFECT_SWITCH_KEYS.size(); ++i) record.set(EFFECT_SWITCH_KEYS[i].key, switches[i]);
    // Without has_params the parameter keys are left out altogether, rather than written with
    // default values.
    if (has_params)
        for (std::size_t i = 0; i < EFFECT_PARAM_KEYS.size(); ++i) record.set(EFFECT_PARAM_KEYS[i].key, params[i]);
    record.set("vst_count", static_cast<std::int64_t>(slots.size()));
    // Slots are numbered by their present position, so the keys have no gaps and agree with
    // vst_count.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        const std::string prefix = "vst_" + std::to_string(i) + "_";
        record.set(prefix + "path", slot.path);
        record.set(prefix + "plugin_name", slot.plugin_name.value_or(""));
        record.set(prefix + "enabled", slot.enabled);
        record.set(prefix + "name", slot.name);
        record.set(prefix + "params", slot.params);
    }
    return record;
}

}  // namespace zentavo::audio
