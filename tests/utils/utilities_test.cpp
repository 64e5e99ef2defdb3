/*
 * Checks the general helpers: times, file names, sizes, percentages, folders and the search for
 * ffmpeg. Most tests feed a table of inputs to one pure function, with the edge cases among the
 * rows. Those that touch the disk work under the temp folder with the process id in the name, so
 * runs side by side don't meet, and remove what they made. The ffmpeg tests swap PATH for a folder
 * with a scripted program and put it back afterwards. check_ffmpeg keeps its answer for the life
 * of the process, so the test of that must be the first to call it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "utils/child_process.h"
#include "utils/utils.h"

namespace fs = std::filesystem;
using namespace zentavo::utils;

// Fractions are cut off, not rounded: 59.9 stays 0:59, and 3725.5 is 1 h, 2 min and 5 s. Negative,
// infinite and NaN inputs all read 0:00.
TEST(FormatTime, Table) {
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},        {59.9, "0:59"},      {61, "1:01"},
        {3599, "59:59"},    {3600, "1:00:00"},   {3725.5, "1:02:05"},
        {-3, "0:00"},       {36000, "10:00:00"}, {std::nan(""), "0:00"},
        {INFINITY, "0:00"}, {-INFINITY, "0:00"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(format_time(seconds), text) << seconds;
    // Huge values must not overflow an integer conversion.
    EXPECT_FALSE(format_time(1e300).empty());
    EXPECT_FALSE(format_time(std::numeric_limits<double>::max()).empty());
}

// Parts add up without a limit of 59, so "1:75" is 60 + 75 = 135. A minus sign covers the whole
// time, and two of them cancel out. Only the last part may have a fraction, and at most three
// parts are accepted.
TEST(ParseTime, Table) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"90", 90.0},     {"1:30", 90.0},    {"1:30.5", 90.5},   {"1:05:30", 3930.0},
        {" 2:00 ", 120.0}, {"-0:10", -10.0}, {"1:75", 135.0},    {"--5", 5.0},
        {"1.5:00", std::nullopt}, {"a:10", std::nullopt}, {"", std::nullopt}, {"1:2:3:4", std::nullopt},
        {"nan", std::nullopt},    {"inf", std::nullopt},  {"1:nan", std::nullopt},
        {"99999999999999999999:00", std::nullopt}, {"1:", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_time(text), expected) << "'" << text << "'";
}

TEST(RecordingFileName, PrefixLocalTimeAndExtension) {
    // The name uses local time, so the zone is fixed to make the expected digits hold on any
    // machine. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2025-03-01 18:04:22 UTC
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740852262));
    EXPECT_EQ(generate_recording_filename("mp3", "deck2_Morning Show", when), "deck2_Morning Show_20250301_180422.mp3");
    EXPECT_EQ(generate_recording_filename("wav", "recording", when), "recording_20250301_180422.wav");
    const std::string now = generate_recording_filename();
    // The current time can't be predicted, but its digits have a fixed width, so the length alone
    // confirms the default prefix and extension.
    EXPECT_EQ(now.size(), std::string("recording_20250301_180422.wav").size());
}

TEST(SanitizeFilename, ReplacesForbiddenAndControlCharacters) {
    EXPECT_EQ(sanitize_filename("AC/DC: Live?"), "AC_DC_ Live_");
    // Each forbidden character gets an underscore of its own and runs are not merged: the three
    // between a and b become three.
    EXPECT_EQ(sanitize_filename("<a>|\"b\\*"), "_a___b__");
    EXPECT_EQ(sanitize_filename("Caf\xC3\xA9 & friends (1)"), "Caf\xC3\xA9 & friends (1)");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "a".
    EXPECT_EQ(sanitize_filename(std::string("a\0b\nc", 5)), "a_b_c");
}

TEST(UniqueFilePath, NeverReturnsAnExistingFile) {
    fs::path dir = fs::temp_directory_path() / ("zentavo-unique-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A free name comes back unchanged; a number is added only when the file exists.
    EXPECT_EQ(unique_file_path(dir / "rec.wav"), dir / "rec.wav");
    std::ofstream(dir / "rec.wav") << "x";
    std::ofstream(dir / "rec_1.wav") << "x";
    EXPECT_EQ(unique_file_path(dir / "rec.wav"), dir / "rec_2.wav");
    fs::remove_all(dir);
}

TEST(SmallHelpers, Tables) {
    EXPECT_EQ(format_file_size(0), "0.0 B");
    EXPECT_EQ(format_file_size(1536), "1.5 KB");
    // The leading 1024.0 makes the product a double, since 3 * 1024^5 would overflow an int.
    EXPECT_EQ(format_file_size(1024.0 * 1024 * 1024 * 1024 * 1024 * 3), "3.0 PB");
    EXPECT_TRUE(validate_url("https://x"));
    EXPECT_TRUE(validate_url("http://x"));
    EXPECT_FALSE(validate_url("ftp://x"));
    EXPECT_EQ(get_file_extension("/a/B.MP3"), "mp3");
    // A dot at the start marks a hidden file and does not begin an extension.
    EXPECT_EQ(get_file_extension("/a/.bashrc"), "");
    EXPECT_EQ(get_file_extension("noext"), "");
    EXPECT_EQ(truncate_string("hello", 5), "hello");
    // The limit includes the ellipsis: 8 leaves room for five letters and three dots.
    EXPECT_EQ(truncate_string("hello world", 8), "hello...");
    // Lengths count characters, not bytes. The input is five two-byte letters, and a limit of 4
    // keeps three of them plus the one-character ending.
    EXPECT_EQ(truncate_string("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA4", 4, "."), "\xC3\xA4\xC3\xB6\xC3\xBC.");
}

// 0.29 * 100 comes out just under 29 in binary floating point, so the value has to be rounded.
// Halves go away from zero: 12.5 becomes 13.
TEST(Percent, NearestWholeNumber) {
    const std::pair<double, int> cases[] = {{0.29, 29}, {0.57, 57}, {0.995, 100}, {0.004, 0}, {-0.29, -29},
                                            {1.0, 100}, {0.0, 0},   {0.125, 13}};
    for (auto [fraction, percent] : cases) EXPECT_EQ(fraction_to_percent(fraction), percent) << fraction;
    EXPECT_EQ(fraction_to_percent(std::nan("")), 0);
    EXPECT_EQ(format_volume_percent(0.29), "29%");  // truncation would give 28%
    EXPECT_EQ(format_volume_percent(0.57), "57%");
    // A bare number up to 1 is a fraction and a larger one a percentage, so "1" means full volume
    // while "75" means 0.75. Results are held between 0 and 1, as "250" and "-5" show.
    const std::pair<const char*, std::optional<double>> parsed[] = {
        {"75%", 0.75}, {"75", 0.75}, {"0.75", 0.75}, {"1", 1.0}, {" 50%% ", 0.5},
        {"250", 1.0},  {"-5", 0.0},  {"loud", std::nullopt},     {"nan", std::nullopt},
    };
    for (const auto& [text, value] : parsed) EXPECT_EQ(parse_volume_percent(text), value) << text;
}

TEST(EnsureDirectory, CreatesParentsAndReportsFailure) {
    fs::path dir = fs::temp_directory_path() / ("zentavo-ensure-" + std::to_string(::getpid()));
    EXPECT_TRUE(ensure_directory(dir / "a" / "b"));
    std::ofstream(dir / "file") << "x";
    testing::internal::CaptureStdout();
    // A regular file stands where the parent folder should be, so creation must fail. It is
    // reported by the return value and a line on standard output, not by an exception.
    EXPECT_FALSE(ensure_directory(dir / "file" / "sub"));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error creating directory: ", 0), 0u);
    fs::remove_all(dir);
}

namespace {
// A folder holding a fake "ffmpeg" script, put first on PATH for one probe.
struct FakeFfmpeg {
    fs::path dir;
    std::string old_path;
    explicit FakeFfmpeg(const std::string& body) {
        // The name is the same for every fake in this process, so two of them must not be alive at
        // once.
        dir = fs::temp_directory_path() / ("zentavo-ffmpeg-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "ffmpeg") << "#!/bin/sh\n" << body << "\n";
        fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
        // Copied before the setenv below, which may overwrite the text that getenv points to.
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }
    ~FakeFfmpeg() {
        setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
};
}  // namespace

TEST(FfmpegProbe, ExitStatusMissingProgramAndTimeLimit) {
    {
        FakeFfmpeg fake("exit 0");
        EXPECT_TRUE(probe_ffmpeg());
    }
    {
        FakeFfmpeg fake("echo broken >&2; exit 1");
        EXPECT_FALSE(probe_ffmpeg());
    }
    {
        // With exec the sleep takes the shell's place, so the process started by the probe is the
        // sleep itself and ending it leaves no child behind.
        FakeFfmpeg fake("exec sleep 60");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(probe_ffmpeg(std::chrono::milliseconds(500)));
        // 30 s leaves a slow machine ample time beyond the 500 ms limit, yet stays well below the
        // 60 s of a probe that waited for the program to end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    {
        const std::string old = getenv("PATH");
        setenv("PATH", "/nonexistent", 1);
        EXPECT_FALSE(probe_ffmpeg());
        setenv("PATH", old.c_str(), 1);
    }
}

TEST(FfmpegProbe, AnswerIsKeptForTheProcess) {
    // Lies outside the fake's folder and gains one line per run of the script, so its line count
    // is the number of probes.
    fs::path counter = fs::temp_directory_path() / ("zentavo-ffmpeg-count-" + std::to_string(::getpid()));
    FakeFfmpeg fake("echo run >> '" + counter.string() + "'; exit 0");
    // Holds although earlier tests have probed, because probe_ffmpeg does not store its answer;
    // only check_ffmpeg does.
    EXPECT_EQ(known_ffmpeg(), std::nullopt);  // not probed yet, and asking does not probe
    EXPECT_TRUE(check_ffmpeg());
    EXPECT_EQ(known_ffmpeg(), std::optional<bool>(true));
    EXPECT_TRUE(check_ffmpeg());
    EXPECT_TRUE(check_ffmpeg());
    std::ifstream in(counter);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 1);
    fs::remove(counter);
}

TEST(FfmpegProbe, RealProgramWhenInstalled) {
    if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    EXPECT_TRUE(probe_ffmpeg());
}
