// One effect chain (the master's or a deck's) as the effects dialog sees it: the chain and
// built-in effect switches, the sliders' parameters, and the plug-in slots with their editors
// and parameters. A reference-like handle; the chain outlives it (the dialog closes before a
// chain is replaced).
// Threads: GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/effects_page.h"
#include "gui/core/plugin_parameter.h"

namespace zentavo::audio {
class EffectChain;
}

namespace zentavo::gui {

/// One plug-in slot as the dialog lists it.
struct PluginSlotView {
    std::string name;
    bool enabled = true;
    /// The plug-in was not found when the project was read (the slot has no instance).
    bool missing = false;
    /// The slot holds a loaded instance.
    bool loaded = false;
    /// The loaded plug-in has a native editor.
    bool has_editor = false;
};

class EffectChainControls {
public:
    EffectChainControls(audio::EffectChain& chain) noexcept : chain_(&chain) {}  // NOLINT: converts on purpose

    bool operator==(const EffectChainControls& other) const noexcept { return chain_ == other.chain_; }

    bool enabled() const;
    void set_enabled(bool enabled) const;
    bool effect_enabled(std::string_view effect) const;
    void enable_effect(std::string_view effect, bool on) const;
    /// The slider's position from the chain's parameter; absent when the chain has none.
    std::optional<int> slider_position(const EffectSliderSpec& spec) const;
    void apply_slider(const EffectSliderSpec& spec, int v) const;
    /// Runs `hook` after every change of the chain (replaces the one before).
    void set_on_change(std::function<void()> hook) const;

    // Plug-ins.
    /// The plug-in names one file holds (empty when it holds none or cannot be read).
    static std::vector<std::string> plugin_names(const std::string& path);
    /// Whether native editors can be shown at all in this program.
    static bool can_show_editors();
    std::vector<PluginSlotView> plugin_slots() const;
    /// Loads a plug-in into a new last slot; an error text, empty on success.
    std::string add_plugin(const std::string& path, const std::optional<std::string>& plugin_name) const;
    /// Closes the slot's editor if it is open, then removes the slot.
    void remove_plugin(int index) const;
    void move_plugin(int index, int direction) const;
    void enable_plugin(int index, bool on) const;
    /// Opens the slot's native editor under `title`; an error text, empty on success.
    std::string open_editor(int index, const std::string& title) const;
    std::vector<PluginParameter> plugin_parameters(int index) const;
    void set_plugin_parameter(int index, const std::string& key, const PluginValue& value) const;

    /// The engine's chain, for the window's rules in gui/core (opaque to the views).
    audio::EffectChain& chain() const noexcept { return *chain_; }

private:
    audio::EffectChain* chain_;
};

}  // namespace zentavo::gui
