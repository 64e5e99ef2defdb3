/*
 * Speaks through a Speech Dispatcher server and works out from its notifications whether speech is
 * still pending. initialize must succeed before any call that reaches the server. speak records
 * each accepted message id in a SpeakingState, on_finished takes it out again on libspeechd's
 * reader thread, and is_speaking reports whether any are left. The callbacks find the right state
 * through a process-wide map keyed by client id. Voices are listed on first need, and settings are
 * remembered locally once the server accepts them.
 */
#include "speechd_backend.h"

#include <libspeechd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_log.h"

namespace vocel::native {
namespace {

/// Messages of one connection that the server has not yet finished or cancelled.
struct SpeakingState {
    // Guards both sets, which the calling thread and the reader thread change.
    std::mutex mutex;
    std::set<size_t> outstanding;  // sent, no end/cancel yet
    std::set<size_t> finished;     // end/cancel arrived before spd_say returned the id
};

// libspeechd's callbacks carry no user data: route them by client id.
std::mutex routes_mutex;
// Shared ownership lets a callback finish with its state even if the backend is destroyed
// meanwhile.
std::map<size_t, std::shared_ptr<SpeakingState>> routes;

// Returns a shared copy, so routes_mutex is free again before the state's own mutex is taken; null
// for an unknown client.
std::shared_ptr<SpeakingState> route_for(size_t client_id) {
    std::lock_guard lock(routes_mutex);
    auto it = routes.find(client_id);
    return it == routes.end() ? nullptr : it->second;
}

// Serves both end and cancel. An id not in outstanding is taken as one speak has yet to record, so
// it is parked in finished for speak to find.
void on_finished(size_t msg_id, size_t client_id, SPDNotificationType) {
    auto state = route_for(client_id);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->outstanding.erase(msg_id) == 0) state->finished.insert(msg_id);
}

// speak counts a message from its acceptance, queued or not, so its start changes nothing.
void on_begin(size_t, size_t, SPDNotificationType) {}

class SpeechDispatcherBackend final : public BackendImpl {
public:
    explicit SpeechDispatcherBackend(const char* client_name) : client_name_(client_name) {}

    ~SpeechDispatcherBackend() override {
        // Without a connection no route was made either.
        if (!connection_) return;
        {
            // The route goes before the connection, so a late notification finds no state and is
            // ignored.
            std::lock_guard lock(routes_mutex);
            routes.erase(client_id_);
        }
        spd_close(connection_);
    }

    VocelResult initialize() override {
        // Threaded mode gives libspeechd the reader thread that delivers notifications; the 1 lets
        // it start the server when none is running.
        char* error = nullptr;
        // The address comes from SPEECHD_ADDRESS, or the user's default socket.
        connection_ = spd_open2(client_name_.c_str(), "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
        if (!connection_) {
            log(VOCEL_LOG_LEVEL_WARN, "speechd", "cannot connect to Speech Dispatcher: %s", error ? error : "unknown error");
            std::free(error);
            return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        }
        std::free(error);
        int id = spd_get_client_id(connection_);
        client_id_ = id < 0 ? 0 : static_cast<size_t>(id);
        {
            // Route and callbacks are in place before notifications are switched on, so no event
            // arrives without a receiver.
            std::lock_guard lock(routes_mutex);
            routes[client_id_] = state_;
        }
        connection_->callback_begin = on_begin;
        connection_->callback_end = on_finished;
        connection_->callback_cancel = on_finished;
        if (spd_set_notification_on(connection_, SPD_BEGIN) != 0 || spd_set_notification_on(connection_, SPD_END) != 0 ||
            spd_set_notification_on(connection_, SPD_CANCEL) != 0) {
            log(VOCEL_LOG_LEVEL_WARN, "speechd", "notifications refused; speaking state unknown");
        }
        log(VOCEL_LOG_LEVEL_DEBUG, "speechd", "connected as client %zu", client_id_);
        return VOCEL_OK;
    }

    VocelResult speak(const char* text, bool interrupt) override {
        // Only this connection's own speech is cut (spd_cancel never reaches another client,
        // such as the screen reader). The message priority is neither cancelled nor cut off by
        // a screen reader's text or message speech: it waits its turn, and never silences it.
        if (interrupt) spd_cancel(connection_);
        int msg_id = spd_say(connection_, SPD_MESSAGE, text);
        if (msg_id < 0) {
            log(VOCEL_LOG_LEVEL_ERROR, "speechd", "the server refused a message");
            return VOCEL_ERROR_SPEAK_FAILURE;
        }
        // Locked only after spd_say returns, since holding the mutex across it would block
        // on_finished on the reader thread. If message 7 has already ended, finished holds 7: it
        // is erased and outstanding stays without it. Otherwise 7 is inserted and on_finished
        // removes it later.
        std::lock_guard lock(state_->mutex);
        if (state_->finished.erase(static_cast<size_t>(msg_id)) == 0) state_->outstanding.insert(static_cast<size_t>(msg_id));
        return VOCEL_OK;
    }

    VocelResult output(const char* text, bool interrupt) override { return speak(text, interrupt); }

    VocelResult stop() override {
        paused_ = false;
        // outstanding is left alone here; the cancel notifications empty it, so is_speaking can
        // stay true for a moment.
        return spd_cancel(connection_) == 0 ? VOCEL_OK : VOCEL_ERROR_INTERNAL;
    }

    VocelResult pause() override {
        if (paused_) return VOCEL_ERROR_ALREADY_PAUSED;
        if (spd_pause(connection_) != 0) return VOCEL_ERROR_INTERNAL;
        // Set only after the server accepted, so a failed pause can be tried again.
        paused_ = true;
        return VOCEL_OK;
    }

    VocelResult resume() override {
        if (!paused_) return VOCEL_ERROR_NOT_PAUSED;
        if (spd_resume(connection_) != 0) return VOCEL_ERROR_INTERNAL;
        paused_ = false;
        return VOCEL_OK;
    }

    VocelResult is_speaking(bool* out) override {
        std::lock_guard lock(state_->mutex);
        *out = !state_->outstanding.empty();
        return VOCEL_OK;
    }

    VocelResult set_volume(float v) override {
        return set_scaled(v, volume_, spd_set_volume);
    }
    VocelResult get_volume(float* out) override { *out = volume_; return VOCEL_OK; }
    VocelResult set_rate(float v) override { return set_scaled(v, rate_, spd_set_voice_rate); }
    VocelResult get_rate(float* out) override { *out = rate_; return VOCEL_OK; }
    VocelResult set_pitch(float v) override { return set_scaled(v, pitch_, spd_set_voice_pitch); }
    VocelResult get_pitch(float* out) override { *out = pitch_; return VOCEL_OK; }

    VocelResult refresh_voices() override {
        // Invalidates the texts handed out by get_voice_name and get_voice_language.
        voices_.clear();
        SPDVoice** list = spd_list_synthesis_voices(connection_);
        if (list) {
            // The list ends with a null pointer; its texts are copied because free_spd_voices
            // releases them.
            for (SPDVoice** v = list; *v; ++v)
                voices_.emplace_back((*v)->name ? (*v)->name : "", (*v)->language ? (*v)->language : "");
            free_spd_voices(list);
        }
        // Set even when no list came, so ensure_voices does not ask again; only an explicit
        // refresh_voices does.
        voices_loaded_ = true;
        return VOCEL_OK;
    }

    VocelResult count_voices(size_t* out) override {
        ensure_voices();
        *out = voices_.size();
        return VOCEL_OK;
    }

    VocelResult get_voice_name(size_t index, const char** out) override {
        ensure_voices();
        if (index >= voices_.size()) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        *out = voices_[index].first.c_str();
        return VOCEL_OK;
    }

    VocelResult get_voice_language(size_t index, const char** out) override {
        ensure_voices();
        if (index >= voices_.size()) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        *out = voices_[index].second.c_str();
        return VOCEL_OK;
    }

    VocelResult get_voice(size_t* out) override {
        ensure_voices();
        if (voices_.empty()) return VOCEL_ERROR_NO_VOICES;
        *out = voice_;
        return VOCEL_OK;
    }

    VocelResult set_voice(size_t index) override {
        ensure_voices();
        if (voices_.empty()) return VOCEL_ERROR_NO_VOICES;
        if (index >= voices_.size()) return VOCEL_ERROR_VOICE_NOT_FOUND;
        // The voice is chosen by name, and voice_ moves only once the server has agreed.
        if (spd_set_synthesis_voice(connection_, voices_[index].first.c_str()) != 0) return VOCEL_ERROR_VOICE_NOT_FOUND;
        voice_ = index;
        return VOCEL_OK;
    }

private:
    using Setter = int (*)(SPDConnection*, signed int);

    VocelResult set_scaled(float value, float& stored, Setter setter) {
        // Written as a negation so that NaN, which fails both comparisons, is refused too.
        if (!(value >= 0.0f && value <= 1.0f)) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        // Speech Dispatcher takes whole numbers from -100 to 100. stored keeps the caller's
        // fraction, so the getters give back exactly what was set.
        if (setter(connection_, scale_fraction(value, -100, 0, 100)) != 0) return VOCEL_ERROR_INTERNAL;
        stored = value;
        return VOCEL_OK;
    }

    void ensure_voices() {
        if (!voices_loaded_) refresh_voices();
    }

    std::string client_name_;
    SPDConnection* connection_ = nullptr;
    size_t client_id_ = 0;
    std::shared_ptr<SpeakingState> state_ = std::make_shared<SpeakingState>();
    bool paused_ = false;
    // What the getters report until a setter succeeds; these starting values are not sent to the
    // server.
    float volume_ = 1.0f, rate_ = 0.5f, pitch_ = 0.5f;
    // Name and language of each voice, in the server's order; voice indexes point into this list.
    std::vector<std::pair<std::string, std::string>> voices_;
    bool voices_loaded_ = false;
    size_t voice_ = 0;
};

}  // namespace

// Only builds the object; the connection is made in initialize.
std::unique_ptr<BackendImpl> make_speechd_backend(const char* client_name) {
    return std::make_unique<SpeechDispatcherBackend>(client_name);
}

}  // namespace vocel::native
