// The rules of the effects dialog's built-in page without the toolkit: which sliders each effect
// has, their ranges and scales, how a slider position maps to the chain's parameter and back, the
// value texts shown beside the sliders, and the names a screen reader reads for each control.
// Threads: pure functions, except read/apply, which call the chain from the GUI thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "gui/core/plugin_parameter.h"

namespace zentavo::audio {
class EffectChain;
}

namespace zentavo::gui {

/// How a slider's position is shown in its value label.
enum class SliderFormat {
    Percent,      // "{v}%"
    Millis,       // "{v} ms"
    Decibel,      // "{v} dB"
    SignedDecibel,// "{v:+d} dB": a sign also before zero
    TenthHertz,   // v / 10 with one decimal, " Hz"
    TenthRatio,   // v / 10 with one decimal, ":1"
    TenthMillis,  // v / 10 with one decimal, " ms"
};

/// One effect section of the page: its box title, the chain's effect key and the text after the
/// chain name in its switch's accessible name (both untranslated catalogue keys).
struct EffectSectionSpec {
    std::string_view title;
    std::string_view effect;
    std::string_view enable_label;
};

/// One slider: its section's effect key, the chain's effect handle and parameter it sets, its
/// label (untranslated), its range of positions, the scale between parameter and position, and
/// its value format.
struct EffectSliderSpec {
    std::string_view effect;
    std::string_view handle;  // "reverb", "eq_low", ...
    std::string_view param;
    std::string_view label;
    int min;
    int max;
    double scale;
    SliderFormat format;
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

inline constexpr std::array<EffectSliderSpec, 21> EFFECT_SLIDERS{{
    {"reverb", "reverb", "room_size", "Room Size", 0, 100, 100, SliderFormat::Percent},
    {"reverb", "reverb", "damping", "Damping", 0, 100, 100, SliderFormat::Percent},
    {"reverb", "reverb", "wet_level", "Wet Level", 0, 100, 100, SliderFormat::Percent},
    {"reverb", "reverb", "dry_level", "Dry Level", 0, 100, 100, SliderFormat::Percent},
    {"reverb", "reverb", "width", "Width", 0, 100, 100, SliderFormat::Percent},
    {"delay", "delay", "delay_seconds", "Delay Time", 0, 2000, 1000, SliderFormat::Millis},
    {"delay", "delay", "feedback", "Feedback", 0, 95, 100, SliderFormat::Percent},
    {"delay", "delay", "mix", "Mix", 0, 100, 100, SliderFormat::Percent},
    {"eq", "eq_low", "gain_db", "Bass (200 Hz)", -12, 12, 1, SliderFormat::SignedDecibel},
    {"eq", "eq_mid", "gain_db", "Mid (1 kHz)", -12, 12, 1, SliderFormat::SignedDecibel},
    {"eq", "eq_high", "gain_db", "Treble (8 kHz)", -12, 12, 1, SliderFormat::SignedDecibel},
    {"chorus", "chorus", "rate_hz", "Rate", 1, 100, 10, SliderFormat::TenthHertz},
    {"chorus", "chorus", "depth", "Depth", 0, 100, 100, SliderFormat::Percent},
    {"chorus", "chorus", "mix", "Mix", 0, 100, 100, SliderFormat::Percent},
    {"compressor", "compressor", "threshold_db", "Threshold", -60, 0, 1, SliderFormat::Decibel},
    {"compressor", "compressor", "ratio", "Ratio", 10, 200, 10, SliderFormat::TenthRatio},
    {"compressor", "compressor", "attack_ms", "Attack", 1, 1000, 10, SliderFormat::TenthMillis},
    {"compressor", "compressor", "release_ms", "Release", 1, 500, 1, SliderFormat::Millis},
    {"limiter", "limiter", "threshold_db", "Threshold", -30, 0, 1, SliderFormat::Decibel},
    {"limiter", "limiter", "release_ms", "Release", 1, 500, 1, SliderFormat::Millis},
    {"gain", "gain", "gain_db", "Gain", -24, 24, 1, SliderFormat::SignedDecibel},
}};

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
