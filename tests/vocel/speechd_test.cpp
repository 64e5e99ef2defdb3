// Speech through the private speech server (scripts/services/speechd.sh): what a backend speaks
// reaches the server's capture log with its rate and volume. These tests run alone (the server
// lets a newer utterance cut off an older one), and skip without the server.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_env.h"
#include "vocel/binding.h"

using namespace vocel;
using namespace std::chrono_literals;

namespace {
// Both are needed: the first names the capture file, and the tests pass it straight to ifstream,
// which must not get a null pointer.
bool has_speech_server() { return std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE") && std::getenv("SPEECHD_ADDRESS"); }
}  // namespace

TEST(SpeechDispatcherTest, SpokenTextReachesTheServerWithRateAndVolume) {
    if (!has_speech_server()) GTEST_SKIP() << "no private speech server (scripts/services/speechd.sh)";
    Context context;
    auto backend = context.create(BackendId::SPEECH_DISPATCHER);
    EXPECT_TRUE(backend->features().supports_is_speaking);
    backend->set_rate(0.1f);
    backend->set_volume(0.75f);
    // The process id sets this run's line apart from those of earlier runs in the same log.
    const std::string text = "binding capture " + std::to_string(::getpid());
    backend->speak(text);
    // Sampled once right after speak, so that an utterance ending before the loop's first check
    // can still count as seen.
    bool seen_speaking = backend->speaking();
    // Bounds the wait; if speech has not ended after 30 s, the loop stops and the check that
    // speaking is false fails.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (backend->speaking() && std::chrono::steady_clock::now() < deadline) {
        seen_speaking = true;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen_speaking);
    EXPECT_FALSE(backend->speaking());

    std::ifstream log(std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE"));
    std::string line, found;
    // rfind at position 0 matches only at the start of the line, and the trailing space keeps
    // process id 123 from matching 1234. The last matching line wins.
    while (std::getline(log, line))
        if (line.rfind("text=" + text + " ", 0) == 0) found = line;
    // The 0 to 1 settings arrive on a -1 to 1 scale: 2 * 0.1 - 1 = -0.80 for the rate and 2 * 0.75
    // - 1 = 0.50 for the volume.
    EXPECT_EQ(found, "text=" + text + " rate=-0.80 volume=0.50");
    EXPECT_GE(backend->voices_count(), 1u);
    // Nothing was paused, so resuming has to be refused.
    EXPECT_THROW(backend->resume(), VocelNotPausedError);
}

TEST(OrcaTest, AvailableOnlyWhileAnOrcaProcessRuns) {
    // Compares the process name in /proc/<pid>/comm. Entries that are not processes have no such
    // file, so the read fails and they are passed over.
    auto orca_runs = [] {
        for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
            std::ifstream comm(proc.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "orca") return true;
        }
        return false;
    };
    // A real Orca would make the refusal expected below untrue.
    if (orca_runs()) GTEST_SKIP() << "an Orca runs on this machine";
    Context context;
    EXPECT_THROW(context.create(BackendId::ORCA), VocelBackendNotAvailableError);
    if (!has_speech_server()) GTEST_SKIP() << "no private speech server (scripts/services/speechd.sh)";

    // A stand-in process named "orca" (a copy of sleep), first on another session bus, which
    // does not count, then on ours.
    auto dir = std::filesystem::temp_directory_path() / ("vocel-orca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The copy is needed because the kernel takes the process name from the executed file's name.
    std::filesystem::copy_file("/bin/sleep", dir / "orca", std::filesystem::copy_options::overwrite_existing);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 0);
    pid_t pid = 0;
    std::string program = (dir / "orca").string();
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    std::string other_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/other-session";
    // The child's whole environment, so our own bus address cannot leak into it.
    char* other_env[] = {other_bus.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, other_env), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_THROW(context.create(BackendId::ORCA), VocelBackendNotAvailableError);
    kill(pid, SIGTERM);
    // Reaping matters: a killed but unreaped child stays in /proc under the name "orca".
    waitpid(pid, nullptr, 0);
    // Same program, but with our environment and therefore our bus address.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(100ms);
    // The same context has refused twice by now, so availability has to be judged anew at each
    // create.
    auto backend = context.create(BackendId::ORCA);
    const std::string text = "orca stand-in " + std::to_string(::getpid());
    backend->speak(text);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (backend->speaking() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    std::ifstream log(std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE"));
    std::string line;
    bool found = false;
    while (std::getline(log, line)) found |= line.rfind("text=" + text + " ", 0) == 0;
    EXPECT_TRUE(found);
}
