/*
 * Moves a whole project between records and typed settings. Reading converts each section on its
 * own: a bad deck or effects section keeps its error and the others still load, while a bad mixer
 * section ends the read with an exception. The stored path texts, which travel beside the records,
 * are copied into the settings here, and the deck ones are handed back on saving. Deck order is
 * preserved both ways.
 */
#include "config/project_settings.h"

#include "config/record_reader.h"

namespace zentavo::config {

namespace {

// At most one of settings and error is set: if from_record throws, the assignment never happens.
// Exceptions other than SettingsError are passed on to the caller.
template <class Settings>
SectionSettings<Settings> read_section(const Record& record) {
    SectionSettings<Settings> section;
    if (record.empty()) return section;
    try {
        section.settings = Settings::from_record(record);
    } catch (const SettingsError& e) {
        section.error = e;
    }
    return section;
}

/// A chain's plug-in slots take the paths as the file wrote them.
void remember_plugin_paths(EffectsSection& section, const ProjectData::PluginPaths& paths) {
    if (!section.settings) return;
    auto& slots = section.settings->slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The slot's index forms the key, so slot 2 looks for "vst_2_path". The stored text is
        // taken only if the slot still holds the resolved path.
        const std::string key = "vst_" + std::to_string(i) + "_path";
        for (const auto& [path_key, path] : paths)
            if (path_key == key && slots[i].path == path.resolved) slots[i].stored_path = path.stored;
    }
}

EffectsSection read_effects(const Record& record, const ProjectData::PluginPaths& paths) {
    EffectsSection section;
    // Assigns only the base part of the section, since read_section knows nothing of
    // reported_enabled.
    static_cast<SectionSettings<EffectChainSettings>&>(section) = read_section<EffectChainSettings>(record);
    // Read from the raw record, so the flag is known even when the rest of the section could not
    // be read.
    section.reported_enabled = lower(record.get_text("enabled").value_or("")) == "true";
    remember_plugin_paths(section, paths);
    return section;
}

}  // namespace

ProjectSettings ProjectSettings::from_data(const ProjectData& data, const MixerSettings& mixer_base) {
    ProjectSettings project;
    // Not caught here on purpose of the rule that an unreadable mixer stops the whole project.
    if (data.mixer) project.mixer = MixerSettings::from_record(*data.mixer, mixer_base);
    project.deck_count = data.deck_count;
    project.decks_beyond_limit = data.decks_beyond_limit;

    project.decks.reserve(data.decks.size());
    for (std::size_t i = 0; i < data.decks.size(); ++i) {
        auto section = read_section<DeckSettings>(data.decks[i]);
        // Paths are attached only to a deck that was read; the index check allows a path list
        // shorter than the decks.
        if (section.settings && i < data.deck_paths.size()) {
            const DeckPaths& paths = data.deck_paths[i];
            DeckSettings& s = *section.settings;
            if (paths.file) {
                s.project_file_original = paths.file->stored;
                s.project_file_resolved = paths.file->resolved;
            }
            if (paths.intro_file) {
                s.project_intro_file_original = paths.intro_file->stored;
                s.project_intro_file_resolved = paths.intro_file->resolved;
            }
        }
        project.decks.push_back(std::move(section));
    }

    // A shared empty list lets the call below bind a reference in either case without copying.
    static const ProjectData::PluginPaths no_paths;
    if (data.master_effects) project.master_effects = read_effects(*data.master_effects, data.master_plugin_paths);
    project.deck_effects.reserve(data.deck_effects.size());
    for (std::size_t i = 0; i < data.deck_effects.size(); ++i)
        project.deck_effects.push_back(
            read_effects(data.deck_effects[i], i < data.deck_plugin_paths.size() ? data.deck_plugin_paths[i] : no_paths));
    return project;
}

// The deck count and plug-in path lists stay unset here; project_text counts the decks and accepts
// missing lists.
ProjectData ProjectSettings::to_data() const {
    ProjectData data;
    if (mixer) data.mixer = mixer->to_record();
    data.decks.reserve(decks.size());
    data.deck_paths.reserve(decks.size());
    for (const auto& section : decks) {
        DeckPaths paths;
        // A deck without settings still takes its place as an empty record, so later decks keep
        // their numbers.
        if (!section.settings) {
            data.decks.emplace_back();
            data.deck_paths.push_back(paths);
            continue;
        }
        const DeckSettings& s = *section.settings;
        // Both halves are needed: the resolved text is what the save compares before it writes the
        // original.
        if (s.project_file_original && s.project_file_resolved)
            paths.file = StoredPath{*s.project_file_original, *s.project_file_resolved};
        if (s.project_intro_file_original && s.project_intro_file_resolved)
            paths.intro_file = StoredPath{*s.project_intro_file_original, *s.project_intro_file_resolved};
        data.decks.push_back(s.to_record());
        data.deck_paths.push_back(std::move(paths));
    }
    if (master_effects.settings) data.master_effects = master_effects.settings->to_record();
    data.deck_effects.reserve(deck_effects.size());
    for (const auto& section : deck_effects)
        data.deck_effects.push_back(section.settings ? section.settings->to_record() : Record());
    return data;
}

}  // namespace zentavo::config
