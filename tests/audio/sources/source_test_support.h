// Helpers shared by the live-source tests: a temporary HOME for the log, allocation counting on
// the calling thread, and reading the log file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/logger.h"

namespace zentavo::test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("zentavo-") + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

/// Gives the test process its own HOME (the log folder is chosen once per process) and a log
/// file at debug level.
struct LogHome : testing::Environment {
    fs::path home;
    void SetUp() override {
        home = make_temp_dir("srchome");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        utils::configure_logging("DEBUG", true, false);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

inline std::string read_log() {
    utils::flush_logging();
    std::ifstream in(utils::get_log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Allocations and frees made on the current thread while counting is on (operator new is replaced in
/// alloc_counter.cpp).
struct AllocationCounter {
    static void begin();
    static long end();  ///< the count since begin()
};

}  // namespace zentavo::test
