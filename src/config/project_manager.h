// Project files (".ztvo"): the mixer record, one record per deck, the master effect chain and
// each deck's effect chain, in the INI dialect of config.ini. Relative paths are resolved
// against the project folder on loading, their stored texts kept beside the records (never in
// them); the save is atomic and owner-only. read_project reads the records on into typed
// settings (config/project_settings.h).
// Threads: stateless; every operation runs on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/mixer_settings.h"
#include "config/record.h"

namespace zentavo::config {

struct ProjectSettings;

/// A path of a deck section as the project file has it and as a load resolved it against the
/// project's folder.
struct StoredPath {
    std::string stored;
    std::string resolved;

    bool operator==(const StoredPath&) const = default;
};

/// What a load resolved in one deck section; absent where the key was missing or not resolved.
struct DeckPaths {
    std::optional<StoredPath> file;
    std::optional<StoredPath> intro_file;

    bool operator==(const DeckPaths&) const = default;
};

/// A whole project in memory, as records.
struct ProjectData {
    /// After loading present only when the file has a Mixer section.
    std::optional<MixerRecord> mixer;
    /// Made by loading only; saving counts the deck records instead.
    std::optional<std::int64_t> deck_count;
    /// One record per deck, the first for deck 1; an empty record stands for a missing section.
    std::vector<DeckRecord> decks;
    /// Parallel to decks after a load (a save takes it shorter, or empty): the paths the load
    /// resolved. Saving writes a stored text back while its key still holds the resolved one.
    std::vector<DeckPaths> deck_paths;
    /// After loading present only when the file has a MasterEffects section.
    std::optional<EffectChainRecord> master_effects;
    /// Parallel to decks; an empty record means no chain.
    std::vector<EffectChainRecord> deck_effects;
    /// The plug-in paths a load resolved, per chain (the master's first, then one per deck):
    /// record key ("vst_{i}_path") and the text as the file has it. Saving writes that text back
    /// while the key still holds the resolved path.
    using PluginPaths = std::vector<std::pair<std::string, StoredPath>>;
    PluginPaths master_plugin_paths;
    std::vector<PluginPaths> deck_plugin_paths;
    /// Made by loading only: the numbers of the file's deck sections beyond the deck limit, in
    /// ascending order. Their records are not in `decks` (a save drops them).
    std::vector<std::int64_t> decks_beyond_limit;
};

/// A load or save that failed; the text begins "Failed to load project: " or "Failed to save project: ".
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* PROJECT_HEADER = "[DEFAULT]\n; zentavo audio player project = \n\n";

class ProjectManager {
public:
    /// Reads a project. Deck records carry file and intro_file resolved against the project
    /// folder (the stored and resolved texts in deck_paths), relative plug-in paths resolved the
    /// same way, mute/loop as bools and volume/balance as decimals; every other value is text. The
    /// deck count is clamped to VALID_DECK_RANGE with a warning. Throws ProjectError.
    static ProjectData load_project(const std::filesystem::path& filepath);

    /// load_project, then each section read once into its settings (ProjectSettings::from_data;
    /// a Mixer key the file lacks takes its value from `mixer_base`). Throws ProjectError for the
    /// file and SettingsError for a Mixer value that cannot be read; a deck or effects section
    /// that cannot be read is carried with its error.
    static ProjectSettings read_project(const std::filesystem::path& filepath, const MixerSettings& mixer_base);

    /// Writes a project atomically (temporary file, fsync, rename), owner-only. Keys beginning
    /// with "_" are not written; an unchanged resolved path is written in its stored form.
    /// Throws ProjectError; on failure the old file is untouched and no temporary file remains.
    static void save_project(const std::filesystem::path& filepath, const ProjectData& project_data);
    /// The same with each section written through its settings' to_record.
    static void save_project(const std::filesystem::path& filepath, const ProjectSettings& project);

    /// The project text that save_project writes.
    static std::string project_text(const ProjectData& project_data);

    /// Resolves a stored path against the project folder: empty text and http(s) URLs unchanged,
    /// "~" expanded, a relative path joined to the folder, then made absolute with links resolved.
    static std::string resolve_path(const std::string& stored, const std::filesystem::path& project_dir);
};

}  // namespace zentavo::config
