// The hooks the window puts on the session's recorder, streamer and mixer, and their removal,
// so the window's handlers are reached while it is open and never after.
// Threads: installed and cleared on the GUI thread; the hooks run on whichever thread fires them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

struct ServiceHooks {
    std::function<void(const std::string& file_path)> on_recording_started;
    std::function<void(const std::string& file_path, std::int64_t frames)> on_recording_stopped;
    std::function<void(const std::string& stream_url)> on_streaming_started;
    std::function<void(const std::string& stream_url, std::int64_t frames)> on_streaming_stopped;
    std::function<void(const std::string& message)> on_streaming_error;
    std::function<void(int deck_id, const std::string& file_path)> on_deck_recording_started;
    std::function<void(int deck_id, const std::string& file_path, std::int64_t frames)> on_deck_recording_stopped;
    std::function<void(const std::string& message)> on_routing_error;
};


/// Sets the recorder, streamer and mixer hooks.
void install_service_hooks(session::Session& session, const ServiceHooks& hooks);
/// Removes every hook of the recorder, streamer and mixer (mode and active-deck hooks included).
void clear_service_hooks(session::Session& session);

}  // namespace zentavo::gui
