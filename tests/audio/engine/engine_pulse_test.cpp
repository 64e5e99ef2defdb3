// The engine on real PortAudio devices: the private PulseAudio's null sinks appear as ALSA
// devices, and a tone played on roomA through the master stream comes back from its monitor.
// Needs the PulseAudio test service (scripts/services/pulseaudio.sh); skips without it.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "engine_test_support.h"
#include "rt/thread_priority.h"
#include "support/signal_level.h"

using namespace std::chrono_literals;
using namespace zentavo;
using namespace zentavo::audio;

namespace {

class PulseOutput : public testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("ZENTAVO_TEST_PULSE_HOME");
        const char* server = std::getenv("PULSE_SERVER");
        if (home == nullptr || *home == '\0' || server == nullptr || *server == '\0')
            GTEST_SKIP() << "PulseAudio test service not running";
        // ALSA reads the sinks' PCM names from $HOME/.asoundrc when PortAudio starts.
        setenv("HOME", home, 1);
        utils::configure_logging("DEBUG", false, true);
    }
};

}  // namespace

TEST_F(PulseOutput, SinksAreListedAndAToneComesBackFromTheMonitor) {
    constexpr int kRate = 48000;
    constexpr int kBlock = 1024;
    AudioEngine engine(kBlock, kRate, std::string("roomA"));
    const auto devices = engine.get_available_devices();
    int room_a = -1;
    bool room_b = false;
    for (const auto& d : devices) {
        if (d.display_name == "roomA (ALSA)") room_a = d.index;
        room_b |= d.display_name == "roomB (ALSA)";
    }
    ASSERT_GE(room_a, 0) << "roomA is not listed";
    EXPECT_TRUE(room_b);
    EXPECT_EQ(engine.device(), OutputDevice::at(room_a));

    // Whether this system lets a thread of ours run at real-time priority: then the device's
    // callback thread must, from its second block on (it asks on its first).
    bool realtime_allowed = false;
    std::thread([&] { realtime_allowed = rt::request_realtime_priority(pthread_self()); }).join();
    std::atomic<int> blocks{0};
    std::atomic<int> later_policy{-1};

    // 440 Hz at amplitude 0.5 on both channels.
    std::atomic<std::uint64_t> phase{0};
    engine.start_stream([&](float* out, std::size_t frames, const CallbackTimeInfo&, CallbackStatus) {
        if (blocks.fetch_add(1, std::memory_order_relaxed) > 0) later_policy.store(sched_getscheduler(0));
        std::uint64_t n = phase.load(std::memory_order_relaxed);
        for (std::size_t f = 0; f < frames; ++f, ++n) {
            const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / kRate));
            out[2 * f] = out[2 * f + 1] = v;
        }
        phase.store(n, std::memory_order_relaxed);
    });
    ASSERT_TRUE(engine.is_running());

    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    auto recorder = utils::ChildProcess::spawn({"parec", "--latency-msec=20", "-d", "roomA.monitor", "--raw",
                                                "--format=float32le", "--rate=48000", "--channels=2"},
                                               options);
    ASSERT_TRUE(recorder);
    std::vector<float> captured;
    std::vector<char> bytes;
    const auto until = std::chrono::steady_clock::now() + 5s;  // parec takes a second or two to start
    char buffer[16384];
    while (std::chrono::steady_clock::now() < until) {
        const long n = recorder->read_stdout(buffer, sizeof buffer, 500ms);
        if (n <= 0) continue;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    recorder->terminate_and_wait();
    engine.stop_stream();
    EXPECT_FALSE(engine.is_running());
    captured.resize(bytes.size() / sizeof(float));
    std::memcpy(captured.data(), bytes.data(), captured.size() * sizeof(float));

    // Analyse one second from the middle of the capture (left channel).
    const std::size_t frames = captured.size() / 2;
    ASSERT_GT(frames, static_cast<std::size_t>(kRate * 3 / 2)) << "too little captured";
    const std::size_t first = frames / 2 - kRate / 2;
    double energy = 0.0;
    for (std::size_t f = first; f < first + kRate; ++f) energy += static_cast<double>(captured[2 * f]) * captured[2 * f];
    // Power at a frequency over the window (Goertzel).
    auto power = [&](double hz) {
        const double k = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t f = first; f < first + kRate; ++f) {
            const double s0 = captured[2 * f] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    const double rms = std::sqrt(energy / kRate);
    // The path from the callback to the monitor has unity gain (stream and sink at 100 %, no
    // resampling; the sink's 16-bit samples round at -90 dBFS), so the level is the tone's own:
    // amplitude 0.5, RMS 0.354. Up to +0.2 dB: anything louder is another signal in the sink.
    // Down to -1 dB: about a fifth of the window lost to underruns on a loaded machine.
    EXPECT_TRUE(test::level_within(rms, test::sine_rms(0.5), -1.0, 0.2)) << "captured frames " << frames;
    EXPECT_GT(power(440.0), 100.0 * power(330.0));
    EXPECT_GT(power(440.0), 100.0 * power(880.0));

    ASSERT_GT(blocks.load(), 1);
    if (realtime_allowed) {
        EXPECT_EQ(later_policy.load(), SCHED_FIFO) << "the device's callback thread is not real-time";
    } else {
        std::printf("real-time scheduling is not allowed here: the callback's priority was not checked\n");
    }
}
