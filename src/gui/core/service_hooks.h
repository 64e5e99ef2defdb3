// The window's one subscription to the engine: every hook of the session's recorder, streamer
// and mixer that the window shows becomes an event of one stream, and their removal, so the
// window hears the engine while it is open and never after.
// Threads: installed and cleared on the GUI thread; the hooks run on whichever thread fires them
// (never the audio thread: the mixer hands those to its event thread) and only push events.
#pragma once

#include "gui/core/engine_event_stream.h"

namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

/// Sets the recorder, streamer and mixer hooks; each pushes its event into `events`. The
/// recordings' and the mode's events, raised by the window's own commands on the GUI thread, are
/// applied at once; all others after the command that raised them.
void install_service_hooks(session::Session& session, const EngineEventStream::Sink& events);
/// Removes every hook of the recorder, streamer and mixer that the window sets.
void clear_service_hooks(session::Session& session);

}  // namespace zentavo::gui
