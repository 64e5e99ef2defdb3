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

#include "utils/logger.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

using TestDir = zentavo::test::TempDir;
using zentavo::test::slurp;
using zentavo::test::spit;

namespace tts_test {

/// The shared test home with the native core of this build on the binding's search path.
struct TestHome : zentavo::test::TestHome {
    void SetUp() override {
        setenv("ZENTAVO_MODULE_PATH", ZENTAVO_BIN_DIR, 0);
        zentavo::test::TestHome::SetUp();
    }
};

inline std::string log_text() {
    zentavo::utils::flush_logging();
    return slurp(zentavo::utils::get_log_path());
}

using zentavo::test::eventually;

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline const std::filesystem::path WORKER = std::filesystem::path(ZENTAVO_BIN_DIR) / "vocel_tts_worker";

}  // namespace tts_test
