// The main window's tools without the toolkit: the sleep timer's countdown on an injectable
// clock and its action texts, the power-off commands, the documentation file chosen for a
// language and the About box's texts.
// Threads: pure functions and a GUI-thread record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::gui {

/// The maker's website, its link label, the author line and the licence of the About box.
inline constexpr const char* APP_WEBSITE = "https://zentavo.org";
inline constexpr const char* APP_WEBSITE_LABEL = "zentavo.org";
inline constexpr const char* APP_AUTHOR = "The Zentavo developers";
inline constexpr const char* APP_LICENSE =
    "Zentavo is free software: you can redistribute it and/or modify it under the terms of the GNU "
    "General Public License as published by the Free Software Foundation, either version 3 of the "
    "License, or (at your option) any later version.\n\n"
    "Zentavo is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even "
    "the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General "
    "Public License for more details.";

/// "0.9.1 (Code name: Sternkrautel)" with "Code name" translated.
std::string about_version_text();

// --- sleep timer ------------------------------------------------------------------------------------

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

/// A running sleep timer: its configuration and when it started, on a clock the owner gives.
struct SleepCountdown {
    int minutes = 0;
    std::string action;
    std::chrono::steady_clock::time_point started_at{};

    int seconds() const { return minutes * 60; }
    /// max(0, seconds − (now − started_at)), in seconds.
    double remaining_seconds(std::chrono::steady_clock::time_point now) const;
};

/// "Sleep timer started: {minutes} min".
std::string sleep_timer_started_text(int minutes);
/// The status text once the timer ran out with this action; the spoken text (only for the
/// plain stop) is sleep_timer_expired_speech().
std::string sleep_timer_expired_status(std::string_view action);
std::string sleep_timer_expired_speech();

/// The power-off command of the running system, a fixed argument list started without a shell.
std::vector<std::string> power_off_command();

// --- documentation ----------------------------------------------------------------------------------

/// The language code with everything but letters, digits, "_" and "-" removed; "en" when
/// nothing is left.
std::string safe_language_code(std::string_view language);
/// docs/documentation-{lang}.html in `program_dir` when it exists, else the English one when it
/// exists, else nothing.
std::optional<std::filesystem::path> documentation_file(const std::filesystem::path& program_dir,
                                                        std::string_view language);

}  // namespace zentavo::gui
