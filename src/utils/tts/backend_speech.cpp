/*
 * Carries out the steps of one announcement on a backend that the caller has created, checking its
 * feature flags first. A caller sets the levels and the voice, then calls announce_text(), and
 * goes on to wait_for_speech_end() when that returned true. No state is kept here between calls:
 * the backend holds what was set, and time comes from the SpeechClock passed in.
 */
#include "utils/tts/backend_speech.h"

#include <algorithm>

#include "utils/tts/speak_request.h"
#include "utils/tts/speech_levels.h"

namespace zentavo::utils {

bool can_announce(const vocel::BackendFeatures& features) noexcept {
    return features.supports_speak || features.supports_output;
}

void apply_rate_and_volume(vocel::Backend& backend, const vocel::BackendFeatures& features, int rate, int volume) {
    if (const auto value = backend_rate(rate); value && features.supports_set_rate) backend.set_rate(*value);
    if (const auto value = backend_volume(volume); value && features.supports_set_volume) backend.set_volume(*value);
}

std::optional<std::size_t> find_voice_index(vocel::Backend& backend, const vocel::BackendFeatures& features,
                                            const std::string& voice_name) {
    // Setting is required along with counting and naming, since an index that cannot be passed to
    // set_voice() would be of no use to do_speak().
    if (voice_name.empty() || !features.supports_count_voices || !features.supports_get_voice_name ||
        !features.supports_set_voice)
        return std::nullopt;
    try {
        backend.refresh_voices();
    } catch (const vocel::VocelError&) {
    }
    const std::size_t count = backend.voices_count();
    for (std::size_t index = 0; index < count; ++index)
        if (backend.get_voice_name(index) == voice_name) return index;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> list_voice_choices(vocel::Backend& backend,
                                                                    const vocel::BackendFeatures& features) {
    std::vector<std::pair<std::string, std::string>> choices;
    if (!features.supports_count_voices || !features.supports_get_voice_name) return choices;
    try {
        backend.refresh_voices();
    } catch (const vocel::VocelError&) {
    }
    const std::size_t count = backend.voices_count();
    for (std::size_t index = 0; index < count; ++index)
        choices.emplace_back(backend.get_voice_name(index), std::to_string(index));
    return choices;
}

bool announce_text(vocel::Backend& backend, const vocel::BackendFeatures& features, const std::string& text,
                   bool interrupt) {
    // A backend with braille but without output falls through to speak; one with output but
    // without braille uses output only when it cannot speak.
    if (features.supports_braille && features.supports_output) {
        backend.output(text, interrupt);
    } else if (features.supports_speak) {
        backend.speak(text, interrupt);
    } else if (features.supports_output) {
        backend.output(text, interrupt);
    } else {
        return false;
    }
    return true;
}

SpeechWaitEnd wait_for_speech_end(bool supports_is_speaking, std::string_view text,
                                  const std::function<bool()>& read_speaking, SpeechClock& clock) {
    using namespace std::chrono;
    if (!supports_is_speaking) {
        // Counts characters, not bytes, so multi-byte letters do not lengthen the wait: 5
        // characters give 0.4 s, raised to 1 s; 50 give 4 s; 125 or more reach the 10 s limit.
        const double seconds = std::min(10.0, std::max(1.0, 0.08 * static_cast<double>(utf8_length(text))));
        clock.sleep_for(duration_cast<SpeechClock::duration>(duration<double>(seconds)));
        return SpeechWaitEnd::Finished;
    }
    const auto start = clock.now();
    const auto deadline = start + seconds(60);
    const auto startup_deadline = start + seconds(2);
    bool seen_speaking = false;
    while (clock.now() < deadline) {
        bool speaking;
        try {
            speaking = read_speaking();
        } catch (const vocel::VocelError&) {
            return SpeechWaitEnd::Finished;
        }
        seen_speaking = seen_speaking || speaking;
        // A false reading before the first true one may mean that speech has not started yet, so
        // it ends the wait only from 2 s on. Later the first false is enough: false at 0 ms, true
        // at 50 ms and false at 100 ms returns at 100 ms.
        if (!speaking && (seen_speaking || clock.now() >= startup_deadline)) return SpeechWaitEnd::Finished;
        clock.sleep_for(milliseconds(50));
    }
    return SpeechWaitEnd::TimedOut;
}

}  // namespace zentavo::utils
