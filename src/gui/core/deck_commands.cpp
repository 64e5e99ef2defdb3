/*
 * Carries out commands on one deck: asks through the dialogs, acts on the deck and the mixer, then
 * updates the status text, the deck's panel and the project. A null deck or a cancelled dialog
 * ends a command without effect. Files, picked or typed, finish in finish_file_load, while streams
 * and sound card inputs have closing steps of their own. A failed load shows an error and skips
 * those steps, so the project is not marked modified.
 */
#include "gui/core/deck_commands.h"

#include <filesystem>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/sources/url_redaction.h"
#include "config/constants.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/frame_controller.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string strip_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank text has to leave here, since substr would throw on npos. For "  ab " first is 2 and
    // last is 3, which gives a length of 2.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string audio_file_wildcard() { return config::supported_file_wildcard(); }

// Searching backwards from position 0 can match only at the start, so a scheme further inside the
// text does not count.
bool is_stream_url(const std::string& text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

std::string url_dialog_source(const std::string& text) {
    // Text with a scheme, or an absolute path, is taken as it stands.
    if (text.empty() || text.find("://") != std::string::npos || text.front() == '/') return text;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as a local path, and
    // the error_code form keeps a failed lookup from throwing. Thus "host/live" gets the prefix
    // unless that relative path exists.
    if (std::filesystem::exists(std::filesystem::symlink_status(text, ec))) return text;
    return "http://" + text;
}

DeckCommands::DeckCommands(audio::Mixer& mixer, DeckCommandDialogs& dialogs, StatusPort& status, DeckViewPort& views,
                           DeckProjectPort& project, FrameController& readiness, DecodeTasks* decodes)
    : mixer_(mixer), dialogs_(dialogs), status_(status), views_(views), project_(project), readiness_(readiness),
      decodes_(decodes) {}

void DeckCommands::refresh(const audio::Deck& deck) { views_.update_deck_panel(deck.deck_id()); }

// Closing steps shared by load_file and by load_url when the text was a local path. The deck must
// already hold the file, because the decode is started from the deck alone; without a DecodeTasks
// object that step is left out.
void DeckCommands::finish_file_load(const std::shared_ptr<audio::Deck>& deck, const std::string& path) {
    if (decodes_) decodes_->start(deck);
    status_.set_status_text(format_text(utils::_("Loaded: {}"), base_name(path)), 0);
    refresh(*deck);
    mixer_.restart_multiroom_routing();
    project_.add_recent_file(path);
    project_.mark_project_modified();
}

void DeckCommands::load_file(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    const auto path = dialogs_.choose_existing_file(utils::_("Choose an audio file"), audio_file_wildcard());
    if (!path) return;
    // Cleared only once a file has been chosen, so a cancelled dialog keeps the cache, but before
    // the load, so a failed load has lost it.
    mixer_.clear_deck_cache(deck->deck_id());
    if (!deck->load_file(*path)) {
        dialogs_.show_error(utils::_("Failed to load audio file"), utils::_("Error"));
        return;
    }
    finish_file_load(deck, *path);
}

void DeckCommands::load_url(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    const auto entered = dialogs_.ask_url(utils::_("Enter stream URL:"), utils::_("Load Stream"), "http://");
    if (!entered) return;
    const std::string text = url_dialog_source(strip_blanks(*entered));
    // An entry of blanks ends here, before the deck or its cache is touched.
    if (text.empty()) return;
    mixer_.clear_deck_cache(deck->deck_id());
    // Decided on the completed text, so an address that was typed without a scheme counts as a
    // stream. The answer picks both the error text and the closing steps.
    const bool stream = is_stream_url(text);
    if (!deck->load_file(text)) {
        dialogs_.show_error(stream ? utils::_("Failed to load stream") : utils::_("Failed to load audio file"),
                            utils::_("Error"));
        return;
    }
    if (!stream) {
        // A local path typed here is a file like any other: reported by name and decoded now,
        // not on the first play.
        finish_file_load(deck, text);
        return;
    }
    // A stream starts no decode here, and the status text shows the address with its user info
    // redacted.
    status_.set_status_text(format_text(utils::_("Loaded stream: {}"), audio::redact_url_userinfo(text)), 0);
    refresh(*deck);
    mixer_.restart_multiroom_routing();
    project_.add_recent_file(text);
    project_.mark_project_modified();
}

void DeckCommands::load_soundcard_input(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    const auto device = dialogs_.choose_input_device();
    if (!device) return;
    mixer_.clear_deck_cache(deck->deck_id());
    if (!deck->load_soundcard_input(device->id, device->name)) {
        dialogs_.show_error(utils::_("Failed to open sound card input"), utils::_("Error"));
        return;
    }
    status_.set_status_text(format_text(utils::_("Loaded sound card input: {}"), device->name), 0);
    refresh(*deck);
    mixer_.restart_multiroom_routing();
    project_.mark_project_modified();  // an input is no recent file
}

void DeckCommands::set_intro_file(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    const auto path = dialogs_.choose_existing_file(utils::_("Choose an intro audio file"), audio_file_wildcard());
    if (!path) return;
    deck->set_intro_file(*path);
    status_.set_status_text(format_text(utils::_("Intro set for {}: {}"), deck->name(), base_name(*path)), 0);
    refresh(*deck);
    project_.mark_project_modified();
}

void DeckCommands::clear_intro_file(const std::shared_ptr<audio::Deck>& deck) {
    // Without an intro there is nothing to clear, and returning early keeps the project from being
    // marked modified for no change.
    if (!deck || !deck->intro_file()) return;
    deck->set_intro_file(std::nullopt);
    status_.set_status_text(format_text(utils::_("Intro cleared for {}"), deck->name()), 0);
    refresh(*deck);
    project_.mark_project_modified();
}

void DeckCommands::play_pause(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck || deck->state_value() == audio::DeckState::Empty) return;
    // Readiness matters only when playback is about to start; a playing deck goes straight to the
    // toggle. On false the deck is not toggled here.
    if (!deck->is_playing() && !readiness_.ensure_deck_ready_for_playback(*deck)) return;
    deck->toggle_play_pause();
    refresh(*deck);
}

void DeckCommands::stop(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    // A start still pending for this deck is withdrawn before the deck stops, so that it does not
    // follow the stop.
    readiness_.cancel_pending_start(deck->deck_id());
    deck->stop();
    refresh(*deck);
}

// Loop and mute changes mark the project as modified, whereas play_pause and stop do not.
void DeckCommands::toggle_loop(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    deck->toggle_loop();
    refresh(*deck);
    project_.mark_project_modified();
}

void DeckCommands::toggle_mute(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    deck->toggle_mute();
    refresh(*deck);
    project_.mark_project_modified();
}

void DeckCommands::unload(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck) return;
    // The recording is ended while the deck still has its source.
    if (mixer_.is_deck_recording(deck->deck_id())) mixer_.stop_deck_recording(deck->deck_id());
    deck->unload();  // a new source generation: a decode still running publishes nothing
    // Here the cache is cleared after the deck has changed, unlike in the load commands, so a
    // decode still running has already lost its right to publish.
    mixer_.clear_deck_cache(deck->deck_id());
    mixer_.restart_multiroom_routing();
    refresh(*deck);
    project_.mark_project_modified();
}

}  // namespace zentavo::gui
