// Translation of the windowed program's texts: the language choice (a setting or the system's),
// the catalogue locale/<lang>/LC_MESSAGES/<domain>.mo beside the program, and the lookup
// function _() that returns the English text when the catalogue lacks it.
// Threads: _() and get_i18n() are safe from any thread; the current manager is replaced only
// during start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/mo_catalog.h"

namespace zentavo::utils {

class I18n {
public:
    /// The stored language value that means: follow the system.
    static constexpr const char* SYSTEM_LANGUAGE = "system";

    /// Finds the locale folder (beside the program unless one is given), resolves the language
    /// (absent, empty or "system": the system's) and loads its catalogue.
    explicit I18n(std::string domain = "zentavo", std::optional<std::string> language = std::nullopt,
                  std::optional<std::filesystem::path> locale_dir = std::nullopt);

    /// The "locale" folder in the program folder, created when missing (a failure is logged at
    /// DEBUG and the path returned all the same).
    static std::filesystem::path get_locale_dir();

    std::string gettext(std::string_view message) const;
    std::string ngettext(std::string_view singular, std::string_view plural, unsigned long n) const;
    void set_language(std::optional<std::string> language);

    /// "en" and every subfolder of the locale folder that holds LC_MESSAGES/<domain>.mo, sorted.
    std::vector<std::string> get_available_languages() const;

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& locale_dir() const { return locale_dir_; }
    /// The language in use: the code passed in, or the two-letter system code.
    const std::string& language() const { return language_; }
    const MoCatalog& translation() const { return translation_; }

private:
    void load_catalogue();

    std::string domain_;
    std::filesystem::path locale_dir_;
    std::string language_;
    MoCatalog translation_;
};

/// The two-letter (or shorter) system language: the first non-empty of LANGUAGE, LC_ALL,
/// LC_MESSAGES, LANG, then (Windows) the interface language, then the process locale,
/// normalised through the locale alias table; "en" when nothing is found.
std::string detect_system_language(const std::function<std::optional<std::string>(const char*)>& getenv_fn);
std::string detect_system_language();

/// The full locale name for a language text ("de" -> "de_DE.ISO8859-1", "C.UTF-8" -> "en_US.UTF-8").
std::string normalize_locale_name(std::string_view name);

/// Catalogue folder names tried for a language, most specific first ("de" -> de_DE.ISO8859-1,
/// de_DE, de.ISO8859-1, de).
std::vector<std::string> catalogue_candidates(std::string_view language);

/// Makes a new manager and makes it the current one.
std::shared_ptr<const I18n> initialize_i18n(std::string domain = "zentavo",
                                            std::optional<std::string> language = std::nullopt,
                                            std::optional<std::filesystem::path> locale_dir = std::nullopt);
/// The current manager, made for the system language when there is none.
std::shared_ptr<const I18n> get_i18n();

/// The current manager's translation of a message (the message itself when there is none).
std::string _(std::string_view message);
/// The same as _(), for code where a macro named _ is in the way.
inline std::string tr(std::string_view message) { return _(message); }

}  // namespace zentavo::utils
