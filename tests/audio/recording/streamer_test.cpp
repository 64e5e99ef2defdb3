// The live streamer: settings, conversion, the source request, the queue, and real streams to a
// local icecast2 (skipped without the icecast service's environment).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/recording/icecast_source_client.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/sample_conversion.h"
#include "audio/recording/stream_block_queue.h"
#include "recording_test_support.h"
#include "utils/child_process.h"

using namespace zentavo;
using namespace recording_test;
using audio::IcecastStreamer;
using audio::StreamingSettings;

namespace {

// Hook calls, recorded from whichever thread fires them.
struct Events {
    std::mutex mutex;
    std::vector<std::string> started, errors;
    std::vector<std::pair<std::string, std::int64_t>> stopped;

    void attach(IcecastStreamer& s) {
        s.set_on_streaming_started([this](const std::string& url) {
            std::lock_guard l(mutex);
            started.push_back(url);
        });
        s.set_on_streaming_stopped([this](const std::string& url, std::int64_t frames) {
            std::lock_guard l(mutex);
            stopped.emplace_back(url, frames);
        });
        s.set_on_error([this](const std::string& message) {
            std::lock_guard l(mutex);
            errors.push_back(message);
        });
    }
    std::size_t started_count() {
        std::lock_guard l(mutex);
        return started.size();
    }
    std::vector<std::string> error_list() {
        std::lock_guard l(mutex);
        return errors;
    }
};

// Feeds the streamer a 440 Hz tone in real time from a thread of its own, as the master bus would.
struct Feeder {
    IcecastStreamer& streamer;
    std::atomic<bool> running{true};
    std::thread thread;
    double max_call_seconds = 0;
    explicit Feeder(IcecastStreamer& s, double speed = 1.0) : streamer(s) {
        thread = std::thread([this, speed] {
            std::size_t start = 0;
            const auto period = std::chrono::microseconds(static_cast<long>(1024 * 1e6 / 48000 / speed));
            auto next = std::chrono::steady_clock::now();
            while (running) {
                const auto block = sine_block(1024, start);
                start += 1024;
                const auto t0 = std::chrono::steady_clock::now();
                streamer.write_frames(block.data(), 1024);
                max_call_seconds = std::max(
                    max_call_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                next += period;
                // Held up for longer than a few blocks (a loaded machine), it goes on from now, as a
                // sound device does after an underrun, rather than rushing the missed blocks in.
                if (std::chrono::steady_clock::now() - next > 4 * period) next = std::chrono::steady_clock::now();
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Feeder() { stop(); }
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
};

struct IcecastEnv {
    std::string host, password, dir, script;
    int port = 0;
};

std::optional<IcecastEnv> icecast_env() {
    if (!env("ZENTAVO_TEST_ICECAST_PORT") || !env("ZENTAVO_TEST_ICECAST_PASSWORD")) return std::nullopt;
    IcecastEnv e;
    e.host = env("ZENTAVO_TEST_ICECAST_HOST") ? env("ZENTAVO_TEST_ICECAST_HOST") : "127.0.0.1";
    e.port = std::stoi(env("ZENTAVO_TEST_ICECAST_PORT"));
    e.password = env("ZENTAVO_TEST_ICECAST_PASSWORD");
    e.dir = env("ZENTAVO_TEST_ICECAST_DIR") ? env("ZENTAVO_TEST_ICECAST_DIR") : "";
    e.script = env("ZENTAVO_TEST_ICECAST_SCRIPT") ? env("ZENTAVO_TEST_ICECAST_SCRIPT") : "";
    return e;
}

/// A mount of this test process's own on the shared server: no other test, nor a repeat of this
/// one whose source the server has not yet dropped, streams to it.
std::string own_mount(const std::string& name) { return name + "-" + std::to_string(::getpid()); }

StreamingSettings settings_for(const IcecastEnv& e, const std::string& mount) {
    StreamingSettings s;
    s.server = e.host;
    s.port = e.port;
    s.mountpoint = mount;
    s.credentials = "source:" + e.password;
    s.name = "Zentavo Test Live";
    s.genre = "Testing";
    s.description = "A tone";
    s.reconnect_wait = 1;
    return s.normalized();
}

// The mount's entry in status-json.xsl, or null.
nlohmann::json mount_status(const IcecastEnv& e, const std::string& mount) {
    const auto result = utils::run_process(
        {"curl", "-sf", "--max-time", "5", "http://" + e.host + ":" + std::to_string(e.port) + "/status-json.xsl"},
        std::chrono::seconds(10));
    if (result.exit_status != 0) return nullptr;
    auto status = nlohmann::json::parse(result.stdout_text, nullptr, false);
    if (status.is_discarded() || !status["icestats"].contains("source")) return nullptr;
    auto sources = status["icestats"]["source"];
    if (!sources.is_array()) sources = nlohmann::json::array({sources});
    for (const auto& source : sources)
        if (source.value("listenurl", "").ends_with(mount)) return source;
    return nullptr;
}

bool streamer_running_ok(IcecastStreamer& s) { return s.is_streaming() && s.frames_streamed() > 0; }

// A TCP server on 127.0.0.1 that accepts source connections, answers 200 and then never reads.
struct StalledServer {
    int listen_fd = -1;
    int port = 0;
    std::vector<int> clients;
    std::thread thread;
    std::atomic<bool> running{true};
    StalledServer() {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        listen(listen_fd, 4);
        thread = std::thread([this] {
            while (running) {
                pollfd pfd{listen_fd, POLLIN, 0};
                if (poll(&pfd, 1, 100) <= 0) continue;
                const int fd = accept(listen_fd, nullptr, nullptr);
                if (fd < 0) continue;
                char buf[4096];
                std::string head;
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                const char* ok = "HTTP/1.0 200 OK\r\n\r\n";
                send(fd, ok, strlen(ok), MSG_NOSIGNAL);
                clients.push_back(fd);  // and never read again
            }
        });
    }
    void close_all() {
        running = false;
        if (thread.joinable()) thread.join();
        for (int fd : clients) close(fd);
        clients.clear();
        if (listen_fd >= 0) close(listen_fd);
        listen_fd = -1;
    }
    ~StalledServer() { close_all(); }
};

}  // namespace

TEST(StreamingSettings, NormalisationTable) {
    struct Case {
        config::Record given;
        std::function<void(const StreamingSettings&)> check;
    };
    const std::vector<Case> cases = {
        {{{"bitrate", std::int64_t{32}}}, [](const auto& s) { EXPECT_EQ(s.bitrate, 64); }},
        {{{"bitrate", std::int64_t{0}}}, [](const auto& s) { EXPECT_EQ(s.bitrate, 192); }},
        {{{"bitrate", std::int64_t{1000}}}, [](const auto& s) { EXPECT_EQ(s.bitrate, 320); }},
        {{{"mountpoint", "live"}}, [](const auto& s) { EXPECT_EQ(s.mountpoint, "/live"); }},
        {{{"mountpoint", ""}}, [](const auto& s) { EXPECT_EQ(s.mountpoint, "/stream"); }},
        {{{"mountpoint", "   "}}, [](const auto& s) { EXPECT_EQ(s.mountpoint, "/"); }},
        {{{"codec", "OGG"}}, [](const auto& s) { EXPECT_EQ(s.codec, "ogg"); }},
        {{{"codec", "aac"}}, [](const auto& s) { EXPECT_EQ(s.codec, "mp3"); }},
        {{{"reconnect_wait", std::int64_t{0}}}, [](const auto& s) { EXPECT_EQ(s.reconnect_wait, 5); }},
        {{{"reconnect_wait", std::int64_t{100}}}, [](const auto& s) { EXPECT_EQ(s.reconnect_wait, 60); }},
        {{{"port", std::int64_t{0}}, {"server", "  example.org "}},
         [](const auto& s) {
             EXPECT_EQ(s.port, 8000);
             EXPECT_EQ(s.server, "example.org");
         }},
        {{{"queue_blocks", std::int64_t{1}}, {"writer_poll_ms", std::int64_t{5000}}},
         [](const auto& s) {
             EXPECT_EQ(s.queue_blocks, 4);
             EXPECT_EQ(s.writer_poll_ms, 1000);
         }},
        {{{"ffmpeg_close_timeout", 0.1}, {"ffmpeg_loglevel", " WARNING "}},
         [](const auto& s) {
             EXPECT_EQ(s.ffmpeg_close_timeout, 0.5);
             EXPECT_EQ(s.ffmpeg_loglevel, "warning");
         }},
        {{},
         [](const auto& s) {
             EXPECT_EQ(s.port, 8000);
             EXPECT_EQ(s.mountpoint, "/stream");
             EXPECT_EQ(s.queue_blocks, 128);
             EXPECT_EQ(s.ffmpeg_close_timeout, 5.0);
             EXPECT_EQ(s.ffmpeg_loglevel, "error");
             EXPECT_TRUE(s.auto_reconnect);
             EXPECT_FALSE(s.is_public);
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        cases[i].check(StreamingSettings::from_record(cases[i].given));
    }
    try {
        StreamingSettings::from_record(config::Record{{"port", "eighty"}, {"credentials", "u:secret"}});
        ADD_FAILURE() << "no error for a port that is not a number";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("port"), std::string::npos);
    }
}

TEST(StreamingSettings, ConfigurationErrorsAndThePublicUrl) {
    IcecastStreamer streamer(48000, 2, StreamingSettings{});
    Events events;
    events.attach(streamer);
    EXPECT_FALSE(streamer.start_streaming());
    EXPECT_EQ(streamer.last_error(), "Streaming server is not configured.");
    EXPECT_EQ(streamer.get_public_stream_url(), "");

    StreamingSettings s;
    s.server = "127.0.0.1";
    streamer.update_config(s);
    EXPECT_FALSE(streamer.start_streaming());
    EXPECT_EQ(streamer.last_error(), "Streaming credentials are not configured.");

    s.credentials = "source:pw";
    s.mountpoint = "   ";
    streamer.update_config(s);
    EXPECT_FALSE(streamer.is_configured());
    EXPECT_EQ(streamer.get_configuration_error()->rfind("FFmpeg does not support '/' as an Icecast mountpoint.", 0), 0u);
    EXPECT_EQ(events.error_list().size(), 2u);
    EXPECT_EQ(events.started_count(), 0u);

    s.mountpoint = "live";
    streamer.update_config(s);
    EXPECT_TRUE(streamer.is_configured());
    EXPECT_EQ(streamer.get_public_stream_url(), "http://127.0.0.1:8000/live");
    EXPECT_FALSE(streamer.stop_streaming()) << "idle";
    EXPECT_TRUE(events.stopped.empty());
}

TEST(StreamingConversion, SixteenBitValues) {
    const float in[] = {1.0f, -1.0f, 1.5f, -1.5f, 0.5f, std::nanf("")};
    const std::int16_t expected[] = {32767, -32767, 32767, -32768, 16383, 0};
    unsigned char out[12];
    audio::encode_stream_pcm16(in, 6, out);
    for (int i = 0; i < 6; ++i) {
        const auto v = static_cast<std::int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
        EXPECT_EQ(v, expected[i]) << "sample " << in[i];
    }
}

TEST(IcecastSourceRequest, HeadersCredentialsAndInjection) {
    audio::IcecastSourceRequest r;
    r.host = "127.0.0.1";
    r.port = 8000;
    r.mountpoint = "/live";
    r.set_credentials("dj:s3cr@t/pw:x");
    EXPECT_EQ(r.user, "dj");
    EXPECT_EQ(r.password, "s3cr@t/pw:x");
    r.name = "Night\r\nIce-Genre: injected";
    r.is_public = true;
    const std::string head = r.build();
    EXPECT_EQ(head.rfind("SOURCE /live HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(head.find("Authorization: Basic " + audio::base64_encode("dj:s3cr@t/pw:x") + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: audio/mpeg\r\n"), std::string::npos);
    EXPECT_NE(head.find("Ice-Name: Night  Ice-Genre: injected\r\n"), std::string::npos);
    EXPECT_EQ(head.find("\r\nIce-Genre:"), std::string::npos) << "a value cannot add a header";
    EXPECT_EQ(head.find("Ice-Description"), std::string::npos) << "empty values are left out";
    EXPECT_EQ(head.find("Ice-Url"), std::string::npos);
    EXPECT_NE(head.find("Ice-Public: 1\r\n"), std::string::npos);
    EXPECT_EQ(head.find("s3cr@t"), std::string::npos) << "the password only travels base64-encoded";
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    r.legacy = false;
    EXPECT_EQ(r.build().rfind("PUT /live HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(audio::base64_encode("source:hackme"), "c291cmNlOmhhY2ttZQ==");
    EXPECT_EQ(audio::base64_encode("ab"), "YWI=");
}

TEST(StreamBlockQueue, FullQueueDropsTheOldestAndResizeKeepsTheNewest) {
    audio::StreamBlockQueue queue(4, 16);
    auto block = [](float v) { return std::vector<float>(32, v); };
    std::size_t dropped = 0;
    for (int i = 0; i < 6; ++i) dropped += queue.push(block(static_cast<float>(i)).data(), 16);
    EXPECT_EQ(dropped, 32u);  // blocks 0 and 1, one block's frames each
    auto buffer = queue.make_buffer();
    ASSERT_EQ(queue.pop(buffer), 16u);
    EXPECT_EQ(buffer[0], 2.0f);
    queue.set_capacity(2);  // keeps 4 and 5
    ASSERT_EQ(queue.size(), 2u);
    queue.pop(buffer);
    EXPECT_EQ(buffer[0], 4.0f);
    queue.pop(buffer);
    EXPECT_EQ(buffer[0], 5.0f);
    EXPECT_EQ(queue.pop(buffer), 0u);

    IcecastStreamer idle(48000, 2);
    const auto b = sine_block(1024);
    for (int i = 0; i < 1000; ++i) idle.write_frames(b.data(), 1024);
    EXPECT_EQ(idle.frames_dropped(), 0) << "nothing is queued while not streaming";
}

TEST(IcecastLive, MountListenerPasswordSafetyAndStop) {
    auto e = icecast_env();
    if (!e) GTEST_SKIP() << "icecast service not running (ZENTAVO_TEST_ICECAST_PORT unset)";
    ASSERT_NE(e->password.find('/'), std::string::npos);
    ASSERT_NE(e->password.find('@'), std::string::npos);
    const std::string mount = own_mount("/zentavo-live");
    // The deepest queue the settings allow (512 blocks, about 11 s): a machine busy with parallel
    // builds can hold the encoder back for seconds, which the default depth (2.7 s) is not meant
    // for; a stream that stops flowing still drops.
    auto live = settings_for(*e, mount);
    live.queue_blocks = 512;
    IcecastStreamer streamer(48000, 2, live.normalized());
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    ASSERT_EQ(events.started_count(), 1u);
    EXPECT_EQ(events.started[0], "http://127.0.0.1:" + std::to_string(e->port) + mount);
    Feeder feeder(streamer);

    ASSERT_TRUE(wait_until([&] { return mount_status(*e, mount) != nullptr; }, std::chrono::seconds(15)));
    const auto status = mount_status(*e, mount);
    EXPECT_EQ(status.value("server_name", ""), "Zentavo Test Live");
    EXPECT_EQ(status.value("genre", ""), "Testing");
    EXPECT_EQ(status.value("server_type", ""), "audio/mpeg");

    // A listener receives decodable MP3.
    TempDir dir;
    const auto got = utils::run_process({"ffmpeg", "-v", "error", "-y", "-t", "2", "-i", events.started[0], "-c", "copy",
                                         (dir / "heard.mp3").string()},
                                        std::chrono::seconds(30));
    EXPECT_EQ(got.exit_status, 0) << got.stderr_text;
    const auto probe = utils::run_process({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name,sample_rate,channels,bit_rate", "-of", "csv=p=0",
                                           (dir / "heard.mp3").string()},
                                          std::chrono::seconds(30));
    EXPECT_EQ(probe.stdout_text.rfind("mp3,48000,2", 0), 0u) << probe.stdout_text;
    const auto decode = utils::run_process({"ffmpeg", "-v", "error", "-i", (dir / "heard.mp3").string(), "-f", "null", "-"},
                                           std::chrono::seconds(30));
    EXPECT_EQ(decode.exit_status, 0) << decode.stderr_text;

    // The password is on none of our command lines (every local user can read them) and in no log line.
    ASSERT_EQ(child_pids("ffmpeg").size(), 1u);
    EXPECT_TRUE(own_command_lines_contain("pipe:1")) << "the scan sees the encoder's arguments";
    EXPECT_FALSE(own_command_lines_contain(e->password));
    EXPECT_FALSE(own_command_lines_contain("s3cr@t"));
    EXPECT_TRUE(streamer_running_ok(streamer));
    EXPECT_EQ(streamer.frames_dropped(), 0);

    // New settings wait for the next start: the running stream keeps its name.
    auto changed = settings_for(*e, mount);
    changed.name = "Renamed";
    streamer.update_config(changed);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(mount_status(*e, mount).value("server_name", ""), "Zentavo Test Live");
    EXPECT_TRUE(streamer.is_streaming());

    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_GT(events.stopped[0].second, 48000);
    EXPECT_TRUE(child_pids("ffmpeg").empty()) << "no encoder is left";
    EXPECT_FALSE(streamer.stop_streaming());
    EXPECT_EQ(log_text().find(e->password), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return mount_status(*e, mount) == nullptr; }, std::chrono::seconds(15)));
}

TEST(IcecastLive, OggAndAWrongPasswordThatIsNeverShown) {
    auto e = icecast_env();
    if (!e) GTEST_SKIP() << "icecast service not running (ZENTAVO_TEST_ICECAST_PORT unset)";
    const std::string mount = own_mount("/zentavo-ogg");
    auto s = settings_for(*e, mount);
    s.codec = "ogg";
    s.legacy_icecast = false;  // HTTP PUT
    IcecastStreamer streamer(48000, 2, s);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    Feeder feeder(streamer);
    ASSERT_TRUE(wait_until([&] { return mount_status(*e, mount) != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(mount_status(*e, mount).value("server_type", ""), "application/ogg");
    feeder.stop();
    streamer.stop_streaming();

    auto wrong = settings_for(*e, own_mount("/zentavo-wrong"));
    wrong.credentials = "source:not-the-password/@x";
    IcecastStreamer refused(48000, 2, wrong);
    Events events;
    events.attach(refused);
    EXPECT_FALSE(refused.start_streaming());
    EXPECT_FALSE(refused.is_streaming());
    EXPECT_EQ(events.started_count(), 0u) << "started is reported only once the server accepts";
    EXPECT_EQ(refused.last_error().rfind("Failed to start livestream: the server refused the stream: HTTP/1.", 0), 0u)
        << refused.last_error();
    EXPECT_EQ(refused.last_error().find("not-the-password"), std::string::npos);
    EXPECT_EQ(log_text().find("not-the-password"), std::string::npos);
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

TEST(IcecastLive, ServerKilledMidStreamThenRestarted) {
    auto shared = icecast_env();
    if (!shared || shared->script.empty()) GTEST_SKIP() << "icecast service not running";
    // A private server of our own, so that killing it disturbs no other test.
    TempDir state;
    fs::permissions(state.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = (state / "icecast").string();
    auto start_server = [&] {
        return utils::run_process({"bash", shared->script, "start", dir}, std::chrono::seconds(30)).exit_status == 0;
    };
    // Stopped however the test ends, so that no server outlives it.
    struct StopServer {
        std::string script, dir;
        ~StopServer() { utils::run_process({"bash", script, "stop", dir}, std::chrono::seconds(30)); }
    } stop_server{shared->script, dir};
    ASSERT_TRUE(start_server());
    IcecastEnv e = *shared;
    e.port = std::stoi(slurp(dir + "/port"));
    e.password = slurp(dir + "/password");

    IcecastStreamer streamer(48000, 2, settings_for(e, "/zentavo-again"));
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    Feeder feeder(streamer);
    ASSERT_TRUE(wait_until([&] { return mount_status(e, "/zentavo-again") != nullptr; }, std::chrono::seconds(15)));

    const int pid = std::stoi(slurp(dir + "/icecast.pid"));
    kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !streamer.is_streaming(); }, std::chrono::seconds(20)));
    // With the server away, attempts come once per reconnect_wait (1 s), not at every 100 ms poll.
    auto failed_attempts = [&] {
        const auto errors = events.error_list();
        return std::count_if(errors.begin(), errors.end(),
                             [](const std::string& m) { return m.rfind("Failed to start livestream: ", 0) == 0; });
    };
    ASSERT_TRUE(wait_until([&] { return failed_attempts() >= 1; }, std::chrono::seconds(30)));
    const auto first = failed_attempts();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_GE(failed_attempts() - first, 1);
    EXPECT_LE(failed_attempts() - first, 4);
    const auto errors = events.error_list();
    EXPECT_EQ(errors[0], "Livestream connection lost.");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Livestream connection lost."), 1);
    EXPECT_EQ(events.started_count(), 1u) << "no false 'started' while the server is away";

    ASSERT_TRUE(start_server());
    ASSERT_TRUE(wait_until([&] { return events.started_count() == 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(wait_until([&] { return mount_status(e, "/zentavo-again") != nullptr; }, std::chrono::seconds(15)));
    EXPECT_TRUE(streamer.is_streaming());
    EXPECT_LT(streamer.frames_streamed(), 48000 * 10) << "counted again from the reconnection";

    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

TEST(IcecastStalled, QueueDropsWhileTheFeederNeverWaitsAndStopEndsTheWrite) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    StalledServer server;
    StreamingSettings s;
    s.server = "127.0.0.1";
    s.port = server.port;
    s.mountpoint = "/stalled";
    s.credentials = "source:pw";
    s.queue_blocks = 8;
    s.ffmpeg_close_timeout = 1.0;
    IcecastStreamer streamer(48000, 2, s);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    {
        Feeder feeder(streamer, 2.0);  // twice real time
        // The stalled server fills the socket, the encoder's pipes and then the queue ...
        std::int64_t before = -1;
        int flat_seconds = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                const auto now = streamer.frames_streamed();
                flat_seconds = (now == before && now > 0) ? flat_seconds + 1 : 0;
                before = now;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return flat_seconds >= 2;
            },
            std::chrono::seconds(120)));
        // ... after which blocks are dropped, the oldest first, and nothing more goes out.
        const auto dropped = streamer.frames_dropped();
        const auto streamed = streamer.frames_streamed();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_GT(streamer.frames_dropped() - dropped, 48000);
        EXPECT_LT(streamer.frames_streamed() - streamed, 8192);
        EXPECT_TRUE(streamer.is_streaming());
        feeder.stop();
        // Generous: a call never waits on the network (the figure itself is a benchmark's job).
        EXPECT_LT(feeder.max_call_seconds, 0.2);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(streamer.stop_streaming());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0 + 1.0 + 5.0);
    EXPECT_TRUE(child_pids("ffmpeg").empty());
    EXPECT_EQ(streamer.last_error(), "") << "the write a stop ends is not a loss";
}

TEST(IcecastStalled, StopDuringAPendingReconnectionCancelsIt) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    auto server = std::make_unique<StalledServer>();
    StreamingSettings s;
    s.server = "127.0.0.1";
    s.port = server->port;
    s.credentials = "source:pw";
    s.reconnect_wait = 2;
    IcecastStreamer streamer(48000, 2, s);
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming());
    Feeder feeder(streamer);
    server.reset();  // the server goes away: a loss, and a reconnection pending
    ASSERT_TRUE(wait_until([&] { return !streamer.is_streaming(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(streamer.stop_streaming()) << "it was not streaming";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(events.started_count(), 1u);
    const auto errors = events.error_list();
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& m) { return m.rfind("Failed to start livestream", 0) == 0; }),
              0)
        << "no attempt after the stop";
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}
