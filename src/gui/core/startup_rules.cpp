/*
 * Turns the language setting and a project path into start-up decisions and message texts. Both
 * project checks compare the lower-cased result of project_extension() with the configured
 * extension; one answers yes or no, the other words the reason. File system queries pass an
 * error_code, so a failed query counts as a missing file and does not throw.
 */
#include "gui/core/startup_rules.h"

#include <algorithm>
#include <system_error>

#include "config/constants.h"
#include "gui/core/text_format.h"
#include "utils/i18n.h"
#include "utils/plain_text.h"

namespace zentavo::gui {

namespace {
using utils::lower;

}  // namespace

LanguageChoice choose_languages(const std::string& setting) {
    LanguageChoice choice;
    if (setting == utils::I18n::SYSTEM_LANGUAGE) return choice;
    choice.system_default = false;
    choice.toolkit_lookup_name = setting;
    std::replace(choice.toolkit_lookup_name.begin(), choice.toolkit_lookup_name.end(), '-', '_');
    // "de_AT" gives "de"; without "_" find() returns npos and substr() keeps the whole setting.
    choice.catalogue_language = setting.substr(0, setting.find('_'));
    return choice;
}

std::string project_extension(const std::string& path) {
    // std::filesystem gives "" for ".ztvo" and "name" alike, and the text from the last dot on otherwise.
    return std::filesystem::path(path).extension().string();
}

bool remembered_project_usable(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    return lower(project_extension(path)) == config::PROJECT_FILE_EXT;
}

std::optional<std::string> project_path_error(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return format_text(utils::_("Project file not found: {}"), path);
    const std::string extension = project_extension(path);
    // Only the comparison is lower-cased: "Song.MP3" is reported as ".MP3".
    if (lower(extension) != config::PROJECT_FILE_EXT)
        return format_text(utils::_("Invalid project file format: {}\nExpected .ztvo file."), extension);
    return std::nullopt;
}

std::string project_open_failure(const std::string& error_text) {
    return format_text(utils::_("Failed to open project: {}"), error_text);
}

}  // namespace zentavo::gui
