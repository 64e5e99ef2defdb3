// Where the program keeps its settings and log: the program folder in portable mode (a config.ini
// beside the executable), otherwise the per-user settings folder of the platform.
// Threads: plain functions; safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zentavo::utils {

enum class Platform { Linux, Windows, MacOS };

/// The platform this program was built for.
Platform current_platform();

/// The folder that holds the running executable.
std::filesystem::path program_dir();

/// The user's home folder: $HOME, then the password database.
std::filesystem::path home_dir();

/// The per-user settings folder for a platform, computed from an environment lookup and a
/// home folder (not created): APPDATA\ZentavoAudioPlayer on Windows (home when APPDATA is unset),
/// ~/Library/Application Support/ZentavoAudioPlayer on macOS, ~/.config/zentavo-audio-player elsewhere.
std::filesystem::path user_settings_dir(Platform platform,
                                        const std::function<std::optional<std::string>(const char*)>& getenv_fn,
                                        const std::filesystem::path& home);

/// The settings folder of this process: the program folder when it holds a config.ini,
/// otherwise the per-user folder, created with its parents when missing (a failure to create
/// it is left to the caller that opens a file there).
std::filesystem::path settings_dir();

}  // namespace zentavo::utils
