// The VST3 plug-in host: JUCE's message loop on a thread of its own, with listing, creation,
// release and native editors of plug-ins marshalled onto it.
// Threads: PluginHost calls come from any thread but the message thread's own callbacks;
// PluginInstance::process() runs on the audio thread, its other calls on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentavo::audio {

/// Value of a plug-in parameter as the chain stores and sets it: a truth value, a number
/// (JUCE's normalised 0..1 value) or one of the plug-in's own value texts.
using PluginParamValue = std::variant<bool, double, std::string>;

/// Description of one plug-in parameter, keyed by its identifier-safe name.
struct PluginParameterInfo {
    std::string key;                        // identifier-safe name
    double value = 0.0;                     // normalised 0..1
    std::optional<double> minimum;          // 0
    std::optional<double> maximum;          // 1
    std::optional<std::string> name;        // the plug-in's display name
    std::optional<std::string> label;       // unit label, absent when the plug-in gives none
    bool is_boolean = false;
    bool is_discrete = false;
    std::vector<std::string> valid_values;  // the plug-in's texts of each step (discrete only)
    std::string value_text;                 // the plug-in's text of the current value
};

/// Identifier-safe form of a parameter name: lower case, every run of characters outside
/// [a-z0-9] becomes one "_", no "_" at either end, a leading digit gets "_" in front, an empty
/// result becomes "param_{index}"; `taken` resolves repeats with "_2", "_3", ...
std::string identifier_safe_name(const std::string& name, std::size_t index, const std::vector<std::string>& taken);

class PluginInstance {
public:
    struct Impl;
    explicit PluginInstance(std::unique_ptr<Impl> impl);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    std::string name() const;
    bool is_instrument() const;

    /// Processes two channel rows in place (frames <= EFFECT_MAX_BLOCK_FRAMES). Audio thread;
    /// never allocates. Returns false when the plug-in is gone (host shut down). An exception
    /// thrown by the plug-in's code goes to the caller.
    bool process(float* left, float* right, int frames);

    /// The parameters in the plug-in's order with their identifier-safe names.
    std::vector<std::string> parameter_keys() const;
    /// Full descriptions (reads the plug-in's value texts; call without the chain's lock).
    std::vector<PluginParameterInfo> describe_parameters() const;
    /// The value stored in a project: a truth value for boolean parameters, else the number.
    std::optional<PluginParamValue> get_parameter(const std::string& key) const;
    /// Normalised value a value stands for (texts are looked up among the plug-in's own value
    /// texts); an error text when the parameter or the value is refused.
    std::variant<float, std::string> resolve_value(const std::string& key, const PluginParamValue& value) const;
    /// Writes a resolved value; returns true when it differed from the current one.
    bool set_normalised(const std::string& key, float value);

    bool has_editor() const;
    /// Opens (or raises) the native editor window; an error text when none can be shown.
    std::string open_editor(const std::string& title);
    void close_editor();
    bool editor_is_open() const;

    /// Called on the message thread when the plug-in's own editor changes a parameter.
    void set_on_edit(std::function<void()> hook);

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class PluginHost {
public:
    /// The process-wide host; its message thread starts on first use.
    static PluginHost& instance();

    /// Names of the plug-ins inside one VST3 file or bundle, in the host's order; an error
    /// text in `error` when the file cannot be scanned.
    std::vector<std::string> list_plugin_names(const std::string& load_path, std::string& error);

    /// Loads a plug-in (the named one, else the file's first), prepared for stereo blocks of
    /// up to EFFECT_MAX_BLOCK_FRAMES at `sample_rate`. The instance is released on the message
    /// thread, its editor closed first, when the last reference goes.
    std::shared_ptr<PluginInstance> load(const std::string& load_path, const std::optional<std::string>& plugin_name,
                                         double sample_rate, std::string& error);

    /// Whether native editor windows can be shown (a display is reachable).
    bool can_show_editors();

    /// Closes every editor, releases every instance, then stops the message loop. Safe to call
    /// more than once; later loads fail.
    void shutdown();

    /// Runs a job on the message thread and waits for it. Returns false when the host is down.
    bool run_on_message_thread(const std::function<void()>& job);

    ~PluginHost();

    struct State;  // shared with the instances, so that a release after shutdown is safe

private:
    PluginHost();
    std::shared_ptr<State> state_;
};

}  // namespace zentavo::audio
