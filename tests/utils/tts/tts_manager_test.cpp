// TTSManager with the worker strategy, against a fake worker script (it records its request and
// traps the termination signal) and, where the private speech server runs, the real worker.
#include "utils/tts/tts_manager.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the counting operator new below pairs with free

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>

#include "tts_test_env.h"
#include "utils/child_process.h"
#include "utils/tts/speak_request.h"

using namespace zentavo::utils;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tts_test::eventually;
using tts_test::log_text;

// Counts the allocations of the thread that has counting switched on.
namespace {
thread_local bool count_allocations = false;
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (count_allocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new tts_test::TestHome);

/// A fake worker in its own folder: writes its 3rd argument (the request) byte for byte to
/// request.<pid>, logs "<pid> start" / "<pid> term" / "<pid> end" to events, and on SIGTERM
/// writes to standard error and ends by the signal.
struct FakeWorker {
    TestDir dir;
    fs::path path = dir / "vocel_tts_worker";
    explicit FakeWorker(const std::string& sleep_seconds = "5") {
        spit(path, "#!/bin/sh\n"
                   "d=$(dirname \"$0\")\n"
                   "printf '%s' \"$3\" > \"$d/request.$$\"\n"
                   "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$$\" >> \"$d/argv\"\n"
                   "trap 'echo \"$$ term\" >> \"$d/events\"; echo \"terminated by test\" >&2; trap - TERM; kill -TERM $$' TERM\n"
                   // the sleep is running (and keeps no hold on the stderr pipe) once "start" shows
                   "sleep " + sleep_seconds + " 2>/dev/null & s=$!\n"
                   "echo \"$$ start\" >> \"$d/events\"\n"
                   "wait $s\n"
                   "echo \"partial output\" >&2\n"
                   "echo \"$$ end\" >> \"$d/events\"\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string events() const { return slurp(dir / "events"); }
    std::string argv() const { return slurp(dir / "argv"); }
    std::size_t starts() const { return tts_test::count_of(events(), " start"); }
    /// Workers that logged their start but not the termination signal. A worker signalled
    /// between setting its trap and logging its start logs "term" alone, so the counts of the
    /// two words need not match.
    std::size_t started_not_terminated() const {
        std::set<std::string> started, terminated;
        std::istringstream in(events());
        std::string pid, what;
        while (in >> pid >> what) {
            if (what == "start") started.insert(pid);
            if (what == "term") terminated.insert(pid);
        }
        std::size_t left = 0;
        for (const auto& p : started) left += terminated.count(p) == 0;
        return left;
    }
    /// Requests in the order the workers started.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(events());
        std::string pid, what;
        while (in >> pid >> what)
            if (what == "start") out.push_back(slurp(dir / ("request." + pid)));
        return out;
    }
};

TTSManager::Options worker_options(const FakeWorker& fake) {
    TTSManager::Options options;
    options.strategy = TTSManager::Strategy::Worker;
    options.worker_path = fake.path;
    options.vocel_available = true;
    return options;
}

}  // namespace

TEST(TTSManagerWorkerTest, PassesTheExactRequestAndKeepsTheSettingsOfTheMoment) {
    FakeWorker fake("0");
    TTSManager manager(worker_options(fake));
    manager.tts_enabled = true;
    manager.configure("SpeechDispatcher", "MALE1", 150, -1);
    const std::string text = "\xC3\x9C" "ber \"Deck\"\nzwei";
    manager.speak(text);
    manager.configure("", "", 10, 75);  // after speak: must not change that announcement
    ASSERT_TRUE(eventually([&] { return fake.starts() == 1; }));
    EXPECT_EQ(fake.requests().at(0),
              "{\"text\": \"\xC3\x9C" "ber \\\"Deck\\\"\\nzwei\", \"engine_name\": \"SpeechDispatcher\", "
              "\"voice_name\": \"MALE1\", \"rate\": 150, \"volume\": -1}");
    EXPECT_NE(fake.argv().find("speak|--config|"), std::string::npos);
    // Exit 0 with error text: logged as the worker's standard error.
    EXPECT_TRUE(eventually([] { return log_text().find("TTS worker stderr: partial output") != std::string::npos; }));
}

TEST(TTSManagerWorkerTest, NothingStartsWhenDisabledEmptyOrUnavailable) {
    FakeWorker fake("0");
    {
        TTSManager manager(worker_options(fake));
        manager.speak("disabled");  // tts_enabled starts false
        manager.tts_enabled = true;
        manager.speak("");
    }
    auto options = worker_options(fake);
    options.vocel_available = false;
    {
        TTSManager manager(options);
        manager.tts_enabled = true;
        manager.speak("unavailable");
        EXPECT_TRUE(manager.get_available_engines().empty());
        EXPECT_TRUE(manager.get_available_voices("").empty());
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake.starts(), 0u);
}

TEST(TTSManagerWorkerTest, ListsOnLinuxLoadNothing) {
    FakeWorker fake;
    TTSManager manager(worker_options(fake));
    EXPECT_EQ(manager.get_available_engines(), (std::vector<EngineChoice>{{"Vocel best backend", ""}}));
    EXPECT_TRUE(manager.get_available_voices("SpeechDispatcher").empty());
    EXPECT_TRUE(manager.get_available_voices().empty());
    EXPECT_EQ(tts_test::count_of(slurp("/proc/self/maps"), "libvocel"), 0u);
}

TEST(TTSManagerWorkerTest, NextAnnouncementTerminatesThePreviousWorker) {
    FakeWorker fake;
    TTSManager manager(worker_options(fake));
    manager.tts_enabled = true;
    manager.speak("one");
    ASSERT_TRUE(eventually([&] { return fake.starts() == 1; }));
    manager.speak("two");
    ASSERT_TRUE(eventually([&] { return fake.starts() == 2; }));
    ASSERT_TRUE(eventually([&] { return tts_test::count_of(fake.events(), " term") == 1; }));
    EXPECT_TRUE(eventually([] {
        // (the shell may put its own "Terminated" for the killed sleep before the fake's text)
        const std::string log = log_text();
        const auto at = log.find("TTS worker failed with exit code -15: ");
        return at != std::string::npos && log.find("terminated by test", at) != std::string::npos;
    })) << log_text();
    // stop() reaches the running worker while its reaper is waiting for it.
    const auto before = std::chrono::steady_clock::now();
    manager.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(eventually([&] { return tts_test::count_of(fake.events(), " term") == 2; }));
    EXPECT_EQ(tts_test::count_of(fake.events(), " end"), 0u);
    // Nothing left to stop: a further stop sends nothing.
    manager.stop();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(tts_test::count_of(fake.events(), " term"), 2u);
}

TEST(TTSManagerWorkerTest, BurstOfAnnouncementsEndsWithTheNewest) {
    FakeWorker fake;
    {
        TTSManager manager(worker_options(fake));
        manager.tts_enabled = true;
        for (int i = 0; i < 50; ++i) manager.speak("deck " + std::to_string(i));
        ASSERT_TRUE(eventually([&] {
            auto r = fake.requests();
            return !r.empty() && r.back().find("\"deck 49\"") != std::string::npos;
        }));
        std::this_thread::sleep_for(300ms);
        EXPECT_LE(fake.starts(), 50u);
        EXPECT_NE(fake.requests().back().find("\"deck 49\""), std::string::npos);
        manager.shutdown();
        // After shutdown every worker has been told to end, and none outlives it for long.
        EXPECT_TRUE(eventually([&] { return fake.started_not_terminated() == 0; })) << fake.events();
    }
}

TEST(TTSManagerWorkerTest, StopCancelsAnAnnouncementNotYetStarted) {
    FakeWorker fake;
    TTSManager manager(worker_options(fake));
    manager.tts_enabled = true;
    for (int i = 0; i < 20; ++i) {
        manager.speak("late " + std::to_string(i));
        manager.stop();
    }
    // Whatever was started was stopped again: no worker is left running.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(eventually([&] { return fake.started_not_terminated() == 0; })) << fake.events();
}

TEST(TTSManagerWorkerTest, SpeakAllocatesNothingOnTheCallersThread) {
    // What the audio thread may call at the end of a crossfade.
    FakeWorker fake("0");
    TTSManager manager(worker_options(fake));
    manager.tts_enabled = true;
    manager.configure("SpeechDispatcher", "MALE1", 40, 80);
    const std::string texts[] = {"Deck 1", "Deck 2, Morning Show", std::string(900, 'x')};
    std::size_t counted = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string& text = texts[i % 3];
        count_allocations = true;
        manager.speak(text);
        count_allocations = false;
        counted += allocations;
        allocations = 0;
        if (i % 10 == 0) std::this_thread::sleep_for(5ms);  // let the launcher take some of them
    }
    EXPECT_EQ(counted, 0u);
    ASSERT_TRUE(eventually([&] {
        auto r = fake.requests();
        return !r.empty() && r.back().find(std::string(900, 'x')) != std::string::npos;
    }));
}

TEST(TTSManagerWorkerTest, MissingWorkerIsLogged) {
    TestDir dir;
    TTSManager::Options options;
    options.strategy = TTSManager::Strategy::Worker;
    options.worker_path = dir / "vocel_tts_worker";
    options.vocel_available = true;
    TTSManager manager(options);
    manager.tts_enabled = true;
    manager.speak("nobody there");
    EXPECT_TRUE(eventually([] { return log_text().find("TTS worker speak error: ") != std::string::npos; }));
}

TEST(TTSManagerWorkerTest, FindsTheWorkerBesideTheProgram) {
    TTSManager manager;
    EXPECT_EQ(manager.strategy(), TTSManager::Strategy::Worker);
    EXPECT_TRUE(TTSManager::vocel_available());  // found by its file, not loaded
    EXPECT_EQ(manager.worker_command(), executable_dir() / "vocel_tts_worker");
    EXPECT_FALSE(manager.tts_enabled.load());
    const SpeechSettings s = manager.settings();
    EXPECT_EQ(s.engine_name, "");
    EXPECT_EQ(s.voice_name, "");
    EXPECT_EQ(s.rate, 0);
    EXPECT_EQ(s.volume, -1);
}

TEST(TTSManagerWorkerTest, RunWorkerJsonReadsTheRealWorker) {
    TTSManager::Options options;
    options.worker_path = tts_test::WORKER;
    TTSManager manager(options);
    EXPECT_TRUE(manager.run_worker_json({"list-voices"}).empty());
    EXPECT_TRUE(manager.run_worker_json({"no-such-command"}).empty());
    EXPECT_NE(log_text().find("Vocel worker command failed: exit code 2"), std::string::npos);
}

// ---- against the private speech server ------------------------------------------------------

TEST(TTSManagerSpeechTest, AnnouncementReachesTheSpeechServer) {
    const char* capture = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
    if (!capture || !std::getenv("SPEECHD_ADDRESS")) GTEST_SKIP() << "private speech server not running";
    TTSManager::Options options;
    options.worker_path = tts_test::WORKER;
    options.vocel_available = true;
    TTSManager manager(options);
    manager.tts_enabled = true;
    manager.configure("", "", 10, 75);
    const std::string text = "Manager test " + std::to_string(::getpid());
    manager.speak(text);
    EXPECT_TRUE(eventually([&] {
        return slurp(capture).find("text=" + text + " rate=-0.80 volume=0.50\n") != std::string::npos;
    }));
    // The speech binding stays out of this process.
    EXPECT_EQ(tts_test::count_of(slurp("/proc/self/maps"), "libvocel"), 0u);
}
