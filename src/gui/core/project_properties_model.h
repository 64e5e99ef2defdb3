// The project's automation values as the project properties dialog shows and returns them, and
// the rule that gives back a value exactly as it came in while its control still shows what it
// showed at the start (so an untouched OK never counts as a change).
// Threads: pure functions; the mixer's fields are read without a lock (they are atomics).
#pragma once

namespace zentavo::audio {
class Mixer;
}

namespace zentavo::gui {

/// The seven automation values of a project, named after the mixer's own fields (the order of
/// PROJECT_AUTOMATION_FIELDS), so a caller compares and assigns them field by field.
struct ProjectAutomationValues {
    int auto_switch_interval = 10;      ///< seconds
    bool crossfade_enabled = true;
    double crossfade_duration = 2.0;    ///< seconds
    bool level_switch_enabled = false;
    double level_threshold_db = -30.0;  ///< dB
    double level_hysteresis_db = 3.0;   ///< dB
    double level_hold_time = 3.0;       ///< seconds

    bool operator==(const ProjectAutomationValues&) const = default;
};

/// The mixer's automation values now.
ProjectAutomationValues automation_values_of(const audio::Mixer& mixer);

/// Writes the seven values into the mixer when any differs from the mixer's own; false (and
/// nothing written) when they are all equal.
bool apply_project_properties(audio::Mixer& mixer, const ProjectAutomationValues& values);

/// The ranges of the dialog's controls.
namespace automation_ranges {
inline constexpr int interval_min = 1, interval_max = 300;
inline constexpr double duration_min = 0.5, duration_max = 10.0, duration_step = 0.1;
inline constexpr int threshold_min = -60, threshold_max = 0;
inline constexpr int hysteresis_min = 0, hysteresis_max = 20;
inline constexpr int hold_time_min = 1, hold_time_max = 30;
}  // namespace automation_ranges

/// What the dialog's controls hold: whole numbers in the spins, the duration as its field reads it.
struct AutomationControls {
    int auto_switch_interval = 0;
    bool crossfade_enabled = false;
    double crossfade_duration = 0.0;
    bool level_switch_enabled = false;
    int level_threshold_db = 0;
    int level_hysteresis_db = 0;
    int level_hold_time = 0;

    bool operator==(const AutomationControls&) const = default;
};

/// The values the controls start at: the interval and the three level values cut toward zero to
/// whole numbers, each limited to its control's range; the duration limited to its range (its
/// field then shows it with one decimal).
AutomationControls initial_controls(const ProjectAutomationValues& values);

/// The record OK returns. A control that still holds what it held at `start` gives back the
/// `original` value unchanged, when that value lies within the control's range (a value outside
/// it comes back as the control shows it, so the dialog never returns a value out of range);
/// every other control gives what it holds now, the spins as decimals.
ProjectAutomationValues values_from_controls(const ProjectAutomationValues& original, const AutomationControls& start,
                                             const AutomationControls& now);

}  // namespace zentavo::gui
