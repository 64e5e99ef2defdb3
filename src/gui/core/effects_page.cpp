#include "gui/core/effects_page.h"

#include <cmath>

#include <fmt/format.h>

#include "audio/effects/effect_chain.h"

namespace zentavo::gui {

std::string format_slider_value(SliderFormat format, int v) {
    switch (format) {
        case SliderFormat::Percent: return fmt::format("{}%", v);
        case SliderFormat::Millis: return fmt::format("{} ms", v);
        case SliderFormat::Decibel: return fmt::format("{} dB", v);
        case SliderFormat::SignedDecibel: return fmt::format("{:+d} dB", v);
        case SliderFormat::TenthHertz: return fmt::format("{:.1f} Hz", v / 10.0);
        case SliderFormat::TenthRatio: return fmt::format("{:.1f}:1", v / 10.0);
        case SliderFormat::TenthMillis: return fmt::format("{:.1f} ms", v / 10.0);
    }
    return fmt::format("{}", v);
}

int slider_position(const EffectSliderSpec& spec, double param) {
    const double scaled = param * spec.scale;
    if (!std::isfinite(scaled)) return scaled > 0 ? spec.max : spec.min;
    return static_cast<int>(std::lround(scaled));
}

double slider_param(const EffectSliderSpec& spec, int v) { return static_cast<double>(v) / spec.scale; }

std::optional<int> read_slider_position(const audio::EffectChain& chain, const EffectSliderSpec& spec) {
    const auto param = chain.effect_param(spec.handle, spec.param);
    if (!param) return std::nullopt;
    return slider_position(spec, *param);
}

void apply_slider(audio::EffectChain& chain, const EffectSliderSpec& spec, int v) {
    const audio::EffectChain::ParamValues values{{std::string(spec.param), slider_param(spec, v)}};
    const std::string_view h = spec.handle;
    if (h == "reverb") chain.set_reverb_param(values);
    else if (h == "delay") chain.set_delay_param(values);
    else if (h == "chorus") chain.set_chorus_param(values);
    else if (h == "compressor") chain.set_compressor_param(values);
    else if (h == "limiter") chain.set_limiter_param(values);
    else if (h == "gain") chain.set_gain_param(values);
    else if (h == "eq_low") chain.set_eq_param("low", values);
    else if (h == "eq_mid") chain.set_eq_param("mid", values);
    else if (h == "eq_high") chain.set_eq_param("high", values);
}

std::string effects_chain_name(std::string_view name, std::optional<int> deck_id, std::string_view master_name) {
    if (!name.empty()) return std::string(name);
    if (deck_id) return fmt::format("Deck {}", *deck_id);
    return std::string(master_name);
}

std::string effect_control_name(std::string_view chain_name, std::string_view label) {
    return fmt::format("{}: {}", chain_name, label);
}

std::string plugin_control_name(std::string_view chain_name, std::string_view plugin_name,
                                std::string_view parameter) {
    return fmt::format("{}: {}: {}", chain_name, plugin_name, parameter);
}

}  // namespace zentavo::gui
