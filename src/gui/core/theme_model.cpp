/*
 * Keeps the name of the current theme, derives palettes and status colours from it and tells
 * listeners when it is set. The constructor and set_theme() both resolve "system" through
 * detect_system_theme(), so the current name is the detected one while the store may still hold
 * "system". Colour queries go through colors(), which looks the name up on each call.
 */
#include "gui/core/theme_model.h"

#include <exception>

#include "config/config_manager.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

const std::map<std::string, Palette, std::less<>>& themes() {
    // Built once, on the first call, and never changed, so the references handed out by colors()
    // stay valid. The colours are matched to the fields of Palette by position: reordering those
    // fields means reordering both rows here.
    static const std::map<std::string, Palette, std::less<>> table{
        {THEME_LIGHT,
         Palette{{240, 240, 240}, {255, 255, 255}, {0, 0, 0}, {80, 80, 80}, {200, 200, 200}, {225, 225, 225},
                 {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 120, 215}, {0, 150, 0}, {200, 150, 0}, {200, 0, 0}}},
        {THEME_DARK,
         Palette{{30, 30, 30}, {45, 45, 45}, {255, 255, 255}, {200, 200, 200}, {100, 100, 100}, {60, 60, 60},
                 {255, 255, 255}, {20, 20, 20}, {255, 255, 255}, {100, 180, 255}, {120, 255, 120}, {255, 200, 100},
                 {255, 120, 120}}},
    };
    return table;
}

ThemeModel::ThemeModel(config::ConfigManager* config_manager, SystemAppearance system_is_dark)
    : config_manager_(config_manager), system_is_dark_(std::move(system_is_dark)) {
    if (!config_manager_) return;
    const std::string stored = config_manager_->get("General", "theme", THEME_SYSTEM);
    // The stored name is not checked here; colors() copes with a name missing from the table.
    current_theme_ = stored == THEME_SYSTEM ? detect_system_theme() : stored;
}

const Palette& ThemeModel::colors() const {
    const auto& table = themes();
    const auto found = table.find(current_theme_);
    return found != table.end() ? found->second : table.at(THEME_LIGHT);
}

std::string ThemeModel::detect_system_theme() const {
    // An empty function is tested first because calling it would throw; it counts as a light
    // system.
    return system_is_dark_ && system_is_dark_() ? THEME_DARK : THEME_LIGHT;
}

void ThemeModel::set_theme(const std::string& theme, bool save) {
    if (theme == THEME_SYSTEM) {
        current_theme_ = detect_system_theme();
    } else if (theme == THEME_LIGHT || theme == THEME_DARK) {
        current_theme_ = theme;
    } else {
        current_theme_ = THEME_LIGHT;
    }
    if (save && config_manager_) {
        // Stores the argument, not the resolved name: "system" on a dark desktop is saved as
        // "system", so the next start asks the system again.
        config_manager_->set("General", "theme", theme);
        config_manager_->save();
    }
    // A copy: a listener may unregister itself or another.
    const auto listeners = callbacks_;
    // A listener removed during this round is still called in it; one added during it waits for
    // the next change.
    for (const auto& [id, listener] : listeners) {
        try {
            // Reads the member for each call, so once a listener has called set_theme() itself,
            // the remaining ones receive the newer name.
            listener(current_theme_);
        } catch (const std::exception& e) {
            utils::get_logger("theme_manager").error("Error in theme callback: {}", e.what());
        } catch (...) {
            utils::get_logger("theme_manager").error("Error in theme callback: unknown error");
        }
    }
}

// Saves a concrete name, so toggling ends a stored "system" choice.
void ThemeModel::toggle_theme() { set_theme(current_theme_ == THEME_LIGHT ? THEME_DARK : THEME_LIGHT, true); }

ThemeModel::ListenerId ThemeModel::register_callback(Listener listener) {
    // Ids count upwards and are not reused, so an id kept after unregistering cannot remove a
    // later listener.
    const ListenerId id = next_id_++;
    callbacks_.emplace_back(id, std::move(listener));
    return id;
}

void ThemeModel::unregister_callback(ListenerId id) {
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

Rgb ThemeModel::get_status_color(std::string_view status) const {
    const Palette& palette = colors();
    if (status == "playing") return palette.playing;
    if (status == "paused") return palette.paused;
    if (status == "error") return palette.error;
    return palette.fg;
}

std::string theme_announcement(const ThemeModel& theme) {
    return theme.current_theme() == THEME_DARK ? utils::_("Dark theme active") : utils::_("Light theme active");
}

}  // namespace zentavo::gui
