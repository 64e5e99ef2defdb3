/*
 * Turns the callbacks of the recorder, streamer, output device and mixer into events pushed to one
 * sink. The hooks keep no state: each builds an event from its arguments and pushes it, so the
 * thread that fires a hook does none of the window's work. Delivery::AtOnce marks events that must
 * take effect inside the command that raised them; the rest are pushed with the default delivery.
 * Installing and clearing are a pair, so a hook added to install_service_hooks needs its
 * counterpart in clear_service_hooks.
 */
#include "gui/core/service_hooks.h"

#include "audio/engine/audio_engine.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "gui/core/recording_control.h"
#include "session/session.h"

namespace zentavo::gui {

namespace {

// Maps the streamer's failure kinds one to one onto the GUI's own. The switch has no default, so a
// compiler that checks enum switches can point out a kind added later and not handled here.
StreamingErrorKind streaming_error_kind(audio::StreamFailure kind) {
    switch (kind) {
        case audio::StreamFailure::StartFailed: return StreamingErrorKind::StartFailed;
        case audio::StreamFailure::Lost: return StreamingErrorKind::Lost;
        case audio::StreamFailure::LostReconnecting: return StreamingErrorKind::LostReconnecting;
        case audio::StreamFailure::ReconnectFailed: return StreamingErrorKind::ReconnectFailed;
    }
    // Reached only for a value outside the four kinds, which then counts as a failed start.
    return StreamingErrorKind::StartFailed;
}

}  // namespace

// Every lambda holds its own copy of `events`, so the caller's reference need not outlive this
// call.
void install_service_hooks(session::Session& session, const EngineEventStream::Sink& events) {
    using Delivery = EngineEventStream::Delivery;
    // A session may have no recorder. Its four hooks are then skipped, and those of the streamer,
    // engine and mixer are still set.
    if (audio::Recorder* recorder = session.recorder()) {
        recorder->set_on_recording_started(
            [events](const std::string& path) { events.push(RecordingStarted{path}, Delivery::AtOnce); });
        recorder->set_on_recording_stopped([events](const std::string& path, std::int64_t frames) {
            events.push(RecordingStopped{path, frames}, Delivery::AtOnce);
        });
        // The reason is put in words on the firing thread (translation is safe there).
        recorder->set_on_recording_failed(
            [events](const std::string& path, std::int64_t, const audio::RecordingFailure& failure) {
                events.push(RecordingFailed{path, recording_failure_text(failure)}, Delivery::AtOnce);
            });
        recorder->set_on_error(
            [events](const std::string& message) { events.push(RecordingError{message}, Delivery::AtOnce); });
    }
    audio::IcecastStreamer& streamer = session.streamer();
    // One hook serves both the first acceptance and the return after a loss; back_on_air tells the
    // two apart in the event.
    streamer.set_on_stream_accepted(
        [events](const std::string& url, bool back_on_air) { events.push(StreamingStarted{url, back_on_air}); });
    streamer.set_on_streaming_stopped(
        [events](const std::string& url, std::int64_t frames) { events.push(StreamingStopped{url, frames}); });
    streamer.set_on_stream_failure([events](const audio::StreamFailureNotice& failure) {
        // The full message and the bare reason travel separately, because
        // RecordingControl::handle_streaming_failure takes both along with the kind.
        events.push(StreamingError{failure.message, failure.reason, streaming_error_kind(failure.kind)});
    });

    // The state is reduced to a flag: true for Lost, false for any other state. The device name
    // goes along in both cases.
    session.engine().set_on_output_device_state([events](audio::OutputDeviceState state, const std::string& name) {
        events.push(OutputDeviceChanged{state == audio::OutputDeviceState::Lost, name});
    });

    audio::Mixer& mixer = session.mixer();
    mixer.set_on_deck_recording_started(
        [events](int deck_id, const std::string& path) { events.push(DeckRecordingStarted{deck_id, path}); });
    // A stop the window's command causes (a deck deleted, a project opened) is told inside that
    // command, so its words join the command's own.
    mixer.set_on_deck_recording_stopped([events](int deck_id, const std::string& path, std::int64_t frames) {
        events.push(DeckRecordingStopped{deck_id, path, frames}, Delivery::AtOnce);
    });
    mixer.set_on_deck_recording_failed(
        [events](int deck_id, const std::string& path, std::int64_t, const audio::RecordingFailure& failure) {
            events.push(DeckRecordingFailed{deck_id, path, recording_failure_text(failure)}, Delivery::AtOnce);
        });
    mixer.set_on_routing_error([events](const std::string& message) { events.push(RoutingError{message}); });
    mixer.set_on_mode_change([events](const std::string& old_mode, const std::string& new_mode) {
        events.push(ModeChanged{old_mode, new_mode}, Delivery::AtOnce);
    });
    mixer.set_on_deck_playback_end([events](int deck_id) { events.push(DeckPlaybackEnded{deck_id}); });
    // The deck id is taken on the firing thread from the mixer's published list (no deck-list
    // lock, which the GUI thread may hold across slow work while another thread fires this).
    audio::Mixer* mixer_ptr = &mixer;
    // The mixer is captured as a raw pointer, so it must be alive whenever this hook fires. The
    // event carries the deck's id besides the two positions, since a position may point to another
    // deck by the time the event is handled.
    mixer.set_on_active_deck_change([events, mixer_ptr](int old_position, int new_position) {
        events.push(ActiveDeckChanged{old_position, new_position, mixer_ptr->deck_id_at(new_position)});
    });
}

// Replaces each hook with an empty function, which also drops the copy of the sink it held. The
// recorder is checked for null again, as at installation.
void clear_service_hooks(session::Session& session) {
    session.engine().set_on_output_device_state({});
    audio::Mixer& mixer = session.mixer();
    mixer.set_on_deck_recording_started({});
    mixer.set_on_deck_recording_stopped({});
    mixer.set_on_deck_recording_failed({});
    mixer.set_on_routing_error({});
    mixer.set_on_mode_change({});
    mixer.set_on_active_deck_change({});
    mixer.set_on_deck_playback_end({});
    session.streamer().set_on_streaming_started({});
    session.streamer().set_on_stream_accepted({});
    session.streamer().set_on_streaming_stopped({});
    session.streamer().set_on_error({});
    session.streamer().set_on_stream_failure({});
    if (audio::Recorder* recorder = session.recorder()) {
        recorder->set_on_recording_started({});
        recorder->set_on_recording_stopped({});
        recorder->set_on_recording_failed({});
        recorder->set_on_error({});
    }
}

}  // namespace zentavo::gui
