// Shared helpers of the engine tests: a captured log, fixture generation with sox/ffmpeg, and a
// fake device table.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/fake_audio_host.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace zentavo::test {

/// A private folder removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentavo-engine-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// Runs a tool to its end; true on exit status 0.
inline bool run_tool(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto result = utils::run_process(argv, timeout);
    if (result.exit_status != 0) ADD_FAILURE() << argv[0] << " failed: " << result.stderr_text;
    return result.started && !result.timed_out && result.exit_status == 0;
}

/// Gives the test process its own HOME (the log folder is chosen once per process) and a log
/// file at debug level.
struct LogHome : testing::Environment {
    std::filesystem::path home;
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentavo-enghome-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        utils::configure_logging("DEBUG", true, false);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

/// What the log file gained since construction.
class LogCapture {
public:
    LogCapture() { mark_ = read_all().size(); }
    std::string text() const {
        const std::string all = read_all();
        return all.size() > mark_ ? all.substr(mark_) : std::string();
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    static std::string read_all() {
        utils::flush_logging();
        std::ifstream in(utils::get_log_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t mark_ = 0;
};

}  // namespace zentavo::test
