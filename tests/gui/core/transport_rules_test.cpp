// The level meter's and the position slider's numbers, texts and colours, without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/core/transport_rules.h"

using namespace zentavo::gui;

namespace {

// Checks the functions that turn a deck's level, position and typed jump text into what the
// widgets show. A level case runs through a chain: level_reading gives a value and a label, and
// that value alone then decides both the bar colour and the fill width. The slider tests use a
// scale of 0 to 1000 over the duration. Most table cases sit at the edges where a result changes
// or input is refused.
struct LevelCase {
    double db;
    int value;
    const char* label;
    BarColour colour;
};

}  // namespace

TEST(TransportRules, LevelValueLabelAndColour) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The value maps -60..0 dB onto 0..100 and drops the fraction: -2.5 gives 57.5 / 60 * 100 =
    // 95.8, so 95, which is still amber, while -2.4 gives 96 and red. The label has its own floor,
    // so -59.0 has the value 1 and yet reads -inf.
    const LevelCase cases[] = {
        {-60.0, 0, "-inf dB", LEVEL_GREEN},   {-75.0, 0, "-inf dB", LEVEL_GREEN},
        {-59.0, 1, "-inf dB", LEVEL_GREEN},   {-58.96, 1, "-59.0 dB", LEVEL_GREEN},
        {-30.0, 50, "-30.0 dB", LEVEL_GREEN}, {-12.0, 80, "-12.0 dB", LEVEL_GREEN},
        {-11.4, 81, "-11.4 dB", LEVEL_AMBER}, {-2.5, 95, "-2.5 dB", LEVEL_AMBER},
        {-2.4, 96, "-2.4 dB", LEVEL_RED},     {0.0, 100, "0.0 dB", LEVEL_RED},
        {3.0, 100, "3.0 dB", LEVEL_RED},
        // Not finite: an empty bar, never a full red one.
        {nan, 0, "-inf dB", LEVEL_GREEN},     {inf, 0, "-inf dB", LEVEL_GREEN},
        {-inf, 0, "-inf dB", LEVEL_GREEN},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.db);
        const LevelReading reading = level_reading(true, c.db);
        EXPECT_EQ(reading.value, c.value);
        EXPECT_EQ(reading.label, c.label);
        EXPECT_EQ(level_bar_colour(reading.value), c.colour);
        // Two pixels of the width go to the outline, so 202 leaves 200 for the fill, two for each
        // step of the value.
        EXPECT_EQ(level_fill_width(reading.value, 202), reading.value * 2);
    }
    // A deck that does not play shows an empty bar whatever its meter last held.
    const LevelReading stopped = level_reading(false, -3.0);
    EXPECT_EQ(stopped.value, 0);
    EXPECT_EQ(stopped.label, "-inf dB");
}

TEST(TransportRules, FillWidth) {
    struct Case {
        int value, width, fill;
    };
    // The fill is the value's percentage of width minus 2, rounded down: 50 at 301 gives 149.5, so
    // 149.
    const Case cases[] = {
        {100, 2, 0}, {100, 1, 0}, {100, 0, 0}, {50, 2, 0},  // narrower than 3 pixels: the outline only
        {100, 3, 1}, {0, 300, 0}, {1, 102, 1}, {99, 102, 99}, {50, 301, 149},
    };
    for (const Case& c : cases) EXPECT_EQ(level_fill_width(c.value, c.width), c.fill) << c.value << " " << c.width;
}

TEST(TransportRules, SliderAndPosition) {
    EXPECT_DOUBLE_EQ(slider_to_seconds(500, 200.0), 100.0);
    EXPECT_DOUBLE_EQ(slider_to_seconds(1000, 60.0), 60.0);
    EXPECT_DOUBLE_EQ(slider_to_seconds(0, 60.0), 0.0);
    // 999.83 is cut, not rounded, so the slider does not show the end before the file is there.
    EXPECT_EQ(slider_from_position(59.99, 60.0), 999);
    EXPECT_EQ(slider_from_position(60.0, 60.0), 1000);
    EXPECT_EQ(slider_from_position(90.0, 200.0), 450);
    EXPECT_EQ(slider_from_position(5.0, 0.0), 0);
    EXPECT_EQ(slider_from_position(std::nan(""), 60.0), 0);

    const PositionView file = position_view(true, 65.7, 200.0);
    EXPECT_TRUE(file.enabled);
    EXPECT_TRUE(file.set_slider);
    EXPECT_EQ(file.slider_value, 328);
    EXPECT_EQ(file.position_label, "1:05");
    EXPECT_EQ(file.duration_label, "3:20");
    const PositionView hour = position_view(true, 3725.0, 7200.0);
    EXPECT_EQ(hour.position_label, "1:02:05");
    const PositionView stream = position_view(false, 12.0, 0.0);
    EXPECT_FALSE(stream.enabled);
    EXPECT_EQ(stream.slider_value, 0);
    EXPECT_EQ(stream.position_label, "--:--");
    EXPECT_EQ(stream.duration_label, "--:--");

    EXPECT_EQ(position_message("Deck 1", 5.0, 200.0), "Deck 1: 0:05 / 3:20");
    // Braces in a deck name must come through literally, so the name may not serve as a format
    // string.
    EXPECT_EQ(position_message("{} & {}", 0.4, 59.9), "{} & {}: 0:00 / 0:59");
}

TEST(TransportRules, JumpTargets) {
    struct Case {
        const char* text;
        double duration;
        std::optional<double> target;
    };
    // Parts count in sixties from the right: 1:05:30 is 3600 + 300 + 30 = 3930 seconds. Numbers
    // outside the file go to its nearer end; text that is no time gives nullopt.
    const Case cases[] = {
        {"90", 200.0, 90.0},       {" 1:30 ", 200.0, 90.0},   {"1:05:30", 7200.0, 3930.0},
        {"1:05:30", 200.0, 200.0},  // to the end of a shorter file
        {"-5", 200.0, 0.0},         {"2:3", 200.0, 123.0},     {"0:01.5", 200.0, 1.5},
        {"a:b", 200.0, std::nullopt}, {"1:2:3:4", 200.0, std::nullopt}, {"", 200.0, std::nullopt},
        {"   ", 200.0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(jump_target(c.text, c.duration), c.target) << "'" << c.text << "'";
}
