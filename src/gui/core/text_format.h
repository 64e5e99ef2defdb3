// Filling translated message texts: the catalogue text is the format, the values are arguments
// and never formats themselves; a translation with a broken placeholder falls back to joining
// the text and the values.
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zentavo::gui {

template <typename... Args> std::string format_text(std::string_view message, const Args&... args) {
    try {
        return fmt::format(fmt::runtime(message), args...);
    } catch (const fmt::format_error&) {
        std::string text(message);
        ((text += " ", text += fmt::format("{}", args)), ...);
        return text;
    }
}

/// Fills the one named placeholder ("{name}") of a translated text; a broken placeholder falls
/// back to the text and the value.
inline std::string format_named(std::string_view message, const char* name, int value) {
    try {
        return fmt::format(fmt::runtime(message), fmt::arg(name, value));
    } catch (const fmt::format_error&) {
        return std::string(message) + " " + std::to_string(value);
    }
}

}  // namespace zentavo::gui
