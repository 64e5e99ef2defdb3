// Shared set-up of the speech tests: a HOME of their own with debug logging to zentavo.log, the
// native core of this build on the binding's search path, and helpers to wait and read files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../config/test_dir.h"
#include "utils/logger.h"

namespace tts_test {

struct TestHome : testing::Environment {
    TestDir home;
    void SetUp() override {
        setenv("HOME", home.path.c_str(), 1);
        setenv("ZENTAVO_MODULE_PATH", ZENTAVO_BIN_DIR, 0);
        zentavo::utils::configure_logging("DEBUG", true, false);
    }
};

inline std::string log_text() {
    zentavo::utils::flush_logging();
    return slurp(zentavo::utils::get_log_path());
}

/// Polls until done() or the (generous) limit; true when done.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline const std::filesystem::path WORKER = std::filesystem::path(ZENTAVO_BIN_DIR) / "vocel_tts_worker";

}  // namespace tts_test
