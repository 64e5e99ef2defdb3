/*
 * Turns a language choice into a loaded message catalogue and looks texts up in it. A language
 * text is normalised through two tables and expanded into candidate folder names, and the first
 * folder that holds a catalogue file is used. Texts without a translation come back as they were
 * given. One current manager is shared behind a mutex and handed out as a pointer to const, so its
 * users can look up texts but not switch its language.
 */
#include "utils/i18n.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <set>

#include "utils/paths.h"
#include "utils/logger.h"
#include "utils/plain_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zentavo::utils {

namespace fs = std::filesystem;

namespace {

Logger& log() {
    // The reference is kept after the first call, which saves the name lookup under the logger
    // table's lock.
    static Logger& logger = get_logger("utils.i18n");
    return logger;
}

/// Whole-name aliases of the standard locale alias table that change the language part.
struct Alias {
    const char* name;
    const char* locale;
};
// Names are compared after lowering, so each key must be in lower case. The split literal in the
// French entry ends the hex escape; otherwise the following "a" would be read as one more hex
// digit.
constexpr Alias kAliases[] = {
    {"c", "C"},
    {"posix", "C"},
    {"c.ascii", "C"},
    {"c.utf8", "en_US.UTF-8"},
    {"c.utf-8", "en_US.UTF-8"},
    {"c.en", "C"},
    {"iw", "he_IL.ISO8859-8"},
    {"in", "id_ID.ISO8859-1"},
    {"ji", "yi_US.CP1255"},
    {"english", "en_EN.ISO8859-1"},
    {"german", "de_DE.ISO8859-1"},
    {"deutsch", "de_DE.ISO8859-1"},
    {"french", "fr_FR.ISO8859-1"},
    {"fran\xc3\xa7" "ais", "fr_FR.ISO8859-1"},
    {"italian", "it_IT.ISO8859-1"},
    {"spanish", "es_ES.ISO8859-1"},
    {"portuguese", "pt_PT.ISO8859-1"},
    {"dutch", "nl_NL.ISO8859-1"},
    {"danish", "da_DK.ISO8859-1"},
    {"dansk", "da_DK.ISO8859-1"},
    {"swedish", "sv_SE.ISO8859-1"},
    {"norwegian", "no_NO.ISO8859-1"},
    {"finnish", "fi_FI.ISO8859-15"},
    {"greek", "el_GR.ISO8859-7"},
    {"hebrew", "he_IL.ISO8859-8"},
    {"russian", "ru_RU.ISO8859-5"},
    {"czech", "cs_CZ.ISO8859-2"},
    {"polish", "pl_PL.ISO8859-2"},
    {"japanese", "ja_JP.eucJP"},
    {"korean", "ko_KR.eucKR"},
    {"catalan", "ca_ES.ISO8859-1"},
};

/// Language code -> its usual territory and codeset in the alias table.
struct Region {
    const char* language;
    const char* locale;
};
constexpr Region kRegions[] = {
    {"de", "de_DE.ISO8859-1"}, {"fr", "fr_FR.ISO8859-1"}, {"en", "en_US.ISO8859-1"}, {"it", "it_IT.ISO8859-1"},
    {"es", "es_ES.ISO8859-1"}, {"pt", "pt_PT.ISO8859-1"}, {"nl", "nl_NL.ISO8859-1"}, {"da", "da_DK.ISO8859-1"},
    {"sv", "sv_SE.ISO8859-1"}, {"no", "no_NO.ISO8859-1"}, {"nb", "nb_NO.ISO8859-1"}, {"fi", "fi_FI.ISO8859-15"},
    {"pl", "pl_PL.ISO8859-2"}, {"cs", "cs_CZ.ISO8859-2"}, {"ru", "ru_RU.UTF-8"},     {"el", "el_GR.ISO8859-7"},
    {"he", "he_IL.ISO8859-8"}, {"ja", "ja_JP.eucJP"},     {"ko", "ko_KR.eucKR"},     {"zh", "zh_CN.gb2312"},
    {"tr", "tr_TR.ISO8859-9"}, {"hu", "hu_HU.ISO8859-2"}, {"ca", "ca_ES.ISO8859-1"}, {"uk", "uk_UA.KOI8-U"},
};

#ifdef _WIN32
std::optional<std::string> windows_ui_language() {
    LANGID id = GetUserDefaultUILanguage();
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (LCIDToLocaleName(MAKELCID(id, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return std::nullopt;
    std::string out;
    // Windows separates the parts with a hyphen; the underscore makes "de-DE" into "de_DE", the
    // form the parsing of names expects.
    for (const wchar_t* p = name; *p; ++p) out += (*p == L'-') ? '_' : static_cast<char>(*p);
    return out;
}
#endif

std::mutex g_current_mutex;
// Guarded by g_current_mutex; empty until initialize_i18n() or the first get_i18n() sets it.
std::shared_ptr<const I18n> g_current;

}  // namespace

// Aliases are tried before regions, and both ignore case: "German" and "DE" both give
// "de_DE.ISO8859-1". A name found in neither table is returned with its case unchanged, so "pt_BR"
// stays "pt_BR".
std::string normalize_locale_name(std::string_view name) {
    const std::string low = lower(name);
    for (const auto& alias : kAliases)
        if (low == alias.name) return alias.locale;
    // A bare language code gets its usual territory and codeset; anything fuller stays as given.
    if (name.find_first_of("_.@") == std::string_view::npos)
        for (const auto& region : kRegions)
            if (low == region.language) return region.locale;
    return std::string(name);
}

std::vector<std::string> catalogue_candidates(std::string_view language) {
    const std::string full = normalize_locale_name(language);
    // language[_territory][.codeset][@modifier]
    std::string lang = full, territory, codeset, modifier;
    // The parts are cut from the end backwards, modifier, codeset, then territory, so that none of
    // them swallows the next. Each keeps its leading separator and can simply be appended again
    // below.
    if (auto at = lang.find('@'); at != std::string::npos) {
        modifier = lang.substr(at);
        lang.erase(at);
    }
    if (auto dot = lang.find('.'); dot != std::string::npos) {
        codeset = lang.substr(dot);
        lang.erase(dot);
    }
    if (auto us = lang.find('_'); us != std::string::npos) {
        territory = lang.substr(us);
        lang.erase(us);
    }
    enum { CODESET = 1, TERRITORY = 2, MODIFIER = 4 };
    int mask = 0;
    if (!codeset.empty()) mask |= CODESET;
    if (!territory.empty()) mask |= TERRITORY;
    if (!modifier.empty()) mask |= MODIFIER;
    std::vector<std::string> out;
    // Counting down visits the fullest combination first; values with a bit for an absent part are
    // skipped. For "de_DE.ISO8859-1" the mask is 3, giving territory with codeset, territory,
    // codeset, then the bare language. For "ca@valencia" it is 4, so 3, 2 and 1 are skipped and
    // only "ca@valencia" and "ca" remain.
    for (int i = mask; i >= 0; --i) {
        if (i & ~mask) continue;
        std::string v = lang;
        if (i & TERRITORY) v += territory;
        if (i & CODESET) v += codeset;
        if (i & MODIFIER) v += modifier;
        out.push_back(v);
    }
    return out;
}

std::string detect_system_language(const std::function<std::optional<std::string>(const char*)>& getenv_fn) {
    try {
        std::optional<std::string> name;
        // The first variable with text wins; one that is set but empty counts as absent.
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            auto value = getenv_fn(var);
            if (value && !value->empty()) {
                name = value;
                break;
            }
        }
#ifdef _WIN32
        if (!name) name = windows_ui_language();
#endif
        // With a null second argument setlocale() only reports the current locale and changes
        // nothing.
        if (!name) {
            // The process locale; the plain C locale names no language.
            const char* current = std::setlocale(LC_MESSAGES, nullptr);
            if (current && std::string_view(current) != "C" && std::string_view(current) != "POSIX") name = current;
        }
        // Normalising comes before the cut so that whole names work: "german" becomes
        // "de_DE.ISO8859-1" and then "de", and "C.UTF-8" ends as "en". A list such as "de:en"
        // yields its first entry, "de".
        if (name) return lower(normalize_locale_name(*name).substr(0, 2));
    } catch (const std::exception& e) {
        log().debug("Failed to detect system language: {}", e.what());
    }
    return "en";
}

std::string detect_system_language() {
    return detect_system_language([](const char* var) -> std::optional<std::string> {
        const char* v = std::getenv(var);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

I18n::I18n(std::string domain, std::optional<std::string> language, std::optional<fs::path> locale_dir)
    : domain_(std::move(domain)), locale_dir_(locale_dir ? *locale_dir : get_locale_dir()) {
    // Must come after both initialisers, because loading the catalogue builds its path from
    // domain_ and locale_dir_.
    set_language(std::move(language));
}

fs::path I18n::get_locale_dir() {
    const fs::path dir = utils::program_dir() / "locale";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            log().debug("Could not create locale directory at {}: {}", dir.string(), ec.message());
        }
    }
    return dir;
}

// An explicit code is stored as given and normalised only while candidates are built, so
// language() returns the caller's text. Changes language_ and translation_ without a lock.
void I18n::set_language(std::optional<std::string> language) {
    if (!language || language->empty() || *language == SYSTEM_LANGUAGE) language_ = detect_system_language();
    else language_ = *language;
    load_catalogue();
}

void I18n::load_catalogue() {
    // Starts from an empty catalogue, so a language without a file shows the original texts and
    // not those of the previous language.
    translation_ = MoCatalog();
    std::error_code ec;
    for (const auto& name : catalogue_candidates(language_)) {
        // Only a plain folder name; a language text never leads outside the locale folder.
        if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name == "." || name == "..")
            continue;
        const fs::path file = locale_dir_ / name / "LC_MESSAGES" / (domain_ + ".mo");
        if (!fs::is_regular_file(file, ec)) continue;
        try {
            translation_ = MoCatalog::load(file);
        } catch (const std::exception& e) {
            log().warning("Critical failure loading translation for '{}': {}", language_, e.what());
            translation_ = MoCatalog();
        }
        // The search ends at the first file found, even if loading it failed; less specific
        // candidates are not tried after that.
        return;
    }
}

std::string I18n::gettext(std::string_view message) const {
    if (auto t = translation_.find(message)) return *t;
    return std::string(message);
}

std::string I18n::ngettext(std::string_view singular, std::string_view plural, unsigned long n) const {
    if (auto t = translation_.find_plural(singular, n)) return *t;
    // Without a catalogue entry the English rule applies: 1 takes the singular, 0 and 2 the
    // plural.
    return std::string(n == 1 ? singular : plural);
}

std::vector<std::string> I18n::get_available_languages() const {
    // "en" needs no catalogue because the messages themselves are English; the set sorts the codes
    // and drops a second "en" from a folder.
    std::set<std::string> codes{"en"};
    std::error_code ec;
    for (fs::directory_iterator it(locale_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that a failed check of one entry skips that entry and does not
        // end the loop through ec.
        std::error_code ec2;
        if (it->is_directory(ec2) && fs::is_regular_file(it->path() / "LC_MESSAGES" / (domain_ + ".mo"), ec2))
            codes.insert(it->path().filename().string());
    }
    return {codes.begin(), codes.end()};
}

std::shared_ptr<const I18n> initialize_i18n(std::string domain, std::optional<std::string> language,
                                            std::optional<fs::path> locale_dir) {
    // Built before the lock is taken, so reading the catalogue file does not hold up other
    // threads' lookups. Holders of the previous manager keep it alive through their own pointers.
    auto manager = std::make_shared<const I18n>(std::move(domain), std::move(language), std::move(locale_dir));
    std::lock_guard lock(g_current_mutex);
    g_current = manager;
    return manager;
}

std::shared_ptr<const I18n> get_i18n() {
    {
        std::lock_guard lock(g_current_mutex);
        if (g_current) return g_current;
    }
    auto manager = std::make_shared<const I18n>();
    std::lock_guard lock(g_current_mutex);
    // Two threads may both have found no manager and built one; the second check keeps the first
    // one stored, and both return it.
    if (!g_current) g_current = manager;
    return g_current;
}

// The temporary shared pointer keeps the manager alive during the lookup, and the result is a
// string of its own, so a replaced manager cannot leave it dangling.
std::string _(std::string_view message) { return get_i18n()->gettext(message); }

}  // namespace zentavo::utils
