// The settings of single-deck recorders, built by the main window and stored in the mixer.
// Threads: a plain value type.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "config/record.h"

namespace zentavo::audio {

struct RecorderSettings {
    int sample_rate = 44100;
    int channels = 2;
    int bit_depth = 16;
    std::string format = "wav";  ///< a recording format key, also the file extension
    int bitrate = 192;           ///< kbit/s
    double pre_roll_seconds = 30.0;

    /// Key by key from a record, each missing (or "None") key taking its fallback above.
    /// A decimal where a whole number is needed is cut to its whole part. Raises
    /// config::SettingsError naming the key and the value for a value that is no number where
    /// one is needed ("bitrate is not a finite number: 'fast'"; an infinite pre-roll is a number,
    /// which the recorder takes as none).
    static RecorderSettings from_record(const config::Record& record);
    config::Record to_record() const;
};

/// The file-name prefix of a deck recording: "deck{deck_number}_{deck name made safe}", with
/// deck_number the deck's list position + 1.
std::string deck_recording_prefix(int deck_number, std::string_view deck_name);

/// The path of a new deck recording: the folder joined with "{prefix}_{YYYYmmdd_HHMMSS}.{format}"
/// (local time; now when `when` is empty).
std::filesystem::path deck_recording_path(const std::filesystem::path& folder, const RecorderSettings& settings,
                                          int deck_number, std::string_view deck_name,
                                          std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

}  // namespace zentavo::audio
