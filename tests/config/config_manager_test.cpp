/*
 * Drives ConfigManager through real files in temporary folders and checks the bytes, file modes
 * and log lines it leaves behind. The usual path is to write a config.ini, or let the constructor
 * make one, read it through the getters, change it with set, save, and then look at the raw file
 * or open it with a second manager. A global environment sets HOME and starts logging before the
 * first test, and the tests share that one log, so a check of it flushes first and looks for its
 * own lines. The text forms of the defaults and the tables of constants are checked here too.
 */
#include "config/config_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "config/constants.h"
#include "config/default_config.h"
#include "test_dir.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using zentavo::config::ConfigManager;
using zentavo::config::ConfigValueError;

namespace {
using zentavo::test::mode_of;

// HOME must point at the temporary folder before logging is configured, so SetUp keeps that order.
// The folder is a member and so lives as long as the environment, which googletest keeps until the
// tests have run.
struct QuietLogs : testing::Environment {
    TestDir home;
    void SetUp() override {
        setenv("HOME", home.path.c_str(), 1);
        zentavo::utils::configure_logging("INFO", true, false);
    }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. Googletest takes
// ownership of the object, so nothing here deletes it; the pointer only gives the call a place at
// namespace scope.
const auto* const kQuiet = testing::AddGlobalTestEnvironment(new QuietLogs);

// Flushes first so that pending lines are in the file, then returns the whole log since the
// program started. A caller that wants only the lines of one call must cut off the earlier part
// itself.
std::string log_text() {
    zentavo::utils::flush_logging();
    return slurp(zentavo::utils::get_log_path());
}
}  // namespace

// The constructor alone writes the file; save() is not called. The bytes are compared with a
// fixture, so a change to the defaults needs the same change there.
TEST(ConfigManager, FirstStartWritesTheDefaultsByteForByteOwnerOnly) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    EXPECT_EQ(slurp(dir / "config.ini"), slurp(fs::path(CONFIG_FIXTURES) / "default_config.ini"));
    EXPECT_EQ(mode_of(dir / "config.ini"), 0600u);
    // The fallback "x" loses, which shows that the defaults are in memory as well as on disk.
    EXPECT_EQ(config.get("Streaming", "name", "x"), "Zentavo Live");
    EXPECT_EQ(config.get_deck_count(), 10);
    // An entry added to or removed from the table needs this number changed along with the
    // fixture.
    EXPECT_EQ(zentavo::config::DEFAULT_CONFIG.size(), 56u);
}

// The typed defaults are read from the written table; the readers take exactly its number forms.
TEST(DefaultsTable, ReadersTakeTheTableTextsAndRefuseOthers) {
    namespace text = zentavo::config::default_text;
    // "3" has no point and still reads as a decimal, while the other forms have digits on both
    // sides of the point or a single leading minus.
    const std::pair<std::string_view, double> decimals[] = {
        {"2.0", 2.0}, {"-30", -30.0}, {"3", 3.0}, {"0.75", 0.75}, {"-0.8", -0.8}, {"5.0", 5.0}};
    for (const auto& [written, value] : decimals) EXPECT_EQ(text::decimal(written), value) << written;
    EXPECT_EQ(text::whole_number("-1"), -1);
    EXPECT_EQ(text::whole_number("48000"), 48000);
    // A whole number is one optional minus and then digits up to the last character, so an empty
    // text, a lone minus, a leading blank and a trailing letter are refused, not partly read.
    for (const std::string_view bad : {"", "-", "2.5", " 1", "1x", "--1"})
        EXPECT_THROW(text::whole_number(bad), std::invalid_argument) << bad;
    // A point needs a digit on both sides and exponents are refused, though getfloat does read
    // 1e-05 from a settings file.
    for (const std::string_view bad : {".5", "-.5", "1.", "1.2.3", "1.-2", "--1.0", "1e-05"})
        EXPECT_THROW(text::decimal(bad), std::invalid_argument) << bad;
    EXPECT_TRUE(text::truth("True"));
    EXPECT_FALSE(text::truth("False"));
    // Case matters for the table's own texts, unlike in getboolean, which accepts On and YES.
    EXPECT_THROW(text::truth("true"), std::invalid_argument);
    EXPECT_THROW(text::of("Audio", "no_such_key"), std::invalid_argument);
    EXPECT_EQ(text::of("Streaming", "name"), "Zentavo Live");
}

// The path is worked out from HOME when the manager is built, so HOME has to be set first. The
// file exists straight after construction.
TEST(ConfigManager, DefaultStoreUsesTheUserSettingsFolder) {
    TestDir home;
    setenv("HOME", home.path.c_str(), 1);
    ConfigManager config;
    EXPECT_EQ(config.config_path(), home.path / ".config" / "zentavo-audio-player" / "config.ini");
    EXPECT_TRUE(fs::exists(config.config_path()));
}

// An existing file is not filled up with defaults: theme is missing, so get returns the caller's
// fallback, and the saved file holds just the two keys it had. Saving drops the comment, writes
// keys in lower case and puts a blank line after each section.
TEST(ConfigManager, HandWrittenFileRoundTripsWithoutCompletion) {
    TestDir dir;
    const std::string text =
        "; my settings\n"
        "[Audio]\n"
        "Sample_Rate = 44100\n"
        "[Streaming]\n"
        "url = http://radio/%20live%(x)s\n";
    spit(dir / "config.ini", text);
    // Opened up to 0644 so that the check after saving proves the mode is narrowed to 0600.
    chmod((dir / "config.ini").c_str(), 0644);
    ConfigManager config(dir / "config.ini");
    EXPECT_EQ(config.get("General", "theme", "system"), "system");
    EXPECT_EQ(config.getint("Audio", "sample_rate", 48000), 44100);
    // Percent signs and %(x)s are plain text; nothing is substituted on reading or writing.
    EXPECT_EQ(config.get("Streaming", "url", ""), "http://radio/%20live%(x)s");
    ASSERT_TRUE(config.save());
    EXPECT_EQ(slurp(dir / "config.ini"), "[Audio]\nsample_rate = 44100\n\n[Streaming]\nurl = http://radio/%20live%(x)s\n\n");
    EXPECT_EQ(mode_of(dir / "config.ini"), 0600u);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 1);
}

// The fallback serves only a missing key or section. A value that is present but unreadable raises
// ConfigValueError, even when the caller passed a fallback.
TEST(ConfigManager, TypedGettersParseOrRaise) {
    TestDir dir;
    spit(dir / "config.ini",
         "[T]\non = On\nyes = YES\none = 1\noff = off\nmaybe = maybe\nspaced =  true\nempty =\n"
         "num = -12\nfloat = 1e-05\nbad = ten\n");
    ConfigManager config(dir / "config.ini");
    EXPECT_TRUE(config.getboolean("T", "on"));
    EXPECT_TRUE(config.getboolean("T", "yes"));
    EXPECT_TRUE(config.getboolean("T", "one"));
    EXPECT_FALSE(config.getboolean("T", "off", true));
    EXPECT_TRUE(config.getboolean("T", "spaced"));  // the value itself is trimmed on reading
    EXPECT_THROW(config.getboolean("T", "maybe"), ConfigValueError);
    EXPECT_THROW(config.getint("T", "empty", 5), ConfigValueError);
    EXPECT_EQ(config.getint("T", "missing", 5), 5);
    EXPECT_EQ(config.getint("Nope", "num", 7), 7);
    EXPECT_EQ(config.getint("T", "num"), -12);
    EXPECT_DOUBLE_EQ(config.getfloat("T", "float"), 1e-05);
    // The same empty value that getint refuses is a valid text, so get returns it and not the
    // fallback.
    EXPECT_EQ(config.get("T", "empty", "fallback"), "");
    try {
        config.getint("T", "bad");
        FAIL();
    } catch (const ConfigValueError& e) {
        // The message quotes the stored text, so it can be found in the settings file.
        EXPECT_NE(std::string(e.what()).find("ten"), std::string::npos);
    }
    // getint_or turns the error into the fallback, for callers that must go on with a bad setting.
    EXPECT_EQ(config.getint_or("T", "bad", 3), 3);
}

// Values are stored as text by type: a double keeps its ".0" when it is whole, as 2.0 does, while
// the integer 42 gets no point.
TEST(ConfigManager, SetStoresTextForms) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    config.set("X", "flag", true);
    // By the language rules a pointer converts to bool in preference to std::string, so without
    // handling of its own this literal would be stored as "True".
    config.set("X", "literal", "text");  // a string literal is text, not a truth value
    config.set("X", "count", 42);
    config.set("X", "whole", 2.0);
    config.set("X", "half", 0.5);
    config.set("X", "tiny", 1e-05);
    config.set("X", "Upper", std::string("v"));
    EXPECT_EQ(config.get("X", "flag", ""), "True");
    EXPECT_EQ(config.get("X", "literal", ""), "text");
    EXPECT_EQ(config.get("X", "count", ""), "42");
    EXPECT_EQ(config.get("X", "whole", ""), "2.0");
    EXPECT_EQ(config.get("X", "half", ""), "0.5");
    EXPECT_EQ(config.get("X", "tiny", ""), "1e-05");
    // Set as "Upper" and found as "upper", since key names are kept in lower case.
    EXPECT_EQ(config.get("X", "upper", ""), "v");
}

// The usable range is 1 to 128. A value outside it is moved to the nearer end, and a text that is
// no number gives 10; both log a warning and neither throws.
TEST(ConfigManager, DeckCountIsClampedWithWarnings) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    struct Case {
        const char* stored;
        int expected;
        // Null means that the call must add nothing to the log.
        const char* warning;
    };
    const Case cases[] = {
        {"0", 1, "Deck count is too low, using 1"},
        {"500", 128, "Deck count 500 exceeds the maximum deck count, using 128"},
        {"128", 128, nullptr},
        {"ten", 10, "Not a whole number"},
    };
    for (const auto& c : cases) {
        config.set("General", "deck_count", c.stored);
        // The log only grows and is shared, so its length before the call marks where this call's
        // lines begin. Searching the whole log could find a warning from an earlier case.
        const auto before = log_text().size();
        EXPECT_EQ(config.get_deck_count(), c.expected) << c.stored;
        const std::string added = log_text().substr(before);
        if (c.warning) {
            EXPECT_NE(added.find("WARNING - "), std::string::npos) << added;
            EXPECT_NE(added.find(c.warning), std::string::npos) << added;
        } else {
            // 128 is the limit itself and still allowed, so it passes without a warning.
            EXPECT_EQ(added, "");
        }
    }
}

// With a limit of 3 only a, b and c are read from the five entries. Adding x gives x, a, b; adding
// b moves it to the front as b, x, a; adding b again changes nothing. Each change reaches the file
// without a call to save().
TEST(ConfigManager, RecentFilesKeepOrderLimitAndLastSection) {
    TestDir dir;
    spit(dir / "config.ini",
         "[RecentFiles]\nfile_1 = a\nfile_2 = b\nfile_3 = c\nfile_4 = d\nfile_5 = e\n\n[Recent]\nmax_recent_items = 3\n");
    ConfigManager config(dir / "config.ini");
    EXPECT_EQ(config.get_recent_files(), (std::vector<std::string>{"a", "b", "c"}));
    config.add_recent_file("x");
    config.add_recent_file("b");
    config.add_recent_file("b");
    EXPECT_EQ(config.get_recent_files(), (std::vector<std::string>{"b", "x", "a"}));
    // The list is written anew as the last section and numbered from file_1, so the old file_4 and
    // file_5 are gone.
    EXPECT_EQ(slurp(dir / "config.ini"), "[Recent]\nmax_recent_items = 3\n\n[RecentFiles]\nfile_1 = b\nfile_2 = x\nfile_3 = a\n\n");

    const std::string before = slurp(dir / "config.ini");
    config.remove_recent_file("nothere");
    EXPECT_EQ(slurp(dir / "config.ini"), before);
    config.remove_recent_file("x");
    EXPECT_EQ(config.get_recent_files(), (std::vector<std::string>{"b", "a"}));
    config.add_recent_file("");
    config.clear_recent_files();
    EXPECT_TRUE(config.get_recent_files().empty());
    // Clearing leaves the section header with no keys under it.
    EXPECT_NE(slurp(dir / "config.ini").find("[RecentFiles]\n\n"), std::string::npos);
}

// While the option is off, the call returns false and changes neither the file nor the remembered
// value. Once on, it stores an absolute path and writes it at once.
TEST(ConfigManager, RemembersProjectOnlyWhenOn) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    const std::string before = slurp(dir / "config.ini");
    EXPECT_FALSE(config.remember_project_file(dir / "show.ztvo"));
    EXPECT_EQ(slurp(dir / "config.ini"), before);
    EXPECT_EQ(config.get_last_project_file(), "");

    config.set("General", "remember_last_project", true);
    fs::create_directories(dir / "shows");
    fs::create_symlink(dir / "shows", dir / "link");
    // The working directory belongs to the whole process, so it is changed only around the one
    // call that needs a relative path.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path);
    // The link leads to shows, ".." goes back up to the test folder, and shows/./show.ztvo goes
    // down again. The project file itself does not exist, which must not stop the path from being
    // resolved.
    EXPECT_TRUE(config.remember_project_file("link/../shows/./show.ztvo"));
    fs::current_path(cwd);
    EXPECT_EQ(config.get_last_project_file(), (fs::canonical(dir.path) / "shows" / "show.ztvo").string());
    EXPECT_NE(slurp(dir / "config.ini").find("last_project_file = " + config.get_last_project_file()), std::string::npos);
}

// A fault does not throw from the constructor; it is recorded in load_failed() and load_error().
// The broken file stays where it is until the first save, which puts it aside before writing the
// new one.
TEST(ConfigManager, BrokenFileIsKeptAsideAndDefaultsUsed) {
    TestDir dir;
    const std::string broken = "[General]\ntheme = dark\ntheme = light\n[Audio]\nsample_rate = 44100\n";
    spit(dir / "config.ini", broken);
    ConfigManager config(dir / "config.ini");
    EXPECT_TRUE(config.load_failed());
    const std::string cause = (dir / "config.ini").string() + ": line 3: key 'theme' occurs twice in section 'General'";
    EXPECT_EQ(config.load_error(), cause);
    EXPECT_NE(log_text().find("ERROR - Error loading config: " + cause + ". Using defaults."), std::string::npos);
    // Memory holds exactly the defaults, not what was read before the fault.
    EXPECT_EQ(config.get("General", "theme", ""), "system");
    // The file's 44100 stands after the fault and must not get in, so the default 48000 remains.
    EXPECT_EQ(config.get("Audio", "sample_rate", ""), "48000");
    EXPECT_EQ(slurp(dir / "config.ini"), broken);  // reading does not touch it

    config.set("UI", "window_width", 900);
    ASSERT_TRUE(config.save());
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("config.ini.broken-", 0) == 0) kept.push_back(e.path());
    // One save makes exactly one copy, holding the original bytes.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(kept[0]), broken);
    EXPECT_EQ(mode_of(kept[0]), 0600u);
    EXPECT_NE(log_text().find("The unreadable settings file was kept as " + kept[0].string()), std::string::npos);
    // A fresh manager reads the new file, which shows that the save went through and the fault is
    // gone.
    EXPECT_EQ(ConfigManager(dir / "config.ini").get("UI", "window_width", ""), "900");

    // A second broken file on the same second gets a name of its own; the first copy stays.
    spit(dir / "config.ini", "\x7f" "ELF\x01\x02");
    ConfigManager again(dir / "config.ini");
    ASSERT_TRUE(again.load_failed());
    ASSERT_TRUE(again.save());
    EXPECT_EQ(slurp(kept[0]), broken);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
        copies += e.path().filename().string().rfind("config.ini.broken-", 0) == 0;
    EXPECT_EQ(copies, 2);
}

TEST(ConfigManager, UnreadableFilesAreNamedAndNeverLost) {
    struct Case {
        const char* name;
        // Puts the unreadable thing at the path before the manager is built.
        std::function<void(const fs::path&)> make;
        const char* fragment;   // in load_error(), beside the path
        bool replaced_on_save;  // a regular file is kept aside and replaced; anything else stays
    };
    // The length 14 is given because the text starts with a zero byte, which would end a plain
    // literal: five odd bytes and the nine of [General]. The oversized file is one header and (16
    // << 20) + 1 comment signs, so its size is the only thing wrong with it.
    const Case cases[] = {
        {"binary", [](const fs::path& p) { spit(p, std::string("\0\x01\xfe\xff\x80[General]", 14)); }, "not valid UTF-8", true},
        {"invalid UTF-8", [](const fs::path& p) { spit(p, "[General]\ntheme = \xC3\x28\n"); }, "not valid UTF-8", true},
        {"truncated", [](const fs::path& p) { spit(p, "[General]\ntheme = dark\n[Aud"); }, "line 3", true},
        {"too large", [](const fs::path& p) { spit(p, "[General]\n" + std::string((16 << 20) + 1, '#')); },
         "larger than 16 MiB", true},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "a folder, not a regular file", false},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a named pipe (FIFO)", false},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a device", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const fs::path path = dir / "config.ini";
        c.make(path);
        ConfigManager config(path);  // returns at once: a pipe is not waited on, a device not read
        EXPECT_TRUE(config.load_failed());
        EXPECT_NE(config.load_error().find(path.string()), std::string::npos) << config.load_error();
        EXPECT_NE(config.load_error().find(c.fragment), std::string::npos) << config.load_error();
        EXPECT_EQ(config.get("General", "theme", ""), "system");
        // Where the old content cannot be put aside, save() must return false and write nothing
        // over it.
        EXPECT_EQ(config.save(), c.replaced_on_save);
        int kept = 0;
        for (const auto& e : fs::directory_iterator(dir.path))
            kept += e.path().filename().string().rfind("config.ini.broken-", 0) == 0;
        EXPECT_EQ(kept, c.replaced_on_save ? 1 : 0);
        if (!c.replaced_on_save) {
            // is_regular_file follows links, so the link to the device also counts as not regular.
            EXPECT_FALSE(fs::is_regular_file(path));  // the folder, pipe or link is still there
            EXPECT_NE(log_text().find("Error saving config: the unreadable settings file could not be kept"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

// A save also clears temporary files left by earlier saves of the same target. The name must be a
// dot, the target's name, a dot, eight characters from lower-case letters, digits and underscore,
// and ".tmp", and the file must not be recent.
TEST(ConfigManager, SaveRemovesStaleTemporariesOfItsOwnOnly) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const char* const stale[] = {".config.ini.ab_cd012.tmp", ".config.ini.zzzzzzzz.tmp"};
    // Each name misses a single condition, so a check that is loosened shows up by name.
    const char* const kept[] = {
        ".config.ini.fresh123.tmp",  // recent: a save that may still run
        ".config.ini.short.tmp",     // not the temporary pattern
        ".config.ini.ABCDEFGH.tmp",  // upper case is never drawn
        ".other.ini.abcdefgh.tmp",   // another target's
        "config.ini.abcdefgh.tmp",   // no leading dot
    };
    for (const char* name : stale) {
        spit(dir / name, "partial");
        fs::last_write_time(dir / name, old);
    }
    for (const char* name : kept) {
        spit(dir / name, "partial");
        // The others are dated back an hour so that their names, not their age, are what keeps
        // them.
        if (std::string(name) != ".config.ini.fresh123.tmp") fs::last_write_time(dir / name, old);
    }
    // Name and age both fit here; being a folder is what keeps it.
    fs::create_directories(dir / ".config.ini.folder00.tmp");
    fs::last_write_time(dir / ".config.ini.folder00.tmp", old);
    config.set("UI", "window_width", 1000);
    ASSERT_TRUE(config.save());
    for (const char* name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".config.ini.folder00.tmp"));
    EXPECT_EQ(ConfigManager(dir / "config.ini").get("UI", "window_width", ""), "1000");
}

TEST(ConfigManager, FailedSaveIsLoggedAndLeavesNoTemporaryFile) {
    TestDir dir;
    ConfigManager config(dir / "config.ini");
    // The target replaced by a non-empty folder: the rename fails after the temporary file exists.
    fs::remove(dir / "config.ini");
    fs::create_directories(dir / "config.ini" / "inside");
    EXPECT_FALSE(config.save());
    EXPECT_NE(log_text().find("ERROR - Error saving config: "), std::string::npos);
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path)) ++files;
    // The one entry left is the folder standing in the target's place.
    EXPECT_EQ(files, 1);
}

TEST(Constants, TablesAndFilters) {
    using namespace zentavo::config;
    EXPECT_EQ(supported_file_wildcard(),
              "Audio Files|*.mp3;*.wav;*.ogg;*.flac|MP3 Files|*.mp3|WAV Files|*.wav|OGG Files|*.ogg|FLAC Files|*.flac|All Files|*.*");
    // The literal is split because "a" is a hex digit and would otherwise be read as part of \xA7.
    EXPECT_EQ(language_display_name("fr"), "Fran\xC3\xA7" "ais");
    // A code with no entry comes back unchanged, so there is always something to show.
    EXPECT_EQ(language_display_name("it"), "it");
    const RecordingFormat* flac = find_recording_format("flac");
    ASSERT_NE(flac, nullptr);
    ASSERT_EQ(flac->ffmpeg_options.size(), 2u);
    EXPECT_STREQ(flac->ffmpeg_options[0], "-compression_level");
    // An unknown name gives null, so callers must check before using the result.
    EXPECT_EQ(find_recording_format("aiff"), nullptr);
    // A known format may still have no codec, so this pointer needs its own check.
    EXPECT_EQ(find_recording_format("wav")->codec, nullptr);
}
