// Evidence beside a failed case's assertions: the end of the test program's own log and, when the
// icecast test service runs, the end of the server's error log (why it dropped a source or a
// listener, if it did). A program registers it once:
//   const bool kEvidence = zentavo::test::show_evidence_on_failure();
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/files.h"
#include "utils/logger.h"

namespace zentavo::test {

class FailureEvidence : public testing::EmptyTestEventListener {
    static std::string tail(const std::string& text, std::size_t bytes) {
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        if (!info.result()->Failed()) return;
        utils::flush_logging();
        std::cout << "--- the program's log (end) ---\n" << tail(slurp(utils::get_log_path()), 6000) << "\n";
        const char* dir = std::getenv("ZENTAVO_TEST_ICECAST_DIR");
        if (dir && *dir)
            std::cout << "--- icecast2 error.log (end) ---\n"
                      << tail(slurp(std::filesystem::path(dir) / "log" / "error.log"), 4000) << "\n";
    }
};

inline bool show_evidence_on_failure() {
    testing::UnitTest::GetInstance()->listeners().Append(new FailureEvidence);
    return true;
}

}  // namespace zentavo::test
