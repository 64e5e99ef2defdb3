/*
 * Works out which folder holds the settings. settings_dir looks beside the executable first, and
 * only without a config.ini there does it combine the platform, the environment and the home
 * folder through user_settings_dir. That function takes its environment lookup and home as
 * arguments and touches no files.
 */
#include "utils/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "utils/child_process.h"

namespace zentavo::utils {

namespace fs = std::filesystem;

Platform current_platform() {
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__APPLE__)
    return Platform::MacOS;
#else
    return Platform::Linux;
#endif
}

fs::path program_dir() { return utils::executable_dir(); }

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving result null. pw_dir points
    // into buffer, so it is copied into a path before the buffer goes.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path user_settings_dir(Platform platform, const std::function<std::optional<std::string>(const char*)>& getenv_fn,
                           const fs::path& home) {
    switch (platform) {
        case Platform::Windows: {
            auto appdata = getenv_fn("APPDATA");
            fs::path base = (appdata && !appdata->empty()) ? fs::path(*appdata) : home;
            return base / "ZentavoAudioPlayer";
        }
        case Platform::MacOS:
            return home / "Library" / "Application Support" / "ZentavoAudioPlayer";
        case Platform::Linux:
        default:
            return home / ".config" / "zentavo-audio-player";
    }
}

fs::path settings_dir() {
    std::error_code ec;
    fs::path program = program_dir();
    // With ec passed, a failed check counts as no config.ini instead of throwing.
    if (fs::exists(program / "config.ini", ec)) return program;
    auto lookup = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    fs::path dir = user_settings_dir(current_platform(), lookup, home_dir());
    fs::create_directories(dir, ec);
    return dir;
}

}  // namespace zentavo::utils
