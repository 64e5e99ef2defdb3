// The start-up rules of the windowed program that need no toolkit: the two languages chosen from
// the language setting, the remembered-project check and the checks before a project is opened.
// Threads: pure functions; the message texts are translated when made (GUI thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentavo::gui {

/// The languages chosen from General/language.
struct LanguageChoice {
    bool system_default = true;          ///< "system": the toolkit takes the system language
    std::string toolkit_lookup_name;     ///< the name looked up in the toolkit's table ("-" -> "_")
    std::optional<std::string> catalogue_language;  ///< absent: the translation layer detects it
};
LanguageChoice choose_languages(const std::string& setting);

/// The final name component from its last dot on; empty for a name that only begins with a dot
/// and for a name without a dot.
std::string project_extension(const std::string& path);

/// Whether a remembered project may be opened at start-up: non-empty, an existing regular file,
/// extension ".ztvo" in any letter case.
bool remembered_project_usable(const std::string& path);

/// The error box text for a project path that must not be opened, or empty when the path passes
/// the existence and extension checks ("Project file not found: {}", "Invalid project file
/// format: {}\nExpected .ztvo file.").
std::optional<std::string> project_path_error(const std::string& path);

/// "Failed to open project: {}" for the error text of a failed opening.
std::string project_open_failure(const std::string& error_text);

}  // namespace zentavo::gui
