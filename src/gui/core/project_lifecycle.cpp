/*
 * Runs the project commands (new, open, save, save as) and loads recent entries into a deck,
 * working through the session, dialogs, frame and status references it is given. The frame holds
 * the current project path and the modified mark; the session gives access to the mixer and the
 * config. New and open first pass check_unsaved_changes(), and open reads the whole file before
 * anything is reset. Notices gathered while a project is applied wait in two members until
 * tell_load_notices() announces them as one text. The free functions at the top build titles,
 * labels and messages.
 */
#include "gui/core/project_lifecycle.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/sources/url_redaction.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/frame_controller.h"
#include "gui/core/menu_table.h"
#include "gui/core/text_format.h"
#include "session/session.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PROJECT_SUFFIX = ".ztvo";

utils::Logger& log() { return utils::get_logger("project"); }

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// Resolves links as far as the path's parts exist, so a file not yet written works too. If that
// fails the plain absolute form is used, and the path as given when even that cannot be made.
std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec || resolved.empty()) resolved = fs::absolute(path, ec);
    return ec ? path : resolved.string();
}

// An error while looking sets ec instead of throwing, and the path then counts as not existing.
bool exists_at(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

/// Why a file the project names is no audio, in the operator's language.
std::string file_problem_words(const session::FileCheck& check) {
    using P = session::FileProblem;
    switch (check.problem) {
        case P::None: return {};
        case P::Missing: return utils::_("file not found");
        case P::Folder: return utils::_("a folder, not an audio file");
        case P::NamedPipe: return utils::_("a named pipe (FIFO), not an audio file");
        case P::Device: return utils::_("a device, not an audio file");
        case P::Socket: return utils::_("a socket, not an audio file");
        case P::Special: return utils::_("a special file, not an audio file");
        case P::Empty: return utils::_("an empty file, not an audio file");
        case P::Unreadable: return format_text(utils::_("cannot be read: {}"), check.detail);
        case P::NotAudio: return utils::_("not an audio file that can be decoded");
    }
    return {};
}

/// "Files not found: a.wav (Traffic), b.wav (intro of News). Files not usable: kmsg (Kernel): an
/// empty file, not an audio file; ..." for the files of a project just applied; empty when every
/// file it names can be used.
std::string refused_files_notice(const std::vector<session::DeckLoadResult>& decks) {
    std::string missing, unusable;
    // Sorts one file into the two lists, skipping it when its check holds no problem. Unusable
    // files carry their reason, which can contain a comma itself ("a folder, not an audio file"),
    // so semicolons keep those items apart.
    auto add = [&](const std::string& path, const std::string& owner, const session::FileCheck& check) {
        if (!check) return;
        const std::string item = base_name(path) + " (" + owner + ")";
        if (check.problem == session::FileProblem::Missing) {
            missing += (missing.empty() ? "" : ", ") + item;
        } else {
            unusable += (unusable.empty() ? "" : "; ") + item + ": " + file_problem_words(check);
        }
    };
    for (const auto& result : decks) {
        // Positions count from 0 and the names shown from 1: a result without a deck at position 2
        // is called "Deck 3".
        const std::string name = result.deck ? result.deck->name() : format_text(utils::_("Deck {}"), result.position + 1);
        add(result.source, name, result.source_check);
        add(result.intro, format_text(utils::_("intro of {}"), name), result.intro_check);
    }
    std::string text;
    if (!missing.empty()) text = format_text(utils::_("Files not found: {}"), missing);
    if (!unusable.empty()) text += (text.empty() ? "" : ". ") + format_text(utils::_("Files not usable: {}"), unusable);
    return text;
}

}  // namespace

// --- texts ---------------------------------------------------------------------------------------

std::string project_window_title(const std::optional<std::string>& project_file, bool modified) {
    // Only the last path part is shown: for /shows/gala.ztvo with changes the program name is
    // followed by " - gala.ztvo [Unsaved]".
    std::string title = project_file ? std::string(config::APP_NAME) + " - " + base_name(*project_file)
                                     : initial_frame_title();
    if (modified) title += " " + utils::_("[Unsaved]");
    return title;
}

// The comparison is case-sensitive: "gala" becomes "gala.ztvo", "gala.ztvo" stays, and "gala.ZTVO"
// becomes "gala.ZTVO.ztvo". The size test comes first because the unsigned subtraction would wrap
// for a path shorter than the suffix.
std::string with_project_extension(const std::string& path) {
    if (path.size() >= PROJECT_SUFFIX.size() && path.compare(path.size() - PROJECT_SUFFIX.size(), PROJECT_SUFFIX.size(), PROJECT_SUFFIX) == 0)
        return path;
    return path + std::string(PROJECT_SUFFIX);
}

std::string save_changes_question(const std::optional<std::string>& project_file) {
    const std::string name = project_file ? base_name(*project_file) : utils::_("Untitled Project");
    return format_text(utils::_("Save changes to {}?"), name);
}

// rfind() with position 0 can match only at the start, so this is a prefix test. It is
// case-sensitive, and whatever fails it is treated as a local file path by the callers.
bool is_url_entry(const std::string& entry) { return entry.rfind("http://", 0) == 0 || entry.rfind("https://", 0) == 0; }

// A stream address can carry a user name and password, so it goes through the redaction before it
// is shown.
std::string recent_display_name(const std::string& entry) {
    return is_url_entry(entry) ? audio::redact_url_userinfo(entry) : base_name(entry);
}

std::string missing_plugins_notice(const std::vector<std::pair<std::string, std::string>>& plugins_and_chains) {
    if (plugins_and_chains.empty()) return {};
    std::string list;
    for (const auto& [path, chain] : plugins_and_chains) {
        if (!list.empty()) list += ", ";
        list += base_name(path) + " (" + chain + ")";
    }
    return format_text(utils::_("Plug-ins not found, kept in the project but not used: {}"), list);
}

// The ampersand is put in front after the name has been escaped, so it stays the menu's access key
// mark, as in "&3. news.wav".
std::string recent_file_label(int number, const std::string& entry) {
    return "&" + std::to_string(number) + ". " + escape_menu_name(recent_display_name(entry));
}

std::string decks_beyond_limit_text(const std::vector<std::int64_t>& deck_numbers, std::int64_t limit) {
    if (deck_numbers.empty()) return {};
    constexpr std::size_t NAMED = 5;
    std::string names;
    for (std::size_t i = 0; i < deck_numbers.size() && i < NAMED; ++i) {
        if (!names.empty()) names += ", ";
        names += format_text(utils::_("Deck {}"), deck_numbers[i]);
    }
    // With 8 decks left out, 5 are named and "and 3 more" follows (8 - 5); with exactly 5 nothing
    // is added.
    if (deck_numbers.size() > NAMED) names += " " + format_text(utils::_("and {} more"), deck_numbers.size() - NAMED);
    return format_text(utils::_("Decks beyond the limit of {} not loaded: {}"), limit, names);
}

// --- lifecycle -----------------------------------------------------------------------------------

ProjectLifecycle::ProjectLifecycle(session::Session& session, ProjectDialogsPort& dialogs, ProjectFramePort& frame,
                                   StatusPort& status)
    : session_(session), dialogs_(dialogs), frame_(frame), status_(status) {}

// True means the calling command may go on and replace the project; false means it must stop with
// everything left as it is.
bool ProjectLifecycle::check_unsaved_changes() {
    if (!frame_.project_modified()) return true;
    switch (dialogs_.ask_save_changes(save_changes_question(frame_.project_file()))) {
        case SaveChangesAnswer::No:
            return true;
        case SaveChangesAnswer::Cancel:
            return false;
        case SaveChangesAnswer::Yes:
            break;
    }
    // After Yes the save decides: a failed write or a dismissed file dialog answers false, so
    // changes the operator wanted to keep are not thrown away by the command that asked.
    if (frame_.project_file()) return save_project(*frame_.project_file());
    return save_as();
}

// The effects dialog is closed before the session changes underneath it. Change tracking and the
// mixer view come after the reset, since they must follow the state it leaves.
void ProjectLifecycle::reset_to_defaults(std::optional<int> deck_count) {
    frame_.close_effects_dialog();
    session_.reset_to_defaults(deck_count);
    frame_.setup_effect_change_tracking();
    frame_.update_mixer_ui();
}

void ProjectLifecycle::new_project() {
    if (!check_unsaved_changes()) return;
    // What the reset stops (deck recordings) is told with the command's words.
    AnnouncementBatch::Scope words(frame_.announcements());
    reset_to_defaults();
    // Without this the next save() would write the fresh project over the file of the previous
    // one.
    frame_.project_file().reset();
    frame_.clear_project_modified();
    status_.set_status_text(utils::_("New project created"), 0);
}

void ProjectLifecycle::open_project() {
    if (!check_unsaved_changes()) return;
    const auto path = dialogs_.choose_project_to_open();
    if (!path) return;
    try {
        // A file that cannot be read leaves the running project untouched, while a failure in
        // applying it leaves a project without a file. Both arrive here as exceptions and are
        // shown in the same way.
        open_project_file(*path);
    } catch (const std::exception& e) {
        dialogs_.show_error(format_text(utils::_("Failed to open project: {}"), e.what()));
    }
}

void ProjectLifecycle::open_project_file(const std::string& path) {
    // 1. Read and check the whole file, the mixer values converted too (a SettingsError names the
    // key); nothing has changed if this throws.
    const config::ProjectSettings data = session_.read_project(path);
    // What the reset stops (deck recordings), the mode entered and the notices below are told
    // together, none cutting or hiding another.
    AnnouncementBatch::Scope words(frame_.announcements());
    // 2.-3. Reset and apply. A failure here leaves a half-filled mixer: it must not pass for the
    // previous project.
    try {
        load_project_data(data);
    } catch (...) {
        // With no path set, save() has to ask for a name and cannot overwrite the previous
        // project's file with the half-filled mixer. The modified mark makes the next new or open
        // ask first, and the rethrow lets the caller report the cause.
        frame_.project_file().reset();
        frame_.mark_project_modified();
        frame_.update_window_title();
        throw;
    }
    // 4.-6.
    set_project_file(path);
    // Comes after the project is applied, so that a modified mark set during loading does not
    // remain on a project just read from its file.
    frame_.clear_project_modified();
    status_.set_status_text(format_text(utils::_("Opened: {}"), base_name(path)), 0);
    // Decks the file holds beyond the limit are gone from the running project (and from its next
    // save): the operator hears which.
    tell_load_notices(data.deck_count && !data.decks_beyond_limit.empty()
                          ? decks_beyond_limit_text(data.decks_beyond_limit, *data.deck_count)
                          : std::string());
}

void ProjectLifecycle::tell_load_notices(const std::string& beyond_limit) {
    // One announcement, so that no notice cuts off another one.
    std::string text;
    // The casts give the list one element type: the members' addresses are pointers to non-const
    // here, while the parameter's is a pointer to const. The order of the list is the order in
    // which the notices are told.
    for (const std::string* notice : {&beyond_limit, static_cast<const std::string*>(&missing_plugins_notice_),
                                      static_cast<const std::string*>(&refused_files_notice_)}) {
        if (notice->empty()) continue;
        if (!text.empty()) text += ". ";
        text += *notice;
    }
    // Emptied once used, so a later call does not tell the notices of an earlier project again.
    missing_plugins_notice_.clear();
    refused_files_notice_.clear();
    if (!text.empty()) frame_.announce(text);
}

void ProjectLifecycle::save() {
    if (frame_.project_file()) {
        save_project(*frame_.project_file());
    } else {
        save_as();
    }
}

// False covers both a dismissed dialog and a failed write; check_unsaved_changes() relies on this
// to stop its command.
bool ProjectLifecycle::save_as() {
    const auto chosen = dialogs_.choose_project_to_save();
    if (!chosen) return false;
    const std::string path = with_project_extension(*chosen);
    // The new path is adopted only after the write has succeeded. Until then the project keeps its
    // earlier file, or none.
    if (!save_project(path)) return false;
    set_project_file(path);
    // save_project() finished while the frame still held the earlier path, so the title has to be
    // brought up to date here.
    frame_.update_window_title();
    return true;
}

// Writes to the given path without making it the project's file; that is left to save_as(). Errors
// do not leave this method: they are logged, shown and answered as false, and the modified mark
// stays set.
bool ProjectLifecycle::save_project(const std::string& path) {
    try {
        config::ProjectManager::save_project(path, get_project_data());
    } catch (const std::exception& e) {
        // The cause's text begins "Failed to save project: " itself.
        std::string cause = e.what();
        const std::string prefix = "Failed to save project: ";
        // The translated message brings its own opening, so "Failed to save project: disk full" is
        // cut to "disk full". A cause with another beginning is kept whole.
        if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
        log().error("Failed to save project: {}", cause);
        dialogs_.show_error(format_text(utils::_("Failed to save project: {}"), cause));
        return false;
    }
    frame_.clear_project_modified();
    status_.set_status_text(format_text(utils::_("Saved: {}"), base_name(path)), 0);
    return true;
}

config::ProjectSettings ProjectLifecycle::get_project_data() const { return session_.project_settings(); }

// Applies data already read and checked, and leaves the project path and modified mark to
// open_project_file(). An exception from the session passes through before the notices and the
// views are updated.
void ProjectLifecycle::load_project_data(const config::ProjectSettings& data) {
    frame_.close_effects_dialog();
    // The session resets (with the project's deck count), applies the mixer values, decks and
    // effects, and re-enters the project's mode so its hook fires.
    const session::ProjectLoadReport report = session_.apply_project(data);
    frame_.setup_effect_change_tracking();
    auto& mixer = session_.mixer();
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& plugin : report.missing_plugins) {
        // A negative position does not belong to a deck, so the plug-in is listed under "Master";
        // so is one whose deck cannot be found.
        const auto deck = plugin.position >= 0 ? mixer.get_deck(plugin.position) : nullptr;
        missing.emplace_back(plugin.path, deck ? deck->name() : utils::_("Master"));
    }
    // Only stored here: tell_load_notices() joins both with the deck limit notice after the
    // project has been opened.
    missing_plugins_notice_ = missing_plugins_notice(missing);
    refused_files_notice_ = refused_files_notice(report.decks);
    for (const auto& result : report.decks) {
        if (result.outcome != session::DeckLoadResult::Outcome::FailedToLoad || !result.deck) continue;
        // Sound card inputs and empty sources have no file to look for, and a stream address would
        // fail the file test below and be marked missing by mistake.
        if (result.soundcard_input || result.source.empty() || is_url_entry(result.source)) continue;
        // A local file that is gone keeps its path, shows as missing and is saved unchanged.
        if (!exists_at(result.source)) {
            result.deck->mark_file_missing(result.source);
            mixer.clear_deck_cache(result.deck->deck_id());
        }
    }
    // Follows the marking above, so the views are refreshed with the missing files already known.
    // The deck panels are then updated one by one, after the mixer view as a whole.
    frame_.update_mixer_ui();
    for (const auto& result : report.decks)
        if (result.deck) frame_.update_deck_panel(result.deck->deck_id());
}

// The path is made absolute, so a later save() reaches the same file even if the working directory
// has changed. The config remembers that same absolute form.
void ProjectLifecycle::set_project_file(const std::string& path) {
    frame_.project_file() = absolute_path(path);
    session_.config().remember_project_file(*frame_.project_file());
}

// --- recent files --------------------------------------------------------------------------------

void ProjectLifecycle::open_recent_file(const std::string& entry) {
    auto& mixer = session_.mixer();
    const auto decks = mixer.deck_snapshot();
    if (decks.empty()) {
        status_.set_status_text(utils::_("No deck available"), 0);
        return;
    }
    std::shared_ptr<audio::Deck> target;
    // Takes the first deck that has neither a file nor a sound card input. If decks 1 and 2 are in
    // use and deck 3 is free, the entry goes to deck 3.
    for (const auto& deck : decks) {
        const auto path = deck->file_path();
        if ((!path || path->empty()) && !deck->is_soundcard_input()) {
            target = deck;
            break;
        }
    }
    // With every deck in use the first one is taken, and a successful load replaces what it held.
    if (!target) target = decks.front();
    auto& config = session_.config();

    if (is_url_entry(entry)) {
        // The deck's cached audio belongs to its earlier source, so it is dropped before the new
        // one is loaded.
        mixer.clear_deck_cache(target->deck_id());
        if (target->load_file(entry)) {
            // The status text gets the redacted address, while the deck and the recent list get
            // the entry unchanged, as it is needed in full to connect again.
            status_.set_status_text(format_text(utils::_("Loaded stream: {}"), audio::redact_url_userinfo(entry)), 0);
            frame_.update_deck_panel(target->deck_id());
            config.add_recent_file(entry);
            frame_.update_recent_files_menu();
            frame_.mark_project_modified();
        } else {
            // A stream that fails to load is taken off the recent list, unlike a local file that
            // exists but cannot be loaded, which stays on it further down.
            config.remove_recent_file(entry);
            frame_.update_recent_files_menu();
            dialogs_.show_error(utils::_("Failed to load stream"));
        }
        return;
    }
    // Tested before the deck's cache is cleared, so a vanished file costs the target deck nothing.
    if (!exists_at(entry)) {
        config.remove_recent_file(entry);
        frame_.update_recent_files_menu();
        dialogs_.show_error(utils::_("File not found. Removed from recent files."));
        return;
    }
    mixer.clear_deck_cache(target->deck_id());
    if (!target->load_file(entry)) {
        dialogs_.show_error(utils::_("Failed to load audio file"));
        return;
    }
    // Done for local files only; the stream branch above returns without preloading.
    frame_.preload_deck_audio(target);
    status_.set_status_text(format_text(utils::_("Loaded: {}"), base_name(entry)), 0);
    frame_.update_deck_panel(target->deck_id());
    config.add_recent_file(entry);
    frame_.update_recent_files_menu();
    // The deck's source is part of what a project saves, so a successful load counts as a change.
    // The failing paths return earlier and leave the mark alone.
    frame_.mark_project_modified();
}

void ProjectLifecycle::clear_recent_files() {
    session_.config().clear_recent_files();
    // The config's list is cleared first, so the menu is updated from the list that is already
    // empty.
    frame_.update_recent_files_menu();
    status_.set_status_text(utils::_("Recent files cleared"), 0);
}

}  // namespace zentavo::gui
