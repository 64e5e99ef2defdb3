// A plug-in parameter as the effects dialog shows and sets it: the description the chain gives,
// copied into a plain value, and the value the dialog hands back.
// Threads: plain values, read anywhere.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentavo::gui {

/// A value to set: a truth value, a number (normalised 0..1) or one of the plug-in's value texts.
using PluginValue = std::variant<bool, double, std::string>;

/// One parameter of a loaded plug-in, keyed by its identifier-safe name.
struct PluginParameter {
    std::string key;
    double value = 0.0;                     ///< normalised 0..1
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<std::string> name;        ///< the plug-in's display name
    std::optional<std::string> label;       ///< unit label, absent when the plug-in gives none
    bool is_boolean = false;
    bool is_discrete = false;
    std::vector<std::string> valid_values;  ///< the plug-in's texts of each step (discrete only)
    std::string value_text;                 ///< the plug-in's text of the current value
};

}  // namespace zentavo::gui
