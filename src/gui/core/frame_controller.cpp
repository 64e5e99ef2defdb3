/*
 * Decides whether a deck may start playing and reports the outcome through the status, speech and
 * view ports. A single start passes a state check and a file check, then background_readiness,
 * which answers from the deck's cache entry and the decode tasks. A start that has to wait is
 * noted in pending_starts_ with the deck's source generation; handle_decode_finished takes it out
 * again and repeats the checks. Play All uses the same readiness answer and the same map. The text
 * helpers, device choices and close sequence hold no state.
 */
#include "gui/core/frame_controller.h"

#include <filesystem>
#include <system_error>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "config/constants.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/text_format.h"
#include "gui/core/theme_model.h"
#include "utils/i18n.h"
#include "utils/text_formats.h"

namespace zentavo::gui {

std::string initial_frame_title() { return std::string(config::APP_NAME) + " v" + config::APP_VERSION; }

std::string mode_display_name(const std::string& mode) {
    if (mode == config::MODE_MIXER) return utils::_("Mixer");
    if (mode == config::MODE_SOLO) return utils::_("Solo");
    if (mode == config::MODE_AUTOMATIC) return utils::_("Automatic");
    if (mode == config::MODE_MULTIROOM) return utils::_("Multiroom");
    return mode;
}

std::string mode_status_text(const std::string& mode) { return utils::_("Mode") + ": " + mode_display_name(mode); }

std::string master_status_text(double master_volume) {
    return utils::_("Master") + ": " + std::to_string(utils::fraction_to_percent(master_volume)) + "%";
}

// Searches devices rather than choices, so the result is the device's own name even where the
// label shows display_name. An index that is not in the list, say 7, gives "7".
std::string OutputDeviceChoices::device_name(const std::optional<int>& value) const {
    if (!value) return "default";
    for (const auto& device : devices)
        if (device.index == *value) return device.name;
    return std::to_string(*value);
}

OutputDeviceChoices output_device_choices(std::vector<OutputDeviceRow> devices) {
    OutputDeviceChoices result;
    result.choices.push_back({utils::_("Use Global Default"), std::nullopt});
    for (const auto& device : devices)
        result.choices.push_back({device.display_name.empty() ? device.name : device.display_name, device.index});
    // Moved only after the loop has read the rows; an earlier move would leave the loop nothing to
    // list.
    result.devices = std::move(devices);
    return result;
}

bool run_close_sequence(const CloseSteps& steps) {
    // An unset step is skipped, and an unset question counts as consent to close.
    if (steps.check_unsaved_changes && !steps.check_unsaved_changes()) return false;
    if (steps.stop_timers) steps.stop_timers();
    if (steps.store_window_size) steps.store_window_size();
    // Nothing that the clean-up below raises may reach the window any more.
    if (steps.release_hooks) steps.release_hooks();
    if (steps.shut_down_services) steps.shut_down_services();
    return true;
}

FrameController::FrameController(audio::Mixer& mixer, StatusPort& status, SpeechPort& speech, DeckViewPort& views,
                                 DecodeTasks* decodes)
    : mixer_(mixer), status_(status), speech_(speech), views_(views), decodes_(decodes) {}

bool FrameController::is_missing_local_deck_file(const audio::Deck& deck) {
    if (deck.is_stream() || deck.is_soundcard_input()) return false;
    const auto path = deck.file_path();
    if (!path || path->empty()) return false;
    // With the error_code overload a failed lookup does not throw; the returned status alone
    // decides.
    std::error_code ec;
    // symlink_status: a dangling link is still an entry at that path.
    return !std::filesystem::exists(std::filesystem::symlink_status(*path, ec));
}

// The test comes first, so a false result means that neither the deck nor its cache was touched.
bool FrameController::mark_deck_file_missing(audio::Deck& deck) {
    if (!is_missing_local_deck_file(deck)) return false;
    // The deck does the transport, audio and state changes under its own lock.
    deck.mark_file_missing();
    mixer_.clear_deck_cache(deck.deck_id());
    return true;
}

// Only builds the text and tests nothing itself. Just the last path component is shown:
// "/music/a.wav" becomes "a.wav".
std::string FrameController::missing_file_status_message(const audio::Deck& deck) {
    const auto path = deck.file_path();
    const std::string base =
        path && !path->empty() ? std::filesystem::path(*path).filename().string() : utils::_("Unknown file");
    return format_text(utils::_("Cannot play '{}': file not found ({})"), deck.name(), base);
}

void FrameController::show_deck_playback_error(const audio::Deck& deck, const std::string& message) {
    status_.set_status_text(message, 0);
    speech_.speak(message);
    views_.update_global_play_button();
    views_.update_deck_panel(deck.deck_id());
}

// The order of the tests matters. The pending test must precede wait_for, which could otherwise
// hold up the GUI thread, and a failed outcome returns before start(), so pressing play again does
// not decode the same broken source again.
FrameController::Readiness FrameController::background_readiness(audio::Deck& deck) {
    const bool local_file = !deck.is_stream() && !deck.is_soundcard_input();
    if (!local_file || !decodes_) return Readiness::ready;
    // Read once, so that the cache, pending and outcome tests all ask about the same source. A
    // cache entry of generation 3 does not count for a deck that is at 4.
    const std::int64_t generation = deck.source_generation();
    if (const auto entry = deck.cache_entry(); entry && entry->generation == generation) return Readiness::ready;
    if (decodes_->pending(deck.deck_id(), generation)) return Readiness::pending;
    // Nothing of this source is queued or running, so this does not wait.
    if (decodes_->wait_for(deck.deck_id(), generation) == DecodeTasks::Outcome::Failed) return Readiness::failed;
    // No audio of this source yet (a deck of a project just opened, which decodes nothing, or
    // audio dropped since its decode): it is decoded in the background now, never on this thread.
    if (decodes_->start(mixer_.get_deck_by_id(deck.deck_id()))) return Readiness::pending;
    // No background decode could be started. Ready only sends the caller on to
    // mixer_.ensure_deck_loaded, whose result then decides.
    return Readiness::ready;
}

// Joins the names into one message, so "A" and "B" are spoken once as "Loading A, B". An empty
// list leaves the status text as it was.
void FrameController::show_loading(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    const std::string message = format_text(utils::_("Loading {}"), joined);
    status_.set_status_text(message, 0);
    speech_.speak(message);
}

// Tests for a missing file first, because that gives the more exact message and already changes
// the deck's state; mark_decode_failed is needed only when the file is still there.
void FrameController::show_load_failure(audio::Deck& deck) {
    if (mark_deck_file_missing(deck)) {
        show_deck_playback_error(deck, missing_file_status_message(deck));
    } else {
        deck.mark_decode_failed();
        show_deck_playback_error(deck, format_text(utils::_("Cannot play '{}': audio could not be loaded"), deck.name()));
    }
}

bool FrameController::ensure_deck_ready_for_playback(audio::Deck& deck) {
    if (deck.state_value() == audio::DeckState::Empty) {
        show_deck_playback_error(deck, utils::_("Deck is empty"));
        return false;
    }
    // Comes before the is_playing test, so a deck that is already playing is also put into the
    // error state when its file has gone.
    if (mark_deck_file_missing(deck)) {
        show_deck_playback_error(deck, missing_file_status_message(deck));
        return false;
    }
    if (deck.is_playing()) return true;

    bool ready = false;
    switch (background_readiness(deck)) {
        case Readiness::pending:
            // Assignment replaces an older entry: if the source changed while a start was waiting,
            // the start now waits for the new generation.
            pending_starts_[deck.deck_id()] = deck.source_generation();
            show_loading({deck.name()});
            views_.update_deck_panel(deck.deck_id());
            return false;
        case Readiness::failed:
            ready = false;  // the file was just tried: no second decode
            break;
        case Readiness::ready:
            // Cached, or a stream or input (its handler), or no background decoder at all.
            ready = mixer_.ensure_deck_loaded(deck);
            break;
    }
    if (ready) return true;
    show_load_failure(deck);
    return false;
}

// The published flag is ignored; success is found out by running the readiness check again. With
// deck 2 waiting for generation 5, a report for generation 4 changes nothing, and the report for 5
// uses up the entry.
void FrameController::handle_decode_finished(int deck_id, std::int64_t generation, bool) {
    const auto found = pending_starts_.find(deck_id);
    if (found == pending_starts_.end() || found->second != generation) return;
    // Erased before the check below, which may enter a new pending start for the same deck;
    // erasing afterwards would lose it.
    pending_starts_.erase(found);
    const auto deck = mixer_.get_deck_by_id(deck_id);
    // The deck may have been removed, given another source or started by other means since the
    // request; the waiting start is then dropped silently.
    if (!deck || deck->source_generation() != generation || deck->is_playing()) return;
    if (ensure_deck_ready_for_playback(*deck)) deck->play();
    views_.update_global_play_button();
    views_.update_deck_panel(deck_id);
}

bool FrameController::start_pending(int deck_id) const { return pending_starts_.count(deck_id) > 0; }

void FrameController::cancel_pending_start(int deck_id) { pending_starts_.erase(deck_id); }

void FrameController::cancel_pending_starts() { pending_starts_.clear(); }

std::vector<int> FrameController::toggle_play_pause_all() {
    if (mixer_.is_any_playing()) {
        // Without this, a decode that ends later would start its deck after everything had been
        // paused.
        cancel_pending_starts();
        mixer_.pause_all();
        return {};
    }
    std::vector<std::string> loading;
    std::vector<int> not_started;
    for (const auto& deck : mixer_.deck_snapshot()) {
        const auto path = deck->file_path();
        // Only decks with a local file need audio first; streams, inputs and decks without a path
        // go straight to play().
        if (!deck->is_stream() && !deck->is_soundcard_input() && path && !path->empty()) {
            bool ready = false;
            switch (background_readiness(*deck)) {
                case Readiness::pending:
                    pending_starts_[deck->deck_id()] = deck->source_generation();
                    loading.push_back(deck->name());
                    // Goes on to the next deck, whereas the break in the other cases leaves only
                    // the switch and lets the test of ready below decide.
                    continue;
                case Readiness::failed: break;
                case Readiness::ready: ready = mixer_.ensure_deck_loaded(*deck); break;
            }
            if (!ready) {
                // A file that does not decode would play silence while it shows as playing.
                deck->mark_decode_failed();
                not_started.push_back(deck->deck_id());
                continue;
            }
        }
        deck->play();
    }
    // One message after the loop covers all waiting decks. Decks that failed are not announced
    // here; their ids go back to the caller.
    show_loading(loading);
    return not_started;
}

void FrameController::announce_theme(const ThemeModel& theme) {
    const std::string message = theme_announcement(theme);
    status_.set_status_text(message, 0);
    speech_.speak(message);
}

}  // namespace zentavo::gui
