/*
 * Loads project files into records and writes records back as project text. Loading parses the INI
 * text, settles the deck count, then builds one entry per deck in parallel vectors, resolving
 * relative paths and keeping the text each one came from. Saving runs the other way: it picks the
 * stored text for every path that still equals its resolved form, builds the whole text in memory
 * and only then writes the file. The public methods wrap the helpers here and turn their failures
 * into ProjectError. Index i in each per-deck vector stands for deck i + 1, and that alignment has
 * to survive any change.
 */
#include <algorithm>
#include "config/project_manager.h"

#include <new>

#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "config/constants.h"
#include "config/ini_document.h"
#include "config/project_settings.h"
#include "utils/paths.h"
#include "utils/atomic_file.h"
#include "utils/logger.h"

namespace zentavo::config {

namespace fs = std::filesystem;

namespace {

// The project file and the settings store write under one logger, "zentavo.config_manager".
utils::Logger& log() {
    // The static reference makes the lookup happen once, on the first call.
    static utils::Logger& logger = utils::get_logger("config_manager");
    return logger;
}

using utils::lower;

/// The deck number of a "Deck<digits>" section name; numbers too large for the range give max.
std::optional<std::int64_t> deck_section_number(const std::string& name) {
    // A bare "Deck" has no number, and "Deck1Effects" is turned away at its first non-digit, so
    // effects sections are never counted as decks.
    if (name.size() <= 4 || name.compare(0, 4, "Deck") != 0) return std::nullopt;
    std::int64_t n = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at every digit keeps the next multiplication by ten within 64 bits, while the
        // loop still checks the remaining characters. "Deck99999999999" therefore gives
        // 2147483647.
        n = std::min<std::int64_t>(n * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return n;
}

/// A declared deck count: whole number; digits beyond the 64-bit range count as very large.
std::int64_t parse_deck_count(const std::string& text) {
    // The rest runs only when normal parsing fails. It tells a number that is merely too long,
    // which the caller can clamp, from text that is no number, which fails the load.
    if (auto n = parse_integer(text)) return *n;
    std::string t = text;
    const auto first = t.find_first_not_of(" \t");
    const auto last = t.find_last_not_of(" \t");
    if (first != std::string::npos) t = t.substr(first, last - first + 1);
    bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.erase(0, 1);
    // Twenty nines give the 64-bit maximum and the same digits after a minus sign give the
    // minimum, so clamping ends at the right side of the range. An empty text or a lone sign falls
    // through to the error.
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    throw std::runtime_error("invalid deck count: '" + text + "'");
}

// The key serves only to name the value in the error text. Infinities and nan are refused here, so
// a deck's volume and balance are finite once loaded.
double parse_gain(const std::string& key, const std::string& text) {
    auto value = parse_decimal(text);
    if (!value) throw std::runtime_error("could not convert " + key + " to a number: '" + text + "'");
    if (!std::isfinite(*value)) throw std::runtime_error(key + " is not a finite number: '" + text + "'");
    return *value;
}

// Values go in as the document gives them; load converts the few that need a type afterwards.
Record section_record(const IniDocument& doc, const std::string& name) {
    Record record;
    for (auto& [key, value] : doc.items(name)) record.append_unique(std::move(key), std::move(value));  // keys are unique
    return record;
}

/// Replaces a path key by its resolved form; the two texts are what it gives.
std::optional<StoredPath> resolve_into(Record& record, const char* key, const fs::path& project_dir) {
    // Without the key nothing is added to the record, and the empty result tells a later save that
    // there is no stored text to restore.
    auto stored = record.get_text(key);
    if (!stored) return std::nullopt;
    StoredPath path{*stored, ProjectManager::resolve_path(*stored, project_dir)};
    record.set(key, path.resolved);
    return path;
}

/// A relative plug-in path of an effect chain's record ("vst_{i}_path") is taken as relative to
/// the project's folder, as deck paths are; the text as written is kept beside it so that it is
/// saved back unchanged.
ProjectData::PluginPaths resolve_plugin_paths(Record& record, const fs::path& project_dir) {
    ProjectData::PluginPaths resolved;
    for (const auto& [key, value] : record) {
        // Ten characters is the shortest match: "vst_", one character for the slot and "_path".
        // The length test also keeps the prefix and the suffix from overlapping.
        if (key.rfind("vst_", 0) != 0 || key.size() < 10 || key.compare(key.size() - 5, 5, "_path") != 0) continue;
        const std::string stored = value_to_text(value);
        // Absolute and "~" paths stay as written and get no entry, so a save writes whatever the
        // record holds for them.
        if (stored.empty() || stored == "None" || stored.front() == '/' || stored.front() == '~') continue;
        resolved.push_back({key, {stored, {}}});
    }
    // The paths are collected first and set in a second pass, so the record is not modified while
    // it is being iterated.
    for (auto& [key, path] : resolved) {
        path.resolved = ProjectManager::resolve_path(path.stored, project_dir);
        record.set(key, path.resolved);
    }
    return resolved;
}

// Does the work of load_project and reports failures as plain exceptions, which load_project
// rewraps. Nothing is returned unless the whole file could be read.
ProjectData load(const fs::path& filepath) {
    std::error_code ec;
    fs::path path = fs::absolute(filepath, ec);
    if (ec) throw std::runtime_error(ec.message());
    // Links in the project's own path are followed, so relative entries are resolved against the
    // folder of the real file. If that fails, the absolute path is good enough and the error is
    // dropped.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) path = resolved;
    const fs::path project_dir = path.parent_path();

    std::string text;
    std::string error;
    if (!utils::read_file(path, text, &error, PROJECT_FILE_MAX_BYTES)) throw std::runtime_error(error);
    const IniDocument doc = IniDocument::parse(text);

    ProjectData data;
    if (doc.has_section("Mixer")) data.mixer = section_record(doc, "Mixer");

    // Ten decks are assumed when the file declares no count. A section with a higher number raises
    // the count: a declared 2 beside a Deck5 section gives 5 before clamping.
    std::int64_t count = 10;
    if (auto declared = doc.get("General", "deck_count")) count = parse_deck_count(*declared);
    for (const auto& name : doc.section_names())
        if (auto n = deck_section_number(name)) count = std::max(count, *n);
    if (count < VALID_DECK_RANGE.min || count > VALID_DECK_RANGE.max) {
        const std::int64_t clamped = std::clamp<std::int64_t>(count, VALID_DECK_RANGE.min, VALID_DECK_RANGE.max);
        log().warning("Project deck count {} is out of range, using {}", count, clamped);
        count = clamped;
    }
    data.deck_count = count;
    // This needs a second pass because the limit is known only after clamping.
    for (const auto& name : doc.section_names())
        if (auto n = deck_section_number(name); n && *n > count) data.decks_beyond_limit.push_back(*n);
    std::sort(data.decks_beyond_limit.begin(), data.decks_beyond_limit.end());
    // Different names can give the same number, such as "Deck012" and "Deck12", or two names that
    // both hit the cap. unique removes only neighbours, so the sort has to come first.
    data.decks_beyond_limit.erase(std::unique(data.decks_beyond_limit.begin(), data.decks_beyond_limit.end()),
                                  data.decks_beyond_limit.end());
    if (!data.decks_beyond_limit.empty())
        log().warning("{} deck section(s) beyond the deck limit of {} were not loaded", data.decks_beyond_limit.size(), count);

    data.decks.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::string name = "Deck" + std::to_string(i);
        // A missing deck still gets an empty record and empty paths, otherwise the decks after it
        // would move to a lower number.
        if (!doc.has_section(name)) {
            data.decks.emplace_back();
            data.deck_paths.emplace_back();
            continue;
        }
        Record deck = section_record(doc, name);
        DeckPaths paths;
        paths.intro_file = resolve_into(deck, "intro_file", project_dir);
        // For a sound card input the file value is not treated as a path and stays exactly as
        // written.
        if (deck.get_text("source_type").value_or("") != SOURCE_TYPE_SOUNDCARD_INPUT)
            paths.file = resolve_into(deck, "file", project_dir);
        data.deck_paths.push_back(std::move(paths));
        // Only "true" in any letter case gives true here; "1" or "yes" gives false. Absent keys
        // are not added.
        for (const char* key : {"mute", "loop"})
            if (auto t = deck.get_text(key)) deck.set(key, lower(*t) == "true");
        for (const char* key : {"volume", "balance"})
            if (auto t = deck.get_text(key)) deck.set(key, parse_gain(key, *t));
        data.decks.push_back(std::move(deck));
    }

    if (doc.has_section("MasterEffects")) {
        data.master_effects = section_record(doc, "MasterEffects");
        data.master_plugin_paths = resolve_plugin_paths(*data.master_effects, project_dir);
    }
    data.deck_effects.reserve(static_cast<std::size_t>(count));
    data.deck_plugin_paths.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::string name = "Deck" + std::to_string(i) + "Effects";
        // Every deck gets an entry, empty when the section is missing, to keep both vectors in
        // step with the decks.
        data.deck_effects.push_back(doc.has_section(name) ? section_record(doc, name) : Record());
        data.deck_plugin_paths.push_back(resolve_plugin_paths(data.deck_effects.back(), project_dir));
    }
    return data;
}

/// The text a path key is saved as: the stored form while the path is the one it resolved to.
std::string path_for_save(const Value& value, const StoredPath* path) {
    std::string text = value_to_text(value);
    // With "music/a.mp3" stored and "/p/music/a.mp3" resolved, an untouched record saves
    // "music/a.mp3"; once the path is changed, the new text is saved instead.
    if (path && text == path->resolved) return path->stored;
    return text;
}

// The returned pointer refers into the given list and is valid only while that list is unchanged.
const StoredPath* find_path(const ProjectData::PluginPaths& paths, const std::string& key) {
    for (const auto& [path_key, path] : paths)
        if (path_key == key) return &path;
    return nullptr;
}

/// Writes a record as a section. `deck_paths` or `plugin_paths` (one of them, or neither) give
/// the stored texts of paths a load resolved.
void add_record(IniDocument& doc, const std::string& section, const Record& record, const DeckPaths* deck_paths,
                const ProjectData::PluginPaths* plugin_paths) {
    IniDocument::Section& target = doc.add_section(section);
    // Keys folded as the dialect reads them; a record key that folds onto an earlier one
    // replaces its value in place, as IniDocument::set would, without a search per key.
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& [key, value] : record) {
        if (!key.empty() && key.front() == '_') continue;  // run-time bookkeeping of an owner
        const StoredPath* path = nullptr;
        if (deck_paths && key == "file" && deck_paths->file) path = &*deck_paths->file;
        if (deck_paths && key == "intro_file" && deck_paths->intro_file) path = &*deck_paths->intro_file;
        if (plugin_paths) path = find_path(*plugin_paths, key);
        std::string text = path_for_save(value, path);
        std::string folded = fold_key(key);
        // The size is taken before anything is appended, so it is the index the new entry will
        // have. The folded key is copied into the map and can still be moved into the entry below.
        const auto [it, inserted] = position.emplace(folded, target.entries.size());
        if (inserted)
            target.entries.emplace_back(std::move(folded), std::move(text));
        else
            target.entries[it->second].second = std::move(text);
    }
}

}  // namespace

std::string ProjectManager::resolve_path(const std::string& stored, const fs::path& project_dir) {
    if (stored.empty() || stored.rfind("http://", 0) == 0 || stored.rfind("https://", 0) == 0) return stored;
    fs::path path(stored);
    // An absolute path is the operator's own: symbolic links and ".." stay as written (the home
    // folder stands in for a leading "~", which the deck's loader would not read).
    if (stored == "~") path = utils::home_dir();
    // The "~/" is cut off before joining, because joining a path that starts with "/" would
    // discard the home folder. A form such as "~name/x" is not expanded and counts as relative.
    if (stored.rfind("~/", 0) == 0) path = utils::home_dir() / stored.substr(2);
    if (path.is_absolute()) return path.string();
    path = project_dir / path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // weakly_canonical also accepts a path whose last parts do not exist, so a missing media file
    // still resolves. On an error, "." and ".." are removed by text alone, without following
    // links.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    return resolved.string();
}

// A SettingsError from the mixer section passes through unchanged, so callers must handle it
// beside ProjectError.
ProjectSettings ProjectManager::read_project(const fs::path& filepath, const MixerSettings& mixer_base) {
    ProjectData data = load_project(filepath);
    try {
        return ProjectSettings::from_data(data, mixer_base);
    } catch (const std::bad_alloc&) {
        throw ProjectError("Failed to load project: out of memory while reading " + filepath.string());
    }
}

ProjectData ProjectManager::load_project(const fs::path& filepath) {
    try {
        return load(filepath);
    } catch (const std::bad_alloc&) {
        throw ProjectError("Failed to load project: out of memory while reading " + filepath.string());
    } catch (const std::exception& e) {
        throw ProjectError(std::string("Failed to load project: ") + e.what());
    }
}

std::string ProjectManager::project_text(const ProjectData& data) {
    IniDocument doc;
    // The count comes from the records themselves, so data.deck_count has no effect on what is
    // written.
    doc.set("General", "deck_count", std::to_string(data.decks.size()));
    if (data.mixer) add_record(doc, "Mixer", *data.mixer, nullptr, nullptr);
    for (std::size_t i = 0; i < data.decks.size(); ++i)
        add_record(doc, "Deck" + std::to_string(i + 1), data.decks[i],
                   i < data.deck_paths.size() ? &data.deck_paths[i] : nullptr, nullptr);
    if (data.master_effects && !data.master_effects->empty())
        add_record(doc, "MasterEffects", *data.master_effects, nullptr, &data.master_plugin_paths);
    // A chain is written only when its deck's record is not empty too; the effects of an empty
    // deck are left out.
    for (std::size_t i = 0; i < data.decks.size() && i < data.deck_effects.size(); ++i)
        if (!data.decks[i].empty() && !data.deck_effects[i].empty())
            add_record(doc, "Deck" + std::to_string(i + 1) + "Effects", data.deck_effects[i], nullptr,
                       i < data.deck_plugin_paths.size() ? &data.deck_plugin_paths[i] : nullptr);
    return std::string(PROJECT_HEADER) + doc.serialize();
}

void ProjectManager::save_project(const fs::path& filepath, const ProjectData& project_data) {
    std::string text;
    try {
        // The text is complete before the file is touched, so a failure while building it cannot
        // damage an existing project.
        text = project_text(project_data);
    } catch (const std::exception& e) {
        throw ProjectError(std::string("Failed to save project: ") + e.what());
    }
    std::string error;
    // Mode 0600 lets only the owner read and write the file.
    if (!utils::atomic_write_file(filepath, text, 0600, &error)) throw ProjectError("Failed to save project: " + error);
}

// Turns the settings into records first, so both overloads share one way of writing.
void ProjectManager::save_project(const fs::path& filepath, const ProjectSettings& project) {
    save_project(filepath, project.to_data());
}

}  // namespace zentavo::config
