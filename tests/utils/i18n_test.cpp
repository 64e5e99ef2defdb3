/*
 * Checks how a language is chosen, how its catalogue file is found and parsed, and how texts fall
 * back to English. Some tests read the catalogues built with the program; others write small ones
 * with make_mo and install_catalogue into a temporary folder. Most build their own I18n object,
 * while one covers the process-wide manager behind _ and tr. The log file is shared by the whole
 * process, so tests look at its growth or search it for a particular message.
 */
#include "utils/i18n.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "../config/test_dir.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace zentavo::utils;

namespace {

const fs::path kBuiltLocale = fs::path(ZENTAVO_BIN_DIR) / "locale";

// Registered during static initialisation, so the environment is set up before the first test
// runs. GoogleTest takes ownership of the object.
const auto* const kHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome("test", "DEBUG"));

// Flushes first, so that records still queued are part of the text that is returned.
std::string log_text() {
    flush_logging();
    return slurp(get_log_path());
}

/// A compiled catalogue built by hand, in either byte order.
std::string make_mo(const std::map<std::string, std::string>& entries, bool big_endian) {
    auto put32 = [big_endian](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // With v = 28, big-endian shifts of 24, 16, 8, 0 give 00 00 00 1C; the little-endian
            // shifts 0, 8, 16, 24 give 1C 00 00 00.
            int shift = big_endian ? 24 - 8 * i : 8 * i;
            out += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
    // The header is 7 words, or 28 bytes, and each table holds a length and an offset per entry.
    // With two entries the originals start at 28, the translations at 44 and the strings at 60.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t data = translations + 8 * n;
    std::string head, tables_o, tables_t, strings;
    // std::map yields its keys sorted, which the catalogue format requires of the originals. Both
    // loops walk the same map, so entry i of one table belongs to entry i of the other.
    for (const auto& [k, v] : entries) {
        put32(tables_o, static_cast<std::uint32_t>(k.size()));
        put32(tables_o, data + static_cast<std::uint32_t>(strings.size()));
        // The terminating zero byte is stored but not counted in the length written above.
        strings += k + '\0';
    }
    for (const auto& [k, v] : entries) {
        put32(tables_t, static_cast<std::uint32_t>(v.size()));
        put32(tables_t, data + static_cast<std::uint32_t>(strings.size()));
        strings += v + '\0';
    }
    put32(head, 0x950412de);
    put32(head, 0);
    put32(head, n);
    put32(head, originals);
    put32(head, translations);
    put32(head, 0);
    put32(head, data);
    return head + tables_o + tables_t + strings;
}

void install_catalogue(const fs::path& locale, const std::string& folder, const std::string& bytes) {
    fs::create_directories(locale / folder / "LC_MESSAGES");
    spit(locale / folder / "LC_MESSAGES" / "zentavo.mo", bytes);
}

}  // namespace

TEST(I18n, SystemLanguageDetection) {
    using Env = std::map<std::string, std::string>;
    // LANGUAGE wins over the others and its first entry counts; empty variables are passed over.
    // Plain "C" and "POSIX" give "c", yet "C.UTF-8" gives "en", as does an empty environment.
    const std::pair<Env, std::string> cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de"}}, "fr"},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "fr_CA.UTF-8"}, {"LANG", "de_DE"}}, "fr"},
        {{{"LANG", "C"}}, "c"},
        {{{"LANG", "POSIX"}}, "c"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "iw"}}, "he"},
        {{{"LANG", "german"}}, "de"},
        {{}, "en"},
    };
    for (const auto& [env, expected] : cases) {
        // Answers from the case's own map, so the real environment has no influence. An unset
        // variable is nullopt, distinct from one set to an empty text.
        auto lookup = [&env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(detect_system_language(lookup), expected) << (env.empty() ? "(none)" : env.begin()->second);
    }
    // The order is the search order, from the most specific folder name down to the bare language.
    EXPECT_EQ(catalogue_candidates("de"), (std::vector<std::string>{"de_DE.ISO8859-1", "de_DE", "de.ISO8859-1", "de"}));
    EXPECT_EQ(catalogue_candidates("pt_BR"), (std::vector<std::string>{"pt_BR", "pt"}));
}

TEST(I18n, BuiltCataloguesTranslateAndUnknownLanguagesStayEnglish) {
    ASSERT_TRUE(fs::exists(kBuiltLocale / "de" / "LC_MESSAGES" / "zentavo.mo")) << "catalogues not built";
    // The variable matters while the object is built without a language. It is removed again
    // below, because it would otherwise reach later tests in this process.
    setenv("LANGUAGE", "de", 1);
    const I18n german("zentavo", std::nullopt, kBuiltLocale);
    EXPECT_EQ(german.language(), "de");
    EXPECT_EQ(german.gettext("&File"), "&Datei");
    EXPECT_EQ(german.gettext("&Open Project"), "Projekt \xC3\xB6&ffnen");
    EXPECT_EQ(german.gettext("Not in the catalogue"), "Not in the catalogue");
    unsetenv("LANGUAGE");

    const I18n french("zentavo", "fr", kBuiltLocale);
    EXPECT_EQ(french.gettext("Stop all decks"), "Arr\xC3\xAAter toutes les platines");

    // Taken after a flush, so lines still pending from the objects above cannot be mistaken for
    // output of the Italian one.
    const auto before = log_text().size();
    const I18n italian("zentavo", "it", kBuiltLocale);
    EXPECT_EQ(italian.language(), "it");
    EXPECT_EQ(italian.gettext("&File"), "&File");
    EXPECT_EQ(log_text().size(), before);  // a missing catalogue is not worth a line
}

TEST(I18n, CurrentManagerIsReplacedByInitialize) {
    setenv("LANGUAGE", "de", 1);
    // The tests above build I18n objects directly and leave the current manager alone, so this
    // call creates it while LANGUAGE is "de".
    EXPECT_EQ(get_i18n()->language(), "de");  // made on demand for the system language
    unsetenv("LANGUAGE");
    EXPECT_EQ(_("&File"), get_i18n()->gettext("&File"));
    initialize_i18n("zentavo", "fr", kBuiltLocale);
    EXPECT_EQ(_("&File"), "&Fichier");
    EXPECT_EQ(tr("&Help"), "Ai&de");
    initialize_i18n("zentavo", "en", kBuiltLocale);
    EXPECT_EQ(_("&File"), "&File");
}

TEST(I18n, AvailableLanguagesRegionFoldersAndBothByteOrders) {
    TestDir dir;
    const fs::path locale = dir / "locale";
    install_catalogue(locale, "fr", make_mo({{"Solo Mode", "Mode solo"}}, true));  // big-endian
    install_catalogue(locale, "de_DE", make_mo({{"Solo Mode", "Solomodus"}}, false));
    // Neither "it" nor "es" holds a catalogue file, so both are absent from the list below; "en"
    // is listed although it has no folder.
    fs::create_directories(locale / "it");
    fs::create_directories(locale / "es" / "LC_MESSAGES");
    EXPECT_EQ(I18n("zentavo", "en", locale).get_available_languages(),
              (std::vector<std::string>{"de_DE", "en", "fr"}));
    EXPECT_EQ(I18n("zentavo", "fr", locale).gettext("Solo Mode"), "Mode solo");
    EXPECT_EQ(I18n("zentavo", "de", locale).gettext("Solo Mode"), "Solomodus");  // de_DE serves "de"
    // A language text cannot lead outside the locale folder.
    install_catalogue(dir.path, "evil", make_mo({{"Solo Mode", "escaped"}}, false));
    // Joined to the locale folder, this name would reach the catalogue just installed beside it,
    // and the answer would be "escaped".
    EXPECT_EQ(I18n("zentavo", "../evil", locale).gettext("Solo Mode"), "Solo Mode");
}

TEST(I18n, DamagedCataloguesFallBackToEnglish) {
    const std::string good = make_mo({{"&File", "&Datei"}, {"&Help", "&Hilfe"}}, false);
    ASSERT_EQ(MoCatalog::parse(good).find("&File"), "&Datei");
    // Every truncation and a set of corrupted header and table words: never a crash or a read
    // out of bounds (run under the address sanitizer), either an error or a catalogue.
    for (std::size_t len = 0; len < good.size(); ++len) {
        // Only MoError is accepted; an exception of another type leaves the loop and fails the
        // test.
        try {
            MoCatalog::parse(good.substr(0, len));
        } catch (const MoError&) {
        }
    }
    // Word 0, the marker that identifies the format, is left intact so that parsing gets past it.
    // Words 1 to 14 cover the rest of the 28-byte header and the 32 bytes of tables for two
    // entries.
    for (std::size_t word = 1; word * 4 + 4 <= 28 + 32; ++word) {
        // The large values can wrap when an offset and a length are added in 32 bits: 0xFFFFFFF0 +
        // 16 is 0. The value 1000 cannot wrap but lies beyond the 86-byte file.
        for (std::uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFF0u, 1000u}) {
            std::string bad = good;
            for (int i = 0; i < 4; ++i) bad[word * 4 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
            try {
                MoCatalog::parse(bad);
            } catch (const MoError&) {
            }
        }
    }
    EXPECT_THROW(MoCatalog::parse("not a catalogue at all, not at all"), MoError);

    TestDir dir;
    const fs::path locale = dir / "locale";
    // Forty bytes keep the header but end inside the first table, which spans bytes 28 to 43.
    // Unlike a missing catalogue, a damaged one is logged.
    install_catalogue(locale, "de", good.substr(0, 40));
    const I18n german("zentavo", "de", locale);
    EXPECT_EQ(german.gettext("&File"), "&File");
    EXPECT_NE(log_text().find("WARNING - Critical failure loading translation for 'de': "), std::string::npos);
}

TEST(I18n, PluralForms) {
    // Each case is rule, n, expected form. For the long rule, 21 ends in 1 and is not 11, giving
    // 0; 23 ends in 3 and 23 >= 20, giving 1; 11 fails both conditions, giving 2.
    const std::tuple<const char*, unsigned long, unsigned long> cases[] = {
        {"(n != 1)", 1, 0}, {"(n != 1)", 2, 1}, {"(n > 1)", 0, 0}, {"(n > 1)", 2, 1},
        {"n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2", 21, 0},
        {"n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2", 23, 1},
        {"n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2", 11, 2},
    };
    for (const auto& [rule, n, index] : cases) EXPECT_EQ(evaluate_plural_rule(rule, n), index) << rule << " n=" << n;
    EXPECT_EQ(evaluate_plural_rule("n %", 1), std::nullopt);
    EXPECT_EQ(evaluate_plural_rule("n / 0", 1), std::nullopt);
    // Deep nesting must be refused, since a parser that recursed once per parenthesis could run
    // out of stack.
    EXPECT_EQ(evaluate_plural_rule(std::string(10000, '('), 1), std::nullopt);

    const I18n english("zentavo", "en", fs::path("/nonexistent"));
    EXPECT_EQ(english.ngettext("deck", "decks", 1), "deck");
    EXPECT_EQ(english.ngettext("deck", "decks", 3), "decks");
}

TEST(I18n, UnusableLocaleFolderStillRunsInEnglish) {
    TestDir app;
    TestDir home;
    // The probe looks for catalogues beside itself, so it is copied to a folder where "locale" can
    // be made an ordinary file.
    fs::copy_file(FOUNDATION_PROBE, app / "foundation_probe");
    fs::permissions(app / "foundation_probe", fs::perms::owner_all);
    spit(app / "locale", "a file where the folder should be");
    ChildOptions opts;
    opts.extra_env = {"HOME=" + home.path.string()};
    auto result = run_process({(app / "foundation_probe").string(), "tr", "de", "&File"}, std::chrono::seconds(30),
                              1 << 20, nullptr, opts);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, "&File\n");
}
