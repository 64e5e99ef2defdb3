// The project as the operator sees it, free of the toolkit: the window title, the unsaved-changes
// question, New, Open, Save and Save As over the session, the conversion between the running
// mixer and a project, and the Recent Files entries with loading one into a free deck. The frame
// supplies the dialogs and its views through the ports below.
// Threads: GUI thread only (effect-chain changes from other threads are posted by the frame).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/project_manager.h"
#include "config/project_settings.h"
#include "gui/core/announcement_batch.h"
#include "gui/core/deck_controls.h"
#include "gui/core/frame_ports.h"

namespace zentavo::audio {
class Deck;
}
namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

/// "Zentavo Audio Player v0.9.1" without a project; "Zentavo Audio Player - show.ztvo" with one;
/// " [Unsaved]" (translated) follows when modified.
std::string project_window_title(const std::optional<std::string>& project_file, bool modified);
/// The path with ".ztvo" appended unless it already ends so (letter case counts).
std::string with_project_extension(const std::string& path);
/// "Save changes to {}?" with the project's base name, or "Untitled Project".
std::string save_changes_question(const std::optional<std::string>& project_file);
/// True for entries beginning with "http://" or "https://".
bool is_url_entry(const std::string& entry);
/// A recent entry as shown: a URL whole (its user info hidden), otherwise the base name.
std::string recent_display_name(const std::string& entry);
/// The Recent Files item label "&N. name" (N counted from 1); "&" in the name is doubled so it
/// never becomes a mnemonic.
std::string recent_file_label(int number, const std::string& entry);

/// What the operator is told when a project names decks beyond the deck limit: "Decks beyond the
/// limit of 128 not loaded: Deck 129, Deck 10000" (at most five named, then "and N more");
/// empty when there are none.
std::string decks_beyond_limit_text(const std::vector<std::int64_t>& deck_numbers, std::int64_t limit);

/// The answer to the unsaved-changes question.
enum class SaveChangesAnswer { Yes, No, Cancel };

/// The dialogs the lifecycle asks for; the frame shows wx dialogs, tests answer directly.
class ProjectDialogsPort {
public:
    virtual ~ProjectDialogsPort() = default;
    /// The Yes/No/Cancel box with the text and the caption "Unsaved Changes".
    virtual SaveChangesAnswer ask_save_changes(const std::string& question) = 0;
    /// "Open Project" file dialog; empty when cancelled.
    virtual std::optional<std::string> choose_project_to_open() = 0;
    /// "Save Project As" file dialog (asks before overwriting); empty when cancelled.
    virtual std::optional<std::string> choose_project_to_save() = 0;
    /// An error box with the caption "Error".
    virtual void show_error(const std::string& message) = 0;
};

/// The frame's project state and views.
class ProjectFramePort {
public:
    virtual ~ProjectFramePort() = default;
    virtual std::optional<std::string>& project_file() = 0;
    virtual bool project_modified() const = 0;
    virtual void mark_project_modified() = 0;
    virtual void clear_project_modified() = 0;
    /// Recomposes the title from the file and the flag.
    virtual void update_window_title() = 0;
    /// Closes an open effects dialog before the decks are replaced.
    virtual void close_effects_dialog() {}
    /// Re-attaches the effect-chain change tracking after the deck list was replaced.
    virtual void setup_effect_change_tracking() {}
    /// Mode buttons, master slider and status fields 1 and 2 after a reset or load, then the
    /// deck list and the active-deck controls.
    virtual void update_mixer_ui() = 0;
    virtual void update_deck_panel(int deck_id) = 0;
    /// Rebuilds the Recent Files submenu.
    virtual void update_recent_files_menu() {}
    /// Starts the background decode of a deck just loaded.
    virtual void preload_deck_audio(const DeckControls&) {}
    /// Writes status field 0 and speaks the same text.
    virtual void announce(const std::string&) {}
    /// The frame's batch that joins a command's words (the stops of recordings it ends, the mode,
    /// its own texts) into one status text and one announcement; none: each is given at once.
    virtual AnnouncementBatch* announcements() { return nullptr; }
};

/// The notice for plug-ins a project names but that were not found: empty when there are none;
/// otherwise "Plug-ins not found, kept in the project but not used: {}" (translated) with
/// "file (chain)" per plug-in, the chain being the deck's name or the translated "Master".
std::string missing_plugins_notice(const std::vector<std::pair<std::string, std::string>>& plugins_and_chains);

class ProjectLifecycle {
public:
    ProjectLifecycle(session::Session& session, ProjectDialogsPort& dialogs, ProjectFramePort& frame, StatusPort& status);

    /// The unsaved-changes question; true when the caller may go on.
    bool check_unsaved_changes();
    /// Mixer and decks back to a new project (the settings' deck count unless given).
    void reset_to_defaults(std::optional<int> deck_count = std::nullopt);

    void new_project();
    /// The file dialog, then open_project_file; a failure is shown in the error box.
    void open_project();
    /// Reads the whole project first (nothing changes when that fails), then resets and applies
    /// it. Throws with the reason. When applying fails part-way, the window is left untitled and
    /// modified, so a save can never overwrite the previous file with a half-loaded project.
    void open_project_file(const std::string& path);
    void save();
    /// False when cancelled or the save failed.
    bool save_as();
    /// Writes the project; on failure the error box, false, and the flag stays.
    bool save_project(const std::string& path);

    config::ProjectSettings get_project_data() const;
    /// Applies read data to the reset mixer: deck count, mixer values, decks (a local file that
    /// is missing keeps its path in the error state), effects, then re-enters the mode.
    void load_project_data(const config::ProjectSettings& data);

    /// Loads a Recent Files entry into the first free deck (or the first deck).
    void open_recent_file(const std::string& entry);
    void clear_recent_files();

private:
    void set_project_file(const std::string& path);
    /// Writes and speaks, as one text, what the project just applied could not use: decks beyond
    /// the limit, missing plug-ins, files not found and files that are no audio (if any).
    void tell_load_notices(const std::string& beyond_limit);

    session::Session& session_;
    ProjectDialogsPort& dialogs_;
    ProjectFramePort& frame_;
    StatusPort& status_;
    std::string missing_plugins_notice_;  // of the last project applied
    std::string refused_files_notice_;    // of the last project applied
};

}  // namespace zentavo::gui
