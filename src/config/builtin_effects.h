// The nine built-in effects of an effect chain and every parameter of each, declared once: the
// effect's own name for it, its record key, its default, and the slider the effects page shows
// for it (label, range of positions, scale and value format). The record (EffectChainSettings),
// the effects themselves (audio/effects) and the effects page (gui/core) are all made from these
// tables, so a new parameter is one row here (and its label's translations).
// Threads: constant data.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zentavo::config {

/// A built-in effect; the order is the order a chain runs them in.
enum class EffectType : std::size_t { eq_low, eq_mid, eq_high, compressor, chorus, reverb, delay, limiter, gain };

inline constexpr std::size_t EFFECT_TYPE_COUNT = 9;
inline constexpr std::array<EffectType, EFFECT_TYPE_COUNT> EFFECT_TYPES{
    EffectType::eq_low, EffectType::eq_mid, EffectType::eq_high, EffectType::compressor, EffectType::chorus,
    EffectType::reverb, EffectType::delay,  EffectType::limiter, EffectType::gain,
};

constexpr std::size_t index_of(EffectType type) noexcept { return static_cast<std::size_t>(type); }

/// How a slider's position is shown in its value label (its unit with it).
enum class SliderFormat {
    Percent,       // "{v}%"
    Millis,        // "{v} ms"
    Decibel,       // "{v} dB"
    SignedDecibel, // "{v:+d} dB": a sign also before zero
    TenthHertz,    // v / 10 with one decimal, " Hz"
    TenthRatio,    // v / 10 with one decimal, ":1"
    TenthMillis,   // v / 10 with one decimal, " ms"
};

/// One parameter of a built-in effect. Without a record key it is not saved; without a label it
/// has no slider. The slider moves in whole positions from `min` to `max`; a position is the
/// value × `scale`, so one step is 1 / `scale` of the value's unit.
struct EffectParamSpec {
    const char* param;
    const char* key = nullptr;
    double default_value = 0.0;
    const char* label = nullptr;  // untranslated catalogue key
    int min = 0;
    int max = 0;
    double scale = 1.0;
    SliderFormat format = SliderFormat::Percent;

    constexpr bool saved() const { return key != nullptr; }
    constexpr bool has_slider() const { return label != nullptr; }
};

// The parameters of each effect, in the effect's order (which is also their order in the record
// and on the page).
inline constexpr EffectParamSpec REVERB_PARAMS[] = {
    {"room_size", "reverb_room_size", 0.5, "Room Size", 0, 100, 100, SliderFormat::Percent},
    {"damping", "reverb_damping", 0.5, "Damping", 0, 100, 100, SliderFormat::Percent},
    {"wet_level", "reverb_wet_level", 0.33, "Wet Level", 0, 100, 100, SliderFormat::Percent},
    {"dry_level", "reverb_dry_level", 0.7, "Dry Level", 0, 100, 100, SliderFormat::Percent},
    {"width", "reverb_width", 1.0, "Width", 0, 100, 100, SliderFormat::Percent},
};
inline constexpr EffectParamSpec DELAY_PARAMS[] = {
    {"delay_seconds", "delay_seconds", 0.3, "Delay Time", 0, 2000, 1000, SliderFormat::Millis},
    {"feedback", "delay_feedback", 0.3, "Feedback", 0, 95, 100, SliderFormat::Percent},
    {"mix", "delay_mix", 0.3, "Mix", 0, 100, 100, SliderFormat::Percent},
};
// The bands' cutoff and q are fixed per band: set through set_eq_param but never saved.
inline constexpr EffectParamSpec EQ_LOW_PARAMS[] = {
    {"cutoff_frequency_hz", nullptr, 200.0},
    {"q", nullptr, 0.707},
    {"gain_db", "eq_low_gain_db", 0.0, "Bass (200 Hz)", -12, 12, 1, SliderFormat::SignedDecibel},
};
inline constexpr EffectParamSpec EQ_MID_PARAMS[] = {
    {"cutoff_frequency_hz", nullptr, 1000.0},
    {"q", nullptr, 1.0},
    {"gain_db", "eq_mid_gain_db", 0.0, "Mid (1 kHz)", -12, 12, 1, SliderFormat::SignedDecibel},
};
inline constexpr EffectParamSpec EQ_HIGH_PARAMS[] = {
    {"cutoff_frequency_hz", nullptr, 8000.0},
    {"q", nullptr, 0.707},
    {"gain_db", "eq_high_gain_db", 0.0, "Treble (8 kHz)", -12, 12, 1, SliderFormat::SignedDecibel},
};
// The centre delay and the feedback are saved but have no slider: the page keeps the chorus to
// its rate, depth and mix, and the record carries the other two for projects that set them.
inline constexpr EffectParamSpec CHORUS_PARAMS[] = {
    {"rate_hz", "chorus_rate_hz", 1.0, "Rate", 1, 100, 10, SliderFormat::TenthHertz},
    {"depth", "chorus_depth", 0.25, "Depth", 0, 100, 100, SliderFormat::Percent},
    {"centre_delay_ms", "chorus_centre_delay_ms", 7.0},
    {"feedback", "chorus_feedback", 0.0},
    {"mix", "chorus_mix", 0.5, "Mix", 0, 100, 100, SliderFormat::Percent},
};
inline constexpr EffectParamSpec COMPRESSOR_PARAMS[] = {
    {"threshold_db", "compressor_threshold_db", -20.0, "Threshold", -60, 0, 1, SliderFormat::Decibel},
    {"ratio", "compressor_ratio", 4.0, "Ratio", 10, 200, 10, SliderFormat::TenthRatio},
    {"attack_ms", "compressor_attack_ms", 5.0, "Attack", 1, 1000, 10, SliderFormat::TenthMillis},
    {"release_ms", "compressor_release_ms", 50.0, "Release", 1, 500, 1, SliderFormat::Millis},
};
inline constexpr EffectParamSpec LIMITER_PARAMS[] = {
    {"threshold_db", "limiter_threshold_db", -1.0, "Threshold", -30, 0, 1, SliderFormat::Decibel},
    {"release_ms", "limiter_release_ms", 50.0, "Release", 1, 500, 1, SliderFormat::Millis},
};
inline constexpr EffectParamSpec GAIN_PARAMS[] = {
    {"gain_db", "gain_gain_db", 0.0, "Gain", -24, 24, 1, SliderFormat::SignedDecibel},
};

/// Effect switches as enable_effect names them, and their record keys, in record order.
struct EffectSwitchKey {
    const char* name;
    const char* key;
};
inline constexpr std::array<EffectSwitchKey, 7> EFFECT_SWITCH_KEYS{{
    {"reverb", "reverb_enabled"},
    {"delay", "delay_enabled"},
    {"eq", "eq_enabled"},
    {"chorus", "chorus_enabled"},
    {"compressor", "compressor_enabled"},
    {"limiter", "limiter_enabled"},
    {"gain", "gain_enabled"},
}};

/// One built-in effect: its type, the name a chain knows it by (effect_param's handle), the
/// switch it belongs to (an EFFECT_SWITCH_KEYS index) and its parameters.
struct EffectSpec {
    EffectType type;
    const char* handle;
    std::size_t switch_index;
    std::span<const EffectParamSpec> params;
};

/// The effects in record order (their parameters' order in the record and on the page).
inline constexpr std::array<EffectSpec, EFFECT_TYPE_COUNT> EFFECT_SPECS{{
    {EffectType::reverb, "reverb", 0, REVERB_PARAMS},
    {EffectType::delay, "delay", 1, DELAY_PARAMS},
    {EffectType::eq_low, "eq_low", 2, EQ_LOW_PARAMS},
    {EffectType::eq_mid, "eq_mid", 2, EQ_MID_PARAMS},
    {EffectType::eq_high, "eq_high", 2, EQ_HIGH_PARAMS},
    {EffectType::chorus, "chorus", 3, CHORUS_PARAMS},
    {EffectType::compressor, "compressor", 4, COMPRESSOR_PARAMS},
    {EffectType::limiter, "limiter", 5, LIMITER_PARAMS},
    {EffectType::gain, "gain", 6, GAIN_PARAMS},
}};

constexpr const EffectSpec& effect_spec(EffectType type) noexcept {
    for (const EffectSpec& spec : EFFECT_SPECS)
        if (spec.type == type) return spec;
    return EFFECT_SPECS[0];  // not reached: every type has its row
}

/// How many parameters of all the effects have the property (EffectParamSpec::saved, has_slider).
constexpr std::size_t count_params(bool (EffectParamSpec::*property)() const) {
    std::size_t count = 0;
    for (const EffectSpec& effect : EFFECT_SPECS)
        for (const EffectParamSpec& p : effect.params)
            if ((p.*property)()) ++count;
    return count;
}

/// A saved parameter: the effect it belongs to, the effect's parameter name, the record key and
/// the default.
struct EffectParamKey {
    EffectType effect = EffectType::eq_low;
    const char* param = nullptr;
    const char* key = nullptr;
    double default_value = 0.0;
};

/// The saved parameters in record order.
inline constexpr auto EFFECT_PARAM_KEYS = [] {
    std::array<EffectParamKey, count_params(&EffectParamSpec::saved)> keys{};
    std::size_t i = 0;
    for (const EffectSpec& effect : EFFECT_SPECS)
        for (const EffectParamSpec& p : effect.params)
            if (p.saved()) keys[i++] = EffectParamKey{effect.type, p.param, p.key, p.default_value};
    return keys;
}();

}  // namespace zentavo::config
