// One deck as the window sees it: its name, state, transport, gains and effect chain. A small,
// copyable handle (empty when no deck is meant) that the views hold instead of the engine's deck.
// Like a pointer, a const handle still acts on its deck. Every call goes to the deck itself, so
// a setting made here is what the render uses.
// Threads: GUI thread (the getters read atomics and may be called from any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gui/core/effect_chain_controls.h"

namespace zentavo::audio {
class Deck;
}

namespace zentavo::gui {

class DeckControls {
public:
    /// The deck's state, as the engine keeps it.
    enum class State : std::uint8_t { Empty, Loaded, Playing, Paused, Error };

    DeckControls() = default;
    /// Wraps an engine deck (null gives the empty handle).
    DeckControls(std::shared_ptr<audio::Deck> deck) noexcept;  // NOLINT: a deck converts on purpose

    explicit operator bool() const noexcept { return deck_ != nullptr; }
    bool operator==(const DeckControls& other) const noexcept { return deck_ == other.deck_; }

    int deck_id() const;
    std::string name() const;
    void set_name(std::string name) const;
    State state() const;
    bool is_playing() const;
    bool can_seek() const;
    std::optional<int> output_device_id() const;

    // Transport.
    bool play() const;
    void stop() const;
    double position_seconds() const;
    void seek(double seconds) const;
    void seek_relative(double delta_seconds) const;

    // Gains (each ramped on the audio thread) and switches.
    double volume() const;
    /// 0..1; clamped by the deck.
    void set_volume(double volume) const;
    double balance() const;
    /// -1 (left) .. 1 (right); clamped by the deck.
    void set_balance(double balance) const;
    bool mute() const;
    void set_mute(bool mute) const;
    void toggle_mute() const;
    bool loop() const;
    void set_loop(bool loop) const;
    void toggle_loop() const;
    /// The last block's RMS level in dB.
    float level_db() const;

    /// The deck's effect chain; empty when it has none.
    std::optional<EffectChainControls> effects() const;

    /// The engine's deck, for the window's rules in gui/core (opaque to the views).
    const std::shared_ptr<audio::Deck>& handle() const noexcept { return deck_; }

private:
    std::shared_ptr<audio::Deck> deck_;
};

}  // namespace zentavo::gui
