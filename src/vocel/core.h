// Context (one initialised native speech runtime over a registry of backends) and Backend (one
// initialised backend made by a context). Every operation is one call into the native core; native
// failures are raised as the VocelError class of their result code (common.h).
// Threads: neither class locks. A Backend may be shared between threads only when the caller
// serialises its calls. A Context's availability callbacks run on the dispatcher's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vocel/common.h"
#include "vocel/dispatch.h"

struct VocelBackend;
struct VocelContext;

namespace vocel {

class Registry;

/// Receives synthesised audio: (samples as delivered by the core, channels, sample rate).
/// The samples are valid during the call only.
using AudioCallback = std::function<void(std::span<const float> samples, std::size_t channels, std::size_t sample_rate)>;

class Backend {
public:
    /// Takes ownership of an uninitialised (or already initialised) native handle and initialises it.
    /// A null handle raises RuntimeError "Backend raw pointer MUST NOT be NULL!"; a failed
    /// initialisation frees the handle and raises its VocelError.
    explicit Backend(::VocelBackend* raw);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Text operations. An empty text or one with a NUL raises VocelInvalidParamError before any
    // native call. speak and output return once the text has been handed to the backend.
    void speak(std::string_view text, bool interrupt = false);
    void output(std::string_view text, bool interrupt = false);
    void braille(std::string_view text);
    /// Synthesises into memory; on_audio_data is called (on this thread) with every chunk. An error
    /// thrown by the receiver stops delivery and is rethrown after the native call.
    void speak_to_memory(std::string_view text, AudioCallback on_audio_data);

    void stop();
    void pause();
    void resume();
    void refresh_voices();

    std::string name() const;
    bool speaking() const;
    float volume() const;
    void set_volume(float volume);  // 0.0 to 1.0
    float rate() const;
    void set_rate(float rate);      // 0.0 to 1.0, 0.5 neutral
    float pitch() const;
    void set_pitch(float pitch);
    std::size_t voices_count() const;
    std::string get_voice_name(std::size_t index) const;
    std::string get_voice_language(std::size_t index) const;
    std::size_t voice() const;
    void set_voice(std::size_t index);
    std::size_t channels() const;
    std::size_t sample_rate() const;
    std::size_t bit_depth() const;
    /// Never raises; bits above 28 are ignored.
    BackendFeatures features() const;

private:
    struct AudioState;
    ::VocelBackend* raw_;
    std::unique_ptr<AudioState> active_callback_;  // the latest speak_to_memory's receiver
};

/// Options of a Context. The availability fields are used only with on_availability.
struct ContextOptions {
    AvailabilityCallback on_availability;
    BaselineCallback on_baseline;
    std::uint32_t poll_interval_ms = 0;
    std::uint32_t debounce_samples = 0;
    std::uint32_t backoff_max_ms = 0;
    bool auto_power_manage = true;
};

class Context {
public:
    /// Over the core's built-in registry. Raises RuntimeError "Vocel could not be initialized" when
    /// the core refuses, or ModuleLoadError when the native core cannot be loaded.
    Context();
    explicit Context(ContextOptions options);
    /// Over a custom registry (held at least as long as the context).
    explicit Context(std::shared_ptr<Registry> registry, ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::size_t backends_count() const;
    /// By index or by name; nothing found raises LookupError "No backend matching 7" / "... 'name'".
    BackendId id_of(std::size_t index) const;
    BackendId id_of(int index) const;
    BackendId id_of(std::string_view name) const;
    BackendId id_of(const char* name) const { return id_of(std::string_view(name)); }
    BackendId id_of(const std::string& name) const { return id_of(std::string_view(name)); }
    BackendId id_of(bool) const = delete;
    /// Unknown id raises LookupError "Backend ID not found".
    std::string name_of(BackendId id) const;
    std::int32_t priority_of(BackendId id) const;
    bool exists(BackendId id) const;

    /// A refused creation raises InvalidValueError "Invalid or unsupported backend".
    std::unique_ptr<Backend> create(BackendId id);
    std::unique_ptr<Backend> create_best();
    std::unique_ptr<Backend> acquire(BackendId id);
    std::unique_ptr<Backend> acquire_best();

    void pause_availability_polling();
    void resume_availability_polling();
    static bool auto_power_supported();

private:
    struct Callbacks;
    void init(ContextOptions options);

    ::VocelContext* ctx_ = nullptr;
    std::shared_ptr<Registry> registry_;
    std::shared_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<Callbacks> callbacks_;  // what the native availability callbacks reach
};

}  // namespace vocel
