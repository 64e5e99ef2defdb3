#include "gui/core/service_hooks.h"

#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "session/session.h"

namespace zentavo::gui {

void install_service_hooks(session::Session& session, const ServiceHooks& hooks) {
    if (audio::Recorder* recorder = session.recorder()) {
        recorder->set_on_recording_started(hooks.on_recording_started);
        recorder->set_on_recording_stopped(hooks.on_recording_stopped);
    }
    session.streamer().set_on_streaming_started(hooks.on_streaming_started);
    session.streamer().set_on_streaming_stopped(hooks.on_streaming_stopped);
    session.streamer().set_on_error(hooks.on_streaming_error);
    session.mixer().set_on_deck_recording_started(hooks.on_deck_recording_started);
    session.mixer().set_on_deck_recording_stopped(hooks.on_deck_recording_stopped);
    session.mixer().set_on_routing_error(hooks.on_routing_error);
}

void clear_service_hooks(session::Session& session) {
    audio::Mixer& mixer = session.mixer();
    mixer.set_on_deck_recording_started({});
    mixer.set_on_deck_recording_stopped({});
    mixer.set_on_routing_error({});
    mixer.set_on_mode_change({});
    mixer.set_on_active_deck_change({});
    mixer.set_on_deck_playback_end({});
    session.streamer().set_on_streaming_started({});
    session.streamer().set_on_streaming_stopped({});
    session.streamer().set_on_error({});
    if (audio::Recorder* recorder = session.recorder()) {
        recorder->set_on_recording_started({});
        recorder->set_on_recording_stopped({});
        recorder->set_on_error({});
    }
}

}  // namespace zentavo::gui
