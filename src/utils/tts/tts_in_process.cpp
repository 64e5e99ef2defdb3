// The in-process strategy of TTSManager: the speech binding driven in this process, one
// announcement job thread per announcement, and the engine and voice lists.
#include "utils/tts/backend_speech.h"
#include "utils/tts/tts_manager.h"
#include "utils/tts/tts_manager_state.h"

namespace zentavo::utils {

// Creates the shared context on first use and hands out further references to it. A failed
// creation leaves context empty, so the next call tries again. Callers must handle null, which is
// also the answer when the binding is not available.
std::shared_ptr<vocel::Context> TTSManager::State::get_context() {
    if (!available) return nullptr;
    std::lock_guard guard(context_lock);
    if (context) return context;
    try {
        context = options.make_context ? options.make_context() : std::make_shared<vocel::Context>();
    } catch (const std::exception& e) {
        log.error("Could not initialize Vocel TTS context: {}", e.what());
        context.reset();
    }
    return context;
}

// Null means no context or no backend; errors from the binding pass to the caller. get_context()
// has released context_lock before it is taken again below, and held->context keeps the context
// alive for the backend even after shutdown() has dropped the manager's reference.
std::shared_ptr<HeldBackend> TTSManager::State::create_backend(const std::string& engine_name) {
    auto ctx = get_context();
    if (!ctx) return nullptr;
    auto held = std::make_shared<HeldBackend>();
    held->context = ctx;
    {
        // Creation can take seconds: it runs under the context lock, never under the lock that
        // speak() takes.
        std::lock_guard guard(context_lock);
        held->backend = engine_name.empty() ? ctx->create_best() : ctx->create(ctx->id_of(engine_name));
    }
    if (!held->backend) return nullptr;
    held->features = held->backend->features();
    return held;
}

// Runs one announcement from start to end on the thread made by start_job(). The backend is
// created, set up and recorded as active so that stop_active() can reach it, then given the text
// and watched until it falls silent. Exceptions are caught here because one leaving a detached
// thread would end the program.
void TTSManager::State::do_speak(const SpeechJob& job) {
    std::shared_ptr<HeldBackend> held;
    try {
        held = create_backend(job.settings->engine_name);
        if (held) {
            vocel::Backend& backend = *held->backend;
            const vocel::BackendFeatures& features = held->features;
            apply_rate_and_volume(backend, features, job.settings->rate, job.settings->volume);
            if (!job.settings->voice_name.empty()) {
                if (const auto index = find_voice_index(backend, features, job.settings->voice_name))
                    backend.set_voice(*index);
                else
                    log.warning("TTS voice not found: '{}'", job.settings->voice_name);
            }
            bool superseded;
            {
                // Test and recording share one hold of the lock, so a stop() either has already
                // raised cancelled_sequence or finds active_backend set. Job 3 is dropped after a
                // stop() at request 3 (3 <= 3) and after a speak() that made request 4 (3 < 4).
                std::lock_guard guard(lock);
                // A newer speak() or a stop() came while the backend was being made.
                superseded = job.sequence <= cancelled_sequence || job.sequence < request_sequence;
                if (!superseded) active_backend = held;
            }
            if (!superseded) {
                bool announced;
                {
                    std::lock_guard guard(backend_lock);
                    announced = announce_text(backend, features, job.text, true);
                }
                if (!announced) {
                    log.warning("Vocel backend '{}' cannot speak or output text", backend.name());
                } else {
                    const auto end = wait_for_speech_end(
                        features.supports_is_speaking, job.text,
                        [&] {
                            // Held for a single reading, not for the whole wait; otherwise
                            // stop_active() could not get backend_lock until the speech was over.
                            std::lock_guard guard(backend_lock);
                            return backend.speaking();
                        },
                        *clock);
                    if (end == SpeechWaitEnd::TimedOut)
                        log.warning("Timed out waiting for Vocel backend '{}' to finish", backend.name());
                }
            }
        }
    } catch (const std::exception& e) {
        log.error("TTS speak error: {}", e.what());
    } catch (...) {
        log.error("TTS speak error: {}", "unknown error");
    }
    {
        std::lock_guard guard(lock);
        // A newer job may have recorded its own backend meanwhile; clearing without the comparison
        // would hide that one from stop_active().
        if (held && active_backend == held) active_backend.reset();
    }
    held.reset();  // the backend is freed here, outside every lock
}

std::vector<EngineChoice> TTSManager::State::list_engines_in_process() {
    std::vector<EngineChoice> choices;
    auto ctx = get_context();
    if (!ctx) return choices;
    try {
        // Done before context_lock is taken below, since create_backend() takes that lock itself.
        // The empty name stored in the entry makes create_backend() choose the best backend again
        // later.
        auto best = create_backend("");
        if (best && can_announce(best->features)) choices.push_back({BEST_BACKEND_LABEL, ""});
    } catch (const std::exception& e) {
        log.debug("Vocel best backend is not available: {}", e.what());
    }
    try {
        std::lock_guard guard(context_lock);
        const std::size_t count = ctx->backends_count();
        for (std::size_t index = 0; index < count; ++index) {
            const vocel::BackendId id = ctx->id_of(index);
            const std::string name = ctx->name_of(id);
            // The inner try limits a failure to one backend, so the rest of the list is still
            // built.
            try {
                auto backend = ctx->create(id);
                if (backend && can_announce(backend->features()))
                    choices.push_back({name, name});
                else
                    log.debug("Skipping unavailable Vocel backend '{}'", name);
            } catch (const std::exception& e) {
                log.debug("Skipping unavailable Vocel backend '{}': {}", name, e.what());
            }
        }
    } catch (const std::exception& e) {
        log.debug("Could not retrieve Vocel backends: {}", e.what());
    }
    return choices;
}

std::vector<VoiceChoice> TTSManager::State::list_voices_in_process(const std::string& engine_name) {
    std::vector<VoiceChoice> choices;
    try {
        auto held = create_backend(engine_name);
        if (!held || !can_announce(held->features)) return choices;
        for (auto& [name, index] : list_voice_choices(*held->backend, held->features))
            choices.push_back({std::move(name), std::move(index)});
    } catch (const std::exception& e) {
        log.debug("Could not retrieve TTS voices for engine '{}': {}", engine_name, e.what());
        // Entries gathered before the error are dropped, so a failure gives an empty list rather
        // than a partial one.
        choices.clear();
    }
    return choices;
}

}  // namespace zentavo::utils
