// Files that are not regular files given as decks, and the sound libraries' own diagnostics:
// a named pipe or device never blocks or runs the decoder without end, and ALSA's and JACK's
// probing lines reach the log, not standard error.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "audio/engine/audio_engine.h"
#include "audio/engine/portaudio_host.h"
#include "engine_test_support.h"

using namespace std::chrono_literals;
using namespace zentavo;
using namespace zentavo::audio;
namespace fs = std::filesystem;

static testing::Environment* const log_home = testing::AddGlobalTestEnvironment(new test::LogHome);

TEST(EngineInputFaults, PipesDevicesAndFoldersAreRefusedAtOnce) {
    test::TempDir dir;
    const std::string pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero.mp3"));  // the FFmpeg fallback's extension too
    fs::create_directories(dir.file("folder.wav"));
    AudioEngine engine(2048, 48000, std::string("null"));
    const std::pair<std::string, const char*> cases[] = {
        {pipe, "a named pipe (FIFO), not a regular file"},
        {dir.file("zero.mp3"), "a device, not a regular file"},
        {dir.file("folder.wav"), "a folder, not a regular file"},
    };
    for (const auto& [path, fragment] : cases) {
        test::LogCapture log;
        auto result = std::async(std::launch::async, [&engine, path = path] { return engine.load_audio_file(path); });
        if (result.wait_for(10s) != std::future_status::ready) {
            // Release a decoder stuck on the pipe, so the test ends and reports it.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << path << " blocked the decoder";
        }
        EXPECT_EQ(result.get(), nullptr) << path;
        EXPECT_TRUE(log.contains(path + " is " + fragment)) << log.text();
        EXPECT_EQ(AudioEngine::get_audio_duration(path), std::nullopt) << path;
    }
}

TEST(EngineInputFaults, SoundLibraryDiagnosticsGoToTheLogNotStandardError) {
    // No sound server and no card: PortAudio's ALSA and JACK probes complain at length. (ALSA's
    // JACK plug-in also prints a warning of its own when the program's name is long; this
    // program's name is kept short, like the players'.)
    unsetenv("PULSE_SERVER");
    test::TempDir dir;
    const std::string captured = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    test::LogCapture log;
    {
        PortAudioHost host;
        try {
            (void)host.devices();
        } catch (const std::exception&) {
            // No device at all is fine here; only where the libraries' lines went matters.
        }
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(captured);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_EQ(err.find("jack"), std::string::npos) << err;
    EXPECT_EQ(err.find("JACK"), std::string::npos) << err;
    const std::string text = log.text();
    if (err.empty() && text.find("zentavo.sound_library") == std::string::npos)
        GTEST_SKIP() << "the sound libraries had nothing to say on this machine";
    EXPECT_NE(text.find("zentavo.sound_library - DEBUG - ALSA: "), std::string::npos) << text;
}
