// One deck's part of a project (a DeckN section) read once into typed values, in one of three
// shapes: an empty deck, a file or URL deck (also an intro clip alone, or a deck in error with no
// source), a sound-card input.
// Threads: a plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/defaults.h"
#include "config/record.h"
#include "config/settings_error.h"

namespace zentavo::config {

struct DeckSettings {
    enum class Shape { Empty, File, SoundcardInput };

    Shape shape = Shape::Empty;
    std::optional<std::string> name;        ///< absent: the deck's own "Deck {deck_id}"
    std::optional<std::string> intro_file;  ///< absent: no intro clip
    std::optional<std::string> file;        ///< File shape: a local path or an http(s) URL; absent or empty: no source
    std::optional<int> soundcard_device_id;  ///< SoundcardInput shape; absent when missing or not a whole number
    std::string soundcard_device_name;
    std::optional<int> output_device_id;  ///< absent: none chosen
    std::string output_device_name = "default";
    double volume = defaults::DECK_VOLUME;
    double balance = defaults::DECK_BALANCE;
    bool mute = false;
    bool loop = false;
    /// Set by from_record when the volume or balance was a number that is not finite (ignored).
    bool ignored_non_finite_gain = false;

    /// The project file's own texts of the paths and what they resolved to, set by a project load
    /// (never part of the record): saving an unchanged deck writes the stored text back.
    std::optional<std::string> project_file_original;
    std::optional<std::string> project_file_resolved;
    std::optional<std::string> project_intro_file_original;
    std::optional<std::string> project_intro_file_resolved;

    /// Reads a record; missing keys take the defaults above. A volume or balance that is not
    /// finite keeps its default. Raises SettingsError naming the key and the value
    /// ("volume is not a number: 'loud'").
    static DeckSettings from_record(const Record& record);
    /// The record in this shape's keys and order, values typed.
    Record to_record() const;
};

}  // namespace zentavo::config
