/*
 * Finds the native core library on disk, opens it and fills a table of function pointers by name.
 * The first native() call runs load(), which asks find_native_dir() for a folder and otherwise
 * leaves the search to the loader. The outcome, table or error text, is kept in one static that
 * later calls read. A successful load also registers an exit handler that sets the flag
 * in_final_teardown() reports.
 */
#include "vocel/native_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "vocel/common.h"

namespace vocel::detail {
namespace {

constexpr const char* LIBRARY_NAME = "libvocel.so";
std::atomic<bool> final_teardown{false};

bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

/// Folder of the module (program or shared library) that holds this code.
std::filesystem::path own_folder() {
    Dl_info info{};
    std::filesystem::path path;
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) && info.dli_fname && info.dli_fname[0] == '/')
        path = info.dli_fname;
    // For the main program dladdr can report argv[0], which may be a symlink, so the kernel's link
    // to the running executable is used instead.
    if (path.empty() || path == std::filesystem::path(program_invocation_name)) {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec);
    }
    return path.parent_path();
}

struct Loaded {
    NativeApi api;
    std::string error;  // empty when loaded
};

Loaded load() {
    Loaded result;
    std::string library = LIBRARY_NAME;
    if (auto dir = find_native_dir()) library = (*dir / LIBRARY_NAME).string();
    // Clears any stale error, so the text read after dlopen belongs to this attempt.
    dlerror();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        result.error = "Vocel native core could not be loaded: " + std::string(why ? why : library);
        return result;
    }
// One missing symbol fails the whole load; the partly filled table stays hidden because native()
// checks error first.
#define VOCEL_RESOLVE(fn)                                                                 \
    result.api.fn = reinterpret_cast<decltype(&::fn)>(dlsym(handle, #fn));                \
    if (!result.api.fn) {                                                                 \
        result.error = "Vocel native core " + library + " lacks " #fn;                    \
        return result;                                                                    \
    }
    VOCEL_NATIVE_FUNCTIONS(VOCEL_RESOLVE)
#undef VOCEL_RESOLVE
    std::atexit([] { final_teardown.store(true); });
    return result;
}

}  // namespace

std::optional<std::filesystem::path> find_native_dir() {
    auto own = own_folder() / "vocel" / "_native";
    if (is_dir(own)) return own;
    if (const char* search = std::getenv("ZENTAVO_MODULE_PATH")) {
        std::string_view rest(search);
        while (!rest.empty()) {
            // For "/a::/b" this tries /a, skips the empty entry, then tries /b, where npos ends
            // the loop.
            auto colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) {
                auto candidate = std::filesystem::path(entry) / "vocel" / "_native";
                if (is_dir(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::nullopt;
}

const NativeApi& native() {
    // load() returns failures rather than throwing, since an exception here would leave the static
    // uninitialised and make the next call load again.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) throw ModuleLoadError(loaded.error);
    return loaded.api;
}

bool in_final_teardown() noexcept { return final_teardown.load(); }

}  // namespace vocel::detail
