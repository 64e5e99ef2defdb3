/*
 * Passes the window's calls straight to the shared engine deck and translates its state into the
 * enum the views use. No value is cached here, so a getter returns what the deck holds at that
 * moment, and copies of a handle act on the same deck. The forwarding methods use the pointer
 * without testing it, so a caller checks the handle with operator bool first.
 */
#include "gui/core/deck_controls.h"

#include <utility>

#include "audio/mixer/deck.h"

namespace zentavo::gui {

namespace {

// There is no default case, so a compiler that warns about unhandled enum values can point here
// when audio::DeckState grows.
DeckControls::State state_of(audio::DeckState state) {
    switch (state) {
        case audio::DeckState::Empty: return DeckControls::State::Empty;
        case audio::DeckState::Loaded: return DeckControls::State::Loaded;
        case audio::DeckState::Playing: return DeckControls::State::Playing;
        case audio::DeckState::Paused: return DeckControls::State::Paused;
        case audio::DeckState::Error: return DeckControls::State::Error;
    }
    // Reached only by a value outside the cases above, which then shows as an error.
    return DeckControls::State::Error;
}

}  // namespace

DeckControls::DeckControls(std::shared_ptr<audio::Deck> deck) noexcept : deck_(std::move(deck)) {}

int DeckControls::deck_id() const { return deck_->deck_id(); }
std::string DeckControls::name() const { return deck_->name(); }
void DeckControls::set_name(std::string name) const { deck_->set_name(std::move(name)); }
DeckControls::State DeckControls::state() const { return state_of(deck_->state_value()); }
bool DeckControls::is_playing() const { return deck_->is_playing(); }
bool DeckControls::can_seek() const { return deck_->can_seek(); }
std::optional<int> DeckControls::output_device_id() const { return deck_->output_device_id(); }

bool DeckControls::play() const { return deck_->play(); }
void DeckControls::stop() const { deck_->stop(); }
double DeckControls::position_seconds() const { return deck_->get_position_seconds(); }
void DeckControls::seek(double seconds) const { deck_->seek(seconds); }
void DeckControls::seek_relative(double delta_seconds) const { deck_->seek_relative(delta_seconds); }

double DeckControls::volume() const { return deck_->volume(); }
void DeckControls::set_volume(double volume) const { deck_->set_volume(volume); }
double DeckControls::balance() const { return deck_->balance(); }
void DeckControls::set_balance(double balance) const { deck_->set_balance(balance); }
bool DeckControls::mute() const { return deck_->mute(); }
void DeckControls::set_mute(bool mute) const { deck_->set_mute(mute); }
void DeckControls::toggle_mute() const { deck_->toggle_mute(); }
bool DeckControls::loop() const { return deck_->loop(); }
void DeckControls::set_loop(bool loop) const { deck_->set_loop(loop); }
void DeckControls::toggle_loop() const { deck_->toggle_loop(); }
float DeckControls::level_db() const { return deck_->rms_level_db(); }

// A deck without a chain hands back a null pointer, which becomes an empty optional, so callers
// test the result instead of a pointer.
std::optional<EffectChainControls> DeckControls::effects() const {
    if (auto* chain = deck_->effects()) return EffectChainControls(*chain);
    return std::nullopt;
}

}  // namespace zentavo::gui
