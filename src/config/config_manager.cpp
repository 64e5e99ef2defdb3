/*
 * Keeps the settings in memory as one IniDocument, filled by the constructor and written back
 * whole by save(). The typed getters parse the stored text anew at each call, and their _or forms
 * wrap them, turning a ConfigValueError into a warning and the fallback. set_text and
 * remove_option change memory only, while the last-project and recent-files methods that change
 * something also save. load_failed_ ties loading to saving: once a load has failed, the next save
 * must first put the unreadable file aside.
 */
#include "config/config_manager.h"

#include <sys/stat.h>

#include <new>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "config/constants.h"
#include "config/default_config.h"
#include "utils/paths.h"
#include "utils/plain_text.h"
#include "utils/atomic_file.h"
#include "utils/logger.h"
#include "utils/regular_file.h"

namespace zentavo::config {

namespace fs = std::filesystem;

namespace {
// The logger is looked up at the first call and then reused, so nothing here depends on the order
// in which static objects are initialised.
utils::Logger& log() {
    static utils::Logger& logger = utils::get_logger("config_manager");
    return logger;
}
}  // namespace

// Nothing here trims the text, and an empty text matches neither list, so getboolean throws for a
// key stored without a value.
std::optional<bool> parse_setting_bool(std::string_view text) {
    const std::string low = utils::lower(text);
    if (low == "1" || low == "yes" || low == "true" || low == "on") return true;
    if (low == "0" || low == "no" || low == "false" || low == "off") return false;
    return std::nullopt;
}

ConfigManager::ConfigManager() : ConfigManager(utils::settings_dir() / "config.ini") {}

// Loading runs in the body, once all members have their initial values, because it sets
// load_failed_ and load_error_.
ConfigManager::ConfigManager(fs::path config_path) : config_path_(std::move(config_path)) { load_or_create(); }

// Starts from a new document, so nothing of an earlier one mixes with the defaults.
void ConfigManager::load_defaults() {
    config_ = IniDocument();
    for (const auto& entry : DEFAULT_CONFIG) config_.set(entry.section, entry.key, entry.value);
}

void ConfigManager::load_or_create() {
    std::error_code ec;
    // exists() follows links and is false for a dangling one; the is_symlink test sends that case
    // to the reading path below instead of treating it as a first start.
    if (!fs::exists(config_path_, ec) && !fs::is_symlink(config_path_, ec)) {
        load_defaults();
        // A failure here is only logged by save(); the defaults in memory serve all the same.
        save();
        return;
    }
    std::string text;
    std::string error;
    try {
        // Thrown so that a failed read and a failed parse end in the same handler below. The size
        // limit of 16 MiB applies to this read.
        if (!utils::read_file(config_path_, text, &error, SETTINGS_FILE_MAX_BYTES)) throw std::runtime_error(error);
        try {
            config_ = IniDocument::parse(text);
        } catch (const IniError& e) {
            // The path is put in front because load_error() is to name the file.
            throw std::runtime_error(config_path_.string() + ": " + e.what());
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first; the general one
        // would report what() alone, without the path.
        load_error_ = "out of memory while reading " + config_path_.string();
        log().error("Error loading config: {}. Using defaults.", load_error_);
        load_defaults();
        load_failed_ = true;
    } catch (const std::exception& e) {
        load_error_ = e.what();
        log().error("Error loading config: {}. Using defaults.", load_error_);
        // Memory holds exactly the defaults. The file stays as it is; the next save keeps a
        // copy of it first (keep_unreadable_file).
        load_defaults();
        load_failed_ = true;
    } catch (...) {
        // Something not derived from std::exception carries no message, hence the fixed text.
        load_error_ = config_path_.string() + ": the file could not be read";
        log().error("Error loading config: {}. Using defaults.", load_error_);
        load_defaults();
        load_failed_ = true;
    }
}

// Called by save() while load_failed_ is set. True means the write may go ahead, false that it
// must not.
bool ConfigManager::keep_unreadable_file(std::string& error) {
    struct stat st {};
    // ENOENT also covers a file deleted since the load. Any other error, such as a denied access,
    // stops the save, since a file may still be there.
    if (::stat(config_path_.c_str(), &st) != 0) return errno == ENOENT;  // a dangling link: nothing to keep
    if (!S_ISREG(st.st_mode)) {
        // A folder, pipe or device is never replaced by a save.
        error = config_path_.string() + " is " + utils::file_kind_text(st.st_mode) + ", not a regular file";
        return false;
    }
    fs::path kept;
    if (!utils::keep_file_aside(config_path_, "broken", &kept, &error)) return false;
    log().warning("The unreadable settings file was kept as {}", kept.string());
    return true;
}

bool ConfigManager::save() {
    std::string error;
    if (load_failed_) {
        if (!keep_unreadable_file(error)) {
            log().error("Error saving config: the unreadable settings file could not be kept ({})", error);
            return false;
        }
        // Cleared as soon as the file is kept, even if the write below fails, so a repeated save
        // does not put it aside again. load_error_ stays and still gives the reason.
        load_failed_ = false;
    }
    if (!utils::atomic_write_file(config_path_, config_.serialize(), 0600, &error)) {
        log().error("Error saving config: {}", error);
        return false;
    }
    return true;
}

std::optional<std::string> ConfigManager::get(std::string_view section, std::string_view option) const {
    return config_.get(section, option);
}

std::string ConfigManager::get(std::string_view section, std::string_view option, std::string_view fallback) const {
    auto value = config_.get(section, option);
    return value ? *value : std::string(fallback);
}

// An empty stored value counts as present: it goes to parse_integer and is not replaced by the
// fallback.
std::int64_t ConfigManager::getint(std::string_view section, std::string_view option, std::int64_t fallback) const {
    auto value = config_.get(section, option);
    if (!value) return fallback;
    auto parsed = parse_integer(*value);
    if (!parsed) throw ConfigValueError("Not a whole number: '" + *value + "'");
    return *parsed;
}

// Returns whatever parse_decimal accepts; the check for a finite number is made in getfloat_or.
double ConfigManager::getfloat(std::string_view section, std::string_view option, double fallback) const {
    auto value = config_.get(section, option);
    if (!value) return fallback;
    auto parsed = parse_decimal(*value);
    if (!parsed) throw ConfigValueError("Not a decimal number: '" + *value + "'");
    return *parsed;
}

bool ConfigManager::getboolean(std::string_view section, std::string_view option, bool fallback) const {
    auto value = config_.get(section, option);
    if (!value) return fallback;
    auto parsed = parse_setting_bool(*value);
    if (!parsed) throw ConfigValueError("Not a boolean: '" + *value + "'");
    return *parsed;
}

std::int64_t ConfigManager::getint_or(std::string_view section, std::string_view option, std::int64_t fallback) const {
    try {
        return getint(section, option, fallback);
    } catch (const ConfigValueError& e) {
        log().warning("Setting {}/{}: {}. Using {}", section, option, e.what(), fallback);
        return fallback;
    }
}

double ConfigManager::getfloat_or(std::string_view section, std::string_view option, double fallback) const {
    try {
        double value = getfloat(section, option, fallback);
        // Thrown into this method's own handler, so a non-finite value gets the same warning and
        // fallback as unreadable text.
        if (!std::isfinite(value)) throw ConfigValueError("Not a finite number");
        return value;
    } catch (const ConfigValueError& e) {
        log().warning("Setting {}/{}: {}. Using {}", section, option, e.what(), format_decimal(fallback));
        return fallback;
    }
}

bool ConfigManager::getboolean_or(std::string_view section, std::string_view option, bool fallback) const {
    try {
        return getboolean(section, option, fallback);
    } catch (const ConfigValueError& e) {
        log().warning("Setting {}/{}: {}. Using {}", section, option, e.what(), fallback ? "True" : "False");
        return fallback;
    }
}

void ConfigManager::set_text(std::string_view section, std::string_view option, std::string_view value) {
    config_.set(section, option, value);
}

bool ConfigManager::remove_option(std::string_view section, std::string_view option) {
    return config_.remove(section, option);
}

std::vector<std::pair<std::string, std::string>> ConfigManager::get_all(std::string_view section) const {
    return config_.items(section);
}

// The limits are compared in 64 bits before the cast, so a huge number cannot wrap into the range:
// 0 gives 1, 5000000000 gives 128, and a missing or unreadable value gives 10.
int ConfigManager::get_deck_count() const {
    const std::int64_t count = getint_or("General", "deck_count", 10);
    if (count < VALID_DECK_RANGE.min) {
        log().warning("Deck count is too low, using {}", VALID_DECK_RANGE.min);
        return VALID_DECK_RANGE.min;
    }
    if (count > VALID_DECK_RANGE.max) {
        log().warning("Deck count {} exceeds the maximum deck count, using {}", count, VALID_DECK_RANGE.max);
        return VALID_DECK_RANGE.max;
    }
    return static_cast<int>(count);
}

// An empty result means remembering is off, or nothing but blanks is stored. Otherwise the blanks
// around the path are cut: for "  /a/b.ztvo " first is 2 and last is 10, which leaves 9
// characters.
std::string ConfigManager::get_last_project_file() const {
    if (!getboolean_or("General", "remember_last_project", false)) return {};
    std::string path = get("General", "last_project_file", "");
    const auto first = path.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = path.find_last_not_of(" \t\r\n");
    return path.substr(first, last - first + 1);
}

// True means the path was stored in memory; a failed write is only logged by save().
bool ConfigManager::remember_project_file(const fs::path& filepath) {
    if (filepath.empty() || !getboolean_or("General", "remember_last_project", false)) return false;
    fs::path path = filepath;
    const std::string text = path.string();
    // "~/a.ztvo" loses two characters, because joining "/a.ztvo" would replace the home folder.
    // For "~" alone min gives 1, as substr throws when it starts past the end. "~name/x" is not
    // expanded.
    if (text == "~" || text.rfind("~/", 0) == 0) path = utils::home_dir() / text.substr(std::min<std::size_t>(2, text.size()));
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so the file
    // itself need not exist.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    set_text("General", "last_project_file", resolved.string());
    save();
    return true;
}

std::size_t ConfigManager::max_recent_items() const {
    const std::int64_t n = getint_or("Recent", "max_recent_items", 10);
    // A hand-edited huge number must not make the list walk billions of keys.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 1000));
}

// Reads file_1 up to the limit and skips missing or empty entries, so a gap does not end the list;
// the next write numbers the files without gaps.
std::vector<std::string> ConfigManager::get_recent_files() const {
    std::vector<std::string> files;
    const IniDocument::Section* section = config_.find_section("RecentFiles");
    if (!section) return files;
    const std::size_t n = max_recent_items();
    for (std::size_t i = 1; i <= n; ++i) {
        auto value = config_.get("RecentFiles", "file_" + std::to_string(i));
        if (value && !value->empty()) files.push_back(*value);
    }
    return files;
}

void ConfigManager::write_recent_files(const std::vector<std::string>& files) {
    // Without the removal a shorter list would leave old keys behind: going from five files to
    // three, file_4 and file_5 would come back at the next read.
    config_.remove_section("RecentFiles");
    config_.add_section("RecentFiles");
    for (std::size_t i = 0; i < files.size(); ++i) config_.set("RecentFiles", "file_" + std::to_string(i + 1), files[i]);
    save();
}

// Moves a known file to the front: adding B to A, B, C gives B, A, C. Paths are compared as plain
// text, so two spellings of one file are two entries. With a limit of 0 the list ends up empty.
void ConfigManager::add_recent_file(std::string_view filepath) {
    if (filepath.empty()) return;
    auto files = get_recent_files();
    std::erase(files, std::string(filepath));
    files.insert(files.begin(), std::string(filepath));
    if (files.size() > max_recent_items()) files.resize(max_recent_items());
    write_recent_files(files);
}

void ConfigManager::remove_recent_file(std::string_view filepath) {
    auto files = get_recent_files();
    auto it = std::find(files.begin(), files.end(), filepath);
    // An unknown path leaves the file on disk unwritten.
    if (it == files.end()) return;
    files.erase(it);
    write_recent_files(files);
}

void ConfigManager::clear_recent_files() { write_recent_files({}); }

}  // namespace zentavo::config
