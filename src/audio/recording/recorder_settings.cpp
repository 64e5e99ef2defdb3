/*
 * Reads recorder settings from a configuration record, writes them back, and builds the path of a
 * deck recording. Reading starts from a default-constructed RecorderSettings and replaces a field
 * when the record holds a value for it, so the struct's defaults double as fallbacks. Ranges are
 * not checked here: a bit depth of 20 passes through, and open_wav_sink is what refuses it.
 */
#include "audio/recording/recorder_settings.h"

#include <string>

#include "config/record_reader.h"
#include "utils/file_names.h"

namespace zentavo::audio {

namespace {

/// A whole setting: a missing or None key keeps the fallback; a decimal is cut to its whole part.
int read_int(const config::Record& record, std::string_view key, int fallback) {
    if (!config::holds_value(record, key)) return fallback;
    return config::read_int(record, key).value_or(fallback);
}

}  // namespace

RecorderSettings RecorderSettings::from_record(const config::Record& record) {
    RecorderSettings s;
    s.sample_rate = read_int(record, "sample_rate", s.sample_rate);
    s.channels = read_int(record, "channels", s.channels);
    s.bit_depth = read_int(record, "bit_depth", s.bit_depth);
    if (config::holds_value(record, "format")) s.format = record.get_text("format").value_or(s.format);
    s.bitrate = read_int(record, "bitrate", s.bitrate);
    if (config::holds_value(record, "pre_roll_seconds"))
        s.pre_roll_seconds = config::read_number(record, "pre_roll_seconds").value_or(s.pre_roll_seconds);
    return s;
}

config::Record RecorderSettings::to_record() const {
    // These keys must stay equal to the ones from_record reads; a renamed key would count as
    // missing there and its setting would fall back to the default.
    return config::Record{{"sample_rate", static_cast<std::int64_t>(sample_rate)},
                          {"channels", static_cast<std::int64_t>(channels)},
                          {"bit_depth", static_cast<std::int64_t>(bit_depth)},
                          {"format", format},
                          {"bitrate", static_cast<std::int64_t>(bitrate)},
                          {"pre_roll_seconds", pre_roll_seconds}};
}

std::string deck_recording_prefix(int deck_number, std::string_view deck_name) {
    // Only the deck name is sanitised, the rest being fixed text and digits. Deck 2 with a name
    // that sanitises to "Main" gives "deck2_Main".
    return "deck" + std::to_string(deck_number) + "_" + utils::sanitize_filename(deck_name);
}

std::filesystem::path deck_recording_path(const std::filesystem::path& folder, const RecorderSettings& settings,
                                          int deck_number, std::string_view deck_name,
                                          std::optional<std::chrono::system_clock::time_point> when) {
    return folder / utils::generate_recording_filename(settings.format, deck_recording_prefix(deck_number, deck_name),
                                                       when);
}

}  // namespace zentavo::audio
