// Project files (".ztvo"): the mixer record, one record per deck, the master effect chain and
// each deck's effect chain, in the INI dialect of config.ini. Relative paths are resolved
// against the project folder on loading; the save is atomic and owner-only.
// Threads: stateless; both operations run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/record.h"

namespace zentavo::config {

/// A whole project in memory.
struct ProjectData {
    /// After loading present only when the file has a Mixer section.
    std::optional<MixerRecord> mixer;
    /// Made by loading only; saving counts the deck records instead.
    std::optional<std::int64_t> deck_count;
    /// One record per deck, the first for deck 1; an empty record stands for a missing section.
    std::vector<DeckRecord> decks;
    /// After loading present only when the file has a MasterEffects section.
    std::optional<EffectChainRecord> master_effects;
    /// Parallel to decks; an empty record means no chain.
    std::vector<EffectChainRecord> deck_effects;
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
    /// folder, the stored and resolved texts in "_project_*" keys, mute/loop as bools and
    /// volume/balance as decimals; every other value is text. The deck count is clamped to
    /// VALID_DECK_RANGE with a warning. Throws ProjectError.
    static ProjectData load_project(const std::filesystem::path& filepath);

    /// Writes a project atomically (temporary file, fsync, rename), owner-only. Keys beginning
    /// with "_" are not written; an unchanged resolved path is written in its stored form.
    /// Throws ProjectError; on failure the old file is untouched and no temporary file remains.
    static void save_project(const std::filesystem::path& filepath, const ProjectData& project_data);

    /// The project text that save_project writes.
    static std::string project_text(const ProjectData& project_data);

    /// Resolves a stored path against the project folder: empty text and http(s) URLs unchanged,
    /// "~" expanded, a relative path joined to the folder, then made absolute with links resolved.
    static std::string resolve_path(const std::string& stored, const std::filesystem::path& project_dir);
};

}  // namespace zentavo::config
