/*
 * Searches the constant tables by exact, case-sensitive key and joins the dialog filters into one
 * text.
 */
#include "config/constants.h"

namespace zentavo::config {

std::string language_display_name(std::string_view code) {
    for (const auto& entry : LANGUAGE_NAMES)
        if (code == entry.code) return entry.name;
    return std::string(code);
}

std::string supported_file_wildcard() {
    std::string out;
    for (const auto& filter : SUPPORTED_FILE_FORMATS) {
        if (!out.empty()) out += '|';
        out += filter.label;
        out += '|';
        out += filter.pattern;
    }
    return out;
}

// The pointer leads into the constant table, so it stays valid and the caller must not free it.
const RecordingFormat* find_recording_format(std::string_view key) {
    for (const auto& format : RECORDING_FORMATS)
        if (key == format.key) return &format;
    return nullptr;
}

}  // namespace zentavo::config
