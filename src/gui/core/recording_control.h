// The main window's control of the master recording, the deck recordings and the live stream,
// free of the toolkit: the folder rule, the question before recording a deck that does not play,
// the live-stream settings check and its boxes, and the texts the hooks write and speak. The
// frame supplies the dialogs and the status bar; tests supply fakes over a real session.
// Threads: GUI thread only, except the *_text functions, which are pure and safe anywhere
// (the started text of the live stream is composed on the streamer's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gui/core/engine_event.h"
#include "gui/core/frame_ports.h"

namespace zentavo::audio {
class Deck;
struct RecordingFailure;
}
namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

/// "Recording: {}" / "Recording stopped: {}" with the file's base name.
std::string recording_started_text(const std::string& file_path);
std::string recording_stopped_text(const std::string& file_path);
/// "Livestream started", or "Livestream started: {}" with the URL stripped of any user info.
std::string streaming_started_text(const std::string& stream_url);
/// The return after a loss: "Livestream back on air", or "Livestream back on air: {}" with the URL
/// stripped of any user info.
std::string streaming_back_on_air_text(const std::string& stream_url);
/// A stream that was on air and is gone: "Livestream lost, reconnecting: {}" while a reconnection
/// follows, else "Livestream lost: {}", with the cause.
std::string streaming_lost_text(const std::string& reason, bool reconnecting);
/// "Recording started: {}" / "Recording stopped: {}" filled with "{deck} → {base name}".
std::string deck_recording_text(bool started, const std::string& deck_name, const std::string& file_path);
/// The reason of a recording's failure in the operator's words ("the disk is full"), translated.
std::string recording_failure_text(const audio::RecordingFailure& failure);
/// "Recording stopped: {reason} ({base name})".
std::string recording_failed_text(const std::string& reason, const std::string& file_path);
/// "Recording stopped: {reason} ({deck} → {base name})".
std::string deck_recording_failed_text(const std::string& reason, const std::string& deck_name,
                                       const std::string& file_path);
/// A deck's name, or "Deck " and its id when the deck no longer exists (or has no name).
std::string deck_display_name(const std::shared_ptr<audio::Deck>& deck, int deck_id);
/// The question before recording a deck that does not play, with the deck's name.
std::string deck_not_started_question(const std::string& deck_name);

inline constexpr const char* FOLDER_DIALOG_TITLE = "Choose recording output directory";
inline constexpr const char* DECK_NOT_STARTED_CAPTION = "Deck Playback Not Started";
inline constexpr const char* STREAMING_INCOMPLETE_CAPTION = "Streaming Settings Incomplete";
inline constexpr const char* STREAMING_ERROR_CAPTION = "Streaming Error";
inline constexpr const char* RECORDING_ERROR_CAPTION = "Recording Error";

/// The message boxes and the folder dialog the commands need (the frame's wx dialogs).
struct RecordingDialogs {
    /// The folder dialog (titled FOLDER_DIALOG_TITLE); empty when cancelled.
    std::function<std::optional<std::string>()> choose_folder;
    /// A warning with Yes and No, No the default; true only for Yes.
    std::function<bool(const std::string& text, const std::string& caption)> ask_warning;
    std::function<void(const std::string& text, const std::string& caption)> show_error;
    std::function<void(const std::string& text, const std::string& caption)> show_information;
};

class RecordingControl {
public:
    RecordingControl(session::Session& session, StatusPort& status, SpeechPort& speech, RecordingDialogs dialogs);

    /// Recorder/output_directory when set, else the folder dialog's answer (used once, not
    /// stored); empty when the dialog was cancelled.
    std::optional<std::string> recording_folder();

    /// The master recording: stops a running one; otherwise starts one in the recording folder.
    /// A start that fails shows and speaks the recorder's reason (its error hook, which the
    /// window connects to handle_recording_error).
    void toggle_recording();

    /// A deck's recording: stops a running one; otherwise asks first when the deck does not
    /// play, takes the folder, refreshes the deck-recorder settings and starts.
    void toggle_deck_recording(const std::shared_ptr<audio::Deck>& deck);

    /// True while streaming, else whether the settings the streamer last received are complete.
    bool can_start_livestream() const;
    void show_streaming_configuration_error();
    /// Newest settings, the check, the start; with show_errors the boxes. Calls on_streaming_ui.
    bool start_livestream(bool show_errors = true);
    /// Stops with notification, then calls on_streaming_ui.
    void stop_livestream();
    void toggle_livestream();

    // What the hooks do once on the GUI thread.
    void handle_recording_started(const std::string& file_path);
    void handle_recording_stopped(const std::string& file_path);
    void handle_streaming_started(const std::string& message);
    void handle_streaming_stopped();
    void handle_streaming_error(const std::string& message);
    /// A failure with its meaning: a failed start shows the "Streaming Error" box when the
    /// operator asked for it (else it is spoken); a loss is shown and spoken with its
    /// reconnection; a failed reconnection attempt is shown only.
    void handle_streaming_failure(StreamingErrorKind kind, const std::string& message, const std::string& reason);
    void handle_deck_recording(bool started, int deck_id, const std::string& file_path);
    /// A recording that stopped by itself: field 0, speech and the "Recording Error" box, once.
    void handle_recording_failed(const std::string& file_path, const std::string& reason);
    void handle_deck_recording_failed(int deck_id, const std::string& file_path, const std::string& reason);
    /// The master recorder could not start or stop: its text in field 0, spoken, and the box.
    void handle_recording_error(const std::string& message);

    /// A deck was just taken out of the list by a command. While its recording still runs (it
    /// stops on another thread), the deck keeps `name` in the words of that stop, and the
    /// command's own `words` ("Deleted {}") are spoken after them in the same announcement, so
    /// that neither cuts the other; otherwise `words` are spoken at once.
    void deck_removed(int deck_id, const std::string& name, bool recording, const std::string& words);

    /// Refreshes the record menu label (set by the frame).
    std::function<void(bool recording)> on_record_label;
    /// Refreshes the livestream check box and menu item (set by the frame).
    std::function<void()> on_streaming_ui;
    /// After a deck recording started or stopped: the deck list and, when that deck is
    /// selected, the active-deck controls (set by the frame).
    std::function<void(int deck_id)> on_deck_recording_changed;

private:
    void streaming_ui() const {
        if (on_streaming_ui) on_streaming_ui();
    }
    /// The deck's name as the list shows it: the deck's own while it is in the list, else the
    /// name it had there, else "Deck " and its id.
    std::string deck_name(int deck_id);
    /// Field 0 and speech for a deck recording's end, with the words a command left for it.
    void tell_deck_recording_end(int deck_id, const std::string& message);

    session::Session& session_;
    StatusPort& status_;
    SpeechPort& speech_;
    RecordingDialogs dialogs_;
    // The start last asked for shows its failure in a box (the operator's, not the start-up one).
    bool box_for_start_failure_ = false;
    // A start that failed at once has been told by start_livestream; its failure event follows.
    bool start_failure_told_ = false;
    int errors_told_ = 0;
    std::map<int, std::string> deck_names_;        // decks whose recording was seen to start
    std::map<int, std::string> words_after_stop_;  // a command's words, spoken after the stop
};

}  // namespace zentavo::gui
