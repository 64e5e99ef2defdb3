/*
 * Runs real command-line programs as children and checks what the parent learns about them: exit
 * status, captured text, time limits, signals, environment and working folder. The first group of
 * tests goes through run_process, which starts a program, feeds and drains it and returns one
 * result. The ChildProcess tests drive the steps by hand: spawn, read, then wait or terminate. A
 * child ended by a signal is reported as the negative signal number, for example -9 for SIGKILL.
 */
#include "utils/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using zentavo::utils::ChildOptions;
using zentavo::utils::ChildProcess;
using zentavo::utils::ChildStream;
using zentavo::utils::run_process;

TEST(RunProcess, CollectsOutputAndExitStatus) {
    auto result = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.stdout_text, "out\n");
    EXPECT_EQ(result.stderr_text, "err\n");
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    // A text full of shell syntax arrives as one argument, unchanged.
    const std::string nasty = "a b; echo injected $(id) `id` | cat > /tmp/x";
    auto result = run_process({"printf", "%s", nasty}, 5s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, nasty);
}

TEST(RunProcess, FeedsStandardInput) {
    // The child has to read while the parent is still writing, so feeding all input before
    // draining any output could block both sides.
    std::string input(200000, 'x');  // larger than a pipe buffer
    auto result = run_process({"wc", "-c"}, 5s, 1 << 20, &input);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(std::stoul(result.stdout_text), input.size());
}

TEST(RunProcess, TimeLimitKillsTheChild) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run_process({"sleep", "30"}, 300ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_status, -SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProcess, OutputIsCappedButDrained) {
    // The child writes 1,000,000 bytes but 1000 are kept. Exit status 0 shows that the rest was
    // still read: otherwise head would block on a full pipe or fail on a closed one.
    auto result = run_process({"head", "-c", "1000000", "/dev/zero"}, 10s, 1000);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text.size(), 1000u);
    EXPECT_TRUE(result.output_truncated);
}

TEST(RunProcess, MissingProgramIsReportedNotStarted) {
    auto result = run_process({"zentavo-no-such-program-xyz"}, 1s);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error.empty());
}

TEST(ChildProcess, RunsInItsOwnProcessGroupWithDefaultSignals) {
    ChildOptions options;
    options.stdout_mode = ChildStream::Pipe;
    // Ignored SIGPIPE in the parent must not leak into the child.
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, so spawn has to reset it. The old action is
    // restored right after spawn, before an assertion can leave the test early.
    sigaction(SIGPIPE, &ignore, &old);
    auto child = ChildProcess::spawn({"sh", "-c", "ps -o pgid= -p $$; grep SigIgn /proc/$$/status"}, options);
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(child);
    std::string text;
    char buffer[256];
    // Two commands write to the pipe, so the text may arrive in pieces; reading goes on until a
    // call returns zero or less.
    long n;
    while ((n = child->read_stdout(buffer, sizeof buffer, 5000ms)) > 0) text.append(buffer, n);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_NE(text.find(std::to_string(child->pid())), std::string::npos) << text;
    EXPECT_NE(getpgrp(), child->pid());
    // SIGPIPE is bit 13 (mask 0x1000): it must not be ignored in the child.
    const auto mask_pos = text.find("SigIgn:");
    ASSERT_NE(mask_pos, std::string::npos);
    // The 7 skips "SigIgn:"; stoull then passes over the white space and reads the mask as
    // hexadecimal.
    const unsigned long long mask = std::stoull(text.substr(mask_pos + 7), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << text;
}

TEST(ChildProcess, TerminateReachesTheWholeGroupAndNeverSignalsAfterReaping) {
    auto child = ChildProcess::spawn({"sh", "-c", "sleep 30 & sleep 30; wait"}, {});
    ASSERT_TRUE(child);
    // Gives the shell time to start both sleeps, so that the signal has a whole group to reach.
    std::this_thread::sleep_for(100ms);
    const int status = child->terminate_and_wait(2000ms);
    EXPECT_EQ(status, -SIGTERM);
    // Reaped: further signals are no-ops, even if the pid were reused.
    child->kill();
    EXPECT_EQ(child->poll(), status);
    // The grandchild in the same group is gone too (once the system has reaped it).
    std::string left;
    for (int i = 0; i < 100; ++i) {
        // pgrep fails when nothing matches, which is the result waited for; "|| true" turns that
        // into success.
        left = run_process({"sh", "-c", "pgrep -g " + std::to_string(child->pid()) + " || true"}, 5s).stdout_text;
        if (left.empty()) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(left, "");
}

TEST(ChildProcess, WaitForTimesOutWhileRunning) {
    auto child = ChildProcess::spawn({"sleep", "5"}, {});
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait_for(50ms).has_value());
    EXPECT_TRUE(child->running());
    // The destructor kills and reaps.
}

TEST(ChildProcess, EnvironmentAndWorkingDirectory) {
    ChildOptions options;
    options.stdout_mode = ChildStream::Pipe;
    options.extra_env = {"ZENTAVO_TEST_VALUE=42"};
    options.unset_env = {"HOME"};
    options.working_directory = "/tmp";
    // ${HOME-unset} prints "unset" when HOME is absent, but nothing when it is merely empty, so
    // this tells removal from blanking.
    auto child = ChildProcess::spawn({"sh", "-c", "echo \"$ZENTAVO_TEST_VALUE:${HOME-unset}:$(pwd)\""}, options);
    ASSERT_TRUE(child);
    char buffer[256];
    const long n = child->read_stdout(buffer, sizeof buffer, 5000ms);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, n), "42:unset:/tmp\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(FindProgram, FindsOnPathOnly) {
    EXPECT_TRUE(zentavo::utils::find_program("sh").has_value());
    EXPECT_FALSE(zentavo::utils::find_program("zentavo-no-such-program-xyz").has_value());
    EXPECT_FALSE(zentavo::utils::executable_dir().empty());
}
