/*
 * Turns one effect chain into a flat record of keys and back. The plug-in slots are numbered from
 * 0 in the keys (vst_0_path, vst_1_path), and vst_count tells from_record how many to rebuild.
 * Reading starts from the struct's defaults and replaces what the record supplies, so an empty
 * record gives a default chain. to_record writes the same keys in a fixed order.
 */
#include "config/effect_chain_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/record_reader.h"

namespace zentavo::config {

namespace {

// `missing` stands in only for an absent key. A present value that is not recognised is false, so
// the text "on" turns a slot off although a slot without the key is on.
bool read_bool(const Value* value, bool missing) {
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

/// Largest i + 1 over the record's keys of the form vst_{i}_...
std::int64_t slot_keys_bound(const Record& record) {
    // Keys vst_0_path and vst_4_name give 5. The key vst_count has no second underscore and is
    // passed over.
    std::int64_t bound = 0;
    for (const auto& [key, value] : record) {
        if (key.rfind("vst_", 0) != 0) continue;
        const auto end = key.find('_', 4);
        if (end == std::string::npos || end == 4) continue;
        const auto index = parse_integer(std::string_view(key).substr(4, end - 4));
        // The upper limit keeps the + 1 here far from overflow; a larger index is ignored.
        if (index && *index >= 0 && *index < (std::int64_t{1} << 40)) bound = std::max(bound, *index + 1);
    }
    return bound;
}

std::string slot_text(const Record& record, const std::string& key, std::string missing) {
    if (record.is_none(key)) return missing;
    return record.get_text(key).value_or(missing);
}

}  // namespace

std::array<double, EFFECT_PARAM_KEYS.size()> EffectChainSettings::default_params() {
    std::array<double, EFFECT_PARAM_KEYS.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = EFFECT_PARAM_KEYS[i].default_value;
    return values;
}

EffectChainSettings EffectChainSettings::from_record(const Record& record) {
    EffectChainSettings s;
    s.enabled = read_bool(record.find("enabled"), false);
    for (std::size_t i = 0; i < EFFECT_SWITCH_KEYS.size(); ++i)
        s.switches[i] = read_bool(record.find(EFFECT_SWITCH_KEYS[i].key), false);
    // params already holds the defaults, so a key that yields no number leaves its default in
    // place.
    for (std::size_t i = 0; i < EFFECT_PARAM_KEYS.size(); ++i)
        if (const auto number = read_finite(record, EFFECT_PARAM_KEYS[i].key)) s.params[i] = *number;

    std::int64_t count = 0;
    if (const auto stored = read_whole(record, "vst_count")) count = std::max<std::int64_t>(*stored, 0);
    // A count far beyond the slots the record describes would only walk through missing keys.
    count = std::min(count, slot_keys_bound(record));
    // A number without keys below the bound still makes a slot, so later slots keep their
    // positions: count 3 with only vst_2_ keys gives two slots with empty paths, then the third.
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string prefix = "vst_" + std::to_string(i) + "_";
        Slot slot;
        slot.path = slot_text(record, prefix + "path", "");
        if (auto name = slot_text(record, prefix + "plugin_name", ""); !name.empty()) slot.plugin_name = name;
        slot.enabled = read_bool(record.find(prefix + "enabled"), true);
        slot.name = slot_text(record, prefix + "name", "");
        slot.params = slot_text(record, prefix + "params", "{}");
        s.slots.push_back(std::move(slot));
    }
    return s;
}

Record EffectChainSettings::to_record() const {
    Record record;
    record.set("enabled", enabled);
    for (std::size_t i = 0; i < EFFECT_SWITCH_KEYS.size(); ++i) record.set(EFFECT_SWITCH_KEYS[i].key, switches[i]);
    // from_record never clears has_params, so a chain just read writes its parameters.
    if (has_params)
        for (std::size_t i = 0; i < EFFECT_PARAM_KEYS.size(); ++i) record.set(EFFECT_PARAM_KEYS[i].key, params[i]);
    record.set("vst_count", static_cast<std::int64_t>(slots.size()));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        const std::string prefix = "vst_" + std::to_string(i) + "_";
        // The project file's own text wins over the resolved path, so saving does not replace it.
        record.set(prefix + "path", slot.stored_path.empty() ? slot.path : slot.stored_path);
        record.set(prefix + "plugin_name", slot.plugin_name.value_or(""));
        record.set(prefix + "enabled", slot.enabled);
        record.set(prefix + "name", slot.name);
        record.set(prefix + "params", slot.params);
    }
    return record;
}

}  // namespace zentavo::config
