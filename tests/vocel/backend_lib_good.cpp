// A backend library for the tests: registers "LibraryEcho" (speaks into a counter, priority 30) and
// "LibraryWide" (whose capability mask also has bits above 28, priority 40).
#include <atomic>

#include "vocel.h"

namespace {

std::atomic<int> spoken{0};

void* create(void*) { return new int(0); }
void destroy(void* instance) { delete static_cast<int*>(instance); }
bool supported(void*) { return true; }
VocelResult speak(void*, const char*, bool) {
    ++spoken;
    return VOCEL_OK;
}
VocelResult is_speaking(void*, bool* out) {
    *out = false;
    return VOCEL_OK;
}

}  // namespace

extern "C" {

VOCEL_API uint32_t vocel_backend_library_abi(void) { return VOCEL_BACKEND_LIBRARY_ABI; }

VOCEL_API VocelResult vocel_backend_library_register(const VocelLibraryHost* host) {
    VocelBackendVTable vtable{};
    vtable.size = sizeof vtable;
    vtable.create = create;
    vtable.destroy = destroy;
    vtable.is_supported = supported;
    vtable.speak = speak;
    vtable.is_speaking = is_speaking;
    VocelResult r = host->add_backend(host->host_data, "LibraryEcho", 30, VOCEL_FEATURE_SPEAK | VOCEL_FEATURE_IS_SPEAKING,
                                      &vtable, nullptr, nullptr);
    if (r != VOCEL_OK) return r;
    return host->add_backend(host->host_data, "LibraryWide", 40,
                             VOCEL_FEATURE_SPEAK | (UINT64_C(1) << 29) | (UINT64_C(1) << 40) | (UINT64_C(1) << 63),
                             &vtable, nullptr, nullptr);
}

/// How many texts the library's backends have spoken (read by the tests through dlsym).
VOCEL_API int backend_lib_good_spoken(void) { return spoken.load(); }

}  // extern "C"
