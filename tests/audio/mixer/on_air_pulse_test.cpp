// The master on a real sound server that stalls or loses its sink while a deck plays, the master
// records and the live stream runs to the local icecast2: the recording keeps wall-clock length,
// the server never drops the source, the loss is told within 2 s, and the sink heard again once
// it is back. Each test runs a PulseAudio of its own (one null sink, no other to move a stream to)
// so that it may stop the server or unload the sink; icecast2 is the shared test server.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "audio/recording/streaming_settings.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_home.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace std::chrono_literals;
using namespace zentavo;
using Steady = std::chrono::steady_clock;

namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

utils::ProcessResult run(const std::vector<std::string>& argv) { return utils::run_process(argv, 20s); }

/// A PulseAudio of the test's own with one null sink "solo" and an ALSA PCM of the same name.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        socket_ = (dir_ / "runtime" / "native").string();
        std::ofstream(dir_ / ".asoundrc") << "pcm.solo { type pulse device \"solo\" }\n";
        utils::ChildOptions options;
        options.extra_env = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                             "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
        server_ = utils::ChildProcess::spawn(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "--log-target=file:" + (dir_ / "pulseaudio.log").string(), "--log-level=notice",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "--load=" + sink_module()},
            options);
        up_ = server_ && test::eventually([&] { return sink_listed(); }, 20s, 100ms);
    }
    ~PrivatePulse() {
        if (server_) {
            server_->send_signal(SIGCONT);
            server_->terminate_and_wait(3000ms);
        }
    }
    bool up() const { return up_; }
    const std::filesystem::path& home() const { return dir_; }
    std::string server() const { return "unix:" + socket_; }

    bool sink_listed() { return pactl({"list", "short", "sinks"}).stdout_text.find("solo") != std::string::npos; }
    bool unload_sink() {
        const auto modules = pactl({"list", "short", "modules"}).stdout_text;
        const auto at = modules.find("sink_name=solo");
        if (at == std::string::npos) return false;
        const auto line = modules.rfind('\n', at);
        const std::string index = modules.substr(line == std::string::npos ? 0 : line + 1);
        return pactl({"unload-module", index.substr(0, index.find_first_of(" \t"))}).exit_status == 0;
    }
    bool load_sink() {
        std::vector<std::string> args{"load-module", "module-null-sink", "sink_name=solo", "rate=48000", "channels=2"};
        return pactl(args).exit_status == 0;
    }
    void hold() { server_->send_signal(SIGSTOP); }
    /// Every thread of the server on the given cores ("0,1").
    bool pin(const std::string& cpus) {
        return run({"taskset", "-a", "-p", "-c", cpus, std::to_string(server_->pid())}).exit_status == 0;
    }
    void release() { server_->send_signal(SIGCONT); }

    /// The largest sample the sink's monitor gives within `limit` (0 when it gives nothing).
    double monitor_peak(std::chrono::milliseconds limit) {
        utils::ChildOptions options;
        options.stdout_mode = utils::ChildStream::Pipe;
        options.extra_env = {"PULSE_SERVER=" + server()};
        auto parec = utils::ChildProcess::spawn({"parec", "--latency-msec=20", "-d", "solo.monitor", "--raw",
                                                 "--format=float32le", "--rate=48000", "--channels=2"},
                                                options);
        if (!parec) return 0.0;
        double peak = 0.0;
        std::vector<char> bytes;
        char buffer[16384];
        const auto until = Steady::now() + limit;
        while (Steady::now() < until && peak < 0.05) {
            const long n = parec->read_stdout(buffer, sizeof buffer, 200ms);
            if (n <= 0) continue;
            bytes.insert(bytes.end(), buffer, buffer + n);
            const std::size_t whole = bytes.size() / sizeof(float);
            for (std::size_t i = 0; i < whole; ++i) {
                float v;
                std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof v);
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(whole * sizeof(float)));
        }
        parec->terminate_and_wait();
        return peak;
    }

private:
    static std::string sink_module() { return "module-null-sink sink_name=solo rate=48000 channels=2"; }
    utils::ProcessResult pactl(std::vector<std::string> args) {
        args.insert(args.begin(), {"pactl", "--server=" + server()});
        return run(args);
    }

    std::filesystem::path dir_;
    std::string socket_;
    std::unique_ptr<utils::ChildProcess> server_;
    bool up_ = false;
};

/// A deck looping a tone into the master on "solo", the master recording to WAV and streaming to
/// the shared icecast2, with every loss and return of the device noted.
struct OnAir {
    std::unique_ptr<audio::AudioEngine> engine;
    std::unique_ptr<audio::Mixer> mixer;
    std::unique_ptr<audio::Recorder> recorder;
    std::unique_ptr<audio::IcecastStreamer> streamer;
    std::filesystem::path take;
    Steady::time_point recording_started;
    std::mutex mutex;
    std::vector<std::pair<audio::OutputDeviceState, Steady::time_point>> told;
    std::vector<std::string> stream_errors;
    std::string mount;

    bool start(const std::filesystem::path& dir) {
        const auto tone = dir / "tone.wav";
        if (!test::make_sox_wav(tone, {"10", "sine", "440", "gain", "-6"})) return false;
        engine = std::make_unique<audio::AudioEngine>(2048, 48000, std::string("solo"));
        engine->set_on_output_device_state([this](audio::OutputDeviceState state, const std::string&) {
            std::lock_guard lock(mutex);
            told.emplace_back(state, Steady::now());
        });
        mixer = std::make_unique<audio::Mixer>(*engine, 1);
        auto deck = mixer->get_deck(0);
        if (!deck || !deck->load_file(tone.string())) return false;
        deck->set_loop(true);
        if (!mixer->ensure_deck_loaded(*deck) || !deck->play()) return false;
        // On air once the device takes blocks at its own pace (past its prefill and the sound
        // server's start), as when an operator starts a recording in a running program.
        if (!test::eventually([&] { return engine->master_feed_counts().device_blocks >= 16; }, 20s)) return false;

        recorder = std::make_unique<audio::Recorder>(48000, 2, 16, "wav", 192, 0.0);
        mixer->set_recorder(recorder.get());
        take = dir / "take.wav";
        if (!recorder->start_recording(take)) return false;
        recording_started = Steady::now();

        audio::StreamingSettings live;
        live.server = env("ZENTAVO_TEST_ICECAST_HOST") ? env("ZENTAVO_TEST_ICECAST_HOST") : "127.0.0.1";
        live.port = std::atoi(env("ZENTAVO_TEST_ICECAST_PORT"));
        mount = "/on-air-" + std::to_string(::getpid());
        live.mountpoint = mount;
        live.credentials = std::string("source:") + env("ZENTAVO_TEST_ICECAST_PASSWORD");
        live.reconnect_wait = 1;
        live.queue_blocks = 512;
        streamer = std::make_unique<audio::IcecastStreamer>(48000, 2, live.normalized());
        streamer->set_on_error([this](const std::string& message) {
            std::lock_guard lock(mutex);
            stream_errors.push_back(message);
        });
        mixer->set_streamer(streamer.get());
        return streamer->start_streaming();
    }
    /// Stops the recording; its length in seconds beside the wall time it ran.
    std::pair<double, double> stop_recording() {
        const double wall = std::chrono::duration<double>(Steady::now() - recording_started).count();
        recorder->stop_recording();
        SF_INFO info{};
        SNDFILE* file = sf_open(take.c_str(), SFM_READ, &info);
        if (file == nullptr) return {-1.0, wall};
        sf_close(file);
        return {static_cast<double>(info.frames) / 48000.0, wall};
    }
    std::vector<std::pair<audio::OutputDeviceState, Steady::time_point>> told_now() {
        std::lock_guard lock(mutex);
        return told;
    }
    std::vector<std::string> errors_now() {
        std::lock_guard lock(mutex);
        return stream_errors;
    }
    bool mount_listed() {
        const auto result = run({"curl", "-sf", "--max-time", "5",
                                 std::string("http://127.0.0.1:") + env("ZENTAVO_TEST_ICECAST_PORT") + "/status-json.xsl"});
        return result.stdout_text.find(mount) != std::string::npos;
    }
    ~OnAir() {
        if (mixer) {
            mixer->set_streamer(nullptr);
            mixer->set_recorder(nullptr);
        }
        if (streamer) streamer->stop_streaming();
        mixer.reset();
        engine.reset();
    }
};

class OnAirPulse : public testing::Test {
protected:
    void SetUp() override {
        if (!env("ZENTAVO_TEST_ICECAST_PORT") || !env("ZENTAVO_TEST_ICECAST_PASSWORD"))
            GTEST_SKIP() << "icecast service not running";
        if (run({"sh", "-c", "command -v pulseaudio && command -v pactl && command -v parec"}).exit_status != 0)
            GTEST_SKIP() << "PulseAudio is not installed";
        pulse_ = std::make_unique<PrivatePulse>(dir_.path / "pulse");
        ASSERT_TRUE(pulse_->up()) << "the private PulseAudio did not come up";
        // ALSA reads the PCM from $HOME/.asoundrc and the plug-in its server when PortAudio starts,
        // which this process does first in the test.
        setenv("HOME", pulse_->home().c_str(), 1);
        setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
        utils::configure_logging("DEBUG", false, true);
    }
    test::TempDir dir_{"on-air"};
    std::unique_ptr<PrivatePulse> pulse_;
};

}  // namespace

TEST_F(OnAirPulse, ASinkThatGoesAwayIsToldTheRecordingAndStreamKeepTimeAndItIsHeardWhenBack) {
    OnAir air;
    ASSERT_TRUE(air.start(dir_.path)) << "could not go on air";
    ASSERT_TRUE(test::eventually([&] { return air.mount_listed(); }, 20s, 200ms)) << "the stream never reached icecast2";
    std::this_thread::sleep_for(3s);  // on air for a while, as an operator would be
    ASSERT_TRUE(air.told_now().empty()) << "a device that plays was told as lost";

    ASSERT_TRUE(pulse_->unload_sink());
    const auto unloaded = Steady::now();
    ASSERT_TRUE(test::eventually([&] { return !air.told_now().empty(); }, 10s));
    const auto lost = air.told_now().front();
    EXPECT_EQ(lost.first, audio::OutputDeviceState::Lost);
    EXPECT_LE(lost.second - unloaded, 2s) << "the loss was told late";

    std::this_thread::sleep_for(20s);  // 20 s without a device: icecast2 drops a silent source after 16 s
    EXPECT_TRUE(air.mount_listed()) << "icecast2 dropped the source while the device was gone";
    EXPECT_TRUE(air.errors_now().empty()) << air.errors_now().front();

    ASSERT_TRUE(pulse_->load_sink());
    const auto loaded = Steady::now();
    EXPECT_GT(pulse_->monitor_peak(8s), 0.1) << "the sink loaded again stays silent";
    EXPECT_LE(Steady::now() - loaded, 8s);
    ASSERT_TRUE(test::eventually([&] { return air.told_now().size() >= 2; }, 10s));
    EXPECT_EQ(air.told_now()[1].first, audio::OutputDeviceState::Back);
    EXPECT_EQ(air.told_now().size(), 2u);

    const auto [length, wall] = air.stop_recording();
    EXPECT_NEAR(length, wall, wall * 0.02) << "the recording is not as long as the show";
    EXPECT_TRUE(air.mount_listed());
    EXPECT_TRUE(air.errors_now().empty());
}

TEST_F(OnAirPulse, AHeldSoundServerLosesNothingOnAir) {
    OnAir air;
    ASSERT_TRUE(air.start(dir_.path)) << "could not go on air";
    ASSERT_TRUE(test::eventually([&] { return air.mount_listed(); }, 20s, 200ms)) << "the stream never reached icecast2";
    std::this_thread::sleep_for(2s);
    pulse_->hold();
    std::this_thread::sleep_for(25s);
    pulse_->release();
    EXPECT_TRUE(test::eventually([&] { return air.told_now().size() >= 2; }, 10s)) << "the return was not told";
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(air.mount_listed()) << "icecast2 dropped the source while the sound server was held";
    EXPECT_TRUE(air.errors_now().empty()) << air.errors_now().front();
    const auto [length, wall] = air.stop_recording();
    EXPECT_NEAR(length, wall, wall * 0.02) << "the recording is not as long as the show";
}

namespace {

/// A real-time neighbour: a thread of the same priority as our audio threads that holds a core
/// for 150 ms every 500 ms, as a busy virtual machine or another program's audio thread does.
struct RealTimeNeighbour {
    std::atomic<bool> stop{false};
    std::thread thread;
    bool realtime = false;
    RealTimeNeighbour() {
        std::atomic<int> started{0};
        thread = std::thread([this, &started] {
            sched_param param{};
            param.sched_priority = 10;
            realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            started = 1;
            while (!stop) {
                const auto busy_until = Steady::now() + 150ms;
                while (Steady::now() < busy_until) {
                }
                std::this_thread::sleep_for(350ms);
            }
        });
        while (!started) std::this_thread::yield();
    }
    ~RealTimeNeighbour() {
        stop = true;
        thread.join();
    }
};

}  // namespace

TEST_F(OnAirPulse, AMasterRecordingBesideARealTimeNeighbourLastsAsLongAsTheShow) {
    // The program, its sound server and the neighbour on the same two cores.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    std::string cpus;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
        ++taken;
    }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof two, &two), 0);
    EXPECT_TRUE(pulse_->pin(cpus));
    RealTimeNeighbour neighbour;
    if (!neighbour.realtime) std::printf("real-time scheduling is not allowed here: the neighbour runs at normal priority\n");
    OnAir air;
    ASSERT_TRUE(air.start(dir_.path)) << "could not go on air";
    std::this_thread::sleep_for(60s);
    const auto [length, wall] = air.stop_recording();
    EXPECT_NEAR(length, wall, wall * 0.02) << "the recording is not as long as the show";
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}
