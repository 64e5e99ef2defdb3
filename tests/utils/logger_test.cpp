/*
 * Checks the logging service from the outside, by reading back the file, the captured console and
 * the output of separate probe processes. Tests in this process share one log file, so they search
 * for texts of their own or count lines from a starting point. Ordinary log calls are read back at
 * once, whereas log_rt records are queued and need flush_logging first. The rotation tests use
 * RotatingLogFile directly, and tests that need another settings folder start the probe, because
 * the folder is fixed once per process.
 */
#include "utils/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "utils/paths.h"
#include "utils/child_process.h"
#include "utils/rotating_log_file.h"

namespace fs = std::filesystem;
using namespace zentavo;

namespace {

using zentavo::test::make_temp_dir;

// The logging service picks its folder once per process, so give this process its own HOME
// before any test runs.
const auto* const kTestHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome("loghome", ""));

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// GoogleTest allows one stdout capture at a time, so fn must not start another.
std::string capture_stdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Logger names are limited here to lower-case letters, digits, underscores and dots; a test that
// logs under another kind of name would fail this match.
const std::regex kLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - zentavo\.[a-z_.0-9]+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - .*$)");

}  // namespace

TEST(Logger, FileLivesInSettingsFolderOwnerOnlyWithExactLineFormat) {
    // The level is given in lower case on purpose: the debug line below appears only if it is
    // accepted.
    utils::configure_logging("debug", true, false);
    auto& log = utils::get_logger("mixer");
    EXPECT_EQ(&log, &utils::get_logger("mixer"));
    EXPECT_EQ(log.name(), "zentavo.mixer");
    const fs::path path = zentavo::test::TestHome::path() / ".config" / "zentavo-audio-player" / "zentavo.log";
    EXPECT_EQ(utils::get_log_path(), path);
    log.debug("hello {} 100%", 42);

    // There is no flush here: an ordinary record must already be in the file when the call
    // returns.
    auto lines = read_lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), kLine)) << lines.back();
    EXPECT_NE(lines.back().find(" - zentavo.mixer - DEBUG - hello 42 100%"), std::string::npos) << lines.back();
    // Same logger asked for twice: the record appears once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, LevelsFilterAndInvalidNameFallsBackToInfo) {
    auto& log = utils::get_logger("levels");
    const fs::path path = utils::get_log_path();

    utils::configure_logging("ERROR", true, false);
    log.warning("hidden-warning");
    log.error("shown-error");

    // The complaint goes to stdout although console logging is switched off in the same call. The
    // level really becomes INFO, as the next two calls show: debug is dropped and info is written.
    std::string out = capture_stdout([] { utils::configure_logging("verbose", true, false); });
    EXPECT_EQ(out, "Invalid log level: verbose. Using INFO.\n");
    log.debug("hidden-debug");
    log.info("shown-info");

    std::string all;
    for (auto& l : read_lines(path)) all += l + "\n";
    // The shared prefix covers both suppressed messages, the warning under ERROR and the debug
    // line under INFO.
    EXPECT_EQ(all.find("hidden-"), std::string::npos);
    EXPECT_NE(all.find("zentavo.levels - ERROR - shown-error"), std::string::npos);
    EXPECT_NE(all.find("zentavo.levels - INFO - shown-info"), std::string::npos);
}

TEST(Logger, SwitchesDetachAndReattachOutputs) {
    // Obtained before the outputs are switched, to show that existing loggers follow the change as
    // well as ones created later.
    auto& early = utils::get_logger("early");
    const fs::path path = utils::get_log_path();
    utils::configure_logging("INFO", false, true);
    std::string out = capture_stdout([&] { early.info("console-only"); });
    EXPECT_NE(out.find(" - zentavo.early - INFO - console-only\n"), std::string::npos);

    utils::configure_logging("INFO", true, false);
    out = capture_stdout([&] {
        early.info("file-again");
        utils::get_logger("late").info("late-file");
    });
    EXPECT_EQ(out, "");
    std::string all;
    for (auto& l : read_lines(path)) all += l + "\n";
    // The file was off when this record was logged, and switching it on again must not deliver it
    // afterwards.
    EXPECT_EQ(all.find("console-only"), std::string::npos);
    EXPECT_NE(all.find("zentavo.early - INFO - file-again"), std::string::npos);
    EXPECT_NE(all.find("zentavo.late - INFO - late-file"), std::string::npos);
}

TEST(Logger, ConcurrentThreadsWriteWholeLinesOnly) {
    utils::configure_logging("INFO", true, false);
    const fs::path path = utils::get_log_path();
    // Earlier tests have already written to this file, so the checks below start from this count.
    const auto before = read_lines(path).size();
    constexpr int kThreads = 8, kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Eight threads share three loggers: stress0 serves threads 0, 3 and 6, for instance.
            // This exercises contention within one logger as well as between loggers.
            auto& log = utils::get_logger("stress" + std::to_string(t % 3));
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread queues 40 of these, at i = 0, 50 and so on up to 1950. Queued
                // records may be dropped when the ring is full, so they are not part of the exact
                // count.
                if (i % 50 == 0) log.log_rt(utils::LogLevel::Info, "rt line");
                log.info("thread {} line {} {}", t, i, std::string(40, 'x'));
            }
        });
    }
    for (auto& th : threads) th.join();
    utils::flush_logging();
    auto lines = read_lines(path);
    // Stops here if lines are missing. The count relies on the log not rotating during the test;
    // the 16,000 lines come to roughly 1.7 MB.
    ASSERT_GE(lines.size(), before + kThreads * kPerThread);
    int normal = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
        // The run of 40 x characters marks an ordinary record. A line torn by another thread would
        // break the format or lose the run, and the total would no longer match.
        if (lines[i].find(std::string(40, 'x')) != std::string::npos) ++normal;
    }
    EXPECT_EQ(normal, kThreads * kPerThread);
}

TEST(Logger, RealtimePathQueuesCutsAndDelivers) {
    utils::configure_logging("INFO", true, false);
    auto& log = utils::get_logger("rt");
    // The text is longer than a queued record can hold; the check below expects 255 characters
    // followed directly by the line end.
    log.log_rt(utils::LogLevel::Warning, std::string(400, 'r'));
    log.log_rt_fmt(utils::LogLevel::Error, "underrun on deck {} ({} frames)", 3, 2048);
    log.log_rt(utils::LogLevel::Debug, "below-level");
    utils::flush_logging();
    std::string all;
    for (auto& l : read_lines(utils::get_log_path())) all += l + "\n";
    EXPECT_NE(all.find("zentavo.rt - WARNING - " + std::string(255, 'r') + "\n"), std::string::npos);
    EXPECT_NE(all.find("zentavo.rt - ERROR - underrun on deck 3 (2048 frames)\n"), std::string::npos);
    EXPECT_EQ(all.find("below-level"), std::string::npos);

    // A burst larger than the ring drops records instead of blocking.
    for (int i = 0; i < 5000; ++i) log.log_rt(utils::LogLevel::Info, "burst");
    // How many burst lines survive depends on how quickly the ring is emptied, so no number is
    // checked; the loop and this flush have to return.
    utils::flush_logging();
}

TEST(RotatingLogFile, RotatesBeforeReachingLimitAndKeepsThreeBackups) {
    fs::path dir = make_temp_dir("rotate");
    fs::path path = dir / "zentavo.log";
    {
        std::ofstream(path) << std::string(5242800, 'a');
    }
    // Opened on a file that already has content: the existing 5,242,800 bytes must count towards
    // the limit, or the next write would not rotate.
    utils::RotatingLogFile file(path, utils::LOG_MAX_BYTES, utils::LOG_BACKUP_COUNT);
    file.write_line(std::string(79, 'b') + "\n");  // 5242800 + 80 >= 5 MiB
    EXPECT_EQ(fs::file_size(dir / "zentavo.log.1"), 5242800u);
    EXPECT_EQ(fs::file_size(path), 80u);

    // A line that lands exactly one byte short stays in the same file.
    utils::RotatingLogFile small(dir / "s.log", 100, 3);
    // Leaves 50 bytes in a new file, which sets up the two boundary cases that follow.
    small.write_line(std::string(49, 'c') + "\n");
    small.write_line(std::string(49, 'd') + "\n");  // 50 + 50 = 100 -> rotate
    EXPECT_EQ(fs::file_size(dir / "s.log"), 50u);
    small.write_line(std::string(48, 'e') + "\n");  // 50 + 49 = 99 -> same file
    EXPECT_EQ(fs::file_size(dir / "s.log"), 99u);
    // Each line is 60 bytes, and neither 99 + 60 nor 60 + 60 stays below 100, so all ten writes
    // rotate. That is far more than three backups can hold, so the oldest must be discarded.
    for (int i = 0; i < 10; ++i) small.write_line(std::string(59, 'f') + "\n");
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("s.log", 0) == 0) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"s.log", "s.log.1", "s.log.2", "s.log.3"}));

    // Many rotations at the real limit: exactly the file and three backups, none over the limit.
    const std::string mib_line = std::string(1024 * 1024 - 1, 'm') + "\n";
    // A file takes four of these lines, since a fifth would bring it to 5 MiB or more. The 24
    // lines therefore cause five rotations, enough to push out the first backup.
    for (int i = 0; i < 24; ++i) file.write_line(mib_line);
    names.clear();
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("zentavo.log", 0) == 0) {
            names.insert(e.path().filename().string());
            EXPECT_LT(fs::file_size(e.path()), utils::LOG_MAX_BYTES);
        }
    EXPECT_EQ(names, (std::set<std::string>{"zentavo.log", "zentavo.log.1", "zentavo.log.2", "zentavo.log.3"}));
    fs::remove_all(dir);
}

TEST(Logger, PortableModeWritesBesideProgramAndCreatesNoUserFolder) {
    fs::path app = make_temp_dir("portable");
    fs::path home = make_temp_dir("home");
    fs::copy_file(FOUNDATION_PROBE, app / "foundation_probe");
    fs::permissions(app / "foundation_probe", fs::perms::owner_all);
    // An empty config.ini beside the program is enough to select portable mode.
    std::ofstream(app / "config.ini") << "";
    utils::ChildOptions opts;
    opts.stdout_mode = utils::ChildStream::Pipe;
    // HOME points to a new, empty folder, so anything written there by mistake shows up in the
    // check at the end.
    opts.extra_env = {"HOME=" + home.string()};
    auto result = utils::run_process({(app / "foundation_probe").string(), "log", "INFO", "main", "portable hi"},
                                     std::chrono::seconds(30), 1 << 20, nullptr, opts);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    auto lines = read_lines(app / "zentavo.log");
    // The probe logs its message at INFO and at WARNING, hence two lines. The assertion also
    // protects the indexing below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine));
    EXPECT_NE(lines[1].find(" - zentavo.main - WARNING - portable hi"), std::string::npos);
    // The settings store uses the same folder.
    result = utils::run_process({(app / "foundation_probe").string(), "config"}, std::chrono::seconds(30), 1 << 20,
                                nullptr, opts);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    // The whole output is compared: the path of the settings file, then the deck count, which is
    // 10 with an empty file.
    EXPECT_EQ(result.stdout_text, (app / "config.ini").string() + "\n10\n");
    EXPECT_FALSE(fs::exists(home / ".config"));
    fs::remove_all(app);
    fs::remove_all(home);
}

TEST(SettingsFolder, HomeThatIsAFileDoesNotStopTheProgram) {
    fs::path dir = make_temp_dir("homefile");
    fs::copy_file(FOUNDATION_PROBE, dir / "foundation_probe");
    fs::permissions(dir / "foundation_probe", fs::perms::owner_all);
    // Folders cannot be created beneath a regular file, so both the log and the settings store
    // fail to set up their place under HOME.
    std::ofstream(dir / "home") << "not a folder";
    utils::ChildOptions opts;
    opts.extra_env = {"HOME=" + (dir / "home").string()};
    auto result = utils::run_process({(dir / "foundation_probe").string(), "config"}, std::chrono::seconds(30), 1 << 20,
                                     nullptr, opts);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    // The deck count is still 10, so the store goes on with its default values.
    EXPECT_NE(result.stdout_text.find("\n10\n"), std::string::npos) << result.stdout_text;
    // The log and settings failures are reported, once each, without a crash.
    EXPECT_NE(result.stdout_text.find("Error saving config: "), std::string::npos) << result.stdout_text;
    EXPECT_NE(result.stderr_text.find("Logging error: cannot open"), std::string::npos) << result.stderr_text;
    fs::remove_all(dir);
}

TEST(SettingsFolder, PlatformRules) {
    // The platform, the variables and the home folder are all passed in, so the rules for every
    // system can be checked on any of them. Only APPDATA is defined here; Linux and macOS must
    // ignore it, and Windows falls back to the home folder without it.
    auto env = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "APPDATA") return std::string("/w/AppData/Roaming");
        return std::nullopt;
    };
    auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(utils::user_settings_dir(utils::Platform::Linux, env, "/h"), fs::path("/h/.config/zentavo-audio-player"));
    EXPECT_EQ(utils::user_settings_dir(utils::Platform::Windows, env, "/h"),
              fs::path("/w/AppData/Roaming/ZentavoAudioPlayer"));
    EXPECT_EQ(utils::user_settings_dir(utils::Platform::Windows, no_env, "/h"), fs::path("/h/ZentavoAudioPlayer"));
    EXPECT_EQ(utils::user_settings_dir(utils::Platform::MacOS, env, "/h"),
              fs::path("/h/Library/Application Support/ZentavoAudioPlayer"));
}
