// A process in which the native speech core cannot be found: the manager warns once and stays
// silent. (A process of its own: availability is decided once per process.)
#include "utils/tts/tts_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tts_test_env.h"

using namespace zentavo::utils;

namespace {

struct NoCoreHome : testing::Environment {
    TestDir home;
    TestDir empty_module_path;
    void SetUp() override {
        setenv("HOME", home.path.c_str(), 1);
        setenv("ZENTAVO_MODULE_PATH", empty_module_path.path.c_str(), 1);
        configure_logging("DEBUG", true, false);
    }
};
const auto* const kHome = testing::AddGlobalTestEnvironment(new NoCoreHome);

}  // namespace

TEST(TTSManagerUnavailableTest, WarnsOnceAndDoesNothing) {
    TestDir dir;
    spit(dir / "vocel_tts_worker", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    ::chmod((dir / "vocel_tts_worker").c_str(), 0755);
    for (int i = 0; i < 2; ++i) {
        TTSManager::Options options;
        options.worker_path = dir / "vocel_tts_worker";
        TTSManager manager(options);
        manager.tts_enabled = true;
        manager.speak("nobody hears this");
        EXPECT_TRUE(manager.get_available_engines().empty());
        EXPECT_TRUE(manager.get_available_voices().empty());
    }
    EXPECT_FALSE(TTSManager::vocel_available());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
    EXPECT_EQ(tts_test::count_of(tts_test::log_text(), "vocelette not available - TTS features disabled"), 1u);
}
