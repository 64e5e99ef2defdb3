/*
 * Turns effect and plug-in parameters into slider positions, texts and control names, and
 * positions back into parameters. Built-in sliders convert through their spec's scale, and
 * read_slider_position() and apply_slider() carry the result from and to the chain. For a plug-in,
 * plan_param_control() picks the control and stores minimum, range and unit in the plan;
 * plugin_slider_value() and format_plugin_value() need that same plan to read a position later.
 */
#include "gui/core/effects_page.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/effects/effect_chain.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"

namespace zentavo::gui {

std::string format_slider_value(SliderFormat format, int v) {
    switch (format) {
        case SliderFormat::Percent: return fmt::format("{}%", v);
        case SliderFormat::Millis: return fmt::format("{} ms", v);
        case SliderFormat::Decibel: return fmt::format("{} dB", v);
        case SliderFormat::SignedDecibel: return fmt::format("{:+d} dB", v);
        // The tenth formats hold one decimal in a whole position: 15 reads "1.5 Hz", and 40 as a
        // ratio reads "4.0:1".
        case SliderFormat::TenthHertz: return fmt::format("{:.1f} Hz", v / 10.0);
        case SliderFormat::TenthRatio: return fmt::format("{:.1f}:1", v / 10.0);
        case SliderFormat::TenthMillis: return fmt::format("{:.1f} ms", v / 10.0);
    }
    // Reached only by a value outside the listed formats; the bare number is shown.
    return fmt::format("{}", v);
}

int slider_position(const EffectSliderSpec& spec, double param) {
    const double scaled = param * spec.scale;
    // Must come before lround, which has no defined result for these values. Positive infinity
    // goes to the maximum; negative infinity and NaN go to the minimum, because NaN > 0 is false.
    if (!std::isfinite(scaled)) return scaled > 0 ? spec.max : spec.min;
    // Halves round away from zero: with scale 10, a parameter of 0.25 gives 2.5 and so position 3.
    return static_cast<int>(std::lround(scaled));
}

double slider_param(const EffectSliderSpec& spec, int v) { return static_cast<double>(v) / spec.scale; }

std::optional<int> read_slider_position(const audio::EffectChain& chain, const EffectSliderSpec& spec) {
    const auto param = chain.effect_param(spec.type, spec.param);
    if (!param) return std::nullopt;
    return slider_position(spec, *param);
}

void apply_slider(audio::EffectChain& chain, const EffectSliderSpec& spec, int v) {
    const audio::EffectChain::ParamValues values{{std::string(spec.param), slider_param(spec, v)}};
    chain.set_effect_param(spec.type, values);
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

std::string plugin_row_text(std::string_view name, bool enabled, bool missing) {
    const std::string row = fmt::format("{}{}", enabled ? "[+] " : "[ ] ", name);
    return missing ? format_text(utils::_("{} (not found)"), row) : row;
}

PluginButtonStates plugin_button_states(int selected, int rows) {
    PluginButtonStates states;
    // With no valid selection all five buttons stay off. With three rows, row 0 can only move down
    // and row 2 only up; a single row can do neither.
    if (selected < 0 || selected >= rows) return states;
    states.remove = states.editor = states.enable = true;
    states.up = selected > 0;
    states.down = selected < rows - 1;
    return states;
}

std::string plugin_loading_name(const std::string& path, const std::optional<std::string>& plugin_name) {
    if (plugin_name && !plugin_name->empty()) return *plugin_name;
    // Separators at the end are cut first, or "/fx/Comp.vst3/" would give an empty name instead of
    // "Comp.vst3". Both slash kinds count on every platform.
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const auto cut = trimmed.find_last_of("/\\");
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

PluginParamPlan plan_param_control(const PluginParameter& info, std::string_view chain_name,
                                   std::string_view plugin_name) {
    PluginParamPlan plan;
    plan.key = info.key;
    plan.display_name = info.name && !info.name->empty() ? *info.name : info.key;
    plan.unit = info.label.value_or("");
    plan.accessible_name = plugin_control_name(chain_name, plugin_name, plan.display_name);
    // The order of the tests decides: a parameter marked both boolean and discrete becomes a check
    // box, and a discrete one without listed values goes on to the slider rules.
    if (info.is_boolean) {
        plan.kind = PluginParamPlan::Kind::Check;
        plan.checked = info.value >= 0.5;
        return plan;
    }
    if (info.is_discrete && !info.valid_values.empty()) {
        plan.kind = PluginParamPlan::Kind::Choice;
        plan.choices = info.valid_values;
        // The current value is matched by its text; the first match wins, and without one the
        // first choice stays selected.
        for (std::size_t i = 0; i < plan.choices.size(); ++i)
            if (plan.choices[i] == info.value_text) {
                plan.selected = static_cast<int>(i);
                break;
            }
        return plan;
    }
    if (!info.minimum || !info.maximum) return plan;
    plan.kind = PluginParamPlan::Kind::Slider;
    plan.minimum = *info.minimum;
    plan.range = *info.maximum - *info.minimum;
    // Equal bounds would divide by zero below; with a range of 1 a value at the minimum gives
    // position 0.
    if (plan.range == 0.0) plan.range = 1.0;
    const double current = std::isfinite(info.value) ? info.value : plan.minimum;
    // For bounds -60 and 12 and a value of -24, the range is 72 and 36 / 72 × 1000 gives position
    // 500. A value outside the bounds is clamped to the nearer end.
    const double scaled = (current - plan.minimum) / plan.range * PLUGIN_SLIDER_STEPS;
    // Still needed after the check of the value: a minimum of negative infinity makes this NaN,
    // which then shows as 0.
    plan.position = std::isfinite(scaled)
                        ? static_cast<int>(std::clamp<long>(std::lround(scaled), 0L, PLUGIN_SLIDER_STEPS))
                        : 0;
    return plan;
}

double plugin_slider_value(const PluginParamPlan& plan, int v) {
    // The reverse of the plan's position: with minimum -60 and range 72, position 250 gives -42.
    return plan.minimum + static_cast<double>(v) / PLUGIN_SLIDER_STEPS * plan.range;
}

std::string format_plugin_value(const PluginParamPlan& plan, int v) {
    // Three significant digits switch to an exponent from 1000 on: 1234.5 reads "1.23e+03".
    std::string text = fmt::format("{:.3g}", plugin_slider_value(plan, v));
    if (!plan.unit.empty()) text += " " + plan.unit;
    // Trims the spaces a plug-in's unit may bring, so a unit of blanks alone leaves just the
    // number.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace zentavo::gui
