// Automatic mode of the mixer: crossfades, the automation thread and switch intros.
// Until crossfades and switch intros are rendered, an automatic switch changes the active deck at
// once and automatic mode renders like solo mode.
#include "audio/mixer/mixer.h"

namespace zentavo::audio {

void Mixer::start_automatic_switching() {}

void Mixer::stop_automatic_switching() {}

bool Mixer::start_crossfade(int from_position, int to_position) {
    (void)from_position;
    set_active_deck(to_position, false);
    return false;
}

bool Mixer::start_switch_intro(Deck& deck) {
    (void)deck;
    return false;
}

void Mixer::_generate_automatic_mode(float* out, std::size_t frames, const RenderView& view) {
    _generate_solo_mode(out, frames, view);
}

}  // namespace zentavo::audio
