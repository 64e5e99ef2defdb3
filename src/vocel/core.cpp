/*
 * Forwards speech and registry operations to a table of native functions, turning result codes and
 * null returns into exceptions. A Context is initialised first, optionally over a custom registry;
 * its create and acquire calls obtain raw handles, which a Backend takes over, initialises and
 * later frees. Text going in is checked and copied, and text coming out is copied before use.
 * Native callbacks return through static functions that find their C++ state in the user data:
 * audio chunks go straight to the receiver, availability events to a dispatcher. No exception may
 * cross that boundary, so audio errors are stored and rethrown later, while availability errors
 * are logged.
 */
#include "vocel/core.h"

#include <cstring>
#include <string>
#include <utility>

#include "vocel/custom.h"
#include "vocel/log.h"
#include "vocel/native_api.h"

namespace vocel {
namespace {

const detail::NativeApi& api() { return detail::native(); }

/// Refuses an empty text or one with a NUL before anything reaches the core.
std::string checked_text(std::string_view text) {
    if (text.empty()) throw VocelInvalidParamError(std::string("Text MUST NOT be empty"));
    // The core reads a C string, which ends at its first NUL: "ab\0cd" would arrive as "ab" and
    // lose the rest without any error.
    if (text.find('\0') != std::string_view::npos)
        throw VocelInvalidParamError(std::string("Text MUST NOT contain embedded NULLs"));
    // A string_view need not end in a NUL. Callers keep this owning copy in a local for the whole
    // native call and pass its c_str().
    return std::string(text);
}

/// Copies a text handed out by the core; it must be UTF-8.
std::string copied_text(const char* text, const char* what) {
    // Null becomes an empty string, not an error. Where null means "not found", as in name_of, the
    // caller has to test for it beforehand.
    std::string copy = text ? text : "";
    if (!is_valid_utf8(copy)) throw TextDecodingError(std::string("invalid UTF-8 in ") + what);
    return copy;
}

/// A name from the core with invalid bytes replaced by U+FFFD.
std::string lenient_text(const char* text) {
    // Bad bytes do not throw here as they do in copied_text, so a malformed name cannot cost the
    // listener an availability event.
    if (!text) return {};
    std::string_view in(text);
    if (is_valid_utf8(in)) return std::string(in);
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(in[i]);
        // The lead byte announces the sequence length. Bytes that cannot start a character (80 to
        // C1, F5 and up) keep len at 1, fail the validity test below and are replaced.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        // The length test rejects a sequence cut off by the end of the text, since substr would
        // quietly shorten it. Take 61 C3 28: 61 is copied, C3 asks for two bytes but 28 does not
        // continue it, so U+FFFD replaces C3 alone. Stepping one byte, not two, then lets 28
        // survive as "(".
        if (c < 0x80 || (i + len <= in.size() && is_valid_utf8(in.substr(i, len)))) {
            out.append(in.substr(i, c < 0x80 ? 1 : len));
            i += c < 0x80 ? 1 : len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Rethrows to recover the message from an exception of unknown type. The pointer must not be null,
// so call this with a caught exception.
std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// ---- Backend -----------------------------------------------------------------------------------

struct Backend::AudioState {
    AudioCallback receiver;
    std::exception_ptr error;  // the receiver's first error

    static void trampoline(void* userdata, const float* samples, std::size_t count, std::size_t channels,
                           std::size_t rate) noexcept {
        auto* self = static_cast<AudioState*>(userdata);
        // The callback returns void and cannot ask the core to stop, so chunks after the first
        // error are simply dropped until the native call ends.
        if (!self || self->error) return;
        try {
            // An empty chunk still reaches the receiver, as an empty span with a null pointer
            // whatever address the core passed.
            self->receiver(std::span<const float>(count ? samples : nullptr, count), channels, rate);
        } catch (...) {
            self->error = std::current_exception();
        }
    }
};

Backend::Backend(::VocelBackend* raw) : raw_(raw) {
    if (!raw_) throw RuntimeError("Backend raw pointer MUST NOT be NULL!");
    int result = api().vocel_backend_initialize(raw_);
    // ALREADY_INITIALIZED counts as success, so a handle that was initialised earlier can be
    // wrapped too.
    if (result == codes::OK || result == codes::ALREADY_INITIALIZED) return;
    // A constructor that throws never gets its destructor run, so the handle has to be freed here,
    // before check_error raises.
    api().vocel_backend_free(raw_);
    raw_ = nullptr;
    check_error(result);
}

Backend::~Backend() {
    if (raw_ && !detail::in_final_teardown()) api().vocel_backend_free(raw_);
    raw_ = nullptr;
}

void Backend::speak(std::string_view text, bool interrupt) {
    auto t = checked_text(text);
    check_error(api().vocel_backend_speak(raw_, t.c_str(), interrupt));
}

void Backend::output(std::string_view text, bool interrupt) {
    auto t = checked_text(text);
    check_error(api().vocel_backend_output(raw_, t.c_str(), interrupt));
}

void Backend::braille(std::string_view text) {
    auto t = checked_text(text);
    check_error(api().vocel_backend_braille(raw_, t.c_str()));
}

void Backend::speak_to_memory(std::string_view text, AudioCallback on_audio_data) {
    auto t = checked_text(text);
    // A new state for each call discards the previous receiver and its error; a leftover error
    // would make the trampoline ignore all the new audio. As a member it outlives this call, until
    // the next one or the Backend's end.
    active_callback_ = std::make_unique<AudioState>();
    active_callback_->receiver = std::move(on_audio_data);
    int result = api().vocel_backend_speak_to_memory(raw_, t.c_str(), &AudioState::trampoline, active_callback_.get());
    // The receiver's error comes before the result code: it is raised even if the core reports OK,
    // and keeps its original type if the core failed as well.
    if (active_callback_->error) std::rethrow_exception(active_callback_->error);
    check_error(result);
}

void Backend::stop() { check_error(api().vocel_backend_stop(raw_)); }
void Backend::pause() { check_error(api().vocel_backend_pause(raw_)); }
void Backend::resume() { check_error(api().vocel_backend_resume(raw_)); }
void Backend::refresh_voices() { check_error(api().vocel_backend_refresh_voices(raw_)); }

std::string Backend::name() const { return copied_text(api().vocel_backend_name(raw_), "a backend name"); }

bool Backend::speaking() const {
    bool out = false;
    check_error(api().vocel_backend_is_speaking(raw_, &out));
    return out;
}

// Defines a getter that reads through an out parameter. The value starts at zero and is returned
// only once check_error has accepted the result, so a failed read raises instead of passing for 0.
#define VOCEL_GETTER(type, method, fn)                 \
    type Backend::method() const {                     \
        type out{};                                    \
        check_error(api().fn(raw_, &out));             \
        return out;                                    \
    }
VOCEL_GETTER(float, volume, vocel_backend_get_volume)
VOCEL_GETTER(float, rate, vocel_backend_get_rate)
VOCEL_GETTER(float, pitch, vocel_backend_get_pitch)
VOCEL_GETTER(std::size_t, voices_count, vocel_backend_count_voices)
VOCEL_GETTER(std::size_t, voice, vocel_backend_get_voice)
VOCEL_GETTER(std::size_t, channels, vocel_backend_get_channels)
VOCEL_GETTER(std::size_t, sample_rate, vocel_backend_get_sample_rate)
VOCEL_GETTER(std::size_t, bit_depth, vocel_backend_get_bit_depth)
#undef VOCEL_GETTER

void Backend::set_volume(float v) { check_error(api().vocel_backend_set_volume(raw_, v)); }
void Backend::set_rate(float v) { check_error(api().vocel_backend_set_rate(raw_, v)); }
void Backend::set_pitch(float v) { check_error(api().vocel_backend_set_pitch(raw_, v)); }
void Backend::set_voice(std::size_t index) { check_error(api().vocel_backend_set_voice(raw_, index)); }

std::string Backend::get_voice_name(std::size_t index) const {
    const char* out = nullptr;
    check_error(api().vocel_backend_get_voice_name(raw_, index, &out));
    return copied_text(out, "a voice name");
}

std::string Backend::get_voice_language(std::size_t index) const {
    const char* out = nullptr;
    check_error(api().vocel_backend_get_voice_language(raw_, index, &out));
    return copied_text(out, "a voice language");
}

BackendFeatures Backend::features() const { return BackendFeatures::from_bits(api().vocel_backend_get_features(raw_)); }

// ---- Context -----------------------------------------------------------------------------------

struct Context::Callbacks {
    std::shared_ptr<Dispatcher> dispatcher;
    AvailabilityCallback on_availability;
    BaselineCallback on_baseline;

    static void availability(void* userdata, VocelBackendId id, const char* name, bool available) noexcept {
        try {
            auto* self = static_cast<Callbacks*>(userdata);
            // The event is handled on the dispatcher's thread, so it carries an owned string and
            // not the core's name pointer.
            self->dispatcher->submit(self->on_availability, BackendId::from_number(id), lenient_text(name), available);
        } catch (...) {
            // Logging can throw too, and an exception leaving a noexcept function ends the
            // process. The inner try gives up the log entry instead.
            try {
                log_record("vocel.dispatch", severity::ERROR, "availability trampoline failed",
                           exception_text(std::current_exception()));
            } catch (...) {
            }
        }
    }

    static void baseline(void* userdata) noexcept {
        try {
            auto* self = static_cast<Callbacks*>(userdata);
            self->dispatcher->submit_baseline(self->on_baseline);
        } catch (...) {
            try {
                log_record("vocel.dispatch", severity::ERROR, "baseline trampoline failed",
                           exception_text(std::current_exception()));
            } catch (...) {
            }
        }
    }
};

Context::Context() { init({}); }
Context::Context(ContextOptions options) { init(std::move(options)); }
// registry_ must be set before init runs, because init reads it to choose the registry.
Context::Context(std::shared_ptr<Registry> registry, ContextOptions options) : registry_(std::move(registry)) {
    init(std::move(options));
}

void Context::init(ContextOptions options) {
    const auto& native = api();
    VocelConfig config;
    // Fills in the native defaults first; the assignments below override only what this context
    // sets. Calling it later would wipe them.
    native.vocel_config_init(&config);
    if (registry_) config.registry = registry_->native_handle();
    // Without on_availability no dispatcher is made, and on_baseline and the polling options have
    // no effect.
    if (options.on_availability) {
        dispatcher_ = std::make_shared<Dispatcher>();
        callbacks_ = std::make_unique<Callbacks>();
        callbacks_->dispatcher = dispatcher_;
        callbacks_->on_availability = std::move(options.on_availability);
        config.availability_callback = &Callbacks::availability;
        if (options.on_baseline) {
            callbacks_->on_baseline = std::move(options.on_baseline);
            config.availability_baseline_callback = &Callbacks::baseline;
        }
        // C callbacks carry no closure: the user data leads them to this context's callbacks.
        config.availability_userdata = callbacks_.get();
        config.availability_poll_interval_ms = options.poll_interval_ms;
        config.availability_debounce_samples = options.debounce_samples;
        config.availability_backoff_max_ms = options.backoff_max_ms;
        config.availability_auto_power_manage = options.auto_power_manage;
    }
    ctx_ = native.vocel_init(&config);
    if (!ctx_) {
        // The destructor will not run after this throw, so the dispatcher is closed explicitly.
        // callbacks_ shares ownership of it, hence both are reset.
        if (dispatcher_) dispatcher_->close();
        dispatcher_.reset();
        callbacks_.reset();
        throw RuntimeError("Vocel could not be initialized");
    }
}

Context::~Context() {
    if (detail::in_final_teardown()) return;
    if (ctx_) api().vocel_shutdown(ctx_);  // first: no more callbacks after this
    ctx_ = nullptr;
    // With the runtime shut down, no trampoline can submit to the dispatcher once it is closed.
    if (dispatcher_) dispatcher_->close();
    dispatcher_.reset();
}

std::size_t Context::backends_count() const { return api().vocel_registry_count(ctx_); }

BackendId Context::id_of(std::size_t index) const {
    std::uint64_t id = api().vocel_registry_id_at(ctx_, index);
    // The core answers 0 when nothing matches, so 0 is never returned as a backend's id.
    if (id == 0) throw LookupError("No backend matching " + std::to_string(index));
    return BackendId::from_number(id);
}

BackendId Context::id_of(int index) const {
    // Checked before the cast: -1 would turn into the largest size_t, and the error would name
    // that number instead of -1.
    if (index < 0) throw LookupError("No backend matching " + std::to_string(index));
    return id_of(static_cast<std::size_t>(index));
}

BackendId Context::id_of(std::string_view name) const {
    std::string text(name);
    // A name with a NUL counts as not found without asking the core, which would see only the part
    // before the NUL and might match another backend.
    std::uint64_t id = text.find('\0') == std::string::npos ? api().vocel_registry_id(ctx_, text.c_str()) : 0;
    if (id == 0) throw LookupError("No backend matching '" + text + "'");
    return BackendId::from_number(id);
}

std::string Context::name_of(BackendId id) const {
    const char* name = api().vocel_registry_name(ctx_, id.value());
    if (!name) throw LookupError("Backend ID not found");
    return copied_text(name, "a backend name");
}

std::int32_t Context::priority_of(BackendId id) const { return api().vocel_registry_priority(ctx_, id.value()); }
bool Context::exists(BackendId id) const { return api().vocel_registry_exists(ctx_, id.value()); }

namespace {
// Shared end of the create and acquire calls: null means the core refused, and any other handle
// passes to a Backend, whose constructor may still raise an initialisation error.
std::unique_ptr<Backend> made(::VocelBackend* raw) {
    if (!raw) throw InvalidValueError("Invalid or unsupported backend");
    return std::make_unique<Backend>(raw);
}
}  // namespace

std::unique_ptr<Backend> Context::create(BackendId id) { return made(api().vocel_registry_create(ctx_, id.value())); }
std::unique_ptr<Backend> Context::create_best() { return made(api().vocel_registry_create_best(ctx_)); }
std::unique_ptr<Backend> Context::acquire(BackendId id) { return made(api().vocel_registry_acquire(ctx_, id.value())); }
std::unique_ptr<Backend> Context::acquire_best() { return made(api().vocel_registry_acquire_best(ctx_)); }

// The native result is dropped, so callers are not told whether the request took effect.
void Context::pause_availability_polling() { (void)api().vocel_availability_poll_pause(ctx_); }
void Context::resume_availability_polling() { (void)api().vocel_availability_poll_resume(ctx_); }
bool Context::auto_power_supported() { return api().vocel_availability_auto_power_supported(); }

}  // namespace vocel
