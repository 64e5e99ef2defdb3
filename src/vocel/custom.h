// Backends written in the program: derive from CustomBackend and override only the operations the
// backend offers; RegistryBuilder turns such classes (and backend libraries loaded from files) into
// a Registry that a Context uses in place of the core's built-in one.
// Threads: the core may call a backend's operations on any of its threads; the binding does not
// serialise them (a class whose operations may run at once guards itself). A builder is meant for
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vocel/common.h"
#include "vocel/core.h"

struct VocelRegistryBuilder;
struct VocelRegistry;

namespace vocel {

/// Base of a backend written in the program. Every operation but initialize and is_supported raises
/// NotImplementedError unless a subclass overrides it; exactly the overridden operations are offered
/// to the core and set their capability bits. A subclass must be default-constructible: the core
/// asks for a new object whenever it creates a backend of that kind.
class CustomBackend {
public:
    virtual ~CustomBackend() = default;

    /// Capabilities that do not come from an operation; only bits 0 and 25 to 28 may be set.
    /// A subclass declares its own: static constexpr BackendFeatures EXTRA_FEATURES{...};
    static constexpr BackendFeatures EXTRA_FEATURES{};

    virtual void initialize() {}
    virtual bool is_supported() { return true; }
    virtual void speak(const std::string& text, bool interrupt);
    virtual void speak_to_memory(const std::string& text, const AudioCallback& emit);
    virtual void braille(const std::string& text);
    virtual void output(const std::string& text, bool interrupt);
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual bool is_speaking();
    virtual void set_volume(float volume);
    virtual float get_volume();
    virtual void set_rate(float rate);
    virtual float get_rate();
    virtual void set_pitch(float pitch);
    virtual float get_pitch();
    virtual void refresh_voices();
    virtual std::size_t count_voices();
    virtual std::string get_voice_name(std::size_t voice_id);
    virtual std::string get_voice_language(std::size_t voice_id);
    virtual void set_voice(std::size_t voice_id);
    virtual std::size_t get_voice();
    virtual std::size_t get_channels();
    virtual std::size_t get_sample_rate();
    virtual std::size_t get_bit_depth();
};

/// The slots of the native table, in order, with the capability bit each one sets (-1: none).
enum class Slot : int {
    initialize, speak, speak_to_memory, braille, output, stop, pause, resume, is_speaking, set_volume,
    get_volume, set_rate, get_rate, set_pitch, get_pitch, refresh_voices, count_voices, get_voice_name,
    get_voice_language, set_voice, get_voice, get_channels, get_sample_rate, get_bit_depth, count_
};
inline constexpr int SLOT_COUNT = static_cast<int>(Slot::count_);
inline constexpr int SLOT_FEATURE_BIT[SLOT_COUNT] = {-1, 2,  3,  4,  5,  7,  8,  9,  6,  10, 11, 12,
                                                      13, 14, 15, 16, 17, 18, 19, 21, 20, 22, 23, 24};
/// Every capability bit that comes from an operation (bits 2 to 24).
inline constexpr std::uint64_t METHOD_BITS = 33554428;

namespace detail {

template <typename T> constexpr std::uint32_t provided_slots() {
    std::uint32_t mask = 0;
#define VOCEL_SLOT(name) \
    if constexpr (!std::is_same_v<decltype(&T::name), decltype(&CustomBackend::name)>) \
        mask |= 1u << static_cast<int>(Slot::name);
    VOCEL_SLOT(initialize) VOCEL_SLOT(speak) VOCEL_SLOT(speak_to_memory) VOCEL_SLOT(braille) VOCEL_SLOT(output)
    VOCEL_SLOT(stop) VOCEL_SLOT(pause) VOCEL_SLOT(resume) VOCEL_SLOT(is_speaking) VOCEL_SLOT(set_volume)
    VOCEL_SLOT(get_volume) VOCEL_SLOT(set_rate) VOCEL_SLOT(get_rate) VOCEL_SLOT(set_pitch) VOCEL_SLOT(get_pitch)
    VOCEL_SLOT(refresh_voices) VOCEL_SLOT(count_voices) VOCEL_SLOT(get_voice_name) VOCEL_SLOT(get_voice_language)
    VOCEL_SLOT(set_voice) VOCEL_SLOT(get_voice) VOCEL_SLOT(get_channels) VOCEL_SLOT(get_sample_rate)
    VOCEL_SLOT(get_bit_depth)
#undef VOCEL_SLOT
    return mask;
}

/// What a class gives the native table: its provided slots, its extra capabilities and a factory.
struct BackendClass {
    std::uint32_t slots = 0;
    BackendFeatures extra_features;
    std::function<std::unique_ptr<CustomBackend>()> make;
};

/// The capability mask of a class; raises InvalidValueError when extra_features has operation bits.
std::uint64_t features_of(const BackendClass& cls);

/// Maps an error thrown by an operation to a native result code (see custom.cpp).
int error_code_for(std::exception_ptr error) noexcept;

}  // namespace detail

/// A frozen set of backend kinds, handed to Context instead of the core's built-in registry.
class Registry {
public:
    ~Registry() { close(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// Releases the native registry once; later calls do nothing. Contexts made over it keep working.
    void close();
    ::VocelRegistry* native_handle() const noexcept { return ptr_; }

private:
    friend class RegistryBuilder;
    explicit Registry(::VocelRegistry* ptr) : ptr_(ptr) {}
    ::VocelRegistry* ptr_;
};

class RegistryBuilder {
public:
    /// Raises OutOfMemoryError "vocel_registry_builder_new failed" when the core cannot make one.
    RegistryBuilder();
    ~RegistryBuilder() { close(); }
    RegistryBuilder(const RegistryBuilder&) = delete;
    RegistryBuilder& operator=(const RegistryBuilder&) = delete;

    /// Adds the class T (derived from CustomBackend) under name; returns the new backend's id.
    template <typename T> std::uint64_t add_backend(std::string_view name, std::int32_t priority = 100) {
        static_assert(std::is_base_of_v<CustomBackend, T>, "backend must be a CustomBackend subclass");
        static_assert(std::is_default_constructible_v<T>, "a backend class must be default-constructible");
        detail::BackendClass cls;
        cls.slots = detail::provided_slots<T>();
        cls.extra_features = T::EXTRA_FEATURES;
        cls.make = [] { return std::unique_ptr<CustomBackend>(new T()); };
        return add_backend_class(name, std::move(cls), priority);
    }

    /// Loads a backend library; returns how many backends it added. Without an override the
    /// library's own priorities stand.
    std::size_t add_library(const std::filesystem::path& path, std::optional<std::int32_t> priority_override = std::nullopt);

    /// Raises RuntimeError "builder is spent" when frozen or closed; the builder counts as frozen
    /// afterwards, whatever the result.
    std::shared_ptr<Registry> freeze();

    /// Frees the native builder once; later calls do nothing.
    void close();

    /// The non-template part of add_backend.
    std::uint64_t add_backend_class(std::string_view name, detail::BackendClass cls, std::int32_t priority = 100);

private:
    void check_open() const;
    ::VocelRegistryBuilder* ptr_ = nullptr;
    bool frozen_ = false;
};

}  // namespace vocel
