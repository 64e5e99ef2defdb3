// The themes of the windowed program without the toolkit: the two palettes, the theme in effect
// (following the system's appearance for "system"), the stored choice and the listeners.
// The window-colouring part lives in the GUI's ThemeManager, which derives from this.
// Threads: GUI thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo::config {
class ConfigManager;
}

namespace zentavo::gui {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Palette {
    Rgb bg, bg_alt, fg, fg_secondary, border, button_bg, button_fg, input_bg, input_fg, highlight, playing, paused,
        error;
};

inline constexpr const char* THEME_SYSTEM = "system";
inline constexpr const char* THEME_LIGHT = "light";
inline constexpr const char* THEME_DARK = "dark";

/// Theme name -> palette ("light", "dark").
const std::map<std::string, Palette, std::less<>>& themes();

class ThemeModel {
public:
    using Listener = std::function<void(const std::string& theme_name)>;
    using ListenerId = std::uint64_t;
    /// Whether the system's appearance is dark (asked for "system").
    using SystemAppearance = std::function<bool()>;

    /// Starts with "light"; with a store, reads General/theme (fallback "system"): "system" means
    /// the system's appearance, any other text becomes the current theme unchanged.
    ThemeModel(config::ConfigManager* config_manager, SystemAppearance system_is_dark);
    virtual ~ThemeModel() = default;

    const std::string& current_theme() const { return current_theme_; }
    /// The palette of the current theme; the light palette for a name that has none.
    const Palette& colors() const;
    bool is_dark() const { return current_theme_ == THEME_DARK; }

    /// "system" -> the detected theme; "light"/"dark" as given; any other name -> "light". With
    /// saving and a store, stores the name as passed and saves; then calls every listener in
    /// registration order (one that throws is logged and the rest still run).
    void set_theme(const std::string& theme, bool save = true);
    /// "dark" from "light", otherwise "light"; saved.
    void toggle_theme();

    /// Adds a listener and returns its id; listeners stay until unregistered.
    ListenerId register_callback(Listener listener);
    void unregister_callback(ListenerId id);

    /// The playing, paused or error colour for those words, fg for any other.
    Rgb get_status_color(std::string_view status) const;
    /// "dark" when the system reports a dark appearance, otherwise "light".
    std::string detect_system_theme() const;

private:
    config::ConfigManager* config_manager_;
    SystemAppearance system_is_dark_;
    std::string current_theme_ = THEME_LIGHT;
    std::vector<std::pair<ListenerId, Listener>> callbacks_;
    ListenerId next_id_ = 1;
};

/// "Dark theme active" or "Light theme active" (translated) for the theme in effect.
std::string theme_announcement(const ThemeModel& theme);

}  // namespace zentavo::gui
