// Multiroom routing on real sound devices: two PulseAudio null sinks reached through ALSA, each
// captured from its monitor while a 440 Hz deck plays on one and a 1 kHz deck on the other.
// Needs the pulseaudio test service (skipped without it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <future>
#include <numbers>

#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "support/signal_level.h"

using namespace zentavo;
using namespace std::chrono_literals;

namespace {

/// Power of one frequency in a mono float signal (Goertzel over a Hann window).
double tone_power(const std::vector<float>& signal, double frequency, double rate) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const std::size_t n = signal.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
        const double s = signal[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

std::vector<float> capture(const std::string& sink) {
    auto result = utils::run_process({"parec", "-d", sink + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                                      "--channels=1", "--latency-msec=20"},
                                     4000ms, 1 << 22);
    std::vector<float> samples(result.stdout_text.size() / sizeof(float));
    std::memcpy(samples.data(), result.stdout_text.data(), samples.size() * sizeof(float));
    // Skip the first quarter second (routing start-up).
    const std::size_t skip = std::min<std::size_t>(samples.size(), 12000);
    return std::vector<float>(samples.begin() + static_cast<long>(skip), samples.end());
}

}  // namespace

TEST(MultiroomPulse, EachSinkHearsOnlyItsOwnDeck) {
    const char* server = getenv("PULSE_SERVER");
    const char* home = getenv("ZENTAVO_TEST_PULSE_HOME");
    if (!server || !home) GTEST_SKIP() << "pulseaudio test service not running";
    setenv("HOME", home, 1);  // the test HOME names one ALSA PCM per sink
    test::TempDir dir("multiroom-pulse");
    const auto low = dir.path / "low.wav";
    const auto high = dir.path / "high.wav";
    for (const auto& [file, hz] : {std::pair{low, 440}, std::pair{high, 1000}}) {
        // Amplitude 0.25 on both channels, written as given.
        const std::string sine = "0.25*sin(2*PI*" + std::to_string(hz) + "*t)";
        auto made = utils::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "aevalsrc=" + sine + "|" + sine + ":s=48000:d=10", "-c:a", "pcm_f32le",
                                        file.string()},
                                       30s);
        ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
    }

    audio::AudioEngine engine(2048, 48000, audio::DeviceSetting{});
    int room_a = -1, room_b = -1;
    for (const auto& device : engine.get_available_devices()) {
        if (device.name == "roomA") room_a = device.index;
        if (device.name == "roomB") room_b = device.index;
    }
    if (room_a < 0 || room_b < 0) GTEST_SKIP() << "roomA/roomB are not listed as output devices";

    audio::Mixer mixer(engine, 2);
    for (int i = 0; i < 2; ++i) {
        auto deck = mixer.get_deck(i);
        ASSERT_TRUE(deck->load_file((i == 0 ? low : high).string()));
        deck->set_loop(true);
        deck->set_volume(1.0);
        deck->set_output_device(i == 0 ? room_a : room_b, i == 0 ? "roomA" : "roomB");
        ASSERT_TRUE(mixer.ensure_deck_loaded(*deck));
        deck->play();
    }
    mixer.set_mode("multiroom");
    EXPECT_EQ(mixer.routing().worker_keys(),
              (std::vector<std::string>{std::to_string(room_a), std::to_string(room_b)}));
    auto a_future = std::async(std::launch::async, [] { return capture("roomA"); });
    auto b_future = std::async(std::launch::async, [] { return capture("roomB"); });
    const auto a = a_future.get();
    const auto b = b_future.get();
    mixer.set_mode("mixer");
    mixer.cleanup();
    ASSERT_GT(a.size(), 24000u) << "capture too short";
    ASSERT_GT(b.size(), 24000u);
    const double ratio_a = 10.0 * std::log10(tone_power(a, 440, 48000) / (tone_power(a, 1000, 48000) + 1e-30));
    const double ratio_b = 10.0 * std::log10(tone_power(b, 1000, 48000) / (tone_power(b, 440, 48000) + 1e-30));
    EXPECT_GT(ratio_a, 40.0);
    EXPECT_GT(ratio_b, 40.0);
    // Each device plays the tanh of its decks' sum at deck volume 1.0 (no master volume on a
    // device): tanh(0.25 sin) for the files' sine of amplitude 0.25, reaching the monitor at unity
    // gain. Up to +0.2 dB: more is another signal in the sink. Down to -1 dB: about a fifth of
    // the capture lost to the device workers' start or underruns on a loaded machine.
    const double expected = test::sine_rms(0.25, [](double v) { return std::tanh(v); });
    EXPECT_TRUE(test::level_within(test::rms_of(a), expected, -1.0, 0.2)) << "roomA";
    EXPECT_TRUE(test::level_within(test::rms_of(b), expected, -1.0, 0.2)) << "roomB";
}
