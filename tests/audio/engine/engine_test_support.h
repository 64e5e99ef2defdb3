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
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace zentavo::test {

using TempDir = test::TempDir;

/// Runs a tool to its end; true on exit status 0.
inline bool run_tool(const std::vector<std::string>& argv, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto result = utils::run_process(argv, timeout);
    if (result.exit_status != 0) ADD_FAILURE() << argv[0] << " failed: " << result.stderr_text;
    return result.started && !result.timed_out && result.exit_status == 0;
}

/// Gives the test process its own HOME (the log folder is chosen once per process) and a log
/// file at debug level.
struct LogHome : TestHome {
    LogHome() : TestHome("enghome") {}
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
