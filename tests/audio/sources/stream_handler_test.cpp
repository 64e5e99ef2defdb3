#include "audio/sources/stream_handler.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sources/live_frame_fifo.h"
#include "audio/sources/url_redaction.h"
#include "source_test_support.h"
#include "support/loopback.h"
#include "support/child_processes.h"
#include "support/failure_evidence.h"
#include "support/signal_level.h"
#include "support/silent_server.h"
#include "utils/child_process.h"
#include "support/eventually.h"

using namespace zentavo;
using namespace zentavo::audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const auto* const kLogHome = testing::AddGlobalTestEnvironment(new test::LogHome);
const bool kEvidence = test::show_evidence_on_failure();

constexpr int kRate = 48000;

/// Collects hook calls from the reader thread.
struct Events {
    std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<bool> gave_up;  // per error: whether the reader gave up with it
    std::atomic<int> connected{0};

    void attach(StreamHandler& handler) {
        handler.set_on_error_with_give_up([this](const std::string& text, bool final) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
            gave_up.push_back(final);
        });
        handler.set_on_connected([this] { ++connected; });
    }
    std::vector<std::string> error_list() {
        std::lock_guard lock(mutex);
        return errors;
    }
    std::vector<bool> gave_up_list() {
        std::lock_guard lock(mutex);
        return gave_up;
    }
};

/// FFmpeg processes that are children of this test process (and still running).
int ffmpeg_children() { return static_cast<int>(test::child_pids("ffmpeg", false).size()); }

using test::closed_port;

/// A loopback HTTP server that sends ffmpeg-made MP3 tones at their own bit rate, as a station does.
class PacedStation : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = test::make_temp_dir("station");
        // 1 kHz sine at amplitude 0.5: 20 s for the long tests, 2.5 s for a station that closes.
        for (auto [name, seconds] : {std::pair{"tone.mp3", "20"}, std::pair{"short.mp3", "2.5"}}) {
            const auto made = utils::run_process(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000", "-t", seconds,
                 "-c:a", "libmp3lame", "-b:a", "128k", (folder_ / name).string()},
                60s);
            ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
        }
        // What the Icecast source loops, like a station's program: the tone under a faint noise
        // floor (46 dB down, no change to its level), as bare MP3 frames without a tag or header
        // frame, so the loop is seamless. A listener joins mid-stream, where FFmpeg finds the format
        // by counting consecutive frames; the frames of a pure tone repeat so exactly that their
        // data mimics frame headers, and the file's tag breaks the run at every loop, so a late
        // joiner (a busy machine starts the listener seconds after the source) would wait for up
        // to 1 MiB of the stream, a minute at its rate, before FFmpeg gives any audio.
        const auto made = utils::run_process(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "aevalsrc=0.5*sin(2*PI*1000*t)+0.005*(2*random(0)-1)|0.5*sin(2*PI*1000*t)+0.005*(2*random(1)-1):s=48000",
             "-t", "20", "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
             (folder_ / "station.mp3").string()},
            60s);
        ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
        utils::ChildOptions options;
        options.stdout_mode = utils::ChildStream::Pipe;
        server_ = utils::ChildProcess::spawn({"/usr/bin/python3", ZENTAVO_SOURCE_DIR "/tests/audio/sources/paced_http_server.py",
                                              folder_.string(), "16000"},
                                             options);
        ASSERT_TRUE(server_);
        std::string line;
        char c = 0;
        while (server_->read_stdout(&c, 1, 10s) == 1 && c != '\n') line += c;
        port_ = std::atoi(line.c_str());
        ASSERT_GT(port_, 0) << line;
    }
    static void TearDownTestSuite() {
        if (server_) server_->terminate_and_wait(2s);
        server_.reset();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

    static inline fs::path folder_;
    static inline std::unique_ptr<utils::ChildProcess> server_;
    static inline int port_ = 0;
};

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

}  // namespace

TEST(StreamArguments, FfmpegCommandLine) {
    EXPECT_EQ(StreamHandler::ffmpeg_arguments("ffmpeg", "http://radio.example/live", 48000),
              (std::vector<std::string>{"ffmpeg", "-reconnect", "1", "-reconnect_streamed", "1",
                                        "-reconnect_delay_max", "5", "-i", "http://radio.example/live", "-f",
                                        "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-ar", "48000", "-loglevel",
                                        "error", "-"}));
}

TEST(UrlRedaction, UserInfoIsHidden) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:s3cret@radio.example:8000/live", "http://***@radio.example:8000/live"},
        {"https://user@radio.example/live?x=a@b", "https://***@radio.example/live?x=a@b"},
        {"http://radio.example/live?mail=a@b.example", "http://radio.example/live?mail=a@b.example"},
        {"http://a:b@c@radio.example/", "http://***@radio.example/"},
        {"http://radio.example/live@night", "http://radio.example/live@night"},
        // A password may hold any character; none of it is ever shown.
        {"http://user:s3cr/t@127.0.0.1:8080/x.mp3", "http://***@127.0.0.1:8080/x.mp3"},
        {"http://user:p@ss/w?rd#x@radio.example/x.mp3", "http://***@radio.example/x.mp3"},
        {"http://user:a?b@radio.example/x.mp3", "http://***@radio.example/x.mp3"},
        {"http://tok/en:@radio.example", "http://***@radio.example"},
        {"http://radio.example", "http://radio.example"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url_userinfo(url), shown) << url;
}

TEST(LiveFrameFifo, TenSecondBoundKeepsTheNewestChunks) {
    // 10 "seconds" of 100 frames each, chunks of 40 frames.
    LiveFrameFifo fifo(1000, 40, LiveFrameFifo::TrimRule::KeepNewestChunk);
    std::vector<float> chunk(80);
    for (int n = 0; n < 30; ++n) {
        std::fill(chunk.begin(), chunk.end(), static_cast<float>(n));
        fifo.push(chunk.data(), 40);
    }
    EXPECT_EQ(fifo.frames(), 1000u);  // 25 chunks
    std::vector<float> out(2 * 1200, -1.0f);
    EXPECT_EQ(fifo.pop(out.data(), 1200), 1000u);
    EXPECT_EQ(out[0], 5.0f);           // chunks 0..4 dropped
    EXPECT_EQ(out[2 * 999], 29.0f);    // the newest kept
    EXPECT_EQ(out[2 * 1000], -1.0f);   // the rest untouched (the caller writes silence)

    // A single chunk longer than the bound is never dropped whole.
    LiveFrameFifo small(10, 40, LiveFrameFifo::TrimRule::KeepNewestChunk);
    small.push(chunk.data(), 30);
    EXPECT_EQ(small.frames(), 30u);
    small.push(chunk.data(), 20);
    EXPECT_EQ(small.frames(), 20u);
}

TEST(LiveFrameFifo, SplitsChunksAcrossTakes) {
    LiveFrameFifo fifo(1000, 100, LiveFrameFifo::TrimRule::KeepNewestChunk);
    std::vector<float> in(200);
    for (int i = 0; i < 200; ++i) in[i] = static_cast<float>(i);
    fifo.push(in.data(), 100);
    std::vector<float> out(2 * 30);
    EXPECT_EQ(fifo.pop(out.data(), 30), 30u);
    EXPECT_EQ(fifo.pop(out.data(), 30), 30u);
    EXPECT_EQ(out[0], 60.0f);
    EXPECT_EQ(fifo.frames(), 40u);
    EXPECT_EQ(fifo.chunks(), 1u);
}

TEST(StreamHandlerIdle, SilenceStopAndSettingsBeforeAnyStart) {
    StreamHandler handler("http://127.0.0.1:9/none", kRate);
    std::vector<float> out(2 * 256, 1.0f);
    EXPECT_TRUE(handler.get_audio_data(out.data(), 256));
    for (float s : out) ASSERT_EQ(s, 0.0f);
    handler.stop();
    handler.stop();
    handler.set_reconnect_settings(false, -3, 0);  // stored as given
    EXPECT_FALSE(handler.auto_reconnect());
    EXPECT_EQ(handler.reconnect_wait(), -3);
    EXPECT_EQ(handler.max_reconnect_attempts(), 0);
    const auto record = handler.get_status().to_record();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "connected", "running", "buffer_samples", "buffer_seconds"}));
    EXPECT_EQ(record.get_bool("running"), false);
    EXPECT_EQ(StreamHandler("x", 0).get_status().buffer_seconds, 0.0);
}

TEST(StreamHandlerIdle, MissingFfmpeg) {
    StreamHandler handler("http://127.0.0.1:9/none", kRate, "/nonexistent/ffmpeg");
    Events events;
    events.attach(handler);
    EXPECT_FALSE(handler.start());
    EXPECT_FALSE(handler.is_running());
    EXPECT_EQ(events.error_list(), (std::vector<std::string>{"FFmpeg not found. Please install FFmpeg."}));
    std::vector<float> out(8, 3.0f);
    EXPECT_FALSE(handler.get_audio_data(out.data(), 4));
    EXPECT_EQ(out[0], 3.0f);
}

TEST_F(PacedStation, PlaysBuffersGrowAndStopLeavesNoFfmpeg) {
    StreamHandler handler(url("tone.mp3"), kRate);
    Events events;
    events.attach(handler);
    std::vector<float> block(2 * 2048);
    ASSERT_TRUE(handler.start());
    EXPECT_TRUE(handler.start());  // already running
    EXPECT_TRUE(handler.get_audio_data(block.data(), 2048));  // nothing has arrived yet: silence
    EXPECT_EQ(rms(block), 0.0);

    ASSERT_TRUE(test::eventually([&] { return handler.get_status().buffer_seconds >= 1.0; }, 20s));
    const double first = handler.get_status().buffer_seconds;
    std::this_thread::sleep_for(2s);
    const auto status = handler.get_status();
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.running);
    // The station sends in real time: about two more seconds are buffered, never all 20 at once.
    EXPECT_GT(status.buffer_seconds, first + 0.5);
    EXPECT_LT(status.buffer_seconds, first + 6.0);
    EXPECT_EQ(status.buffer_samples, static_cast<std::size_t>(status.buffer_seconds * kRate + 0.5));
    EXPECT_EQ(events.connected.load(), 1);
    EXPECT_EQ(ffmpeg_children(), 1);

    // The audio is the tone at its level (sine of amplitude 0.5: RMS about 0.354), taken
    // without allocating.
    for (int i = 0; i < 12; ++i) handler.get_audio_data(block.data(), 2048);  // past the decoder's start
    test::AllocationCounter::begin();
    const bool got = handler.get_audio_data(block.data(), 2048);
    const long allocations = test::AllocationCounter::end();
    EXPECT_TRUE(got);
    EXPECT_EQ(allocations, 0);
    EXPECT_NEAR(rms(block), 0.354, 0.03);

    const auto before = std::chrono::steady_clock::now();
    handler.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4500ms);
    EXPECT_FALSE(handler.is_running());
    EXPECT_FALSE(handler.is_connected());
    EXPECT_TRUE(handler.has_data());  // stop keeps the buffer
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
    EXPECT_TRUE(events.error_list().empty());
    handler.clear_buffer();
    EXPECT_FALSE(handler.has_data());
}

TEST_F(PacedStation, StationThatClosesIsReopenedAtOnceKeepingTheBuffer) {
    StreamHandler handler(url("short.mp3"), kRate);
    handler.set_reconnect_settings(true, 30, 5);  // a wait would show as a stall
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return handler.spawn_count() >= 3; }, 30s));
    EXPECT_GE(handler.get_status().buffer_seconds, 4.0);
    EXPECT_TRUE(events.error_list().empty());
    handler.stop();
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
}

TEST_F(PacedStation, DeadUrlsReachTheAttemptLimit) {
    // FFmpeg ends at once on a 404 or a refused connection; each end is a failed start.
    const std::vector<std::string> urls = {url("missing.mp3"),
                                           "http://127.0.0.1:" + std::to_string(closed_port()) + "/live"};
    for (const auto& dead : urls) {
        SCOPED_TRACE(dead);
        StreamHandler handler(dead, kRate);
        handler.set_reconnect_settings(true, 1, 3);
        Events events;
        events.attach(handler);
        ASSERT_TRUE(handler.start());
        ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, 30s));
        std::this_thread::sleep_for(1500ms);  // no further spawns after giving up
        EXPECT_EQ(events.error_list(), (std::vector<std::string>{"Max reconnect attempts reached"}));
        EXPECT_EQ(events.gave_up_list(), (std::vector<bool>{true}));
        EXPECT_TRUE(handler.has_failed());
        EXPECT_EQ(handler.spawn_count(), 3);
        EXPECT_FALSE(handler.is_connected());
        EXPECT_TRUE(handler.is_running());  // given up, but running until stop
        EXPECT_TRUE(handler.start());       // starts nothing
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(handler.spawn_count(), 3);
        handler.stop();
        // The reader ends its own child once stopped; none is left after a short while.
        EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
    }
}

TEST_F(PacedStation, WithoutAutoReconnectTheFirstFailureEndsTheReader) {
    StreamHandler handler(url("missing.mp3"), kRate);
    handler.set_reconnect_settings(false, 1, 5);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, 20s));
    std::this_thread::sleep_for(1500ms);
    const auto errors = events.error_list();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to start stream: ", 0), 0u) << errors[0];
    EXPECT_EQ(events.gave_up_list(), (std::vector<bool>{true}));
    EXPECT_TRUE(handler.has_failed());
    EXPECT_EQ(handler.spawn_count(), 1);
    handler.stop();
}

TEST_F(PacedStation, UserInfoNeverReachesTheLog) {
    const std::string secret_url =
        "http://listener:Pa55word@127.0.0.1:" + std::to_string(port_) + "/missing.mp3";
    StreamHandler handler(secret_url, kRate);
    handler.set_reconnect_settings(true, 1, 2);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, 20s));
    handler.stop();
    const std::string log = test::read_log();
    EXPECT_NE(log.find("http://***@127.0.0.1:"), std::string::npos);
    EXPECT_EQ(log.find("Pa55word"), std::string::npos);
    for (const auto& text : events.error_list()) EXPECT_EQ(text.find("Pa55word"), std::string::npos);
}

TEST_F(PacedStation, LiveIcecastMount) {
    // A real station: the icecast2 test service with a source client feeding the tone.
    const char* host = std::getenv("ZENTAVO_TEST_ICECAST_HOST");
    const char* port = std::getenv("ZENTAVO_TEST_ICECAST_PORT");
    if (host == nullptr || port == nullptr || std::getenv("ZENTAVO_TEST_ICECAST_PASSWORD") == nullptr)
        GTEST_SKIP() << "icecast2 test service not running";
    const std::string mount = "/zt-sources-" + std::to_string(getpid()) + ".mp3";
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    auto source = utils::ChildProcess::spawn({"/usr/bin/python3", ZENTAVO_SOURCE_DIR "/tests/audio/sources/icecast_source.py",
                                              host, port, mount, (folder_ / "station.mp3").string(), "16000"},
                                             options);
    ASSERT_TRUE(source);
    std::string line;
    char c = 0;
    while (source->read_stdout(&c, 1, 10s) == 1 && c != '\n') line += c;
    ASSERT_EQ(line, "streaming");

    StreamHandler handler(std::string("http://") + host + ":" + port + mount, kRate);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return handler.get_status().buffer_seconds >= 3.0; }, 30s));
    EXPECT_TRUE(handler.is_connected());
    std::vector<float> block(2 * 4096);
    for (int i = 0; i < 12; ++i) handler.get_audio_data(block.data(), 4096);
    handler.get_audio_data(block.data(), 4096);
    // The station's tone (amplitude 0.5, RMS 0.354) after MP3 at 128 kbit/s and back, measured
    // over one 4096-frame block: within +-0.75 dB.
    EXPECT_TRUE(test::level_within(rms(block), test::sine_rms(0.5), -0.75, 0.75));
    handler.stop();
    source->terminate_and_wait(2s);
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
    EXPECT_TRUE(events.error_list().empty());
#if ZENTAVO_SANITIZED
    // Slowed several times over by a sanitizer, the reader may once find the station late and
    // connect again; in a plain build a steady station is read by one child.
    EXPECT_LE(handler.spawn_count(), 2);
#else
    EXPECT_EQ(handler.spawn_count(), 1);
#endif
}

TEST_F(PacedStation, RepeatedStartAndStopLeaveNothingRunning) {
    // Stops at every moment of the reader's life: before the child, while connecting, while reading.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto handler = std::make_unique<StreamHandler>(url("tone.mp3"), kRate);
        ASSERT_TRUE(handler->start());
        std::this_thread::sleep_for(std::chrono::milliseconds(150 * round));
        const auto before = std::chrono::steady_clock::now();
        if (round % 2 == 0) handler->stop();
        handler.reset();  // the destructor stops as well
        EXPECT_LT(std::chrono::steady_clock::now() - before, 4500ms);
        // The reader ends its own child once stopped; none is left after a short while.
        EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
    }
}

TEST_F(PacedStation, StopDuringAReconnectWaitReturnsPromptly) {
    StreamHandler handler(url("missing.mp3"), kRate);
    handler.set_reconnect_settings(true, 60, 5);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return handler.spawn_count() == 1 && !handler.is_connected(); }, 20s));
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    handler.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(handler.spawn_count(), 1);
}

/// A tone of `seconds` as take.mp3 in `folder`, served by a plain web server (which sends a file
/// far faster than real time); gives the file's address, empty on failure.
std::string serve_tone_file(const fs::path& folder, int seconds, std::unique_ptr<utils::ChildProcess>& server) {
    const auto made = utils::run_process(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000", "-t", std::to_string(seconds), "-c:a",
         "libmp3lame", "-b:a", "128k", (folder / "take.mp3").string()},
        60s);
    EXPECT_EQ(made.exit_status, 0) << made.stderr_text;
    if (made.exit_status != 0) return {};
    const int port = closed_port();
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Null;
    options.stderr_mode = utils::ChildStream::Null;
    server = utils::ChildProcess::spawn(
        {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(),
         std::to_string(port)},
        options);
    const std::string root = "http://127.0.0.1:" + std::to_string(port) + "/";
    const bool answers = server && test::eventually(
                                       [&] {
                                           return utils::run_process({"curl", "-sf", "-o", "/dev/null", root}, 5s)
                                                      .exit_status == 0;
                                       },
                                       10s);
    EXPECT_TRUE(answers) << "the web server answers";
    return answers ? root + "take.mp3" : std::string();
}

// An MP3 on a plain web server plays from start to end at the pace it is taken, then ends without
// an error; no audio is lost to the FIFO's bound.
TEST(OnDemandStream, FileOnAPlainWebServerPlaysThroughAndEnds) {
    const fs::path folder = test::make_temp_dir("ondemand");
    std::unique_ptr<utils::ChildProcess> server;
    const std::string url = serve_tone_file(folder, 14, server);
    ASSERT_FALSE(url.empty());

    StreamHandler handler(url, kRate);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    // Taken at real time, as the audio thread takes it: one RMS per second.
    constexpr std::size_t kBlock = 1024;
    std::vector<float> block(kBlock * 2), second;
    std::vector<double> levels;
    auto next = std::chrono::steady_clock::now();
    const auto deadline = next + 30s;
    while (!handler.has_ended() && std::chrono::steady_clock::now() < deadline) {
        handler.get_audio_data(block.data(), kBlock);
        second.insert(second.end(), block.begin(), block.end());
        if (second.size() >= static_cast<std::size_t>(kRate) * 2) {
            levels.push_back(rms(second));
            second.clear();
        }
        next += std::chrono::microseconds(kBlock * 1000000 / kRate);
        std::this_thread::sleep_until(next);
    }
    EXPECT_TRUE(handler.has_ended()) << "the file ends";
    // From the first second that holds audio (the child needs a moment to start), every second
    // of the file is heard: nothing of it was dropped for arriving too early.
    std::size_t first = 0;
    while (first < levels.size() && levels[first] < 0.01) ++first;
    ASSERT_GE(levels.size(), first + 13) << "the whole file plays";
    for (std::size_t s = first + 1; s < first + 13; ++s) EXPECT_GT(levels[s], 0.3) << "second " << s;
    EXPECT_LT(levels.size(), first + 17) << "ends about when the file does";
    EXPECT_TRUE(events.error_list().empty()) << events.error_list().front();
    EXPECT_EQ(handler.spawn_count(), 1);
    handler.stop();
    server->terminate_and_wait(2s);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// On a busy machine FFmpeg may take seconds to start. A short file it then reads through is still
// a file that ended, not a station that dropped: it is fetched once, not played a second time.
TEST(OnDemandStream, AShortFileBehindASlowStartEndsOnce) {
    const fs::path folder = test::make_temp_dir("ondemand-slow");
    std::unique_ptr<utils::ChildProcess> server;
    const std::string url = serve_tone_file(folder, 4, server);
    ASSERT_FALSE(url.empty());
    const fs::path slow_ffmpeg = folder / "slow-ffmpeg";
    {
        std::ofstream script(slow_ffmpeg);
        script << "#!/bin/sh\nsleep 3\nexec ffmpeg \"$@\"\n";
    }
    fs::permissions(slow_ffmpeg, fs::perms::owner_all);

    StreamHandler handler(url, kRate, slow_ffmpeg.string());
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    // Taken at twice real time: the file's 4 s are over in about 2 s once they arrive.
    constexpr std::size_t kBlock = 1024;
    std::vector<float> block(kBlock * 2);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!handler.has_ended() && std::chrono::steady_clock::now() < deadline) {
        handler.get_audio_data(block.data(), kBlock);
        std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 500000 / kRate));
    }
    EXPECT_TRUE(handler.has_ended()) << "the file ends";
    EXPECT_EQ(handler.spawn_count(), 1) << "the file is fetched once";
    EXPECT_TRUE(events.error_list().empty()) << events.error_list().front();
    handler.stop();
    server->terminate_and_wait(2s);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// A server that accepts the connection and never answers: the reader restarts the child after
// NO_AUDIO_SECONDS of silence, each time as a failed start, until the attempts run out.
TEST(SilentStream, AServerThatNeverAnswersRunsOutOfAttempts) {
    const test::SilentServer server(8);
    ASSERT_TRUE(server.ok());
    StreamHandler handler(server.url("/live"), kRate);
    handler.set_reconnect_settings(true, 1, 2);
    Events events;
    events.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); },
                           std::chrono::seconds(2 * StreamHandler::NO_AUDIO_SECONDS + 15)));
    EXPECT_EQ(events.error_list(), (std::vector<std::string>{"Max reconnect attempts reached"}));
    EXPECT_EQ(handler.spawn_count(), 2);
    EXPECT_NE(test::read_log().find("no audio for 10 seconds"), std::string::npos);
    handler.stop();
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
}

// Many stream decks at once (a project or playlist full of stations): at most
// MAX_CONCURRENT_STARTS children are starting at any time. Against a server that never answers,
// the children beyond that wait their turn, and a stop ends a handler that is still waiting.
TEST(StartTurns, ManyHandlersStartAFewChildrenAtATime) {
    const test::SilentServer server(64);
    ASSERT_TRUE(server.ok());
    const std::string url = server.url("/live");
    constexpr int kHandlers = 12;
    std::vector<std::unique_ptr<StreamHandler>> handlers;
    const auto first_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHandlers; ++i) {
        handlers.push_back(std::make_unique<StreamHandler>(url, kRate));
        ASSERT_TRUE(handlers.back()->start());
    }
    int most = 0;
    for (int i = 0; i < 40; ++i) {
        most = std::max(most, ffmpeg_children());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(most, StreamHandler::MAX_CONCURRENT_STARTS);
    int spawned = 0;
    for (const auto& handler : handlers) spawned += handler->spawn_count();
    // Until the first children reach the no-audio limit, nobody else has had a turn. On a slow
    // machine (a sanitizer build on two cores) that limit can pass during the watching above:
    // those children are ended and hand their turns on, so more have been started by now.
    if (std::chrono::steady_clock::now() - first_start < std::chrono::seconds(StreamHandler::NO_AUDIO_SECONDS)) {
        EXPECT_EQ(spawned, StreamHandler::MAX_CONCURRENT_STARTS);
    } else {
        EXPECT_GE(spawned, StreamHandler::MAX_CONCURRENT_STARTS);
        EXPECT_LE(spawned, 3 * kHandlers);
    }
    const auto before = std::chrono::steady_clock::now();
    for (const auto& handler : handlers) handler->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
}

// A turn is given back as soon as a child delivers audio: a dozen handlers on a live station all
// play, each from its first child.
TEST_F(PacedStation, ManyHandlersOnAStationAllGetTheirTurn) {
    constexpr int kHandlers = 12;
    std::vector<std::unique_ptr<StreamHandler>> handlers;
    for (int i = 0; i < kHandlers; ++i) {
        handlers.push_back(std::make_unique<StreamHandler>(url("tone.mp3"), kRate));
        ASSERT_TRUE(handlers.back()->start());
    }
    // The children started when each handler's first audio arrived. Counted then: on a slow
    // machine (a sanitizer build) the last turns come after the first handlers' station file has
    // played to its end, and a station that closes is reopened at once, as it should be.
    std::vector<int> spawned_at_first_audio(kHandlers, 0);
    EXPECT_TRUE(test::eventually(
        [&] {
            bool all = true;
            for (int i = 0; i < kHandlers; ++i) {
                if (spawned_at_first_audio[i] == 0 && handlers[i]->has_data())
                    spawned_at_first_audio[i] = handlers[i]->spawn_count();
                all = all && spawned_at_first_audio[i] != 0;
            }
            return all;
        },
        90s));
    for (int count : spawned_at_first_audio) EXPECT_EQ(count, 1);
    for (const auto& handler : handlers) handler->stop();
    // The reader ends its own child once stopped; none is left after a short while.
    EXPECT_TRUE(test::eventually([] { return ffmpeg_children() == 0; }, std::chrono::seconds(10))) << ffmpeg_children();
}
