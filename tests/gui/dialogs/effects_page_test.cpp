// The built-in page's control table against a real effect chain: value texts, positions from
// parameters and back, and the names of the controls.
#include "gui/core/effects_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "audio/effects/effect_chain.h"

namespace zentavo::gui {
namespace {

// Checks the rules behind both pages of the effects dialog without building a widget. For the
// built-in page, a row of the slider table names a chain parameter and a scale; the position
// divided by the scale is the parameter, and the way back multiplies and rounds. For the plug-in
// page, a parameter's description becomes a plan that says which control to build, where it stands
// and what it is called. This lookup hands out a reference into the table and throws for an
// unknown pair, so a misspelt name fails its test at once.
const EffectSliderSpec& find_slider(std::string_view handle, std::string_view param) {
    for (const auto& spec : EFFECT_SLIDERS)
        if (spec.handle == handle && spec.param == param) return spec;
    throw std::runtime_error("no such slider");
}

TEST(EffectsPage, ValueTextsAtEndsAndMiddle) {
    struct Case {
        SliderFormat format;
        int v;
        const char* text;
    };
    // The tenth formats hold tenths in a whole number, so 40 reads 4.0:1. SignedDecibel puts a
    // plus on zero as well, which Decibel does not.
    const Case cases[] = {
        {SliderFormat::Percent, 0, "0%"},          {SliderFormat::Percent, 100, "100%"},
        {SliderFormat::Millis, 450, "450 ms"},     {SliderFormat::Millis, 2000, "2000 ms"},
        {SliderFormat::Decibel, -60, "-60 dB"},    {SliderFormat::Decibel, 0, "0 dB"},
        {SliderFormat::SignedDecibel, 0, "+0 dB"}, {SliderFormat::SignedDecibel, 3, "+3 dB"},
        {SliderFormat::SignedDecibel, -12, "-12 dB"},
        {SliderFormat::TenthHertz, 1, "0.1 Hz"},   {SliderFormat::TenthHertz, 10, "1.0 Hz"},
        {SliderFormat::TenthHertz, 100, "10.0 Hz"},
        {SliderFormat::TenthRatio, 40, "4.0:1"},   {SliderFormat::TenthRatio, 200, "20.0:1"},
        {SliderFormat::TenthMillis, 50, "5.0 ms"}, {SliderFormat::TenthMillis, 1, "0.1 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_slider_value(c.format, c.v), c.text) << c.v;
}

// Every slider's ends and a middle position reach the chain and read back as the same position.
TEST(EffectsPage, EverySliderRoundTripsThroughTheChain) {
    audio::EffectChain chain(48000.0, "Master");
    std::set<std::string> labels_per_effect;
    for (const auto& spec : EFFECT_SLIDERS) {
        // insert reports false for a repeated key, so two sliders of one effect may not share a
        // label; a listener could not tell them apart.
        EXPECT_TRUE(labels_per_effect.insert(std::string(spec.effect) + "/" + std::string(spec.label)).second);
        for (int v : {spec.min, (spec.min + spec.max) / 2, spec.max}) {
            apply_slider(chain, spec, v);
            const auto param = chain.effect_param(spec.handle, spec.param);
            ASSERT_TRUE(param) << spec.label;
            // Holds only if the division keeps its fraction: 450 / 1000 has to be 0.45, not 0.
            EXPECT_DOUBLE_EQ(*param, v / spec.scale) << spec.label << " at " << v;
            EXPECT_EQ(read_slider_position(chain, spec), v) << spec.label;
        }
    }
}

TEST(EffectsPage, PositionsFromParameters) {
    const auto& room = find_slider("reverb", "room_size");
    // 0.29, 0.57 and 0.58 times 100 lie just below the whole numbers.
    for (int v : {29, 57, 58}) EXPECT_EQ(slider_position(room, v / 100.0), v);
    // 28.9 goes to the nearest position, 29, where cutting would give 28.
    EXPECT_EQ(slider_position(room, 0.289), 29);
    EXPECT_DOUBLE_EQ(slider_param(find_slider("delay", "delay_seconds"), 450), 0.45);
    EXPECT_EQ(slider_position(find_slider("chorus", "rate_hz"), 1.0), 10);
    // Out of range (a hand-edited project): the position is not corrected.
    EXPECT_EQ(slider_position(room, 1.5), 150);
}

TEST(EffectsPage, FreshChainStartsAtTheDefaults) {
    audio::EffectChain chain(48000.0, "Master");
    struct Case {
        std::string_view handle, param;
        int v;
    };
    // Positions, not parameter values: 300 is a delay of 0.3 s, a ratio of 40 is 4.0:1 and an
    // attack of 50 is 5.0 ms.
    const Case cases[] = {{"reverb", "room_size", 50},     {"reverb", "wet_level", 33}, {"delay", "delay_seconds", 300},
                          {"delay", "feedback", 30},       {"chorus", "rate_hz", 10},   {"compressor", "ratio", 40},
                          {"compressor", "attack_ms", 50}, {"compressor", "threshold_db", -20},
                          {"limiter", "threshold_db", -1}, {"eq_low", "gain_db", 0},    {"eq_mid", "gain_db", 0},
                          {"eq_high", "gain_db", 0},       {"gain", "gain_db", 0}};
    for (const auto& c : cases) EXPECT_EQ(read_slider_position(chain, find_slider(c.handle, c.param)), c.v) << c.param;
}

TEST(EffectsPage, ChainAndControlNames) {
    // A name given by the user wins over the deck id; the master name is used only when both are
    // missing.
    EXPECT_EQ(effects_chain_name("Morning Show", 3, "Master"), "Morning Show");
    EXPECT_EQ(effects_chain_name("", std::nullopt, "Master"), "Master");
    // An unnamed deck is never shown as the master chain.
    EXPECT_EQ(effects_chain_name("", 3, "Master"), "Deck 3");
    EXPECT_EQ(effect_control_name("Deck 3", "Room Size"), "Deck 3: Room Size");
    EXPECT_EQ(plugin_control_name("Master", "ZtGain", "Gain"), "Master: ZtGain: Gain");
}

}  // namespace
}  // namespace zentavo::gui

namespace zentavo::gui {
namespace {

// Fills in just the key, value and limits. Display name, unit, kind flags and valid values keep
// their defaults, and each test sets those it is about. A missing limit is nullopt, which is not
// the same as 0.
PluginParameter param(std::string key, double value, std::optional<double> min, std::optional<double> max) {
    PluginParameter info;
    info.key = std::move(key);
    info.value = value;
    info.minimum = min;
    info.maximum = max;
    return info;
}

TEST(PluginPage, ParameterControlPlans) {
    using Kind = PluginParamPlan::Kind;
    // Continuous: -1..1 at 0.25 stands at 625; the ends map back to the range's ends.
    auto wide = param("pan", 0.25, -1.0, 1.0);
    wide.name = "Pan";
    auto plan = plan_param_control(wide, "Master", "ZtGain");
    EXPECT_EQ(plan.kind, Kind::Slider);
    EXPECT_EQ(plan.accessible_name, "Master: ZtGain: Pan");
    // Positions run from 0 to 1000 over the range: (0.25 + 1) / 2 * 1000 = 625.
    EXPECT_EQ(plan.position, 625);
    EXPECT_DOUBLE_EQ(plugin_slider_value(plan, 0), -1.0);
    EXPECT_EQ(format_plugin_value(plan, 0), "-1");
    EXPECT_EQ(format_plugin_value(plan, 1000), "1");

    // Three significant digits, then the unit; a value outside the range stands at the nearer end.
    auto gain = param("gain", 5.0, 0.0, 1000.0);
    gain.label = "Hz";
    plan = plan_param_control(gain, "Deck 2", "Synth");
    EXPECT_EQ(plan.accessible_name, "Deck 2: Synth: gain") << "without a display name the key is shown";
    // 1000 has four digits before the point, one more than the format keeps, so it turns to
    // exponent form, while 123 still fits.
    EXPECT_EQ(format_plugin_value(plan, 1000), "1e+03 Hz");
    EXPECT_EQ(format_plugin_value(plan, 123), "123 Hz");
    EXPECT_EQ(plan_param_control(param("x", 7.0, 0.0, 1.0), "M", "P").position, 1000);
    EXPECT_EQ(plan_param_control(param("x", -7.0, 0.0, 1.0), "M", "P").position, 0);
    // Equal ends: a range of 1.
    EXPECT_DOUBLE_EQ(plan_param_control(param("x", 2.0, 2.0, 2.0), "M", "P").range, 1.0);

    // Without a minimum or maximum a continuous parameter gets no control.
    EXPECT_EQ(plan_param_control(param("x", 0.5, std::nullopt, 1.0), "M", "P").kind, Kind::None);
    EXPECT_EQ(plan_param_control(param("x", 0.5, 0.0, std::nullopt), "M", "P").kind, Kind::None);

    auto invert = param("invert", 1.0, std::nullopt, std::nullopt);
    // The boolean flag is enough for a check box: this parameter has no limits, and a continuous
    // one without them would get no control at all.
    invert.is_boolean = true;
    plan = plan_param_control(invert, "M", "P");
    EXPECT_EQ(plan.kind, Kind::Check);
    EXPECT_TRUE(plan.checked);

    auto mode = param("mode", 0.5, 0.0, 1.0);
    // With valid values present the discrete flag leads to a choice, although the limits 0 and 1
    // would also allow a slider.
    mode.is_discrete = true;
    mode.valid_values = {"Full", "Half", "Mute"};
    mode.value_text = "Half";
    plan = plan_param_control(mode, "M", "P");
    EXPECT_EQ(plan.kind, Kind::Choice);
    // The entry is found by the value's text, not its number: Half is at index 1 of the list.
    EXPECT_EQ(plan.selected, 1);
    mode.value_text = "Other";
    // A text that is not in the list falls back to the first entry, so the choice is never left
    // without a selection.
    EXPECT_EQ(plan_param_control(mode, "M", "P").selected, 0);
    // Discrete without valid values is a slider.
    mode.valid_values.clear();
    EXPECT_EQ(plan_param_control(mode, "M", "P").kind, Kind::Slider);
}

TEST(PluginPage, RowsButtonsAndLoadingNames) {
    EXPECT_EQ(plugin_row_text("ZtGain", true), "[+] ZtGain");
    EXPECT_EQ(plugin_row_text("ZtGain", false), "[ ] ZtGain");
    struct Case {
        int selected, rows;
        bool remove, up, down;
    };
    // A selection of -1 means no row, and then every button is off even with three rows. Up needs
    // a row above the selected one and down a row below it, so a single row allows neither.
    const Case cases[] = {{-1, 0, false, false, false}, {-1, 3, false, false, false}, {0, 1, true, false, false},
                          {0, 3, true, false, true},    {1, 3, true, true, true},     {2, 3, true, true, false}};
    for (const auto& c : cases) {
        const auto s = plugin_button_states(c.selected, c.rows);
        EXPECT_EQ(s.remove, c.remove) << c.selected << "/" << c.rows;
        // The editor button and the enable box follow the same rule as remove: they need only a
        // selected row.
        EXPECT_EQ(s.editor, c.remove);
        EXPECT_EQ(s.enable, c.remove);
        EXPECT_EQ(s.up, c.up) << c.selected << "/" << c.rows;
        EXPECT_EQ(s.down, c.down) << c.selected << "/" << c.rows;
    }
    // A bundle is a folder, and its path may end in a slash; the name has to be the last real
    // part, not the empty text after the slash.
    EXPECT_EQ(plugin_loading_name("/plugins/Gain.vst3/", std::nullopt), "Gain.vst3");
    // A plug-in name given along with the path is shown instead of the file name, which tells
    // apart several plug-ins in one bundle.
    EXPECT_EQ(plugin_loading_name("/plugins/Suite.vst3", std::string("Comp")), "Comp");
}

}  // namespace
}  // namespace zentavo::gui
