// The registry builder: backend kinds given as a table of entries by the caller, or loaded from a
// backend library, frozen into a registry that contexts share.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core_log.h"
#include "registry.h"
#include "utf8.h"

namespace vocel::native {
namespace {

/// A loaded backend library, closed when the last of its kinds is gone.
struct LoadedLibrary {
    // Stays null when dlopen fails, and then there is nothing to close.
    void* handle = nullptr;
    ~LoadedLibrary() {
        if (handle) dlclose(handle);
    }
};

/// What the caller handed over for one kind; userdata_free runs when the last user lets go.
struct VTableOwner {
    // Zero-filled, so entries that a shorter caller table does not reach read as null.
    VocelBackendVTable vtable{};
    void* userdata = nullptr;
    VocelUserdataFree userdata_free = nullptr;
    std::shared_ptr<LoadedLibrary> library;  // released after userdata_free, which may live in it

    // The hook is called even when userdata is null; only a null hook is skipped.
    ~VTableOwner() {
        if (userdata_free) userdata_free(userdata);
        library.reset();
    }
};

// Adapts one instance made by the caller's create to BackendImpl. It shares the VTableOwner, so
// the table, the userdata and the library's code outlast the instance even if the registry goes
// first.
class VTableBackend final : public BackendImpl {
public:
    VTableBackend(std::shared_ptr<VTableOwner> owner, void* instance) : owner_(std::move(owner)), instance_(instance) {}
    // The body runs before owner_ is released, so destroy still finds the userdata alive and its
    // library loaded.
    ~VTableBackend() override {
        if (owner_->vtable.destroy) owner_->vtable.destroy(instance_);
    }

    // A missing is_supported means supported, and a missing initialize means there is nothing to
    // prepare; neither counts as an operation that is not offered.
    bool is_supported() override { return v().is_supported ? v().is_supported(instance_) : true; }
    VocelResult initialize() override { return v().initialize ? v().initialize(instance_) : VOCEL_OK; }

// slot names both the overridden method and the table entry, so the two must be spelled alike. A
// null entry gives the error whatever feature bits the kind was registered with.
#define VOCEL_FORWARD(slot, params, args) \
    VocelResult slot params override { return v().slot ? v().slot args : VOCEL_ERROR_NOT_IMPLEMENTED; }
    VOCEL_FORWARD(speak, (const char* t, bool i), (instance_, t, i))
    VOCEL_FORWARD(output, (const char* t, bool i), (instance_, t, i))
    VOCEL_FORWARD(braille, (const char* t), (instance_, t))
    VOCEL_FORWARD(speak_to_memory, (const char* t, VocelAudioCallback cb, void* ud), (instance_, t, cb, ud))
    VOCEL_FORWARD(stop, (), (instance_))
    VOCEL_FORWARD(pause, (), (instance_))
    VOCEL_FORWARD(resume, (), (instance_))
    VOCEL_FORWARD(is_speaking, (bool* o), (instance_, o))
    VOCEL_FORWARD(set_volume, (float x), (instance_, x))
    VOCEL_FORWARD(get_volume, (float* o), (instance_, o))
    VOCEL_FORWARD(set_rate, (float x), (instance_, x))
    VOCEL_FORWARD(get_rate, (float* o), (instance_, o))
    VOCEL_FORWARD(set_pitch, (float x), (instance_, x))
    VOCEL_FORWARD(get_pitch, (float* o), (instance_, o))
    VOCEL_FORWARD(refresh_voices, (), (instance_))
    VOCEL_FORWARD(count_voices, (size_t* o), (instance_, o))
    VOCEL_FORWARD(get_voice_name, (size_t i, const char** o), (instance_, i, o))
    VOCEL_FORWARD(get_voice_language, (size_t i, const char** o), (instance_, i, o))
    VOCEL_FORWARD(get_voice, (size_t* o), (instance_, o))
    VOCEL_FORWARD(set_voice, (size_t i), (instance_, i))
    VOCEL_FORWARD(get_channels, (size_t* o), (instance_, o))
    VOCEL_FORWARD(get_sample_rate, (size_t* o), (instance_, o))
    VOCEL_FORWARD(get_bit_depth, (size_t* o), (instance_, o))
#undef VOCEL_FORWARD

private:
    const VocelBackendVTable& v() const { return owner_->vtable; }
    std::shared_ptr<VTableOwner> owner_;
    void* instance_;
};


}  // namespace
}  // namespace vocel::native

using namespace vocel::native;

struct VocelRegistryBuilder {
    // Grows with each added kind; vocel_registry_freeze copies it and does not hand out this
    // object itself.
    std::shared_ptr<RegistryData> data = std::make_shared<RegistryData>();
};

namespace {

// Common path of both public add calls. The checks run before builder->data is changed, so a
// refused kind leaves the builder as it was.
VocelResult add_kind(VocelRegistryBuilder* builder, const char* name, std::int32_t priority, std::uint64_t features,
                     const VocelBackendVTable* vtable, void* userdata, VocelUserdataFree userdata_free,
                     std::shared_ptr<LoadedLibrary> library, VocelBackendId* out_id) {
    // Take ownership first, so userdata is released on every failure below.
    std::shared_ptr<VTableOwner> owner;
    try {
        owner = std::make_shared<VTableOwner>();
    } catch (const std::bad_alloc&) {
        // No owner exists yet to do this.
        if (userdata_free) userdata_free(userdata);
        return VOCEL_ERROR_MEMORY_FAILURE;
    }
    owner->userdata = userdata;
    owner->userdata_free = userdata_free;
    owner->library = std::move(library);
    // The table must reach past is_supported; entries from initialize on may be absent. With
    // 8-byte pointers and size_t that is at least 32 bytes, and a 32-byte table gives a backend
    // that initialises but answers not implemented to the forwarded operations.
    if (!builder || !name || !*name || !vtable || !vtable->create || vtable->size < offsetof(VocelBackendVTable, initialize))
        return VOCEL_ERROR_INVALID_PARAM;
    if (!valid_utf8(name)) return VOCEL_ERROR_INVALID_UTF8;
    if (priority < 0) return VOCEL_ERROR_RANGE_OUT_OF_BOUNDS;
    // Copies only what both sides know: a shorter table leaves the later entries null, a longer
    // one loses its tail. The caller's table need not outlive this call.
    std::memcpy(&owner->vtable, vtable, std::min(vtable->size, sizeof(VocelBackendVTable)));
    // The copy brought the caller's size along; from here on the table has this core's full
    // layout.
    owner->vtable.size = sizeof(VocelBackendVTable);
    VocelBackendId id = backend_id_of(name);
    // Duplicates are judged by id, the hash of the name, because lookups go by id.
    if (builder->data->find(id)) {
        log(VOCEL_LOG_LEVEL_WARN, "registry", "a backend named '%s' is already registered", name);
        return VOCEL_ERROR_INVALID_OPERATION;
    }
    auto k = std::make_shared<BackendKind>();
    k->name = name;
    k->id = id;
    k->priority = priority;
    k->features = features;
    // The captured owner keeps userdata and library alive as long as the kind exists. A null
    // instance yields no backend, so destroy is not called for it.
    k->make = [owner]() -> std::unique_ptr<BackendImpl> {
        void* instance = owner->vtable.create(owner->userdata);
        if (!instance) return nullptr;
        return std::make_unique<VTableBackend>(owner, instance);
    };
    // A shared pointer here would make the kind own itself through its own member and never be
    // freed. Each probe creates a temporary instance, asks is_supported without initialising it,
    // and destroys it on return, so create and destroy must stand being called repeatedly.
    k->available = [weak = std::weak_ptr<BackendKind>(k)]() {
        auto self = weak.lock();
        if (!self) return false;
        auto probe = self->make();
        return probe && probe->is_supported();
    };
    builder->data->kinds.push_back(std::move(k));
    if (out_id) *out_id = id;
    log(VOCEL_LOG_LEVEL_DEBUG, "registry", "added backend '%s'", name);
    return VOCEL_OK;
}

// Lives on the stack of vocel_registry_builder_add_library, so a library may use its host only
// during the register call.
struct LibraryHostData {
    VocelRegistryBuilder* builder;
    std::int32_t priority_override;
    std::shared_ptr<LoadedLibrary> library;
    size_t added = 0;
};

VocelResult host_add_backend(void* host_data, const char* name, std::int32_t priority, std::uint64_t features,
                             const VocelBackendVTable* vtable, void* userdata, VocelUserdataFree userdata_free) {
    auto* host = static_cast<LibraryHostData*>(host_data);
    // The override is applied before add_kind checks the priority: with override 5 a declared 20
    // becomes 5, with -1 it stays 20.
    if (host->priority_override >= 0) priority = host->priority_override;
    VocelResult result = add_kind(host->builder, name, priority, features, vtable, userdata, userdata_free,
                                  host->library, nullptr);
    // Refused kinds are not counted; the library sees the error and decides whether to go on.
    if (result == VOCEL_OK) ++host->added;
    return result;
}

}  // namespace

extern "C" {

VOCEL_API VocelRegistryBuilder* vocel_registry_builder_new(void) { return new (std::nothrow) VocelRegistryBuilder(); }

VOCEL_API void vocel_registry_builder_free(VocelRegistryBuilder* builder) { delete builder; }

VOCEL_API VocelResult vocel_registry_builder_add_backend(VocelRegistryBuilder* builder, const char* name,
                                                         int32_t priority, uint64_t features,
                                                         const VocelBackendVTable* vtable, void* userdata,
                                                         VocelUserdataFree userdata_free, VocelBackendId* out_id) {
    return add_kind(builder, name, priority, features, vtable, userdata, userdata_free, nullptr, out_id);
}

VOCEL_API VocelResult vocel_registry_builder_add_library(VocelRegistryBuilder* builder, const char* path,
                                                         int32_t priority_override, size_t* out_count) {
    if (!builder || !path || !*path || priority_override < -1) return VOCEL_ERROR_INVALID_PARAM;
    if (!valid_utf8(path)) return VOCEL_ERROR_INVALID_UTF8;
    auto library = std::make_shared<LoadedLibrary>();
    // RTLD_NOW makes unresolved functions fail here rather than in a later call; RTLD_LOCAL keeps
    // the names private, as backend libraries all export the same two.
    library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        // dlerror clears its message when read, so it is read once and kept.
        const char* why = dlerror();
        log(VOCEL_LOG_LEVEL_WARN, "registry", "cannot load backend library: %s", why ? why : path);
        return VOCEL_ERROR_LIBRARY_LOAD_FAILED;
    }
    auto abi = reinterpret_cast<VocelBackendLibraryAbiFn>(dlsym(library->handle, "vocel_backend_library_abi"));
    auto reg = reinterpret_cast<VocelBackendLibraryRegisterFn>(dlsym(library->handle, "vocel_backend_library_register"));
    // Returning drops the only reference, which closes the library again.
    if (!abi || !reg) {
        log(VOCEL_LOG_LEVEL_WARN, "registry", "%s exports no backend library entry points", path);
        return VOCEL_ERROR_LIBRARY_INVALID;
    }
    // Asked before registering, since the structures exchanged there depend on the ABI version.
    std::uint32_t version = abi();
    if (version != VOCEL_BACKEND_LIBRARY_ABI) {
        log(VOCEL_LOG_LEVEL_WARN, "registry", "%s was built for ABI %u, this core has %u", path, version,
            VOCEL_BACKEND_LIBRARY_ABI);
        return VOCEL_ERROR_INCOMPATIBLE_ABI;
    }
    // Register into a scratch builder so that a library failing half-way adds nothing.
    VocelRegistryBuilder scratch;
    // Starting from the existing kinds lets add_kind spot a clash with them as well as within the
    // library. Only shared pointers are copied.
    scratch.data->kinds = builder->data->kinds;
    LibraryHostData host_data{&scratch, priority_override, library, 0};
    VocelLibraryHost host{sizeof(VocelLibraryHost), &host_data, host_add_backend};
    library.reset();  // the kinds now hold the library
    VocelResult result = reg(&host);
    // Scratch goes out of scope with the new kinds, which release their userdata before the
    // library is closed.
    if (result != VOCEL_OK) return result;
    builder->data->kinds = std::move(scratch.data->kinds);
    if (out_count) *out_count = host_data.added;
    return VOCEL_OK;
}

VOCEL_API VocelRegistry* vocel_registry_freeze(VocelRegistryBuilder* builder) {
    if (!builder) return nullptr;
    auto* registry = new (std::nothrow) VocelRegistry();
    if (!registry) return nullptr;
    // The list is copied and the kinds are shared: later additions to the builder do not reach
    // this registry, and it outlives the builder.
    registry->data = std::make_shared<const RegistryData>(*builder->data);
    return registry;
}

// Drops only this handle's reference; other holders of data keep the kinds alive.
VOCEL_API void vocel_registry_release(VocelRegistry* registry) { delete registry; }

}  // extern "C"
