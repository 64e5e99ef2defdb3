/*
 * Composes the texts, the shutdown command and the documentation path that the window's tools
 * need. Nothing here starts a process or reads a clock: the caller passes in the time and runs the
 * returned command. The documentation lookup filters the language code before it becomes part of a
 * file name.
 */
#include "gui/core/tools_rules.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "config/constants.h"
#include "gui/core/sleep_timer_model.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui {

std::string about_version_text() {
    return std::string(config::APP_VERSION) + " (" + utils::_("Code name") + ": " + config::APP_CODE_NAME + ")";
}

double SleepCountdown::remaining_seconds(std::chrono::steady_clock::time_point now) const {
    // Fractions of a second survive: a 1-minute timer asked after 12.5 s gives 47.5, and after 75
    // s the result is held at 0.
    const double elapsed = std::chrono::duration<double>(now - started_at).count();
    return std::max(0.0, static_cast<double>(seconds()) - elapsed);
}

std::string sleep_timer_started_text(int minutes) {
    return format_named(utils::_("Sleep timer started: {minutes} min"), "minutes", minutes);
}

std::string sleep_timer_expired_status(std::string_view action) {
    if (action == sleep_timer::ACTION_STOP_ALL_AND_EXIT)
        return utils::_("Sleep timer expired: stopping playback and exiting");
    if (action == sleep_timer::ACTION_SHUTDOWN) return utils::_("Sleep timer expired: shutting down computer");
    // Any action other than the two above, unknown names included, gets the plain stop text.
    return utils::_("Sleep timer expired: playback stopped");
}

std::string sleep_timer_expired_speech() { return utils::_("Sleep timer expired"); }

std::vector<std::string> power_off_command() {
#if defined(_WIN32)
    return {"shutdown", "/s", "/t", "0"};
#elif defined(__APPLE__)
    // The script is one list element, so its spaces and quotes reach osascript intact.
    return {"osascript", "-e", "tell application \"System Events\" to shut down"};
#else
    return {"systemctl", "poweroff"};
#endif
}

std::string safe_language_code(std::string_view language) {
    std::string code;
    for (const char c : language) {
        const auto u = static_cast<unsigned char>(c);
        // std::isalnum needs a non-negative value, hence the unsigned copy; the 0x80 limit drops
        // the bytes of non-ASCII letters whatever the locale. Dots and slashes go too: "../de"
        // becomes "de", which keeps the file name inside docs.
        if (u < 0x80 && (std::isalnum(u) || c == '_' || c == '-')) code += c;
    }
    return code.empty() ? std::string("en") : code;
}

std::optional<std::filesystem::path> documentation_file(const std::filesystem::path& program_dir,
                                                        std::string_view language) {
    const std::filesystem::path docs = program_dir / "docs";
    std::error_code ec;
    const std::filesystem::path own = docs / ("documentation-" + safe_language_code(language) + ".html");
    if (std::filesystem::is_regular_file(own, ec)) return own;
    const std::filesystem::path english = docs / "documentation-en.html";
    if (std::filesystem::is_regular_file(english, ec)) return english;
    return std::nullopt;
}

}  // namespace zentavo::gui
