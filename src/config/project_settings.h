// A whole project read into typed settings: the mixer's, one per deck, the master effect chain's
// and each deck's chain's. Each section of the file is read once, here, at the record boundary;
// the owners apply the settings (Mixer::apply_values, Deck::apply, EffectChain::apply) and give
// theirs back (settings()), and the file is written through each type's to_record.
// Threads: plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "config/deck_settings.h"
#include "config/effect_chain_settings.h"
#include "config/mixer_settings.h"
#include "config/project_manager.h"
#include "config/settings_error.h"

namespace zentavo::config {

/// One deck or effects section: its settings, or the value that stopped its reading (the section
/// is then not applied). Neither: the file has no such section, or an empty one.
template <class Settings>
struct SectionSettings {
    std::optional<Settings> settings;
    std::optional<SettingsError> error;

    bool empty() const { return !settings && !error; }
};

using DeckSection = SectionSettings<DeckSettings>;

/// An effects section; `reported_enabled` is whether its "enabled" is "true" in any letter case,
/// which is what a project load reports as an enabled chain ("1" and "yes" switch the chain on
/// without being reported).
struct EffectsSection : SectionSettings<EffectChainSettings> {
    bool reported_enabled = false;
};

struct ProjectSettings {
    /// After a read present only when the file has a Mixer section.
    std::optional<MixerSettings> mixer;
    /// Made by reading only (the file's deck count, clamped); saving counts the decks instead.
    std::optional<std::int64_t> deck_count;
    /// One per deck, the first for deck 1. A deck's paths as the file wrote them travel in the
    /// project_* fields of its settings.
    std::vector<DeckSection> decks;
    EffectsSection master_effects;
    /// Parallel to decks; an empty section means no chain.
    std::vector<EffectsSection> deck_effects;
    /// Made by reading only: the numbers of the file's deck sections beyond the deck limit.
    std::vector<std::int64_t> decks_beyond_limit;

    /// Reads every section of loaded project data once. A Mixer key the section lacks takes its
    /// value from `mixer_base`; a Mixer value that cannot be read raises SettingsError (a project
    /// whose mixer cannot be read is not applied at all). A deck or effects section that cannot
    /// be read is kept with its error.
    static ProjectSettings from_data(const ProjectData& data, const MixerSettings& mixer_base);
    /// The records to save: each section through its settings' to_record, the deck paths as the
    /// project file wrote them beside them.
    ProjectData to_data() const;
};

}  // namespace zentavo::config
