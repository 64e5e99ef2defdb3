// The commands that act on one deck: loading a file, an internet stream or a sound-card input,
// the switch intro clip, play/pause through the readiness test, stop, the mute and loop toggles
// and unloading. The frame supplies the dialogs, status bar, views and project state as ports.
// Threads: GUI thread only. Decodes started here run on the program's DecodeTasks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gui/core/frame_ports.h"
#include "gui/core/input_device_rows.h"

namespace zentavo::audio {
class Deck;
class Mixer;
}  // namespace zentavo::audio

namespace zentavo::gui {

class DecodeTasks;
class FrameController;

/// The modal dialogs the deck commands show.
class DeckCommandDialogs {
public:
    virtual ~DeckCommandDialogs() = default;
    /// A file-open dialog for an existing file; none on Cancel.
    virtual std::optional<std::string> choose_existing_file(const std::string& title, const std::string& wildcard) = 0;
    /// A text-entry dialog; none on Cancel.
    virtual std::optional<std::string> ask_text(const std::string& prompt, const std::string& caption,
                                                const std::string& initial) = 0;
    /// The text-entry dialog of the URL command: the caret after the offered text, which
    /// typing extends instead of replacing; none on Cancel.
    virtual std::optional<std::string> ask_url(const std::string& prompt, const std::string& caption,
                                               const std::string& initial) {
        return ask_text(prompt, caption, initial);
    }
    /// The sound-card input dialog; none unless it ended with OK and a device.
    virtual std::optional<InputDevice> choose_input_device() = 0;
    /// A message box with an OK button and the error icon.
    virtual void show_error(const std::string& message, const std::string& caption) = 0;
};

/// What the deck commands change of the project around the deck.
class DeckProjectPort {
public:
    virtual ~DeckProjectPort() = default;
    virtual void mark_project_modified() = 0;
    /// Adds an entry at the top of the recent files and rebuilds the Recent Files menu.
    virtual void add_recent_file(const std::string& path) = 0;
};

/// "Audio Files|*.mp3;*.wav;*.ogg;*.flac|MP3 Files|*.mp3|...|All Files|*.*".
std::string audio_file_wildcard();
/// Whether a text typed into the URL dialog names an internet stream (http:// or https://).
bool is_stream_url(const std::string& text);
/// What a text typed into the URL dialog loads: as it is when it has a scheme ("name://"),
/// begins with "/" or names an existing path; otherwise a host name, given "http://".
std::string url_dialog_source(const std::string& text);

class DeckCommands {
public:
    DeckCommands(audio::Mixer& mixer, DeckCommandDialogs& dialogs, StatusPort& status, DeckViewPort& views,
                 DeckProjectPort& project, FrameController& readiness, DecodeTasks* decodes);

    void load_file(const std::shared_ptr<audio::Deck>& deck);
    /// A text naming a local path loads as a file (reported "Loaded: {}", decoded in the
    /// background); an http or https URL as a stream.
    void load_url(const std::shared_ptr<audio::Deck>& deck);
    /// Sound-card inputs never enter the recent files.
    void load_soundcard_input(const std::shared_ptr<audio::Deck>& deck);
    void set_intro_file(const std::shared_ptr<audio::Deck>& deck);
    void clear_intro_file(const std::shared_ptr<audio::Deck>& deck);

    /// Each does nothing without a deck.
    void play_pause(const std::shared_ptr<audio::Deck>& deck);
    void stop(const std::shared_ptr<audio::Deck>& deck);
    void toggle_loop(const std::shared_ptr<audio::Deck>& deck);
    void toggle_mute(const std::shared_ptr<audio::Deck>& deck);
    /// Stops the deck's recording first, then unloads it and drops its decoded audio.
    void unload(const std::shared_ptr<audio::Deck>& deck);

private:
    /// After a successful load of a local file: background decode, status, refresh, routing,
    /// recent files, modified.
    void finish_file_load(const std::shared_ptr<audio::Deck>& deck, const std::string& path);
    void refresh(const audio::Deck& deck);

    audio::Mixer& mixer_;
    DeckCommandDialogs& dialogs_;
    StatusPort& status_;
    DeckViewPort& views_;
    DeckProjectPort& project_;
    FrameController& readiness_;
    DecodeTasks* decodes_;
};

}  // namespace zentavo::gui
