// The File menu's project, Recent Files and playlist commands in the window: wx dialogs and the frame's
// views behind the toolkit-free project lifecycle.
// Threads: GUI thread only; the effect-chain hook it installs may fire on any thread and posts.
#pragma once

#include <wx/menu.h>

#include <memory>
#include <optional>
#include <string>

#include "gui/core/m3u_playlist.h"
#include "gui/core/project_lifecycle.h"

namespace zentavo::gui {

class MainFrame;

/// The Yes/No/Cancel box "Save changes to {}?" with the caption "Unsaved Changes".
SaveChangesAnswer ask_save_changes_box(wxWindow* parent, const std::string& question);

class ProjectCommands : private ProjectDialogsPort,
                        private ProjectFramePort,
                        private PlaylistDialogsPort,
                        private PlaylistFramePort,
                        private StatusPort {
public:
    explicit ProjectCommands(MainFrame& frame);
    ~ProjectCommands() override;

    ProjectLifecycle& lifecycle() { return *lifecycle_; }
    M3UPlaylistService& playlist_service() { return *playlist_service_; }

    /// Takes the File menu's Recent Files submenu and fills it with the stored entries.
    void attach_recent_menu(wxMenu* recent_menu);
    /// Points the master chain's and every deck's chain change hook at the modified flag.
    void setup_effect_change_tracking() override;
    void update_recent_files_menu() override;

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
    void track_effect_changes(const DeckControls& deck) override;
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

    MainFrame& frame_;
    std::unique_ptr<ProjectLifecycle> lifecycle_;
    std::unique_ptr<M3UPlaylistService> playlist_service_;
    wxMenu* recent_menu_ = nullptr;
};

}  // namespace zentavo::gui
