// Helpers shared by the live-source tests: a temporary HOME for the log, allocation counting on
// the calling thread (support/alloc_counter.h), and reading the log file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/logger.h"
#include "support/alloc_counter.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace zentavo::test {

namespace fs = std::filesystem;

/// Gives the test process its own HOME (the log folder is chosen once per process) and a log
/// file at debug level.
struct LogHome : TestHome {
    LogHome() : TestHome("srchome") {}
};

inline std::string read_log() {
    utils::flush_logging();
    std::ifstream in(utils::get_log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zentavo::test
