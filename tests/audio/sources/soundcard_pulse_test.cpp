// The sound-card source on a real device: PortAudio reading a PulseAudio null sink's monitor
// while a tone plays into the sink. Needs the PulseAudio test service (PULSE_SERVER); skips without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/sources/soundcard_input_handler.h"
#include "source_test_support.h"
#include "support/signal_level.h"
#include "utils/child_process.h"

using namespace zentavo;
using namespace zentavo::audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef ZENTAVO_SANITIZED
// ALSA's plug-in modules (loaded and unloaded by PortAudio's initialisation) keep small
// allocations that LeakSanitizer reports from an unloaded, unknown module; nothing of ours leaks
// here (the fake-device tests run with leak checks on).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 1024;

/// The sink to play into: ZENTAVO_TEST_PULSE_SINK, else the server's first sink.
std::string pick_sink() {
    if (const char* sink = std::getenv("ZENTAVO_TEST_PULSE_SINK"); sink && *sink) return sink;
    const auto listed = utils::run_process({"pactl", "list", "short", "sinks"}, 10s);
    const auto& text = listed.stdout_text;
    const auto tab = text.find('\t');
    if (listed.exit_status != 0 || tab == std::string::npos) return {};
    const auto end = text.find_first_of("\t\n", tab + 1);
    return text.substr(tab + 1, end - tab - 1);
}

class PulseInput : public testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        if (server == nullptr || *server == '\0') GTEST_SKIP() << "PulseAudio test service not running";
        sink_ = pick_sink();
        if (sink_.empty()) GTEST_SKIP() << "no PulseAudio sink";
        // A HOME of this test's own whose ALSA default is PulseAudio, recording from the sink's monitor.
        home_ = test::make_temp_dir("pulsehome");
        std::ofstream(home_ / ".asoundrc") << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        setenv("HOME", home_.c_str(), 1);
        setenv("PULSE_SOURCE", (sink_ + ".monitor").c_str(), 1);
        utils::configure_logging("DEBUG", true, false);
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

    std::string sink_;
    fs::path home_;
};

}  // namespace

TEST_F(PulseInput, ToneIntoTheSinkIsReadBackAtItsLevel) {
    const auto devices = SoundCardInputHandler::get_available_input_devices();
    const InputDeviceInfo* pulse = nullptr;
    for (const auto& device : devices)
        if (device.name == "pulse" || (pulse == nullptr && device.name == "default")) pulse = &device;
    ASSERT_NE(pulse, nullptr) << "PortAudio lists no PulseAudio input";
    EXPECT_GE(pulse->channels, 2);
    EXPECT_FALSE(pulse->hostapi_name.empty());

    // 1 kHz at amplitude 0.5 on both channels (RMS 0.354, -9.0 dBFS), 6 seconds.
    const fs::path tone = home_ / "tone.wav";
    const auto made = utils::run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                                          "6", "sine", "1000", "vol", "0.5"},
                                         30s);
    ASSERT_EQ(made.exit_status, 0) << made.stderr_text;

    SoundCardInputHandler handler(pulse->id, pulse->name, kRate, kBlock);
    std::vector<std::string> errors;
    handler.set_on_error([&](const std::string& text) { errors.push_back(text); });
    ASSERT_TRUE(handler.start()) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(handler.input_channels(), 2);

    auto player = utils::ChildProcess::spawn({"paplay", "-d", sink_, tone.string()}, {});
    ASSERT_TRUE(player);

    // Take what has been captured every 20 ms, as the output side would, from 2 s to 4 s into the tone.
    std::vector<float> captured;
    std::vector<float> block(kBlock * 8 * 2);
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < 4s) {
        std::this_thread::sleep_for(20ms);
        const auto frames = static_cast<std::size_t>(handler.get_status().buffer_seconds * kRate + 0.5);
        if (frames == 0) continue;
        const std::size_t take = std::min(frames, block.size() / 2);
        handler.get_audio_data(block.data(), take);
        if (std::chrono::steady_clock::now() - begin > 2s) captured.insert(captured.end(), block.begin(), block.begin() + take * 2);
    }
    player->terminate_and_wait(2s);
    handler.stop();
    EXPECT_TRUE(errors.empty());

    ASSERT_GT(captured.size(), static_cast<std::size_t>(kRate));  // over a second of audio
    int crossings = 0;
    for (std::size_t i = 0; i + 2 < captured.size(); i += 2)
        if ((captured[i] < 0) != (captured[i + 2] < 0)) ++crossings;
    // From the file through paplay, the sink and its monitor to PortAudio the gain is unity (all at
    // 100 %, 48 kHz throughout, 16-bit rounding far below), so the level is the tone's own: RMS
    // 0.354. Up to +0.2 dB: more is another signal in the sink. Down to -1 dB: about a fifth of the
    // two seconds lost to a late start of the player or underruns on a loaded machine.
    EXPECT_TRUE(test::level_within(test::rms_of(captured), test::sine_rms(0.5), -1.0, 0.2));
    const double seconds = static_cast<double>(captured.size() / 2) / kRate;
    EXPECT_NEAR(crossings / seconds / 2, 1000.0, 50.0);  // still the 1 kHz tone
}

TEST(PortAudioInput, IndexPastTheDeviceListIsAStartError) {
    // Real PortAudio (whatever devices this machine has): the index is checked, never looked into.
    SoundCardInputHandler handler(100000, "Gone Card", kRate, kBlock);
    std::vector<std::string> errors;
    handler.set_on_error([&](const std::string& text) { errors.push_back(text); });
    EXPECT_FALSE(handler.start());
    EXPECT_EQ(errors, (std::vector<std::string>{"Device 100000 not found"}));
    std::vector<float> out(2 * 16, 1.0f);
    EXPECT_TRUE(handler.get_audio_data(out.data(), 16));
    for (float s : out) EXPECT_EQ(s, 0.0f);
}
