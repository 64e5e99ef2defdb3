/*
 * Turns text into audio samples with eSpeak NG and hands them to the caller's callback; it plays
 * nothing itself. The engine is one per process, so all backend objects share it under
 * engine_mutex and each applies its own rate, volume, pitch and voice before an utterance.
 * Synthesis passes a Sink through the engine to on_synth, which converts each block and calls the
 * caller. Since the mutex is held all that time, the callback must not call operations that take
 * it, such as another speak_to_memory.
 */
#include "espeak_backend.h"

#include <espeak-ng/speak_lib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core_log.h"

namespace vocel::native {
namespace {

std::mutex engine_mutex;  // guards everything below and every espeak_ call
bool engine_tried = false;
int engine_rate = 0;      // sample rate, 0 when the engine failed to start

// Carries one utterance's callback through the engine's user data. The buffer is kept here so that
// later blocks can reuse its memory.
struct Sink {
    VocelAudioCallback callback;
    void* userdata;
    std::vector<float> buffer;
};

int on_synth(short* wav, int count, espeak_EVENT* events) {
    // The engine also calls with no samples, for instance to mark the end of the speech; there is
    // nothing to pass on then.
    if (!wav || count <= 0 || !events) return 0;
    auto* sink = static_cast<Sink*>(events->user_data);
    if (!sink) return 0;
    sink->buffer.resize(static_cast<size_t>(count));
    // Scales 16-bit samples to floats from -1 up to just below 1: -32768 becomes -1.0 and 16384
    // becomes 0.5.
    for (int i = 0; i < count; ++i) sink->buffer[static_cast<size_t>(i)] = wav[i] / 32768.0f;
    // The samples belong to the sink and are overwritten by the next block, so the caller must
    // copy what it wants to keep.
    sink->callback(sink->userdata, sink->buffer.data(), sink->buffer.size(), 1, static_cast<size_t>(engine_rate));
    // Zero tells the engine to carry on; any other value would stop the synthesis.
    return 0;
}

// Shuts the engine down at process exit. Its object is defined after engine_mutex and is therefore
// destroyed before it. As engine_tried stays true, a later start_engine answers false instead of
// starting again.
struct EngineTeardown {
    ~EngineTeardown() {
        std::lock_guard lock(engine_mutex);
        if (engine_rate > 0) espeak_Terminate();
        engine_rate = 0;
    }
} engine_teardown;

/// Starts the engine once per process; call with engine_mutex held.
bool start_engine() {
    if (!engine_tried) {
        // Set before the attempt, so a failure is remembered and not repeated by every later call.
        engine_tried = true;
        // Synchronous mode delivers the audio to the callback instead of a sound device. The
        // option keeps the library from ending the whole process when its data files are missing.
        int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate <= 0) {
            log(VOCEL_LOG_LEVEL_ERROR, "espeak", "eSpeak NG failed to start");
        } else {
            engine_rate = rate;
            espeak_SetSynthCallback(on_synth);
        }
    }
    return engine_rate > 0;
}

class ESpeakBackend final : public BackendImpl {
public:
    VocelResult initialize() override {
        std::lock_guard lock(engine_mutex);
        if (!start_engine()) return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        load_voices();
        return VOCEL_OK;
    }

    VocelResult speak_to_memory(const char* text, VocelAudioCallback callback, void* userdata) override {
        if (!callback) return VOCEL_ERROR_INVALID_PARAM;
        std::lock_guard lock(engine_mutex);
        if (!start_engine()) return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        // The engine is shared: apply this backend's settings before every utterance.
        espeak_SetParameter(espeakRATE, scale_fraction(rate_, 80, 175, 450), 0);
        // The volume tops out at the engine's normal 100, which is where the default of 1.0 lands;
        // the default rate of 0.5 gives 175 words a minute.
        espeak_SetParameter(espeakVOLUME, scale_fraction(volume_, 0, 50, 100), 0);
        espeak_SetParameter(espeakPITCH, scale_fraction(pitch_, 0, 50, 100), 0);
        // Falls back to plain "en" when the voice list is empty, and again below when the engine
        // refuses the chosen voice.
        const char* voice = voice_ < voices_.size() ? voices_[voice_].identifier.c_str() : "en";
        if (espeak_SetVoiceByName(voice) != EE_OK) espeak_SetVoiceByName("en");
        Sink sink{callback, userdata, {}};
        // The size includes the terminating NUL.
        espeak_ERROR result = espeak_Synth(text, std::strlen(text) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                           nullptr, &sink);
        if (result != EE_OK) return VOCEL_ERROR_SPEAK_FAILURE;
        // The sink is a local variable, so the engine must be done with it before this returns.
        espeak_Synchronize();
        return VOCEL_OK;
    }

    // The settings are only stored and reach the engine with the next utterance, so they need no
    // engine lock.
    VocelResult set_volume(float v) override { return store(v, volume_); }
    VocelResult get_volume(float* out) override { *out = volume_; return VOCEL_OK; }
    VocelResult set_rate(float v) override { return store(v, rate_); }
    VocelResult get_rate(float* out) override { *out = rate_; return VOCEL_OK; }
    VocelResult set_pitch(float v) override { return store(v, pitch_); }
    VocelResult get_pitch(float* out) override { *out = pitch_; return VOCEL_OK; }

    // Replaces the list, which invalidates name and language pointers given out earlier and resets
    // the chosen voice, since an old index could now mean another voice.
    VocelResult refresh_voices() override {
        std::lock_guard lock(engine_mutex);
        load_voices();
        return VOCEL_OK;
    }
    VocelResult count_voices(size_t* out) override { *out = voices_.size(); return VOCEL_OK; }
    VocelResult get_voice_name(size_t index, const char** out) override {
        if (index >= voices_.size()) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        *out = voices_[index].name.c_str();
        return VOCEL_OK;
    }
    VocelResult get_voice_language(size_t index, const char** out) override {
        if (index >= voices_.size()) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        *out = voices_[index].language.c_str();
        return VOCEL_OK;
    }
    VocelResult get_voice(size_t* out) override {
        if (voices_.empty()) return VOCEL_ERROR_NO_VOICES;
        *out = voice_;
        return VOCEL_OK;
    }
    VocelResult set_voice(size_t index) override {
        if (voices_.empty()) return VOCEL_ERROR_NO_VOICES;
        if (index >= voices_.size()) return VOCEL_ERROR_VOICE_NOT_FOUND;
        voice_ = index;
        return VOCEL_OK;
    }
    // Must agree with the channel count that on_synth passes to the callback.
    VocelResult get_channels(size_t* out) override { *out = 1; return VOCEL_OK; }
    VocelResult get_sample_rate(size_t* out) override {
        std::lock_guard lock(engine_mutex);
        if (!start_engine()) return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        *out = static_cast<size_t>(engine_rate);
        return VOCEL_OK;
    }
    VocelResult get_bit_depth(size_t* out) override { *out = 16; return VOCEL_OK; }

private:
    struct Voice {
        std::string name, language, identifier;
    };

    // Refuses values outside 0..1 and keeps the old setting, where scale_fraction would clamp
    // them. NaN fails both comparisons and is refused as well.
    static VocelResult store(float value, float& stored) {
        if (!(value >= 0.0f && value <= 1.0f)) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
        stored = value;
        return VOCEL_OK;
    }

    void load_voices() {
        voices_.clear();
        const espeak_VOICE** list = espeak_ListVoices(nullptr);
        // The engine's list ends with a null pointer. The strings are copied, so the voices do not
        // depend on the engine's memory.
        for (; list && *list; ++list) {
            const espeak_VOICE* v = *list;
            // languages: a priority byte, then a NUL-terminated language name (the first is the main one).
            std::string language = v->languages && v->languages[0] ? v->languages + 1 : "";
            voices_.push_back({v->name ? v->name : "", language, v->identifier ? v->identifier : ""});
        }
        // Start with an English voice where there is one.
        voice_ = 0;
        // The first match wins; with no English voice the choice stays at index 0.
        for (size_t i = 0; i < voices_.size(); ++i)
            if (voices_[i].language == "en" || voices_[i].identifier == "gmw/en") { voice_ = i; break; }
    }

    float volume_ = 1.0f, rate_ = 0.5f, pitch_ = 0.5f;
    std::vector<Voice> voices_;
    size_t voice_ = 0;
};

}  // namespace

std::unique_ptr<BackendImpl> make_espeak_backend() { return std::make_unique<ESpeakBackend>(); }

}  // namespace vocel::native
