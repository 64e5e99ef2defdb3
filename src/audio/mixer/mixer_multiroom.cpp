// Output routing of the mixer. Every mode but "multiroom" plays the master bus through the
// engine's master output; multiroom routing (per-device workers and their render thread) extends
// apply_output_mode and stop_multiroom_playback here.
#include "audio/mixer/mixer.h"

namespace zentavo::audio {

void Mixer::apply_output_mode() {
    if (!engine_.is_running()) _start_playback();
}

void Mixer::stop_multiroom_playback() {}

}  // namespace zentavo::audio
