// The settings store over config.ini: finds the file once, creates it from DEFAULT_CONFIG when
// missing, gives typed reads with fallbacks, stores values as text and rewrites the file
// atomically, owner-only. A file that cannot be read is reported (load_error) and never lost. Also keeps the recent-files list and the remembered project.
// Threads: one store is used by one thread only (no lock); two stores over one file do not
// coordinate, the last save wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/ini_document.h"
#include "config/record.h"

namespace zentavo::config {

/// Stored text that does not parse as the type asked for; the message names the text.
class ConfigValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConfigManager {
public:
    /// The store over config.ini in the settings folder (portable or per user).
    ConfigManager();
    /// The store over a given file (tests, tools).
    explicit ConfigManager(std::filesystem::path config_path);

    const std::filesystem::path& config_path() const { return config_path_; }
    const IniDocument& config() const { return config_; }

    /// Stored text, or empty when the section or key is missing.
    std::optional<std::string> get(std::string_view section, std::string_view option) const;
    /// Stored text (an empty value stays empty), or the fallback when the section or key is missing.
    std::string get(std::string_view section, std::string_view option, std::string_view fallback) const;

    /// Typed reads: the fallback only when the section or key is missing; text that does not
    /// parse throws ConfigValueError.
    std::int64_t getint(std::string_view section, std::string_view option, std::int64_t fallback = 0) const;
    double getfloat(std::string_view section, std::string_view option, double fallback = 0.0) const;
    bool getboolean(std::string_view section, std::string_view option, bool fallback = false) const;

    /// Forgiving typed reads for program code: text that does not parse logs a warning and
    /// gives the fallback.
    std::int64_t getint_or(std::string_view section, std::string_view option, std::int64_t fallback) const;
    double getfloat_or(std::string_view section, std::string_view option, double fallback) const;
    bool getboolean_or(std::string_view section, std::string_view option, bool fallback) const;

    /// Stores a value as text: "True"/"False", a whole number in decimal, a decimal number in its
    /// shortest round-trip form with a digit after the point, text unchanged. Not saved until save().
    template <typename T> void set(std::string_view section, std::string_view option, const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            set_text(section, option, value ? "True" : "False");
        } else if constexpr (std::is_integral_v<T>) {
            set_text(section, option, std::to_string(value));
        } else if constexpr (std::is_floating_point_v<T>) {
            set_text(section, option, format_decimal(static_cast<double>(value)));
        } else {
            set_text(section, option, std::string_view(value));
        }
    }
    void set_text(std::string_view section, std::string_view option, std::string_view value);
    /// Takes a key out of memory (not saved until save()); false when it was not there.
    bool remove_option(std::string_view section, std::string_view option);

    /// Rewrites the whole file from memory. A failure is logged "Error saving config: ..." and
    /// false returned; memory is unchanged.
    bool save();

    /// Keys and texts of one section; empty when the section is missing.
    std::vector<std::pair<std::string, std::string>> get_all(std::string_view section) const;

    /// General/deck_count clamped to VALID_DECK_RANGE (with a warning when out of range).
    int get_deck_count() const;

    std::string get_last_project_file() const;
    /// Stores the absolute path as the last project when remembering is on; saves. False when off or empty.
    bool remember_project_file(const std::filesystem::path& filepath);

    std::vector<std::string> get_recent_files() const;
    void add_recent_file(std::string_view filepath);
    void remove_recent_file(std::string_view filepath);
    void clear_recent_files();

    /// True when the file existed but could not be read (defaults are in use). The file is
    /// left as it is; the first save keeps it as "config.ini.broken-<date>-<time>" before
    /// writing (or, for a folder, pipe or device there, fails without touching it).
    bool load_failed() const { return load_failed_; }
    /// Why the file could not be read, naming it; empty when it was read (or created).
    const std::string& load_error() const { return load_error_; }

private:
    void load_or_create();
    void load_defaults();
    std::size_t max_recent_items() const;
    void write_recent_files(const std::vector<std::string>& files);
    bool keep_unreadable_file(std::string& error);

    std::filesystem::path config_path_;
    IniDocument config_;
    bool load_failed_ = false;
    std::string load_error_;
};

/// Truth-value text as the settings store reads it: 1/yes/true/on, 0/no/false/off in any case.
std::optional<bool> parse_setting_bool(std::string_view text);

}  // namespace zentavo::config
