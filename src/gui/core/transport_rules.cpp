/*
 * Converts between seconds, slider steps, decibels and pixels, and words the matching labels.
 * position_view() and level_reading() bundle the smaller conversions into what a view shows at one
 * moment. Values are checked for being finite and clamped before they are cast to int, since
 * casting NaN or an out-of-range number is undefined.
 */
#include "gui/core/transport_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "utils/text_formats.h"

namespace zentavo::gui {

double slider_to_seconds(int value, double duration_seconds) { return value / 1000.0 * duration_seconds; }

int slider_from_position(double position_seconds, double duration_seconds) {
    if (!std::isfinite(position_seconds) || !std::isfinite(duration_seconds) || duration_seconds <= 0.0) return 0;
    const double value = position_seconds / duration_seconds * 1000.0;
    // 30 s of 120 s gives 250; 130 s of 120 s would give 1083 and is held at 1000.
    return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(POSITION_SLIDER_MAX)));
}

PositionView position_view(bool can_seek, double position_seconds, double duration_seconds) {
    PositionView view;
    if (!can_seek) {
        // The slider value keeps its default 0, so this flag makes the view reset the slider.
        view.set_slider = true;
        view.position_label = "--:--";
        view.duration_label = "--:--";
        return view;
    }
    view.enabled = true;
    view.position_label = utils::format_time(position_seconds);
    view.duration_label = utils::format_time(duration_seconds);
    // With no duration there is no ratio to show, so the flag stays false while the time labels
    // are still filled.
    if (duration_seconds > 0.0) {
        view.set_slider = true;
        view.slider_value = slider_from_position(position_seconds, duration_seconds);
    }
    return view;
}

std::string position_message(std::string_view deck_name, double position_seconds, double duration_seconds) {
    return fmt::format("{}: {} / {}", deck_name, utils::format_time(position_seconds),
                       utils::format_time(duration_seconds));
}

std::optional<double> jump_target(std::string_view text, double duration_seconds) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: in " 1:30 " first is 1 and last is 4, giving 4
    // characters.
    const auto seconds = utils::parse_time(text.substr(first, last - first + 1));
    if (!seconds) return std::nullopt;
    // std::clamp needs an upper bound not below the lower one, so a negative duration is raised to
    // 0 and the target becomes 0.
    return std::clamp(*seconds, 0.0, std::max(0.0, duration_seconds));
}

FocusArea next_focus_area(FocusArea current) {
    switch (current) {
        case FocusArea::ModeRadio: return FocusArea::DeckList;
        case FocusArea::DeckList: return FocusArea::DeckMenuButton;
        // Closes the cycle from the menu button and brings focus from anywhere else to its start.
        default: return FocusArea::ModeRadio;
    }
}

int level_bar_value(double level_db) {
    // Silence given as minus infinity ends here, as do plus infinity and NaN. A finite -30 dB
    // becomes 30 / 60 x 100 = 50.
    if (!std::isfinite(level_db)) return 0;
    // In this order: the 80/81 boundary depends on it.
    return static_cast<int>(std::max(0.0, std::min(100.0, (level_db + 60.0) / 60.0 * 100.0)));
}

std::string level_label(double level_db) {
    if (!std::isfinite(level_db) || !(level_db > -59.0)) return "-inf dB";
    return fmt::format("{:.1f} dB", level_db);
}

LevelReading level_reading(bool playing, double level_db) {
    if (!playing) return {0, "-inf dB"};
    return {level_bar_value(level_db), level_label(level_db)};
}

BarColour level_bar_colour(int value) {
    // The higher limit is tested first; 95 is still amber and 80 still green.
    if (value > 95) return LEVEL_RED;
    if (value > 80) return LEVEL_AMBER;
    return LEVEL_GREEN;
}

int level_fill_width(int value, int bar_width) {
    if (value <= 0 || bar_width < 3) return 0;
    // The outline takes one pixel on each side: value 50 in a bar 102 wide fills 50 pixels. Values
    // over 100 count as 100, so the fill never covers the outline.
    return std::max(0, static_cast<int>(std::min(value, 100) / 100.0 * (bar_width - 2)));
}

}  // namespace zentavo::gui
