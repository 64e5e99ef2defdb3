// Keeps the sound libraries' own diagnostics off standard error. PortAudio's ALSA and JACK
// back ends probe every card and server at initialisation, and those libraries print what
// they find (dozens of lines at each start, even when nothing is wrong); they go to the log
// at debug level instead.
// Threads: call from any thread before the first Pa_Initialize; later calls do nothing. The
// installed handlers may run on any thread, the audio thread included, and never block or
// allocate.
#pragma once

namespace zentavo::audio {

/// Routes ALSA's error handler and JACK's error and info functions to the log, where those
/// libraries are loaded (found at run time, so a PortAudio built without one is fine).
void route_sound_library_diagnostics_to_log();

}  // namespace zentavo::audio
