/*
 * Tests the number handling behind a spin control: reading typed text, stepping it, writing it
 * with one decimal and mapping values to whole button positions. Most cases share one constant
 * model with the range 0.5 to 10.0 and step 0.1. Text that is no number gives a fallback when read
 * but no result when stepped. The last test repeats a few checks under a German locale, with a
 * guard object putting the process locale back.
 */
#include "k83wxcontrols/model/spin_value_model.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <optional>
#include <string>

namespace k83wxcontrols {
namespace {

// The crossfade duration's control: 0.5 to 10.0 seconds in steps of 0.1.
const SpinValueModel crossfade{0.5, 10.0, 0.1};

// Numbers outside the range are clamped ("25" gives 10.0, "0" gives 0.5), while text that is not a
// finite number gives 2.0. So "inf" is not clamped to the maximum, and trailing text as in "2.0 s"
// makes the whole entry invalid.
TEST(SpinValueModel, ReadsTextAsTheClampedValue) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"2.0", 2.0},    {" 3.5 ", 3.5}, {"25", 10.0},  {"0", 0.5},     {"-4", 0.5},
        {"abc", 2.0},    {"", 2.0},      {"2,5", 2.0},  {"inf", 2.0},   {"-inf", 2.0},
        {"nan", 2.0},    {"1e999", 2.0}, {"1e0", 1.0},  {".7", 0.7},    {"+1.5", 1.5},
        {"0x5", 2.0},    {"2.0 s", 2.0}, {"7.", 7.0},   {"\t9.95\n", 9.95},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(crossfade.value_of(c.text), c.value) << "text '" << c.text << "'";
    }
}

// The fallback of 2.0 lies below 5 to 30 and above 0 to 1, so it becomes 5.0 and 1.0. The last
// check shows that reading does not round to the step: 0.25 stays 0.25.
TEST(SpinValueModel, FallbackForTextThatIsNotANumberIsClampedIntoTheRange) {
    EXPECT_DOUBLE_EQ(SpinValueModel(5.0, 30.0, 1.0).value_of("abc"), 5.0);
    EXPECT_DOUBLE_EQ(SpinValueModel(0.0, 1.0, 0.1).value_of("nan"), 1.0);
    EXPECT_DOUBLE_EQ(SpinValueModel(0.0, 1.0, 0.1).value_of("0.25"), 0.25);
}

// The step is applied to the typed value and the result is clamped, not the other way round: "25"
// down is 24.9 and becomes 10.0, where clamping first would give 9.9. Text that is no number
// yields nullopt.
TEST(SpinValueModel, StepsAndClampsWithOneDecimal) {
    struct Case {
        const char* text;
        int direction;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"2.0", +1, "2.1"},     {"2.0", -1, "1.9"},   {"9.95", +1, "10.0"}, {"10.0", +1, "10.0"},
        {"9.9", +1, "10.0"},    {"0.5", -1, "0.5"},   {"0.6", -1, "0.5"},   {"25", -1, "10.0"},
        {"25", +1, "10.0"},     {"0", +1, "0.5"},     {"-3", -1, "0.5"},    {" 4.0 ", +1, "4.1"},
        {"abc", +1, std::nullopt}, {"", -1, std::nullopt}, {"inf", +1, std::nullopt},
        {"nan", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crossfade.step(c.text, c.direction), c.after)
            << "'" << c.text << "' " << (c.direction > 0 ? "Up" : "Down");
    }
}

TEST(SpinValueModel, StepsFromTheMinimumToTheMaximumWithoutDrift) {
    std::string text = "0.5";
    // The range holds (10.0 - 0.5) / 0.1 = 95 steps. Each result is the next input, so a rounding
    // error that built up would show in the final text.
    for (int i = 0; i < 95; ++i) {
        text = *crossfade.step(text, +1);
    }
    EXPECT_EQ(text, "10.0");
    text = *crossfade.step("5.0", -1);
    EXPECT_EQ(text, "4.9");
}

TEST(SpinValueModel, WritesOneDecimalFromTheStoredValue) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2.0, "2.0"}, {2.15, "2.1"}, {2.25, "2.2"}, {2.35, "2.4"}, {0.7000000000000001, "0.7"},
        {10.0, "10.0"}, {9.96, "10.0"}, {-1.25, "-1.2"}, {123456.78, "123456.8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_one_decimal(c.value), c.text) << c.value;
    }
}

TEST(SpinValueModel, SpinButtonCountsInSteps) {
    EXPECT_EQ(crossfade.min_position(), 5);
    EXPECT_EQ(crossfade.max_position(), 100);
    EXPECT_EQ(crossfade.position_of(2.0), 20);
    // In binary floating point 0.7 / 0.1 comes out just under 7, so cutting off the fraction would
    // give 6; the quotient has to be rounded.
    EXPECT_EQ(crossfade.position_of(0.7), 7);
    EXPECT_EQ(crossfade.position_of(25.0), 100);  // the button cannot stand past its range
    EXPECT_EQ(crossfade.position_of(0.0), 5);
    EXPECT_EQ(format_one_decimal(crossfade.value_at(crossfade.position_of(0.7) + 1)), "0.8");
    EXPECT_EQ(format_one_decimal(crossfade.value_at(crossfade.position_of(2.0))), "2.0");
}

// The exact positions are left open for a step of zero; what must hold is that the range is
// ordered and a position lies within it.
TEST(SpinValueModel, DegenerateStepGivesFinitePositions) {
    const SpinValueModel zero_step{0.5, 10.0, 0.0};
    EXPECT_GE(zero_step.max_position(), zero_step.min_position());
    const int position = zero_step.position_of(0.0);  // 0 / 0: no undefined conversion
    EXPECT_GE(position, zero_step.min_position());
    EXPECT_LE(position, zero_step.max_position());
}

// Restores the process locale however the test ends.
class ProcessLocale {
public:
    // setlocale with a null pointer queries the current locale without changing it. The name is
    // copied into a string because a later setlocale call may overwrite the returned buffer.
    ProcessLocale() : c_locale_(std::setlocale(LC_ALL, nullptr)), cpp_locale_() {}
    ~ProcessLocale() {
        std::setlocale(LC_ALL, c_locale_.c_str());
        std::locale::global(cpp_locale_);
    }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

private:
    std::string c_locale_;
    std::locale cpp_locale_;
};

TEST(SpinValueModel, NumbersIgnoreAGermanLocale) {
    // Must come before the first locale change, so that the skip and a failed assertion below,
    // which leave the test early, also restore the old state.
    ProcessLocale restore;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not generated here (scripts/install-deps.sh makes it)";
    }
    // setlocale governs the C functions; this call makes the C++ global locale German as well, so
    // both routes to a decimal comma are covered.
    std::locale::global(std::locale("de_DE.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.0);
    // Without this probe the checks below would also pass if the locale had no effect, and would
    // prove nothing.
    ASSERT_STREQ(probe, "2,0") << "the locale did not take effect";

    EXPECT_EQ(format_one_decimal(2.0), "2.0");
    EXPECT_EQ(crossfade.step("2.0", +1), std::optional<std::string>("2.1"));
    EXPECT_DOUBLE_EQ(crossfade.value_of("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(crossfade.value_of("2,5"), 2.0);  // the German decimal comma is no number here
}

}  // namespace
}  // namespace k83wxcontrols
