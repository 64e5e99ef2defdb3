// The File menu's project, Recent Files and playlist commands in the window: wx dialogs and the frame's
// views behind the toolkit-free project lifecycle.
// Threads: GUI thread only; the effect-chain hook it installs may fire on any thread and posts.
#pragma once

#include <wx/menu.h>

#include <memory>
#include <optional>
#include <string>

#include "gui/core/engine_event_stream.h"
#include "gui/core/m3u_playlist.h"
#include "gui/core/project_lifecycle.h"
#include "gui/core/ui_dispatcher.h"
#include "gui/core/window_ports.h"

namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

class DecodeTasks;
class MixerControls;

/// The Yes/No/Cancel box "Save changes to {}?" with the caption "Unsaved Changes".
SaveChangesAnswer ask_save_changes_box(wxWindow* parent, const std::string& question);

class ProjectCommands : private ProjectDialogsPort,
                        private ProjectFramePort,
                        private PlaylistDialogsPort,
                        private PlaylistFramePort,
                        private StatusPort {
public:
    /// The window's ports; `parent` holds the dialogs. Every reference outlives the commands.
    struct Ports {
        wxWindow& parent;
        session::Session& session;
        MixerControls& mixer;
        UiDispatcher::Handle ui;
        EngineEventStream::Sink events;
        StatusPort& status;
        SpeechPort& speech;
        AnnouncementBatch& announcements;
        DeckViewPort& views;
        ProjectFilePort& project;
        ProjectDocumentPort& document;
        EffectsDialogPort& effects_dialog;
        DecodeTasks& decode_tasks;
    };
    explicit ProjectCommands(const Ports& ports);
    ~ProjectCommands() override;

    ProjectLifecycle& lifecycle() { return *lifecycle_; }
    M3UPlaylistService& playlist_service() { return *playlist_service_; }

    /// Takes the File menu's Recent Files submenu and fills it with the stored entries.
    void attach_recent_menu(wxMenu* recent_menu);
    /// Points the master chain's and every deck's chain change hook at the modified flag.
    void setup_effect_change_tracking() override;
    void update_recent_files_menu() override;
    /// Opens a project file (the path already checked); throws with the reason on failure.
    void open_project_file(const std::string& path) { lifecycle_->open_project_file(path); }
    /// Saves the project for the unsaved-changes question; false when it could not be saved.
    bool save_project();
    /// Points a new deck's chain change hook at the modified flag.
    void track_effect_changes(const DeckControls& deck) override;

private:
    // ProjectDialogsPort
    SaveChangesAnswer ask_save_changes(const std::string& question) override;
    std::optional<std::string> choose_project_to_open() override;
    std::optional<std::string> choose_project_to_save() override;
    void show_error(const std::string& message) override;
    // PlaylistDialogsPort, PlaylistFramePort
    std::optional<std::string> choose_playlist_to_import() override;
    std::optional<std::string> choose_playlist_to_export() override;
    void show_information(const std::string& message, const std::string& caption) override;
    void show_playlist_error(const std::string& message) override;
    void update_deck_listbox() override;
    // StatusPort
    void set_status_text(const std::string& text, int field = 0) override;
    // ProjectFramePort
    std::optional<std::string>& project_file() override;
    bool project_modified() const override;
    void mark_project_modified() override;
    void clear_project_modified() override;
    void update_window_title() override;
    void update_mixer_ui() override;
    void update_deck_panel(int deck_id) override;
    void preload_deck_audio(const DeckControls& deck) override;
    void announce(const std::string& text) override;
    void close_effects_dialog() override;
    AnnouncementBatch* announcements() override;

    Ports ports_;
    std::unique_ptr<ProjectLifecycle> lifecycle_;
    std::unique_ptr<M3UPlaylistService> playlist_service_;
    wxMenu* recent_menu_ = nullptr;
};

}  // namespace zentavo::gui
