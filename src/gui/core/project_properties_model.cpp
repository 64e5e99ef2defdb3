/*
 * Carries the automation values from the mixer to the dialog's controls and back, so that the
 * rounding of the controls does not count as an edit. The mixer's values are read into a record,
 * the starting controls are derived from that record, and OK combines the record, the starting
 * controls and the current ones field by field. The outcome reaches the mixer only when it differs
 * from what the mixer holds at that moment. Nothing is kept between the calls, so the caller must
 * hold on to the record and the starting controls while the dialog is open.
 */
#include "gui/core/project_properties_model.h"

#include <algorithm>
#include <cmath>

#include "audio/mixer/mixer.h"

namespace zentavo::gui {

namespace {

namespace r = automation_ranges;

/// The whole number a spin shows for `value`: cut toward zero, limited to min..max.
int whole_in_range(double value, int min, int max) {
    // NaN fails the comparison with 0 and gives min, as minus infinity does; plus infinity gives
    // max. NaN would pass through the clamp unchanged, and casting it to int is undefined.
    if (!std::isfinite(value)) return value > 0 ? max : min;
    // Limited before the cast, because a double too large for int must not be cast. With -60..0,
    // -30.7 gives -30 and -75.2 gives -60.
    return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(min), static_cast<double>(max)));
}

bool within(double value, double min, double max) { return std::isfinite(value) && value >= min && value <= max; }

/// A level value: the original while its spin is untouched and the original fits the range.
double level_value(double original, int start, int now, int min, int max) {
    // An original of -30.7 starts its spin at -30: left there, -30.7 comes back; moved to -29,
    // -29.0 does. An original of -75 starts at -60 and returns as -60.0 even untouched. A spin
    // moved away and back counts as untouched, since only the two positions are compared.
    if (now == start && within(original, min, max)) return original;
    return static_cast<double>(now);
}

}  // namespace

ProjectAutomationValues automation_values_of(const audio::Mixer& mixer) {
    ProjectAutomationValues values;
    values.auto_switch_interval = mixer.auto_switch_interval();
    values.crossfade_enabled = mixer.crossfade_enabled();
    values.crossfade_duration = mixer.crossfade_duration();
    values.level_switch_enabled = mixer.level_switch_enabled();
    values.level_threshold_db = mixer.level_threshold_db();
    values.level_hysteresis_db = mixer.level_hysteresis_db();
    values.level_hold_time = mixer.level_hold_time();
    return values;
}

bool apply_project_properties(audio::Mixer& mixer, const ProjectAutomationValues& values) {
    // The comparison is exact for the doubles too. NaN equals nothing, so a NaN on either side
    // counts as a difference and the setters run.
    if (values == automation_values_of(mixer)) return false;
    mixer.set_auto_switch_interval(values.auto_switch_interval);
    mixer.set_crossfade_enabled(values.crossfade_enabled);
    mixer.set_crossfade_duration(values.crossfade_duration);
    mixer.set_level_switch_enabled(values.level_switch_enabled);
    mixer.set_level_threshold_db(values.level_threshold_db);
    mixer.set_level_hysteresis_db(values.level_hysteresis_db);
    mixer.set_level_hold_time(values.level_hold_time);
    return true;
}

AutomationControls initial_controls(const ProjectAutomationValues& values) {
    AutomationControls controls;
    controls.auto_switch_interval = std::clamp(values.auto_switch_interval, r::interval_min, r::interval_max);
    controls.crossfade_enabled = values.crossfade_enabled;
    // The clamp would hand NaN back unchanged. Infinities start at 2.0 as well, not at the nearer
    // limit as in the spins.
    controls.crossfade_duration = std::isfinite(values.crossfade_duration)
                                      ? std::clamp(values.crossfade_duration, r::duration_min, r::duration_max)
                                      : 2.0;
    controls.level_switch_enabled = values.level_switch_enabled;
    controls.level_threshold_db = whole_in_range(values.level_threshold_db, r::threshold_min, r::threshold_max);
    controls.level_hysteresis_db = whole_in_range(values.level_hysteresis_db, r::hysteresis_min, r::hysteresis_max);
    controls.level_hold_time = whole_in_range(values.level_hold_time, r::hold_time_min, r::hold_time_max);
    return controls;
}

ProjectAutomationValues values_from_controls(const ProjectAutomationValues& original, const AutomationControls& start,
                                             const AutomationControls& now) {
    ProjectAutomationValues values;
    values.auto_switch_interval =
        now.auto_switch_interval == start.auto_switch_interval &&
                within(original.auto_switch_interval, r::interval_min, r::interval_max)
            ? original.auto_switch_interval
            : now.auto_switch_interval;
    values.crossfade_enabled = now.crossfade_enabled;
    // Both durations must be read from the field in the same way: with 2.04 in `start` and 2.0
    // read back from the field, an untouched value would count as edited.
    values.crossfade_duration = now.crossfade_duration == start.crossfade_duration &&
                                        within(original.crossfade_duration, r::duration_min, r::duration_max)
                                    ? original.crossfade_duration
                                    : now.crossfade_duration;
    values.level_switch_enabled = now.level_switch_enabled;
    values.level_threshold_db = level_value(original.level_threshold_db, start.level_threshold_db,
                                            now.level_threshold_db, r::threshold_min, r::threshold_max);
    values.level_hysteresis_db = level_value(original.level_hysteresis_db, start.level_hysteresis_db,
                                             now.level_hysteresis_db, r::hysteresis_min, r::hysteresis_max);
    values.level_hold_time = level_value(original.level_hold_time, start.level_hold_time, now.level_hold_time,
                                         r::hold_time_min, r::hold_time_max);
    return values;
}

}  // namespace zentavo::gui
