// Names and values the whole program shares: modes, deck states, source kinds, the deck-count
// range, the program's name and version, file-dialog filters, recording formats and languages.
// Threads: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zentavo::config {

inline constexpr const char* MODE_MIXER = "mixer";
inline constexpr const char* MODE_SOLO = "solo";
inline constexpr const char* MODE_AUTOMATIC = "automatic";
inline constexpr const char* MODE_MULTIROOM = "multiroom";

inline constexpr const char* DECK_STATE_EMPTY = "empty";
inline constexpr const char* DECK_STATE_LOADED = "loaded";
inline constexpr const char* DECK_STATE_PLAYING = "playing";
inline constexpr const char* DECK_STATE_PAUSED = "paused";
inline constexpr const char* DECK_STATE_ERROR = "error";

inline constexpr const char* SOURCE_TYPE_FILE = "file";
inline constexpr const char* SOURCE_TYPE_STREAM = "stream";
inline constexpr const char* SOURCE_TYPE_SOUNDCARD_INPUT = "soundcard_input";

struct DeckRange {
    int min;
    int max;
};
/// Smallest and largest deck count.
inline constexpr DeckRange VALID_DECK_RANGE{1, 128};

inline constexpr const char* APP_NAME = "Zentavo Audio Player";
inline constexpr const char* APP_VERSION = "0.9.1";
inline constexpr const char* APP_CODE_NAME = "Sternkrautel";
inline constexpr const char* PROJECT_FILE_EXT = ".ztvo";

/// Largest settings file and project file that are read: room for far more than any real
/// set-up holds, small enough that a wrong file given by mistake cannot exhaust memory.
inline constexpr std::size_t SETTINGS_FILE_MAX_BYTES = std::size_t{16} << 20;
inline constexpr std::size_t PROJECT_FILE_MAX_BYTES = std::size_t{64} << 20;

struct LanguageName {
    const char* code;
    const char* name;
};
/// Display names of interface languages; other codes are shown as the code.
inline constexpr std::array<LanguageName, 3> LANGUAGE_NAMES{{
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Fran\xC3\xA7" "ais"},
}};
/// The display name of a language code, or the code itself.
std::string language_display_name(std::string_view code);

/// Wildcard of the project open and save dialogs.
inline constexpr const char* PROJECT_FILE_FILTER = "Zentavo Audio Project (*.ztvo)|*.ztvo";

struct FileFilter {
    const char* label;
    const char* pattern;
};
/// The audio-file dialog's filter pairs, in order; labels are not translated.
inline constexpr std::array<FileFilter, 6> SUPPORTED_FILE_FORMATS{{
    {"Audio Files", "*.mp3;*.wav;*.ogg;*.flac"},
    {"MP3 Files", "*.mp3"},
    {"WAV Files", "*.wav"},
    {"OGG Files", "*.ogg"},
    {"FLAC Files", "*.flac"},
    {"All Files", "*.*"},
}};
/// The pairs joined into one dialog wildcard: "Audio Files|*.mp3;...|MP3 Files|*.mp3|...".
std::string supported_file_wildcard();

struct RecordingFormat {
    const char* key;
    const char* extension;  ///< suffix with its dot
    const char* name;       ///< display label
    const char* codec;      ///< FFmpeg audio encoder; nullptr for none
    bool native;            ///< written without FFmpeg
    bool uses_bitrate;      ///< the bitrate setting is passed to the encoder
    std::span<const char* const> ffmpeg_options;  ///< further encoder arguments
};

inline constexpr std::array<const char*, 2> FLAC_FFMPEG_OPTIONS{"-compression_level", "5"};

/// Recording formats in the order the options dialog lists them.
inline constexpr std::array<RecordingFormat, 5> RECORDING_FORMATS{{
    {"wav", ".wav", "WAV", nullptr, true, false, {}},
    {"mp3", ".mp3", "MP3", "libmp3lame", false, true, {}},
    {"ogg", ".ogg", "OGG Vorbis", "libvorbis", false, true, {}},
    {"opus", ".opus", "Opus", "libopus", false, true, {}},
    {"flac", ".flac", "FLAC", "flac", false, false, FLAC_FFMPEG_OPTIONS},
}};
/// The recording format with this key, or nullptr.
const RecordingFormat* find_recording_format(std::string_view key);

}  // namespace zentavo::config
