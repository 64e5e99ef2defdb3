/*
 * Lets C++ classes serve as speech backends for the native core. RegistryBuilder turns a class
 * description into a Registration with feature bits and a table of C functions, hands it to the
 * core, and freezes the result into a Registry. The core then creates instances through that table
 * and calls slot bridges, which find the C++ object behind the handle, convert the arguments and
 * turn exceptions into result codes. Registrations stay in a global table until the core releases
 * them, and each one owns its instances under its own lock.
 */
#include "vocel/custom.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vocel/native_api.h"

namespace vocel {

// ---- CustomBackend defaults --------------------------------------------------------------------

namespace {
// Being noreturn, this lets the defaults below that have a return type end without a return
// statement. Called through a bridge, the error becomes NOT_IMPLEMENTED.
[[noreturn]] void not_implemented(const char* operation) {
    throw NotImplementedError(std::string(operation) + " is not implemented by this backend");
}
}  // namespace

void CustomBackend::speak(const std::string&, bool) { not_implemented("speak"); }
void CustomBackend::speak_to_memory(const std::string&, const AudioCallback&) { not_implemented("speak_to_memory"); }
void CustomBackend::braille(const std::string&) { not_implemented("braille"); }
void CustomBackend::output(const std::string&, bool) { not_implemented("output"); }
void CustomBackend::stop() { not_implemented("stop"); }
void CustomBackend::pause() { not_implemented("pause"); }
void CustomBackend::resume() { not_implemented("resume"); }
bool CustomBackend::is_speaking() { not_implemented("is_speaking"); }
void CustomBackend::set_volume(float) { not_implemented("set_volume"); }
float CustomBackend::get_volume() { not_implemented("get_volume"); }
void CustomBackend::set_rate(float) { not_implemented("set_rate"); }
float CustomBackend::get_rate() { not_implemented("get_rate"); }
void CustomBackend::set_pitch(float) { not_implemented("set_pitch"); }
float CustomBackend::get_pitch() { not_implemented("get_pitch"); }
void CustomBackend::refresh_voices() { not_implemented("refresh_voices"); }
std::size_t CustomBackend::count_voices() { not_implemented("count_voices"); }
std::string CustomBackend::get_voice_name(std::size_t) { not_implemented("get_voice_name"); }
std::string CustomBackend::get_voice_language(std::size_t) { not_implemented("get_voice_language"); }
void CustomBackend::set_voice(std::size_t) { not_implemented("set_voice"); }
std::size_t CustomBackend::get_voice() { not_implemented("get_voice"); }
std::size_t CustomBackend::get_channels() { not_implemented("get_channels"); }
std::size_t CustomBackend::get_sample_rate() { not_implemented("get_sample_rate"); }
std::size_t CustomBackend::get_bit_depth() { not_implemented("get_bit_depth"); }

// ---- registrations and their native table ------------------------------------------------------

namespace detail {

// Works out the capability bits announced to the core. Each provided slot contributes the bit
// listed for it in SLOT_FEATURE_BIT; a negative entry means the slot has none. An entry of 5, for
// example, would add 1 << 5, or 0x20. The one being shifted is 64 bits wide, so entries above 31
// work as well.
std::uint64_t features_of(const BackendClass& cls) {
    std::uint64_t features = 0;
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
        if ((cls.slots >> slot) & 1u && SLOT_FEATURE_BIT[slot] >= 0) features |= std::uint64_t{1} << SLOT_FEATURE_BIT[slot];
    std::uint64_t extra = cls.extra_features.to_bits();
    // Bits that belong to methods may come only from slots actually provided; otherwise a class
    // could announce an operation for which no bridge is installed. The message shows just the
    // offending bits.
    if (std::uint64_t offenders = extra & METHOD_BITS) {
        // The longest result is "0x" with 16 digits and the final NUL, 19 characters, so it fits.
        char hex[32];
        std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(offenders));
        throw InvalidValueError(std::string("EXTRA_FEATURES declared method-derived capability bits (") + hex +
                                "), which is not allowed");
    }
    return features | extra;
}

// Picks the result code by rethrowing and letting the first matching handler win, so derived types
// must stand before their bases. Anything unlisted, including exceptions not derived from
// std::exception, becomes INTERNAL.
int error_code_for(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const NotImplementedError&) {
        return codes::NOT_IMPLEMENTED;
    } catch (const TextEncodingError&) {  // before InvalidValueError, of which it is a kind
        return codes::INVALID_UTF8;
    } catch (const InvalidValueError&) {
        return codes::INVALID_PARAM;
    } catch (const std::invalid_argument&) {
        return codes::INVALID_PARAM;
    } catch (...) {
        return codes::INTERNAL;
    }
}

}  // namespace detail

namespace {

struct Registration;

// One live backend object. The address of this struct is the opaque handle the core holds, so it
// stays in one heap allocation from create to destroy.
struct InstanceState {
    std::unique_ptr<CustomBackend> obj;
    // Shared by the voice name and voice language slots: asking for either one ends the life of
    // the pointer returned before by the same instance.
    std::unique_ptr<std::string> str_anchor;  // the text last handed out by a text-out slot
    Registration* registration = nullptr;
};

// Everything the core needs for one registered class. Its address is the user data given to the
// core and its vtable is passed by pointer, so it must not move while registered.
struct Registration {
    detail::BackendClass cls;
    std::mutex lock;  // guards instances
    // Owns the instances, keyed by handle; erasing an entry destroys its backend object.
    std::map<void*, std::unique_ptr<InstanceState>> instances;
    std::uint64_t features = 0;
    VocelBackendVTable vtable{};
};

// Registrations that the core may still call; one leaves when the core calls userdata_free.
std::mutex live_lock;
// Allocated once and never deleted, so the table stays usable if the core releases a registration
// while static objects are being destroyed.
std::map<Registration*, std::shared_ptr<Registration>>& live() {
    static auto* table = new std::map<Registration*, std::shared_ptr<Registration>>();
    return *table;
}

// Writes the failure to stderr, because the core receives only a number and the exception's
// message would otherwise be lost.
void report(const char* slot, std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vocel: custom backend %s raised: %s\n", slot, e.what());
    } catch (...) {
        std::fprintf(stderr, "vocel: custom backend %s raised an unknown error\n", slot);
    }
}

// Valid only for handles that create_instance returned and destroy_instance has not yet removed;
// no check is made.
InstanceState& state(void* instance) { return *static_cast<InstanceState*>(instance); }

// Common frame of the slot bridges. A body that returns gives VOCEL_OK; one that throws is
// reported and mapped by error_code_for. A std::invalid_argument from speak, for instance, prints
// a line and returns INVALID_PARAM.
template <typename F> VocelResult guarded(const char* slot, F&& body) noexcept {
    try {
        body();
        return VOCEL_OK;
    } catch (...) {
        auto error = std::current_exception();
        report(slot, error);
        return detail::error_code_for(error);
    }
}

std::string decoded(const char* text) {
    // Null is read as empty text, so the backend's method is still called.
    std::string s = text ? text : "";
    if (!is_valid_utf8(s)) throw TextDecodingError("the text is not valid UTF-8");
    return s;
}

// Gives the core a C string that outlives the bridge call by parking the text in the instance. A
// temporary's c_str() would dangle as soon as the bridge returned.
const char* anchored(InstanceState& st, std::string text) {
    // Tested before the anchor is replaced, so a rejected text leaves the earlier pointer valid.
    // The core gets INVALID_UTF8.
    if (!is_valid_utf8(text)) throw TextEncodingError("the text is not valid UTF-8");
    st.str_anchor = std::make_unique<std::string>(std::move(text));  // the previous buffer goes
    return st.str_anchor->c_str();
}

void* create_instance(void* userdata) noexcept {
    try {
        auto* reg = static_cast<Registration*>(userdata);
        auto st = std::make_unique<InstanceState>();
        // The class's factory runs before the lock is taken, so slow or re-entrant user code does
        // not hold up other creations and removals.
        st->obj = reg->cls.make();
        st->registration = reg;
        // The handle is read before ownership moves into the map, as st is empty afterwards. The
        // move leaves the object's address unchanged.
        void* handle = st.get();
        std::lock_guard lock(reg->lock);
        reg->instances.emplace(handle, std::move(st));
        return handle;
    } catch (...) {
        report("create", std::current_exception());
        // Null is the only failure signal here, since create has no result code.
        return nullptr;
    }
}

void destroy_instance(void* instance) noexcept {
    try {
        auto* reg = state(instance).registration;
        // Declared outside the locked block so that the backend's destructor, which is user code,
        // runs after the lock is released.
        std::unique_ptr<InstanceState> gone;
        {
            std::lock_guard lock(reg->lock);
            auto it = reg->instances.find(instance);
            if (it == reg->instances.end()) return;
            gone = std::move(it->second);
            reg->instances.erase(it);
        }
    } catch (...) {
        report("destroy", std::current_exception());
    }
}

bool instance_supported(void* instance) noexcept {
    try {
        return state(instance).obj->is_supported();
    } catch (...) {
        report("is_supported", std::current_exception());
        // A check that throws counts as unsupported.
        return false;
    }
}

void free_registration(void* userdata) noexcept {
    try {
        // Declared before the lock, so it is destroyed after it. The registration and any
        // instances left in it are thus torn down with live_lock free, and their destructors may
        // register or release other classes.
        std::shared_ptr<Registration> gone;
        std::lock_guard lock(live_lock);
        auto it = live().find(static_cast<Registration*>(userdata));
        if (it != live().end()) {
            gone = std::move(it->second);
            live().erase(it);
        }
    } catch (...) {
        report("userdata_free", std::current_exception());
    }
}

// The slot bridges.
VocelResult b_initialize(void* i) noexcept { return guarded("initialize", [&] { state(i).obj->initialize(); }); }
VocelResult b_speak(void* i, const char* t, bool x) noexcept {
    return guarded("speak", [&] { state(i).obj->speak(decoded(t), x); });
}
VocelResult b_speak_to_memory(void* i, const char* t, VocelAudioCallback cb, void* ud) noexcept {
    return guarded("speak_to_memory", [&] {
        // cb and ud are captured by value, so a copy of emit does not refer to this stack frame.
        // The core receives a temporary copy of the samples, which lasts only until cb returns.
        AudioCallback emit = [cb, ud](std::span<const float> samples, std::size_t channels, std::size_t rate) {
            std::vector<float> copy(samples.begin(), samples.end());
            cb(ud, copy.data(), copy.size(), channels, rate);
        };
        state(i).obj->speak_to_memory(decoded(t), emit);
    });
}
VocelResult b_braille(void* i, const char* t) noexcept { return guarded("braille", [&] { state(i).obj->braille(decoded(t)); }); }
VocelResult b_output(void* i, const char* t, bool x) noexcept {
    return guarded("output", [&] { state(i).obj->output(decoded(t), x); });
}
VocelResult b_stop(void* i) noexcept { return guarded("stop", [&] { state(i).obj->stop(); }); }
VocelResult b_pause(void* i) noexcept { return guarded("pause", [&] { state(i).obj->pause(); }); }
VocelResult b_resume(void* i) noexcept { return guarded("resume", [&] { state(i).obj->resume(); }); }
VocelResult b_is_speaking(void* i, bool* o) noexcept {
    // The out value is assigned after the method returns, here and in the getters below, so a
    // throwing method leaves the core's variable untouched.
    return guarded("is_speaking", [&] { *o = state(i).obj->is_speaking(); });
}
VocelResult b_set_volume(void* i, float v) noexcept { return guarded("set_volume", [&] { state(i).obj->set_volume(v); }); }
VocelResult b_get_volume(void* i, float* o) noexcept { return guarded("get_volume", [&] { *o = state(i).obj->get_volume(); }); }
VocelResult b_set_rate(void* i, float v) noexcept { return guarded("set_rate", [&] { state(i).obj->set_rate(v); }); }
VocelResult b_get_rate(void* i, float* o) noexcept { return guarded("get_rate", [&] { *o = state(i).obj->get_rate(); }); }
VocelResult b_set_pitch(void* i, float v) noexcept { return guarded("set_pitch", [&] { state(i).obj->set_pitch(v); }); }
VocelResult b_get_pitch(void* i, float* o) noexcept { return guarded("get_pitch", [&] { *o = state(i).obj->get_pitch(); }); }
VocelResult b_refresh_voices(void* i) noexcept { return guarded("refresh_voices", [&] { state(i).obj->refresh_voices(); }); }
VocelResult b_count_voices(void* i, size_t* o) noexcept {
    return guarded("count_voices", [&] { *o = state(i).obj->count_voices(); });
}
VocelResult b_get_voice_name(void* i, size_t id, const char** o) noexcept {
    // The text must pass through anchored, because the method returns a string by value that dies
    // with this statement.
    return guarded("get_voice_name", [&] { *o = anchored(state(i), state(i).obj->get_voice_name(id)); });
}
VocelResult b_get_voice_language(void* i, size_t id, const char** o) noexcept {
    return guarded("get_voice_language", [&] { *o = anchored(state(i), state(i).obj->get_voice_language(id)); });
}
VocelResult b_set_voice(void* i, size_t id) noexcept { return guarded("set_voice", [&] { state(i).obj->set_voice(id); }); }
VocelResult b_get_voice(void* i, size_t* o) noexcept { return guarded("get_voice", [&] { *o = state(i).obj->get_voice(); }); }
VocelResult b_get_channels(void* i, size_t* o) noexcept {
    return guarded("get_channels", [&] { *o = state(i).obj->get_channels(); });
}
VocelResult b_get_sample_rate(void* i, size_t* o) noexcept {
    return guarded("get_sample_rate", [&] { *o = state(i).obj->get_sample_rate(); });
}
VocelResult b_get_bit_depth(void* i, size_t* o) noexcept {
    return guarded("get_bit_depth", [&] { *o = state(i).obj->get_bit_depth(); });
}

/// Installs exactly the slots the class provides.
void build_vtable(Registration& reg) {
    auto& v = reg.vtable;
    // Starts from an empty table, so slots the class lacks stay unset and the core can tell them
    // from provided ones.
    v = VocelBackendVTable{};
    v.size = sizeof(VocelBackendVTable);
    // The three lifecycle entries are installed for any class, whatever its slot mask says.
    v.create = create_instance;
    v.destroy = destroy_instance;
    v.is_supported = instance_supported;
    auto has = [&](Slot s) { return (reg.cls.slots >> static_cast<int>(s)) & 1u; };
// The name is used three times: as Slot enumerator, as table field and, after b_, as bridge. A new
// slot needs all three spelled alike and an entry in the list below.
#define VOCEL_INSTALL(name) \
    if (has(Slot::name)) v.name = b_##name;
    VOCEL_INSTALL(initialize) VOCEL_INSTALL(speak) VOCEL_INSTALL(speak_to_memory) VOCEL_INSTALL(braille)
    VOCEL_INSTALL(output) VOCEL_INSTALL(stop) VOCEL_INSTALL(pause) VOCEL_INSTALL(resume) VOCEL_INSTALL(is_speaking)
    VOCEL_INSTALL(set_volume) VOCEL_INSTALL(get_volume) VOCEL_INSTALL(set_rate) VOCEL_INSTALL(get_rate)
    VOCEL_INSTALL(set_pitch) VOCEL_INSTALL(get_pitch) VOCEL_INSTALL(refresh_voices) VOCEL_INSTALL(count_voices)
    VOCEL_INSTALL(get_voice_name) VOCEL_INSTALL(get_voice_language) VOCEL_INSTALL(set_voice)
    VOCEL_INSTALL(get_voice) VOCEL_INSTALL(get_channels) VOCEL_INSTALL(get_sample_rate) VOCEL_INSTALL(get_bit_depth)
#undef VOCEL_INSTALL
}

}  // namespace

// ---- Registry and RegistryBuilder ----------------------------------------------------------------

void Registry::close() {
    // Makes a second close harmless. In final teardown the handle is only forgotten, without a
    // call into the core.
    if (!ptr_) return;
    if (!detail::in_final_teardown()) detail::native().vocel_registry_release(ptr_);
    ptr_ = nullptr;
}

RegistryBuilder::RegistryBuilder() {
    ptr_ = detail::native().vocel_registry_builder_new();
    if (!ptr_) throw OutOfMemoryError("vocel_registry_builder_new failed");
}

void RegistryBuilder::close() {
    if (!ptr_) return;
    if (!detail::in_final_teardown()) detail::native().vocel_registry_builder_free(ptr_);
    ptr_ = nullptr;
}

void RegistryBuilder::check_open() const {
    // A builder is spent once freeze has been tried or close has been called.
    if (frozen_ || !ptr_) throw RuntimeError("builder is spent");
}

std::uint64_t RegistryBuilder::add_backend_class(std::string_view name, detail::BackendClass cls, std::int32_t priority) {
    check_open();
    auto reg = std::make_shared<Registration>();
    reg->cls = std::move(cls);
    // Runs before the registration enters the global table, so a class with forbidden feature bits
    // throws without leaving an entry behind.
    reg->features = detail::features_of(reg->cls);
    build_vtable(*reg);
    {
        std::lock_guard lock(live_lock);
        // Done before the native call, so the registration is already owned when the core learns
        // its address, and free_registration can find it if called at once.
        live().emplace(reg.get(), reg);
    }
    std::string text(name);
    std::uint64_t id = 0;
    int result = detail::native().vocel_registry_builder_add_backend(ptr_, text.c_str(), priority, reg->features,
                                                                     &reg->vtable, reg.get(), free_registration, &id);
    check_error(result);
    return id;
}

std::size_t RegistryBuilder::add_library(const std::filesystem::path& path, std::optional<std::int32_t> priority_override) {
    check_open();
    std::string text = path.string();
    if (text.empty()) throw VocelInvalidParamError(std::string("Path MUST NOT be empty"));
    if (text.find('\0') != std::string::npos) throw VocelInvalidParamError(std::string("Path MUST NOT contain embedded NULLs"));
    // To the core, -1 means no override. Negative values from the caller are therefore refused:
    // leaving the option out sends -1, 0 is passed on as a real priority, and -5 raises.
    std::int32_t override_value = -1;
    if (priority_override) {
        if (*priority_override < 0)
            throw InvalidValueError("priority_override must be non-negative; leave it out to honour the priorities "
                                    "the plug-in declares");
        override_value = *priority_override;
    }
    std::size_t count = 0;
    check_error(detail::native().vocel_registry_builder_add_library(ptr_, text.c_str(), override_value, &count));
    return count;
}

std::shared_ptr<Registry> RegistryBuilder::freeze() {
    check_open();
    ::VocelRegistry* registry = detail::native().vocel_registry_freeze(ptr_);
    // Set before the null check, so a failed freeze spends the builder too. ptr_ is kept, and
    // close still frees the native builder.
    frozen_ = true;
    if (!registry) throw RuntimeError("vocel_registry_freeze failed");
    return std::shared_ptr<Registry>(new Registry(registry));
}

}  // namespace vocel
