// The rules of the project properties, sleep timer and sound-card input dialogs, without a display.
#include <gtest/gtest.h>

#include "audio/sources/fake_input_backend.h"
#include "gui/core/input_device_rows.h"
#include "gui/core/project_properties_model.h"
#include "gui/core/sleep_timer_model.h"

using namespace zentavo;
using namespace zentavo::gui;
using namespace zentavo::gui::sleep_timer;

TEST(SleepTimerRules, RemainingMinutesAreNearestHalfToEvenAndAtLeastOne) {
    const struct {
        double seconds;
        int minutes;
    } cases[] = {{89, 1}, {150, 2}, {20, 1}, {90, 2}, {210, 4}, {0, 1}, {-5, 1}, {86400 * 2, 1440}};
    for (const auto& c : cases) EXPECT_EQ(remaining_minutes(c.seconds), c.minutes) << c.seconds << " s";
}

TEST(SleepTimerRules, DialogStartWithAndWithoutARunningTimer) {
    const auto idle = sleep_timer_dialog_start(std::nullopt, std::nullopt);
    EXPECT_EQ(idle.minutes, 30);
    EXPECT_EQ(idle.action, 0u);
    EXPECT_FALSE(idle.status_line);
    EXPECT_FALSE(idle.offers_cancel_timer);

    const SleepTimerConfig running(45, ACTION_SHUTDOWN);
    const auto configured = sleep_timer_dialog_start(running, std::nullopt);
    EXPECT_EQ(configured.minutes, 45);
    EXPECT_EQ(configured.action, 2u);

    const auto counting = sleep_timer_dialog_start(running, 150.0);
    EXPECT_EQ(counting.minutes, 2);
    EXPECT_EQ(counting.action, 2u);
    EXPECT_EQ(counting.status_line, "A sleep timer is running. Remaining time: 2 min");
    EXPECT_TRUE(counting.offers_cancel_timer);
}

TEST(SleepTimerRules, UnknownActionsFallBackToTheFirstEntry) {
    EXPECT_EQ(action_index(ACTION_STOP_ALL_AND_EXIT), 1u);
    for (const char* unknown : {"", "reboot", "STOP_ALL", "shutdown "}) EXPECT_EQ(action_index(unknown), 0u) << unknown;
    EXPECT_EQ(sleep_timer_dialog_start(SleepTimerConfig(10, "hibernate"), std::nullopt).action, 0u);
    EXPECT_EQ(action_at(-1), ACTION_STOP_ALL);
    EXPECT_EQ(action_at(3), ACTION_STOP_ALL);
    EXPECT_EQ(action_at(2), ACTION_SHUTDOWN);

    const SleepTimerConfig config(90, ACTION_STOP_ALL);
    EXPECT_EQ(config.seconds(), 5400);
    EXPECT_EQ(config, SleepTimerConfig(90, "stop_all"));
    EXPECT_NE(config, SleepTimerConfig(90, ACTION_SHUTDOWN));
}

TEST(ProjectPropertiesRules, UntouchedControlsGiveBackTheValuesAsTheyCameIn) {
    ProjectAutomationValues project;
    project.auto_switch_interval = 45;
    project.crossfade_duration = 2.25;
    project.level_switch_enabled = true;
    project.level_threshold_db = -30.5;
    project.level_hysteresis_db = 2.5;
    project.level_hold_time = 4.75;

    const auto start = initial_controls(project);
    EXPECT_EQ(start.level_threshold_db, -30);  // cut toward zero
    EXPECT_EQ(start.level_hysteresis_db, 2);
    EXPECT_EQ(start.level_hold_time, 4);
    // The duration field shows one decimal and reads back 2.2 (or 2.3): untouched, 2.25 returns.
    AutomationControls shown = start;
    shown.crossfade_duration = 2.2;
    EXPECT_EQ(values_from_controls(project, shown, shown), project);

    // A changed control gives what it holds; the others keep their original values.
    AutomationControls changed = shown;
    changed.level_threshold_db = -20;
    changed.crossfade_duration = 3.0;
    auto values = values_from_controls(project, shown, changed);
    EXPECT_EQ(values.level_threshold_db, -20.0);
    EXPECT_EQ(values.crossfade_duration, 3.0);
    EXPECT_EQ(values.level_hysteresis_db, 2.5);
    EXPECT_EQ(values.auto_switch_interval, 45);

    // Changed and changed back counts as untouched.
    changed.level_threshold_db = -30;
    EXPECT_EQ(values_from_controls(project, shown, changed).level_threshold_db, -30.5);
}

TEST(ProjectPropertiesRules, ValuesOutsideTheRangesComeBackAsTheControlsShowThem) {
    ProjectAutomationValues project;
    project.auto_switch_interval = 900;
    project.crossfade_duration = 0.1;
    project.level_threshold_db = -75.5;
    project.level_hold_time = 0.0;

    const auto start = initial_controls(project);
    EXPECT_EQ(start.auto_switch_interval, 300);
    EXPECT_EQ(start.crossfade_duration, 0.5);
    EXPECT_EQ(start.level_threshold_db, -60);
    EXPECT_EQ(start.level_hold_time, 1);
    const auto values = values_from_controls(project, start, start);
    EXPECT_EQ(values.auto_switch_interval, 300);
    EXPECT_EQ(values.crossfade_duration, 0.5);
    EXPECT_EQ(values.level_threshold_db, -60.0);
    EXPECT_EQ(values.level_hold_time, 1.0);
}

TEST(InputDeviceRows, RowTextForOneAndTwoChannelsAndWithoutHostApi) {
    const struct {
        InputDevice device;
        const char* row;
    } cases[] = {
        {{3, "USB Mic", 1, "ALSA"}, "USB Mic  [ALSA]  \u2013  1 channel"},
        {{0, "pulse", 2, "ALSA"}, "pulse  [ALSA]  \u2013  2 channels"},
        {{7, "Line In", 2, ""}, "Line In  \u2013  2 channels"},
        {{8, "Mic [front]", 1, ""}, "Mic [front]  \u2013  1 channel"},
    };
    for (const auto& c : cases) EXPECT_EQ(input_device_row_text(c.device), c.row);
}

TEST(InputDeviceRows, RowsStandForTheirOwnDevicesAndNoDeviceGivesThePlaceholder) {
    auto backend = std::make_shared<audio::FakeInputBackend>();
    backend->host_api_names = {"ALSA"};
    backend->devices = {{{"Out only", 0, 0}}, {{"Mic", 1, 0}}, {{"Mic", 2, 0}}};
    const auto devices = query_input_devices(backend.get());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(input_device_rows(devices),
              (std::vector<std::string>{"Mic  [ALSA]  \u2013  1 channel", "Mic  [ALSA]  \u2013  2 channels"}));
    EXPECT_EQ(device_at_row(devices, 1), (InputDevice{2, "Mic", 2, "ALSA"}));
    EXPECT_FALSE(device_at_row(devices, -1));
    EXPECT_FALSE(device_at_row(devices, 2));

    backend->query_error = "device layer gone";
    const auto none = query_input_devices(backend.get());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(input_device_rows(none), std::vector<std::string>{"No input devices found"});
    EXPECT_FALSE(device_at_row(none, 0));
}
