// The rules of the effects dialog's built-in page without the toolkit: which sliders each effect
// has, their ranges and scales, how a slider position maps to the chain's parameter and back, the
// value texts shown beside the sliders, and the names a screen reader reads for each control.
// Threads: pure functions, except read/apply, which call the chain from the GUI thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "config/builtin_effects.h"
#include "gui/core/plugin_parameter.h"

namespace zentavo::audio {
class EffectChain;
}

namespace zentavo::gui {

using config::SliderFormat;

/// One effect section of the page: its box title, the chain's effect key and the text after the
/// chain name in its switch's accessible name (both untranslated catalogue keys).
struct EffectSectionSpec {
    std::string_view title;
    std::string_view effect;
    std::string_view enable_label;
};

/// One slider: its section's effect key, the chain's effect (type and handle) and the parameter
/// it sets, its label (untranslated), its range of positions, the scale between parameter and
/// position, and its value format. Made from the effects' parameter tables
/// (config/builtin_effects.h): every parameter with a label has its slider.
struct EffectSliderSpec {
    std::string_view effect;
    config::EffectType type = config::EffectType::eq_low;
    std::string_view handle;  // "reverb", "eq_low", ...
    std::string_view param;
    std::string_view label;
    int min = 0;
    int max = 0;
    double scale = 1.0;
    SliderFormat format = SliderFormat::Percent;
};

inline constexpr std::array<EffectSectionSpec, 7> EFFECT_SECTIONS{{
    {"Reverb", "reverb", "Enable Reverb"},
    {"Delay", "delay", "Enable Delay"},
    {"Equalizer", "eq", "Enable Equalizer"},
    {"Chorus", "chorus", "Enable Chorus"},
    {"Compressor", "compressor", "Enable Compressor"},
    {"Limiter", "limiter", "Enable Limiter"},
    {"Gain", "gain", "Enable Gain"},
}};

/// The sliders in page order: the effects in record order, each one's in its own order.
inline constexpr auto EFFECT_SLIDERS = [] {
    std::array<EffectSliderSpec, config::count_params(&config::EffectParamSpec::has_slider)> sliders{};
    std::size_t i = 0;
    for (const config::EffectSpec& effect : config::EFFECT_SPECS)
        for (const config::EffectParamSpec& p : effect.params)
            if (p.has_slider())
                sliders[i++] = EffectSliderSpec{config::EFFECT_SWITCH_KEYS[effect.switch_index].name,
                                                effect.type, effect.handle, p.param, p.label, p.min, p.max,
                                                p.scale, p.format};
    return sliders;
}();

/// The value label's text for position `v`.
std::string format_slider_value(SliderFormat format, int v);

/// The slider position that shows `param`: param × scale to the nearest whole number (0.29 gives
/// 29 although 0.29 × 100 lies just below it). Not clamped to the slider's range.
int slider_position(const EffectSliderSpec& spec, double param);

/// The parameter set for position `v`: v / scale as a fractional number.
double slider_param(const EffectSliderSpec& spec, int v);

/// The slider's starting position from the chain's current parameter; absent when the chain has
/// no such effect object.
std::optional<int> read_slider_position(const audio::EffectChain& chain, const EffectSliderSpec& spec);

/// Sets the slider's one parameter on the chain for position `v`.
void apply_slider(audio::EffectChain& chain, const EffectSliderSpec& spec, int v);

/// The name a chain is shown under: the given name, or for an unnamed deck "Deck {id}", or for
/// the master chain (no deck) "Master". `master_name` is the translated "Master".
std::string effects_chain_name(std::string_view name, std::optional<int> deck_id, std::string_view master_name);

/// The accessible name of an effect control: "{chain}: {label}".
std::string effect_control_name(std::string_view chain_name, std::string_view label);

/// The accessible name of a plug-in parameter's control: "{chain}: {plug-in}: {parameter}".
std::string plugin_control_name(std::string_view chain_name, std::string_view plugin_name,
                                std::string_view parameter);

// Plug-in page ------------------------------------------------------------------------------------

/// A slot's row in the plug-in list: "[+] name" when enabled, "[ ] name" when not; a slot whose
/// plug-in was not found reads "[+] name (not found)" (translated).
std::string plugin_row_text(std::string_view name, bool enabled, bool missing = false);

/// Which buttons of the plug-in page can be used for a selection (`selected` below 0: none).
struct PluginButtonStates {
    bool remove = false, editor = false, enable = false, up = false, down = false;
};
PluginButtonStates plugin_button_states(int selected, int rows);

/// The name shown while a path loads: the sub-plug-in's name, else the last part of the path.
std::string plugin_loading_name(const std::string& path, const std::optional<std::string>& plugin_name);

/// The control that shows one plug-in parameter.
struct PluginParamPlan {
    enum class Kind { None, Check, Choice, Slider };
    Kind kind = Kind::None;
    std::string key;
    std::string display_name;
    std::string accessible_name;
    std::string unit;
    bool checked = false;               // Check
    std::vector<std::string> choices;   // Choice: the valid values, set as they are
    int selected = 0;                   // Choice
    double minimum = 0.0, range = 1.0;  // Slider over 0..1000
    int position = 0;                   // Slider
};

inline constexpr int PLUGIN_SLIDER_STEPS = 1000;

/// Plans the control for one parameter of plug-in `plugin_name` in chain `chain_name`. A
/// continuous parameter without a minimum or maximum gets no control (Kind::None).
PluginParamPlan plan_param_control(const PluginParameter& info, std::string_view chain_name,
                                   std::string_view plugin_name);

/// The value a plug-in slider at position `v` stands for: minimum + v / 1000 × range.
double plugin_slider_value(const PluginParamPlan& plan, int v);

/// The value label of a plug-in slider: the value with three significant digits, then the unit.
std::string format_plugin_value(const PluginParamPlan& plan, int v);

}  // namespace zentavo::gui
