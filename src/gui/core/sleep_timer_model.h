// The sleep timer's record and the rules of its dialog: the three actions, the remaining minutes
// of a running timer and what the dialog starts with.
// Threads: pure functions and an immutable record, usable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::gui::sleep_timer {

inline constexpr const char* ACTION_STOP_ALL = "stop_all";
inline constexpr const char* ACTION_STOP_ALL_AND_EXIT = "stop_all_and_exit";
inline constexpr const char* ACTION_SHUTDOWN = "shutdown";

/// One action of the timer: its value and its untranslated label.
struct SleepTimerAction {
    const char* value;
    const char* label;
};

/// The actions in the order of the dialog's choice.
inline constexpr std::array<SleepTimerAction, 3> SLEEP_TIMER_ACTIONS{{
    {ACTION_STOP_ALL, "Stop playback on all active decks"},
    {ACTION_STOP_ALL_AND_EXIT, "Stop playback and exit Zentavo"},
    {ACTION_SHUTDOWN, "Stop playback and shut down the computer"},
}};

/// One timer: minutes until the action, and the action's value. Never changes once made.
class SleepTimerConfig {
public:
    SleepTimerConfig(int minutes, std::string action) : minutes_(minutes), action_(std::move(action)) {}

    int minutes() const { return minutes_; }
    const std::string& action() const { return action_; }
    /// minutes × 60.
    int seconds() const { return minutes_ * 60; }

    bool operator==(const SleepTimerConfig&) const = default;

private:
    int minutes_;
    std::string action_;
};

inline constexpr int SLEEP_TIMER_MIN_MINUTES = 1;
inline constexpr int SLEEP_TIMER_MAX_MINUTES = 1440;
inline constexpr int SLEEP_TIMER_DEFAULT_MINUTES = 30;

/// The remaining seconds of a running timer as whole minutes: to the nearest whole number (a
/// half to the even neighbour), at least 1.
int remaining_minutes(double remaining_seconds);

/// The position of `action` among SLEEP_TIMER_ACTIONS; 0 (the first) for any other text.
std::size_t action_index(std::string_view action);

/// The action value at a choice position; the first action for no selection (-1) or a position
/// out of range.
std::string action_at(int selection);

/// "A sleep timer is running. Remaining time: {minutes} min", translated.
std::string running_timer_text(int minutes);

/// What the dialog starts with.
struct SleepTimerDialogStart {
    std::optional<std::string> status_line;  ///< only while a timer runs (the translated line)
    int minutes = SLEEP_TIMER_DEFAULT_MINUTES;
    std::size_t action = 0;          ///< position in SLEEP_TIMER_ACTIONS
    bool offers_cancel_timer = false;  ///< only while a timer runs
};

/// The start for a running timer's configuration and remaining time, either possibly absent:
/// the minutes are the remaining minutes, else the configuration's, else 30 (limited to 1..1440).
SleepTimerDialogStart sleep_timer_dialog_start(const std::optional<SleepTimerConfig>& current_config,
                                               std::optional<double> remaining_seconds);

}  // namespace zentavo::gui::sleep_timer
