/*
 * Passes the effects dialog's actions to one chain and turns the chain's plug-in data into plain
 * values for display. The handle holds only a pointer, so its const methods still change the
 * chain, and copies of a handle act on the same one. Plug-in slots are addressed by their place in
 * the list, so after an add, remove or move the caller needs a fresh plugin_slots() before it uses
 * an index again.
 */
#include "gui/core/effect_chain_controls.h"

#include <type_traits>
#include <utility>

#include "audio/effects/effect_chain.h"
#include "audio/effects/juce/plugin_host.h"

namespace zentavo::gui {

// The dialog's value goes to the chain as it is.
static_assert(std::is_same_v<PluginValue, audio::PluginParamValue>);

bool EffectChainControls::enabled() const { return chain_->enabled(); }
void EffectChainControls::set_enabled(bool enabled) const { chain_->set_enabled(enabled); }
bool EffectChainControls::effect_enabled(std::string_view effect) const { return chain_->effect_enabled(effect); }
void EffectChainControls::enable_effect(std::string_view effect, bool on) const { chain_->enable_effect(effect, on); }

std::optional<int> EffectChainControls::slider_position(const EffectSliderSpec& spec) const {
    return read_slider_position(*chain_, spec);
}

// The gui:: prefix is needed: inside the class the plain name finds this member, not the free
// function that does the work.
void EffectChainControls::apply_slider(const EffectSliderSpec& spec, int v) const { gui::apply_slider(*chain_, spec, v); }

void EffectChainControls::set_on_change(std::function<void()> hook) const {
    // An empty hook is passed on as an empty function. Wrapped in the lambda below it would look
    // set, and calling it would throw std::bad_function_call.
    if (!hook) {
        chain_->set_on_change({});
        return;
    }
    chain_->set_on_change([hook = std::move(hook)](audio::EffectChain&) { hook(); });
}

std::vector<std::string> EffectChainControls::plugin_names(const std::string& path) {
    return audio::EffectChain::get_plugin_names(path);
}

bool EffectChainControls::can_show_editors() { return audio::PluginHost::instance().can_show_editors(); }

std::vector<PluginSlotView> EffectChainControls::plugin_slots() const {
    std::vector<PluginSlotView> views;
    for (const auto& slot : chain_->vst_slots()) {
        // The values fill PluginSlotView by position, and four of them are bools in a row, so a
        // changed field order there would still compile and mix them up. The null test has to come
        // before has_editor(), since a slot can be without an instance.
        views.push_back({slot.name, slot.enabled, slot.missing, slot.plugin != nullptr,
                         slot.plugin != nullptr && slot.plugin->has_editor()});
    }
    return views;
}

std::string EffectChainControls::add_plugin(const std::string& path, const std::optional<std::string>& plugin_name) const {
    return chain_->add_vst(path, plugin_name);
}

void EffectChainControls::remove_plugin(int index) const {
    const auto slots = chain_->vst_slots();
    // The test for a negative index comes before the cast to size_t, which would turn -1 into a
    // huge index.
    if (index < 0 || index >= static_cast<int>(slots.size())) return;
    // The editor is closed while the slot still exists; after remove_vst() the same index would
    // mean the next slot or none.
    if (const auto& plugin = slots[static_cast<std::size_t>(index)].plugin; plugin && plugin->editor_is_open())
        plugin->close_editor();
    chain_->remove_vst(index);
}

void EffectChainControls::move_plugin(int index, int direction) const { chain_->move_vst(index, direction); }
void EffectChainControls::enable_plugin(int index, bool on) const { chain_->enable_vst(index, on); }

std::string EffectChainControls::open_editor(int index, const std::string& title) const {
    const auto slots = chain_->vst_slots();
    // A bad index gives an empty text, as does a slot without an instance below. That is also the
    // answer for success, so check the slot's `loaded` flag to tell them apart.
    if (index < 0 || index >= static_cast<int>(slots.size())) return {};
    const auto& plugin = slots[static_cast<std::size_t>(index)].plugin;
    return plugin ? plugin->open_editor(title) : std::string();
}

std::vector<PluginParameter> EffectChainControls::plugin_parameters(int index) const {
    std::vector<PluginParameter> parameters;
    for (audio::PluginParameterInfo& info : chain_->get_vst_parameters(index)) {
        // Filled by position as well: the order here must follow the fields of PluginParameter.
        parameters.push_back({std::move(info.key), info.value, info.minimum, info.maximum, std::move(info.name),
                              std::move(info.label), info.is_boolean, info.is_discrete, std::move(info.valid_values),
                              std::move(info.value_text)});
    }
    return parameters;
}

void EffectChainControls::set_plugin_parameter(int index, const std::string& key, const PluginValue& value) const {
    chain_->set_vst_param(index, key, value);
}

}  // namespace zentavo::gui
