/*
 * Starts and stops the master recording, the deck recordings and the livestream, and turns what
 * becomes of them into status text, speech and dialog boxes. The commands ask the recorder, the
 * mixer or the streamer to act; the handle_ methods tell the outcome when it is reported. One
 * failed start can show both in a return value and in an event, so a counter and two flags keep it
 * from being told twice. Deck names and held-back words are kept by deck id until the end of that
 * deck's recording is told. None of this state is locked here, so commands and events must run on
 * one thread.
 */
#include "gui/core/recording_control.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "audio/recording/recording_failure.h"
#include "audio/sources/url_redaction.h"
#include "config/config_manager.h"
#include "gui/core/text_format.h"
#include "session/session.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace {

utils::Logger& log() { return utils::get_logger("recording_control"); }

// "/rec/a.mp3" gives "a.mp3"; a path that ends in a separator gives an empty name.
std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string recording_started_text(const std::string& file_path) {
    return format_text(utils::_("Recording: {}"), base_name(file_path));
}

std::string recording_stopped_text(const std::string& file_path) {
    return format_text(utils::_("Recording stopped: {}"), base_name(file_path));
}

std::string streaming_started_text(const std::string& stream_url) {
    if (stream_url.empty()) return utils::_("Livestream started");
    // A URL can carry user info before its host, so it is hidden before the URL becomes part of a
    // text for the operator.
    return format_text(utils::_("Livestream started: {}"), audio::redact_url_userinfo(stream_url));
}

std::string streaming_back_on_air_text(const std::string& stream_url) {
    if (stream_url.empty()) return utils::_("Livestream back on air");
    return format_text(utils::_("Livestream back on air: {}"), audio::redact_url_userinfo(stream_url));
}

std::string streaming_lost_text(const std::string& reason, bool reconnecting) {
    // Chooses between two whole messages, so that each is looked up as a complete sentence in the
    // translations.
    return format_text(utils::_(reconnecting ? "Livestream lost, reconnecting: {}" : "Livestream lost: {}"), reason);
}

std::string deck_recording_text(bool started, const std::string& deck_name, const std::string& file_path) {
    // The escape is a right arrow: "Deck 2" and "/rec/a.mp3" are told as "Recording started: Deck
    // 2 → a.mp3".
    const std::string what = deck_name + " \u2192 " + base_name(file_path);
    return format_text(utils::_(started ? "Recording started: {}" : "Recording stopped: {}"), what);
}

std::string recording_failure_text(const audio::RecordingFailure& failure) {
    using Kind = audio::RecordingFailure::Kind;
    switch (failure.kind) {
        case Kind::DiskFull: return utils::_("the disk is full");
        case Kind::FolderGone: return utils::_("the recording folder is gone");
        case Kind::EncoderEnded: return utils::_("the encoder ended");
        // Leaves the switch for the general text below, which also answers a value outside the
        // enumerators. Without a default label the compiler can warn when a new kind is not
        // handled.
        case Kind::WriteError: break;
    }
    return utils::_("the file could not be written");
}

std::string recording_failed_text(const std::string& reason, const std::string& file_path) {
    // The reason comes first and the file in brackets: "Recording stopped: the disk is full
    // (a.mp3)". The translation has to keep the two placeholders in this order unless format_text
    // can reorder them.
    return format_text(utils::_("Recording stopped: {} ({})"), reason, base_name(file_path));
}

std::string deck_recording_failed_text(const std::string& reason, const std::string& deck_name,
                                       const std::string& file_path) {
    return format_text(utils::_("Recording stopped: {} ({})"), reason, deck_name + " \u2192 " + base_name(file_path));
}

// A null deck and a deck with an empty name both fall back to the id, so id 3 gives "Deck 3"; the
// result is never empty.
std::string deck_display_name(const std::shared_ptr<audio::Deck>& deck, int deck_id) {
    if (deck) {
        std::string name = deck->name();
        if (!name.empty()) return name;
    }
    return "Deck " + std::to_string(deck_id);
}

std::string deck_not_started_question(const std::string& deck_name) {
    return format_text(utils::_("Playback for '{}' has not started yet. The recording will only contain audio once "
                                "deck playback starts. No preceding silence will be recorded."),
                       deck_name) +
           "\n\n" + utils::_("Start recording anyway?");
}

RecordingControl::RecordingControl(session::Session& session, StatusPort& status, SpeechPort& speech,
                                   RecordingDialogs dialogs)
    : session_(session), status_(status), speech_(speech), dialogs_(std::move(dialogs)) {}

// A folder in the settings wins without a question. A folder chosen in the dialog is returned for
// this start only and is not written to the settings here. No dialog, a cancelled one and an empty
// choice all give nullopt, on which the callers give up without a message.
std::optional<std::string> RecordingControl::recording_folder() {
    const std::string folder = session_.config().get("Recorder", "output_directory", "");
    if (!folder.empty()) return folder;
    if (!dialogs_.choose_folder) return std::nullopt;
    std::optional<std::string> chosen = dialogs_.choose_folder();
    if (chosen && chosen->empty()) return std::nullopt;
    return chosen;
}

void RecordingControl::toggle_recording() {
    audio::Recorder* recorder = session_.recorder();
    if (!recorder) return;
    // A running recording is stopped before the folder is looked up, so stopping never opens the
    // folder dialog.
    if (recorder->is_recording()) {
        recorder->stop_recording();
        return;
    }
    const std::optional<std::string> folder = recording_folder();
    if (!folder) return;

    // A start that fails tells why through the recorder's error hook, on this thread during the
    // call; a refusal without a reason is told here.
    const int told = errors_told_;
    const bool started = recorder->start_recording(std::nullopt, std::filesystem::path(*folder));
    // handle_recording_error raises the counter. If it was 4 before the call and is 5 now, the
    // reason has been told already; if it is still 4 after a failed start, the general text below
    // is the only word the operator gets.
    if (started || errors_told_ != told) return;
    handle_recording_error(utils::_("Failed to start recording"));
}

// The counter must go up here, since toggle_recording compares it around the start. The box comes
// last, so that status text, speech and label are already up to date while it waits for the
// operator.
void RecordingControl::handle_recording_error(const std::string& message) {
    ++errors_told_;
    log().error("Master recording: {}", message);
    status_.set_status_text(message, 0);
    speech_.speak(message);
    // An error does not say whether a recording is still running, so the recorder is asked; having
    // no recorder counts as not recording.
    if (on_record_label) on_record_label(session_.recorder() && session_.recorder()->is_recording());
    if (dialogs_.show_error) dialogs_.show_error(message, utils::_(RECORDING_ERROR_CAPTION));
}

// Leaves errors_told_ alone: this tells the end of a recording that was running, not a start that
// toggle_recording is waiting on.
void RecordingControl::handle_recording_failed(const std::string& file_path, const std::string& reason) {
    // The recorder has logged it; here it is shown, spoken and boxed, once.
    const std::string message = recording_failed_text(reason, file_path);
    status_.set_status_text(message, 0);
    speech_.speak(message);
    if (on_record_label) on_record_label(session_.recorder() && session_.recorder()->is_recording());
    if (dialogs_.show_error) dialogs_.show_error(message, utils::_(RECORDING_ERROR_CAPTION));
}

void RecordingControl::toggle_deck_recording(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    audio::Mixer& mixer = session_.mixer();
    const int deck_id = deck->deck_id();
    // Checked first, so that stopping a deck's recording needs neither the playback question nor a
    // folder.
    if (mixer.is_deck_recording(deck_id)) {
        mixer.stop_deck_recording(deck_id);
        return;
    }
    const std::string name = deck_display_name(deck, deck_id);
    if (!deck->is_playing()) {
        // With no warning dialog supplied the answer counts as no, and a deck that is not playing
        // is not recorded.
        const bool yes = dialogs_.ask_warning &&
                         dialogs_.ask_warning(deck_not_started_question(name), utils::_(DECK_NOT_STARTED_CAPTION));
        if (!yes) return;
    }
    const std::optional<std::string> folder = recording_folder();
    if (!folder) return;
    // Handed over before each start, so that this recording gets the settings as they are now
    // rather than those of an earlier start.
    mixer.set_recorder_config(session_.recorder_settings());
    if (!mixer.start_deck_recording(deck_id, std::filesystem::path(*folder))) {
        if (dialogs_.show_error)
            dialogs_.show_error(format_text(utils::_("Failed to start recording for {}"), name), utils::_("Error"));
    }
}

// Also true while a stream is running, even if the settings are no longer complete, since
// toggle_livestream then stops it.
bool RecordingControl::can_start_livestream() const {
    const audio::IcecastStreamer& streamer = session_.streamer();
    return streamer.is_streaming() || streamer.is_configured();
}

void RecordingControl::show_streaming_configuration_error() {
    const std::string text = session_.streamer().get_configuration_error().value_or("");
    // The streamer's own fixed English text, shown as it is.
    if (dialogs_.show_information) dialogs_.show_information(text, utils::_(STREAMING_INCOMPLETE_CAPTION));
}

// True means that the start is under way or the stream was already running, not that the server
// has accepted it; handle_streaming_started or handle_streaming_failure tells that later. Each way
// out calls streaming_ui, so the controls follow a refused start too.
bool RecordingControl::start_livestream(bool show_errors) {
    audio::IcecastStreamer& streamer = session_.streamer();
    // Must come before is_configured, which would otherwise judge the settings of an earlier
    // start.
    streamer.update_config(session_.streaming_settings());
    if (!streamer.is_configured()) {
        if (show_errors) show_streaming_configuration_error();
        streaming_ui();
        return false;
    }
    // Returns before the two flags are touched, so a second call does not change how the failure
    // of the first start is told.
    if (streamer.is_streaming()) {
        streaming_ui();
        return true;
    }
    // The server's answer comes later, on the streamer's writer: a refusal then is told with the
    // box when the operator asked for this start.
    box_for_start_failure_ = show_errors;
    // Cleared before the start, because a mark left from an earlier one would make
    // handle_streaming_failure keep quiet about this failure.
    start_failure_told_ = false;
    if (!streamer.start_streaming()) {
        // Failed at once (no encoder, settings incomplete): the box now; its failure event follows
        // and is not told a second time (without the box, the event speaks it).
        box_for_start_failure_ = false;
        // Set before the box opens, so that a failure event handled while the box is up already
        // finds it. It stays false when no box can be shown.
        start_failure_told_ = show_errors && dialogs_.show_error;
        if (show_errors && dialogs_.show_error) {
            std::string text = streamer.last_error();
            if (text.empty()) text = utils::_("Failed to start livestream.");
            dialogs_.show_error(text, utils::_(STREAMING_ERROR_CAPTION));
        }
        streaming_ui();
        return false;
    }
    // Until the server answers (at most the connect time-out) the status bar says it is pending.
    const std::string url = streamer.get_public_stream_url();
    // Only shown, not spoken; speech follows with the outcome.
    status_.set_status_text(url.empty() ? utils::_("Livestream connecting")
                                        : format_text(utils::_("Livestream connecting: {}"),
                                                      audio::redact_url_userinfo(url)),
                            0);
    streaming_ui();
    return true;
}

void RecordingControl::stop_livestream() {
    box_for_start_failure_ = false;  // a start stopped before the server answered has nothing left to tell
    session_.streamer().stop_streaming(true);
    streaming_ui();
}

// Passes true because the operator asked for this start and is to see why it failed.
void RecordingControl::toggle_livestream() {
    if (session_.streamer().is_streaming())
        stop_livestream();
    else
        start_livestream(true);
}

void RecordingControl::handle_recording_started(const std::string& file_path) {
    // The event itself proves that the recording runs, so the label is set below without asking
    // the recorder.
    const std::string message = recording_started_text(file_path);
    status_.set_status_text(message, 0);
    speech_.speak(message);
    if (on_record_label) on_record_label(true);
}

void RecordingControl::handle_recording_stopped(const std::string& file_path) {
    const std::string message = recording_stopped_text(file_path);
    status_.set_status_text(message, 0);
    speech_.speak(message);
    if (on_record_label) on_record_label(false);
}

void RecordingControl::handle_streaming_started(const std::string& message) {
    // The start has succeeded, so its wish for a box ends here; otherwise a later start failure
    // could open a box nobody asked for.
    box_for_start_failure_ = false;
    status_.set_status_text(message, 0);
    speech_.speak(message);
    streaming_ui();
}

void RecordingControl::handle_streaming_stopped() {
    const std::string message = utils::_("Livestream stopped");
    status_.set_status_text(message, 0);
    speech_.speak(message);
    streaming_ui();
}

// Shows the message without speech or a box; handle_streaming_failure is the one that decides
// between those by the kind of failure.
void RecordingControl::handle_streaming_error(const std::string& message) {
    status_.set_status_text(message, 0);
    streaming_ui();
}

void RecordingControl::handle_streaming_failure(StreamingErrorKind kind, const std::string& message,
                                                const std::string& reason) {
    switch (kind) {
        case StreamingErrorKind::StartFailed: {
            status_.set_status_text(message, 0);
            streaming_ui();
            // Both flags are read and cleared before anything returns, so each serves one failure.
            // A start that failed at once with its box arrives as told and stops at the status
            // text. One refused later by the server has only `box` set and opens the box. One
            // begun with show_errors false has neither and is spoken.
            const bool told = std::exchange(start_failure_told_, false);
            const bool box = std::exchange(box_for_start_failure_, false);
            if (told) return;
            if (box && dialogs_.show_error) {
                // The box is read by the screen reader; speech would say it twice.
                dialogs_.show_error(message, utils::_(STREAMING_ERROR_CAPTION));
            } else {
                speech_.speak(message);
            }
            return;
        }
        case StreamingErrorKind::Lost:
        case StreamingErrorKind::LostReconnecting: {
            // Built from `reason`; `message` is used for StartFailed alone.
            const std::string text = streaming_lost_text(reason, kind == StreamingErrorKind::LostReconnecting);
            status_.set_status_text(text, 0);
            speech_.speak(text);
            streaming_ui();
            return;
        }
        case StreamingErrorKind::ReconnectFailed:
            // Every attempt is shown; the loss itself was spoken once.
            status_.set_status_text(streaming_lost_text(reason, true), 0);
            streaming_ui();
            return;
    }
}

// Tries the deck's present name, then the remembered one, then "Deck N". The remembered name is
// needed when a deck has left the mixer before the end of its recording is told.
std::string RecordingControl::deck_name(int deck_id) {
    if (const auto deck = session_.mixer().get_deck_by_id(deck_id); deck && !deck->name().empty()) {
        // Follows a rename during the recording. Only an existing entry is updated, so asking for
        // a name never adds one for a deck that is not being recorded.
        if (auto it = deck_names_.find(deck_id); it != deck_names_.end()) it->second = deck->name();
        return deck->name();
    }
    if (auto it = deck_names_.find(deck_id); it != deck_names_.end()) return it->second;
    return deck_display_name(nullptr, deck_id);
}

// Expects `message` to be complete, since the remembered name is dropped here. The status bar gets
// the message alone, while speech joins the held-back words to it: "Recording stopped: Deck 2 →
// a.mp3" with "Deck 2 removed" is spoken as "Recording stopped: Deck 2 → a.mp3. Deck 2 removed",
// as one announcement.
void RecordingControl::tell_deck_recording_end(int deck_id, const std::string& message) {
    std::string spoken = message;
    if (auto it = words_after_stop_.find(deck_id); it != words_after_stop_.end()) {
        spoken += ". " + it->second;
        // Erased once used, as is the name below, so that a later recording under the same id does
        // not inherit them.
        words_after_stop_.erase(it);
    }
    deck_names_.erase(deck_id);
    status_.set_status_text(message, 0);
    speech_.speak(spoken);
}

void RecordingControl::handle_deck_recording(bool started, int deck_id, const std::string& file_path) {
    // Looked up before the branch, because telling the end erases the remembered name.
    const std::string name = deck_name(deck_id);
    const std::string message = deck_recording_text(started, name, file_path);
    if (started) {
        deck_names_[deck_id] = name;
        status_.set_status_text(message, 0);
        speech_.speak(message);
    } else {
        tell_deck_recording_end(deck_id, message);
    }
    if (on_deck_recording_changed) on_deck_recording_changed(deck_id);
}

// Ends like a normal stop, held-back words included, but with the reason in the text. The box
// comes after the change callback, so the views are updated before it waits for the operator.
void RecordingControl::handle_deck_recording_failed(int deck_id, const std::string& file_path,
                                                    const std::string& reason) {
    const std::string name = deck_name(deck_id);
    const std::string message = deck_recording_failed_text(reason, name, file_path);
    tell_deck_recording_end(deck_id, message);
    if (on_deck_recording_changed) on_deck_recording_changed(deck_id);
    if (dialogs_.show_error) dialogs_.show_error(message, utils::_(RECORDING_ERROR_CAPTION));
}

// Without a recording the words are spoken at once. With one they wait for
// tell_deck_recording_end, so this must be called before the end of the recording is told; called
// later, the words would stay unspoken in the map.
void RecordingControl::deck_removed(int deck_id, const std::string& name, bool recording, const std::string& words) {
    if (!recording) {
        if (!words.empty()) speech_.speak(words);
        return;
    }
    // Replaces the name kept since the start, so the end is told with the name the deck had when
    // it was removed.
    deck_names_[deck_id] = name;
    if (!words.empty()) words_after_stop_[deck_id] = words;
}

}  // namespace zentavo::gui
