#pragma once
// A test program's own HOME: the logging service chooses its folder once per process, so a
// program that logs, reads settings or starts the speech worker registers one TestHome before any
// test runs:  const auto* const kHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome);
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zentavo::test {

class TestHome : public testing::Environment {
public:
    /// log_level empty: logging is left as it is (for tests of the logging setup itself);
    /// otherwise file logging at that level, console logging off.
    explicit TestHome(std::string tag = "home", std::string log_level = "DEBUG")
        : tag_(std::move(tag)), log_level_(std::move(log_level)) {}

    /// Makes the folder and points HOME and XDG_CONFIG_HOME (HOME/.config) at it.
    void SetUp() override;
    void TearDown() override;

    /// The home of the running test program (empty before SetUp).
    static const std::filesystem::path& path();

private:
    std::string tag_;
    std::string log_level_;
    // This environment's own folder: a program that links several test files can register
    // several homes, and each removes its own (path() answers the last one made).
    std::filesystem::path own_;
};

}  // namespace zentavo::test
