// The main window's own rules, free of the toolkit: the title and status texts, the missing-file
// test and the readiness test before a single deck plays, the output-device choices, the theme
// announcement and the close sequence. The frame calls it and supplies the ports.
// Threads: GUI thread only. Nothing here waits for a decode: a deck whose file is still being
// decoded has its start pending, and it starts when the decode publishes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/deck_controls.h"
#include "gui/core/frame_ports.h"
#include "gui/core/output_device_row.h"

namespace zentavo::audio {
class Deck;
class Mixer;
}  // namespace zentavo::audio

namespace zentavo::gui {

class DecodeTasks;
class ThemeModel;

/// The mixer fields a project carries as its automation values, in their order.
inline constexpr const char* PROJECT_AUTOMATION_FIELDS[] = {
    "auto_switch_interval", "crossfade_enabled",  "crossfade_duration", "level_switch_enabled",
    "level_threshold_db",   "level_hysteresis_db", "level_hold_time",
};

/// "Zentavo Audio Player v0.9.1".
std::string initial_frame_title();
/// The translated name of a mode ("Mixer", "Solo", "Automatic", "Multiroom"; other text as given).
std::string mode_display_name(const std::string& mode);
/// Status field 1: "Mode: Mixer".
std::string mode_status_text(const std::string& mode);
/// Status field 2: "Master: 80%".
std::string master_status_text(double master_volume);

/// The output-device choices of a deck: "Use Global Default" (no value), then every device.
struct OutputDeviceChoice {
    std::string label;
    std::optional<int> value;
};
struct OutputDeviceChoices {
    std::vector<OutputDeviceChoice> choices;
    std::vector<OutputDeviceRow> devices;
    /// The device name for a chosen value: "default" for none, the device's name, or the number.
    std::string device_name(const std::optional<int>& value) const;
};
OutputDeviceChoices output_device_choices(std::vector<OutputDeviceRow> devices);

/// The close sequence's steps in their order; the frame supplies each one.
struct CloseSteps {
    std::function<bool()> check_unsaved_changes;  ///< false vetoes the close
    std::function<void()> stop_timers;
    std::function<void()> store_window_size;      ///< writes UI/window_width, window_height and saves
    std::function<void()> release_hooks;          ///< dispatcher closed, hooks cleared
    std::function<void()> shut_down_services;     ///< speech shut down, mixer cleaned up
};
/// Runs the steps; false (and nothing after the question changed) when the close is vetoed.
bool run_close_sequence(const CloseSteps& steps);

class FrameController {
public:
    FrameController(audio::Mixer& mixer, StatusPort& status, SpeechPort& speech, DeckViewPort& views,
                    DecodeTasks* decodes = nullptr);

    /// True when the deck has a local file path (not a stream or input) and nothing exists there.
    static bool is_missing_local_deck_file(const audio::Deck& deck);
    static bool is_missing_local_deck_file(const DeckControls& deck) { return is_missing_local_deck_file(*deck.handle()); }
    /// Puts a deck whose file is gone into the error state; false when the file is there.
    bool mark_deck_file_missing(audio::Deck& deck);
    bool mark_deck_file_missing(const DeckControls& deck) { return mark_deck_file_missing(*deck.handle()); }
    /// "Cannot play '{}': file not found ({})".
    static std::string missing_file_status_message(const audio::Deck& deck);
    /// Status field 0 and speech, then the play button and the deck's row.
    void show_deck_playback_error(const audio::Deck& deck, const std::string& message);
    /// Whether the deck may play now; on false the reason has been shown and spoken. A local
    /// file without audio of its current source is not ready: its background decode is started
    /// unless one runs, its start becomes pending ("Loading …" shown and spoken) and the deck
    /// starts once the decode publishes.
    bool ensure_deck_ready_for_playback(audio::Deck& deck);
    bool ensure_deck_ready_for_playback(const DeckControls& deck) { return ensure_deck_ready_for_playback(*deck.handle()); }
    /// A background decode ended (on the GUI thread): a start pending on it goes ahead, or its
    /// failure is shown.
    void handle_decode_finished(int deck_id, std::int64_t generation, bool published);
    /// Whether the deck's start waits for its decode.
    bool start_pending(int deck_id) const;
    void cancel_pending_start(int deck_id);
    void cancel_pending_starts();
    /// Play All (or pause all while any deck plays): decks whose file is still being decoded
    /// start when their decode publishes; no file is decoded on this thread twice. Gives the ids
    /// of the decks that could not start (their audio could not be loaded).
    std::vector<int> toggle_play_pause_all();

    /// The theme change reaction after the window was re-coloured: the announcement into status
    /// field 0 and spoken.
    void announce_theme(const ThemeModel& theme);

private:
    enum class Readiness { ready, pending, failed };
    /// Ready (audio of the current source cached, or not a local file), pending (a background
    /// decode runs or has been started now) or failed (the last decode of this source failed).
    Readiness background_readiness(audio::Deck& deck);
    void show_loading(const std::vector<std::string>& names);
    void show_load_failure(audio::Deck& deck);

    audio::Mixer& mixer_;
    StatusPort& status_;
    SpeechPort& speech_;
    DeckViewPort& views_;
    DecodeTasks* decodes_;
    std::map<int, std::int64_t> pending_starts_;  // deck id → the source generation it waits for
};

}  // namespace zentavo::gui
