/*
 * Converts a deck's settings to and from a Record. Reading picks the shape from the keys present,
 * and writing then stores only the source keys of that shape, with the common keys in each case.
 * Absent texts are written as "" and absent device ids as NoneValue, and reading has to accept
 * both.
 */
#include "config/deck_settings.h"

#include <cmath>
#include <limits>

#include "config/constants.h"
#include "config/record_reader.h"

namespace zentavo::config {

namespace {

// A stored NoneValue counts as missing; other kinds of value are turned into text.
std::optional<std::string> text(const Record& record, std::string_view key) {
    const Value* value = record.find(key);
    if (!value || std::holds_alternative<NoneValue>(*value)) return std::nullopt;
    return value_to_text(*value);
}

/// A gain: absent when missing; raises when it is no number; false when not finite.
bool read_gain(const Record& record, std::string_view key, double& field) {
    const auto number = read_number(record, key);
    if (!number) return true;
    if (!std::isfinite(*number)) return false;
    field = *number;
    return true;
}

// The range is checked before the cast, so 4294967296 gives no value instead of wrapping to 0.
std::optional<int> whole_int(const Record& record, std::string_view key) {
    const auto whole = record.get_int(key);
    if (!whole || *whole < std::numeric_limits<int>::min() || *whole > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*whole);
}

Value optional_int(const std::optional<int>& value) {
    return value ? Value(static_cast<std::int64_t>(*value)) : Value(NoneValue{});
}

}  // namespace

DeckSettings DeckSettings::from_record(const Record& record) {
    DeckSettings s;
    s.name = text(record, "name");
    s.intro_file = text(record, "intro_file");
    // to_record writes a missing intro as "". Kept as a text, it would turn a deck without a
    // source into a File deck below.
    if (s.intro_file && s.intro_file->empty()) s.intro_file.reset();
    const bool volume_ok = read_gain(record, "volume", s.volume);
    const bool balance_ok = read_gain(record, "balance", s.balance);
    // Both gains are read before this test, so a bad volume does not keep the balance from being
    // read.
    s.ignored_non_finite_gain = !volume_ok || !balance_ok;
    s.mute = record.get_bool("mute").value_or(false);
    s.loop = record.get_bool("loop").value_or(false);
    s.output_device_id = whole_int(record, "output_device_id");
    if (auto device = text(record, "output_device_name"); device && !device->empty()) s.output_device_name = *device;

    // The sound card is tested first and wins over a "file" key. An intro alone also makes a File
    // deck, with no file set.
    if (text(record, "source_type").value_or("") == SOURCE_TYPE_SOUNDCARD_INPUT) {
        s.shape = Shape::SoundcardInput;
        s.soundcard_device_id = whole_int(record, "soundcard_device_id");
        s.soundcard_device_name = text(record, "soundcard_device_name").value_or("");
    } else if (record.contains("file") || s.intro_file) {
        s.shape = Shape::File;
        s.file = text(record, "file");
    }
    return s;
}

Record DeckSettings::to_record() const {
    Record record;
    record.set("name", name.value_or(""));
    if (shape == Shape::SoundcardInput) {
        record.set("intro_file", intro_file.value_or(""));
        record.set("source_type", std::string(SOURCE_TYPE_SOUNDCARD_INPUT));
        record.set("soundcard_device_id", optional_int(soundcard_device_id));
        record.set("soundcard_device_name", soundcard_device_name);
    } else if (shape == Shape::File) {
        record.set("intro_file", intro_file.value_or(""));
        record.set("file", file.value_or(""));
    }
    record.set("output_device_id", optional_int(output_device_id));
    record.set("output_device_name", output_device_name);
    record.set("volume", volume);
    record.set("balance", balance);
    record.set("mute", mute);
    record.set("loop", loop);
    return record;
}

}  // namespace zentavo::config
