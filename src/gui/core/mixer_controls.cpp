/*
 * Forwards what the window asks of the mixer to the objects the session owns, and wraps decks and
 * effect chains in handle types on the way back. Nothing is cached here: each call reaches the
 * mixer, engine, recorder or streamer through session_, so an answer reflects the state at that
 * moment. The code adds only small guards around the forwarding: position checks, tests for empty
 * handles or a null recorder, and the translation of the "default" device name. Removing a deck
 * takes two calls, take_out_deck first and then finish_deck_removal with the handle it returned.
 */
#include "gui/core/mixer_controls.h"

#include <utility>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "session/session.h"

namespace zentavo::gui {

audio::Mixer& MixerControls::mixer() const { return session_->mixer(); }

int MixerControls::num_decks() const { return mixer().num_decks(); }

std::vector<DeckControls> MixerControls::decks() const {
    std::vector<DeckControls> decks;
    // The elements are moved into the handles, so deck_snapshot has to hand over a list of its own
    // and not the mixer's live one.
    for (auto& deck : mixer().deck_snapshot()) decks.emplace_back(std::move(deck));
    return decks;
}

DeckControls MixerControls::deck_at(int position) const {
    // With three decks, positions 0 to 2 reach the mixer, while -1 and 3 give an empty handle.
    if (position < 0 || position >= mixer().num_decks()) return {};
    return mixer().get_deck(position);
}

DeckControls MixerControls::deck_by_id(int deck_id) const { return mixer().get_deck_by_id(deck_id); }
int MixerControls::index_of_deck(int deck_id) const { return mixer().index_of_deck(deck_id); }
DeckControls MixerControls::create_deck(std::optional<int> position) const { return mixer().create_deck(position); }
bool MixerControls::move_deck(int deck_id, int target_position) const { return mixer().move_deck(deck_id, target_position); }
DeckControls MixerControls::take_out_deck(int deck_id) const { return mixer().take_out_deck(deck_id); }

void MixerControls::finish_deck_removal(const DeckControls& deck) const {
    // An empty handle, as from a take_out_deck that found nothing, is skipped here.
    if (deck) mixer().finish_deck_removal(deck.handle());
}

double MixerControls::deck_duration_seconds(const DeckControls& deck) const {
    // The handle is dereferenced for the mixer, so the test for an empty one has to come first.
    return deck ? mixer().get_deck_duration_seconds(*deck.handle()) : 0.0;
}

void MixerControls::set_deck_output_device(int deck_id, std::optional<int> device_id, const std::string& device_name) const {
    mixer().set_deck_output_device(deck_id, device_id, device_name);
}

int MixerControls::active_deck_index() const { return mixer().active_deck_index(); }
// Going through deck_at turns an active index outside the list, such as -1, into an empty handle.
DeckControls MixerControls::active_deck() const { return deck_at(active_deck_index()); }

bool MixerControls::set_active_deck(int position, bool trigger_switch_event) const {
    return mixer().set_active_deck(position, trigger_switch_event);
}

bool MixerControls::next_deck(bool trigger_switch_event) const { return mixer().next_deck(std::nullopt, trigger_switch_event); }

bool MixerControls::previous_deck(bool trigger_switch_event) const {
    return mixer().previous_deck(std::nullopt, trigger_switch_event);
}

std::string MixerControls::mode() const { return mixer().mode(); }
void MixerControls::set_mode(const std::string& mode) const { mixer().set_mode(mode); }

double MixerControls::master_volume() const { return mixer().master_volume(); }
void MixerControls::set_master_volume(double volume) const { mixer().set_master_volume(volume); }
EffectChainControls MixerControls::master_effects() const { return mixer().master_effects(); }
void MixerControls::stop_all() const { mixer().stop_all(); }
bool MixerControls::is_any_playing() const { return mixer().is_any_playing(); }
bool MixerControls::is_deck_recording(int deck_id) const { return mixer().is_deck_recording(deck_id); }
void MixerControls::stop_all_deck_recordings() const { mixer().stop_all_deck_recordings(); }
void MixerControls::restart_multiroom_routing() const { mixer().restart_multiroom_routing(); }
ProjectAutomationValues MixerControls::automation_values() const { return automation_values_of(mixer()); }

bool MixerControls::apply_project_properties(const ProjectAutomationValues& values) const {
    // The gui:: prefix is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return gui::apply_project_properties(mixer(), values);
}

OutputDeviceChoices MixerControls::output_device_choices() const { return gui::output_device_choices(output_devices()); }

std::vector<OutputDeviceRow> MixerControls::output_devices() const {
    return list_output_devices(session_->engine());
}

bool MixerControls::switch_output_device(const std::string& device) const {
    audio::DeviceSetting setting;
    // For "default" the setting stays as constructed; any other text is passed on as the device.
    if (device != "default") setting = device;
    // The mixer's render callback goes along with the device. Nothing is caught here, so a device
    // error reaches the caller.
    return session_->engine().set_device(setting, mixer().render_callback());
}

bool MixerControls::is_recording() const {
    // The session may have no recorder, which counts as not recording.
    const audio::Recorder* recorder = session_->recorder();
    return recorder && recorder->is_recording();
}

void MixerControls::stop_recording() const {
    // Does nothing without a recorder or when none is running, so a repeated call is harmless.
    if (audio::Recorder* recorder = session_->recorder(); recorder && recorder->is_recording()) recorder->stop_recording();
}

bool MixerControls::is_streaming() const { return session_->streamer().is_streaming(); }
bool MixerControls::is_stream_configured() const { return session_->streamer().is_configured(); }

void MixerControls::stop_streaming() const {
    if (session_->streamer().is_streaming()) session_->streamer().stop_streaming(true);
}

void MixerControls::detach_speech() const { mixer().set_tts_manager(nullptr); }

}  // namespace zentavo::gui
