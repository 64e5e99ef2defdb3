/*
 * Moves sources between playlist files and the mixer's decks. Import asks for a file, parses it
 * and hands the entries to import_entries, which fills free decks before creating new ones and
 * then refreshes the window once. Export gathers the deck sources in snapshot order, asks for a
 * target and writes the serialised text. The service holds references to the session and the three
 * ports, so these must outlive it.
 */
#include "gui/core/m3u_playlist.h"

#include <system_error>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/deck_list_rules.h"
#include "gui/core/text_format.h"
#include "session/session.h"
#include "utils/atomic_file.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace fs = std::filesystem;

namespace {

utils::Logger& log() { return utils::get_logger("playlist"); }

// The playlist reader has its own copy of this test. The two must agree, or an entry kept as a URL
// would be preloaded here like a file.
bool is_url(std::string_view line) { return line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0; }

}  // namespace

// --- commands ------------------------------------------------------------------------------------

M3UPlaylistService::M3UPlaylistService(session::Session& session, PlaylistDialogsPort& dialogs,
                                       PlaylistFramePort& frame, StatusPort& status)
    : session_(session), dialogs_(dialogs), frame_(frame), status_(status) {}

std::shared_ptr<audio::Deck> M3UPlaylistService::_find_next_free_deck() const {
    for (const auto& deck : session_.mixer().deck_snapshot()) {
        const auto path = deck->file_path();
        // A sound-card deck counts as occupied even when it has no file path, so an import does
        // not replace a live input.
        if ((!path || path->empty()) && !deck->is_soundcard_input()) return deck;
    }
    return nullptr;
}

void M3UPlaylistService::import_m3u() {
    const auto path = dialogs_.choose_playlist_to_import();
    if (!path) return;
    const PlaylistReadResult read = parse_m3u_file(*path);
    // The error is tested before the entries, since a failed read also leaves the list empty and
    // would otherwise be reported as a playlist without valid entries.
    if (!read.error.empty()) {
        dialogs_.show_playlist_error(format_text(utils::_("Failed to read playlist file: {}"), read.error));
        return;
    }
    if (read.entries.empty()) {
        dialogs_.show_information(utils::_("No valid entries found in playlist."), utils::_("Import M3U"));
        return;
    }
    import_entries(read.entries);
}

int M3UPlaylistService::import_entries(const std::vector<std::string>& entries) {
    auto& mixer = session_.mixer();
    int loaded = 0;
    int skipped = 0;
    int beyond_limit = 0;
    for (const auto& entry : entries) {
        // Searched afresh for every entry, because the previous load may have filled the deck
        // found last time. A free deck whose load failed can be offered again to the next entry.
        std::shared_ptr<audio::Deck> target = _find_next_free_deck();
        bool created = false;
        if (!target) {
            // The deck limit holds for playlists too: the mixer adds no deck beyond it.
            target = mixer.create_deck();
            if (!target) {
                ++beyond_limit;
                // Continues rather than stops, so that each remaining entry is counted. With two
                // free decks, no room for more and five loadable entries, loaded ends at 2 and
                // beyond_limit at 3.
                continue;
            }
            created = true;
            frame_.track_effect_changes(target);
        }
        if (target->load_file(entry)) {
            if (!is_url(entry)) frame_.preload_deck_audio(target);
            session_.config().add_recent_file(entry);
            ++loaded;
        } else {
            // Only a deck made for this entry is removed; a free deck that was there before stays.
            if (created) mixer.remove_deck(target->deck_id());
            ++skipped;
        }
    }
    frame_.update_recent_files_menu();
    frame_.update_deck_listbox();
    if (loaded > 0) frame_.mark_project_modified();
    std::string summary =
        skipped > 0 ? format_text(utils::_("Imported {} entries. {} entries skipped due to load errors."), loaded, skipped)
                    : format_text(utils::_("Imported {} entries."), loaded);
    // Entries beyond the limit are not part of the skipped count, so they get their own sentence.
    // That case goes through announce, which also speaks; an ordinary summary is just shown in the
    // status bar.
    if (beyond_limit > 0) {
        frame_.announce(summary + " " + deck_limit_entries_text(beyond_limit));
    } else {
        status_.set_status_text(summary, 0);
    }
    return loaded;
}

void M3UPlaylistService::export_m3u() {
    std::vector<std::string> entries;
    for (const auto& deck : session_.mixer().deck_snapshot()) {
        if (deck->is_soundcard_input()) continue;
        const auto path = deck->file_path();
        if (path && !path->empty()) entries.push_back(*path);
    }
    // Checked before the save dialog, so nobody is asked for a file name when there is nothing to
    // write.
    if (entries.empty()) {
        dialogs_.show_information(utils::_("No files loaded in any deck. Nothing to export."), utils::_("Export M3U"));
        return;
    }
    const auto chosen = dialogs_.choose_playlist_to_export();
    if (!chosen) return;
    const std::string path = with_playlist_extension(*chosen);
    int left_out = 0;
    const std::string text = serialize_playlist(entries, "\n", &left_out);
    std::string error;
    if (!utils::atomic_write_file(path, text, 0644, &error)) {
        log().error("Failed to write playlist file: {}", error);
        dialogs_.show_playlist_error(format_text(utils::_("Failed to write playlist file: {}"), error));
        return;
    }
    // The status text counts what reached the file: 5 entries with 1 left out report 4.
    const int written = static_cast<int>(entries.size()) - left_out;
    status_.set_status_text(
        format_text(utils::_("Exported {} entries to {}"), written, fs::path(path).filename().string()), 0);
    if (left_out > 0) log().warning("{} playlist entries with line breaks in their names were left out", left_out);
}

}  // namespace zentavo::gui
