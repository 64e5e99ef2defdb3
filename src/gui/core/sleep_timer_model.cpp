/*
 * Works out what the sleep timer dialog shows when it opens, and converts between action values
 * and positions in the choice. Unusable input falls back to a valid value, so the dialog has
 * something to select.
 */
#include "gui/core/sleep_timer_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui::sleep_timer {

int remaining_minutes(double remaining_seconds) {
    if (!std::isfinite(remaining_seconds) || remaining_seconds <= 0) return 1;
    // The default rounding mode takes a half to the even neighbour (150 s -> 2).
    const double minutes = std::nearbyint(remaining_seconds / 60.0);
    // Limiting comes before the cast because a double beyond int's range must not be converted. 20
    // s rounds to 0 and becomes 1.
    return static_cast<int>(std::clamp(minutes, 1.0, static_cast<double>(SLEEP_TIMER_MAX_MINUTES)));
}

std::size_t action_index(std::string_view action) {
    for (std::size_t i = 0; i < SLEEP_TIMER_ACTIONS.size(); ++i)
        if (action == SLEEP_TIMER_ACTIONS[i].value) return i;
    return 0;
}

std::string action_at(int selection) {
    if (selection < 0 || static_cast<std::size_t>(selection) >= SLEEP_TIMER_ACTIONS.size())
        return SLEEP_TIMER_ACTIONS[0].value;
    return SLEEP_TIMER_ACTIONS[static_cast<std::size_t>(selection)].value;
}

std::string running_timer_text(int minutes) {
    return format_named(utils::tr("A sleep timer is running. Remaining time: {minutes} min"), "minutes", minutes);
}

// A running timer's remaining time wins over the configured minutes, yet the action still comes
// from the configuration. With 150 s left of a 60-minute "shutdown" timer, the dialog starts at 2
// minutes and action 2.
SleepTimerDialogStart sleep_timer_dialog_start(const std::optional<SleepTimerConfig>& current_config,
                                               std::optional<double> remaining_seconds) {
    SleepTimerDialogStart start;
    if (remaining_seconds) {
        start.minutes = remaining_minutes(*remaining_seconds);
        start.status_line = running_timer_text(start.minutes);
        start.offers_cancel_timer = true;
    } else if (current_config) {
        start.minutes = std::clamp(current_config->minutes(), SLEEP_TIMER_MIN_MINUTES, SLEEP_TIMER_MAX_MINUTES);
    }
    if (current_config) start.action = action_index(current_config->action());
    return start;
}

}  // namespace zentavo::gui::sleep_timer
