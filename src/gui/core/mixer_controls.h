// The mixer and the services beside it as the window sees them: the deck list, the active
// deck, the mode, the master volume and chain, the output devices, and whether the master
// recording and the live stream run. A copyable handle over the session (which outlives the
// window's use of it); the views hold this instead of the engine's objects. Like a pointer, a
// const handle still acts on the mixer.
// Threads: GUI thread, except where a call says otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/deck_controls.h"
#include "gui/core/effect_chain_controls.h"
#include "gui/core/frame_controller.h"
#include "gui/core/project_properties_model.h"

namespace zentavo::session {
class Session;
}
namespace zentavo::audio {
class Mixer;
}

namespace zentavo::gui {

class MixerControls {
public:
    explicit MixerControls(session::Session& session) noexcept : session_(&session) {}

    // --- the deck list -----------------------------------------------------------------------------
    int num_decks() const;
    /// Every deck in list order.
    std::vector<DeckControls> decks() const;
    /// The deck at a list position (from 0); empty when there is none.
    DeckControls deck_at(int position) const;
    DeckControls deck_by_id(int deck_id) const;
    /// The list position of a deck; -1 when it is not in the list.
    int index_of_deck(int deck_id) const;
    /// A new deck at `position` (at the end without one).
    DeckControls create_deck(std::optional<int> position = std::nullopt) const;
    bool move_deck(int deck_id, int target_position) const;
    /// Takes a deck out of the list (quick); finish_deck_removal does the rest off the GUI thread.
    DeckControls take_out_deck(int deck_id) const;
    /// Stops the taken-out deck's recording and source. Runs on the deck teardown thread.
    void finish_deck_removal(const DeckControls& deck) const;
    /// The seconds the deck's source lasts as the mixer plays it (0 when unknown).
    double deck_duration_seconds(const DeckControls& deck) const;
    /// Sets a deck's output device (none: the global default) and reroutes.
    void set_deck_output_device(int deck_id, std::optional<int> device_id, const std::string& device_name) const;

    // --- active deck and mode ----------------------------------------------------------------------
    int active_deck_index() const;
    /// The deck at the active position; empty when there is none.
    DeckControls active_deck() const;
    /// True when the change played the deck's intro.
    bool set_active_deck(int position, bool trigger_switch_event) const;
    bool next_deck(bool trigger_switch_event) const;
    bool previous_deck(bool trigger_switch_event) const;
    /// "mixer", "solo", "automatic" or "multiroom".
    std::string mode() const;
    void set_mode(const std::string& mode) const;

    // --- master --------------------------------------------------------------------------------------
    double master_volume() const;
    /// 0..1, ramped on the audio thread.
    void set_master_volume(double volume) const;
    EffectChainControls master_effects() const;
    void stop_all() const;
    bool is_any_playing() const;
    bool is_deck_recording(int deck_id) const;
    void stop_all_deck_recordings() const;
    /// Reopens the multiroom routes (a device or setting changed); nothing in other modes.
    void restart_multiroom_routing() const;
    /// The automation values (auto-switch, crossfade, level-based switching).
    ProjectAutomationValues automation_values() const;
    /// Writes them when any differs; false (nothing written) when all are equal.
    bool apply_project_properties(const ProjectAutomationValues& values) const;

    // --- devices and the services beside the mixer -----------------------------------------------
    /// The output devices to offer for a deck ("Use Global Default" first).
    OutputDeviceChoices output_device_choices() const;
    /// The output devices the engine lists (asked again on every call).
    std::vector<OutputDeviceRow> output_devices() const;
    /// Moves the master output to a device ("default" for the system's). May block on the device:
    /// runs on the task runner. False when the engine kept the previous device; throws with the
    /// reason on a device error.
    bool switch_output_device(const std::string& device) const;
    bool is_recording() const;
    void stop_recording() const;
    bool is_streaming() const;
    /// A stream can start with the settings (server, mount and password are set).
    bool is_stream_configured() const;
    void stop_streaming() const;

    /// Stops the mixer's speech (before the speech manager goes).
    void detach_speech() const;

    /// The engine's mixer, for the window's rules in gui/core (opaque to the views).
    audio::Mixer& mixer() const;

private:
    session::Session* session_;
};

}  // namespace zentavo::gui
