// The live streamer: settings, conversion, the source request, the queue, and real streams to a
// local icecast2 (skipped without the icecast service's environment).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/recording/icecast_source_client.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "audio/recording/sample_conversion.h"
#include "config/settings_error.h"
#include "recording_test_support.h"
#include "support/loopback.h"
#include "support/failure_evidence.h"
#include "support/silent_server.h"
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
    std::vector<bool> back_on_air;  // per acceptance: a return after a loss, or a start
    std::vector<audio::StreamFailureNotice> failures;

    void attach(IcecastStreamer& s) {
        s.set_on_stream_accepted([this](const std::string&, bool back) {
            std::lock_guard l(mutex);
            back_on_air.push_back(back);
        });
        s.set_on_stream_failure([this](const audio::StreamFailureNotice& failure) {
            std::lock_guard l(mutex);
            failures.push_back(failure);
        });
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
    std::vector<audio::StreamFailureNotice> failure_list() {
        std::lock_guard l(mutex);
        return failures;
    }
    std::vector<bool> returns() {
        std::lock_guard l(mutex);
        return back_on_air;
    }
};

std::string kinds_text(const std::vector<audio::StreamFailureNotice>& failures) {
    std::string text;
    for (const auto& f : failures) text += std::to_string(static_cast<int>(f.kind)) + ":" + f.message + " | ";
    return text;
}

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
// The server's entry for the mount, or null when it has none. A request the busy server did not
// answer in time is asked again, so that "no answer" is not taken for "no mount".
nlohmann::json mount_status(const IcecastEnv& e, const std::string& mount) {
    nlohmann::json status;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto result = utils::run_process(
            {"curl", "-sf", "--max-time", "5", "http://" + e.host + ":" + std::to_string(e.port) + "/status-json.xsl"},
            std::chrono::seconds(10));
        if (result.exit_status != 0) continue;
        status = nlohmann::json::parse(result.stdout_text, nullptr, false);
        if (!status.is_discarded()) break;
    }
    if (status.is_discarded() || !status.is_object() || !status["icestats"].contains("source")) return nullptr;
    auto sources = status["icestats"]["source"];
    if (!sources.is_array()) sources = nlohmann::json::array({sources});
    for (const auto& source : sources)
        if (source.value("listenurl", "").ends_with(mount)) return source;
    return nullptr;
}

const bool kEvidence = zentavo::test::show_evidence_on_failure();

bool streamer_running_ok(IcecastStreamer& s) { return s.is_streaming() && s.frames_streamed() > 0; }

/// What a client sent up to the end of its request head (or until it stopped sending).
std::string read_request_head(int fd) {
    char buf[4096];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// A TCP server on 127.0.0.1 that accepts source connections, answers 200 and then never reads
// (stall), reads what comes and closes the connection after a while (drop), or reads everything
// for a second and from then on keeps a backlog unread (a busy server that reads late, but reads).
struct StalledServer {
    struct Options {
        int receive_buffer = 4096;  ///< SO_RCVBUF of the accepted sockets; 0 keeps the kernel's default
        std::optional<std::chrono::milliseconds> close_after;  ///< read, then close after this long
        std::size_t backlog = 0;  ///< read, leaving this many bytes unread after the first second
    };
    struct Reading {
        int fd;
        std::chrono::steady_clock::time_point accepted;
    };
    int listen_fd = -1;
    int port = 0;
    std::vector<int> clients;
    std::thread thread;
    std::atomic<bool> running{true};
    std::atomic<int> accepted{0};
    std::atomic<std::size_t> bytes_read{0};
    StalledServer() : StalledServer(Options{}) {}
    explicit StalledServer(Options options) {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (options.receive_buffer > 0)
            setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
        port = test::bind_loopback(listen_fd);
        listen(listen_fd, 4);
        const bool reads = options.close_after || options.backlog > 0;
        thread = std::thread([this, options, reads] {
            // The connections being read; each is read at every turn (20 times a second).
            std::vector<Reading> reading;
            while (running) {
                pollfd listening{listen_fd, POLLIN, 0};
                poll(&listening, 1, 50);
                const auto now = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < reading.size();) {
                    const int fd = reading[i].fd;
                    std::size_t wanted = SIZE_MAX;
                    if (options.backlog > 0 && now - reading[i].accepted >= std::chrono::seconds(1)) {
                        int waiting = 0;
                        ioctl(fd, FIONREAD, &waiting);
                        const auto unread = static_cast<std::size_t>(std::max(waiting, 0));
                        wanted = unread > options.backlog ? unread - options.backlog : 0;
                    }
                    char sink[65536];
                    while (wanted > 0) {
                        const ssize_t n = recv(fd, sink, std::min(sizeof sink, wanted), MSG_DONTWAIT);
                        if (n <= 0) break;
                        bytes_read += static_cast<std::size_t>(n);
                        if (wanted != SIZE_MAX) wanted -= static_cast<std::size_t>(n);
                    }
                    if (options.close_after && now >= reading[i].accepted + *options.close_after) {
                        close(fd);  // the server drops the source
                        reading.erase(reading.begin() + static_cast<long>(i));
                    } else {
                        ++i;
                    }
                }
                if (!(listening.revents & POLLIN)) continue;
                const int fd = accept(listen_fd, nullptr, nullptr);
                if (fd < 0) continue;
                read_request_head(fd);
                const char* ok = "HTTP/1.0 200 OK\r\n\r\n";
                send(fd, ok, strlen(ok), MSG_NOSIGNAL);
                ++accepted;
                if (reads)
                    reading.push_back({fd, std::chrono::steady_clock::now()});
                else
                    clients.push_back(fd);  // and never read again
            }
            for (const auto& r : reading) close(r.fd);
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

// A TCP server on 127.0.0.1 that answers every source request with a fixed text and closes the
// connection, as a server that refuses the source does.
struct AnsweringServer {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> running{true};
    std::thread thread;
    explicit AnsweringServer(std::string answer) {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = test::bind_loopback(listen_fd);
        listen(listen_fd, 4);
        thread = std::thread([this, answer] {
            while (running) {
                pollfd listening{listen_fd, POLLIN, 0};
                if (poll(&listening, 1, 50) <= 0) continue;
                const int fd = accept(listen_fd, nullptr, nullptr);
                if (fd < 0) continue;
                read_request_head(fd);
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                close(fd);
            }
        });
    }
    ~AnsweringServer() {
        running = false;
        if (thread.joinable()) thread.join();
        close(listen_fd);
    }
};

using test::closed_port;

StreamingSettings local_settings(int port, const std::string& mount) {
    StreamingSettings s;
    s.server = "127.0.0.1";
    s.port = port;
    s.mountpoint = mount;
    s.credentials = "source:pw";
    s.bitrate = 128;
    s.reconnect_wait = 1;
    s.ffmpeg_close_timeout = 1.0;
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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
    // Numbers as a project or settings text gives them: None is missing, a decimal is cut, a
    // number past int's range is held at its end.
    const auto texts = StreamingSettings::from_record(config::Record{
        {"port", "None"}, {"bitrate", "128.9"}, {"writer_poll_ms", "1e30"}, {"ffmpeg_close_timeout", "2.5"}});
    EXPECT_EQ(texts.port, 8000);
    EXPECT_EQ(texts.bitrate, 128);
    EXPECT_EQ(texts.writer_poll_ms, 1000);
    EXPECT_EQ(texts.ffmpeg_close_timeout, 2.5);
    // A value that is no finite number is refused naming its key and value, never the credentials.
    const std::vector<std::pair<config::Record, std::string>> refused = {
        {{{"port", "eighty"}, {"credentials", "u:secret"}}, "port is not a finite number: 'eighty'"},
        {{{"bitrate", "inf"}, {"credentials", "u:secret"}}, "bitrate is not a finite number: 'inf'"},
        {{{"ffmpeg_close_timeout", "nan"}}, "ffmpeg_close_timeout is not a finite number: 'nan'"},
    };
    for (const auto& [record, text] : refused) {
        try {
            StreamingSettings::from_record(record);
            ADD_FAILURE() << "no error for " << text;
        } catch (const config::SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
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

TEST(IcecastSourceRefusal, StatusAndBodyReadAsTheirCause) {
    struct Row {
        int code;
        const char* status;
        const char* body;
        const char* expected;
    };
    const Row rows[] = {
        {401, "HTTP/1.0 401 Authentication Required", "You need to authenticate\r\n", "wrong user name or password"},
        {403, "HTTP/1.0 403 Forbidden", "Mountpoint in use", "mount point in use (/live)"},
        {403, "HTTP/1.0 403 Forbidden", "Content-type not supported\r\nmore",
         "the server refused the stream: HTTP/1.0 403 Forbidden (Content-type not supported)"},
        {500, "HTTP/1.0 500 Internal Server Error", "", "the server refused the stream: HTTP/1.0 500 Internal Server Error"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(audio::refusal_text(row.code, row.status, row.body, "/live"), row.expected) << row.status;
}

TEST(IcecastStreamer, NothingIsQueuedWhileNotStreaming) {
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
    // Started is told once the server has accepted the source.
    ASSERT_TRUE(test::eventually([&] { return events.started_count() == 1; }, std::chrono::seconds(15)))
        << testing::PrintToString(events.error_list());
    EXPECT_EQ(events.started[0], "http://127.0.0.1:" + std::to_string(e->port) + mount);
    EXPECT_EQ(events.returns(), std::vector<bool>{false});
    Feeder feeder(streamer);

    ASSERT_TRUE(test::eventually([&] { return mount_status(*e, mount) != nullptr; }, std::chrono::seconds(15)));
    const auto status = mount_status(*e, mount);
    ASSERT_NE(status, nullptr) << testing::PrintToString(events.error_list());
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
    ASSERT_EQ(child_pids("ffmpeg").size(), 1u) << testing::PrintToString(events.error_list());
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
    const auto still = mount_status(*e, mount);
    ASSERT_NE(still, nullptr) << "the mount went away: " << testing::PrintToString(events.error_list());
    EXPECT_EQ(still.value("server_name", ""), "Zentavo Test Live");
    EXPECT_TRUE(streamer.is_streaming());

    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_GT(events.stopped[0].second, 48000) << testing::PrintToString(events.error_list());
    EXPECT_TRUE(child_pids("ffmpeg").empty()) << "no encoder is left";
    EXPECT_FALSE(streamer.stop_streaming());
    EXPECT_EQ(log_text().find(e->password), std::string::npos);
    EXPECT_TRUE(test::eventually([&] { return mount_status(*e, mount) == nullptr; }, std::chrono::seconds(15)));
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
    ASSERT_TRUE(test::eventually([&] { return mount_status(*e, mount) != nullptr; }, std::chrono::seconds(15)));
    const auto ogg = mount_status(*e, mount);
    ASSERT_NE(ogg, nullptr) << streamer.last_error();
    EXPECT_EQ(ogg.value("server_type", ""), "application/ogg");
    feeder.stop();
    streamer.stop_streaming();

    auto wrong = settings_for(*e, own_mount("/zentavo-wrong"));
    wrong.credentials = "source:not-the-password/@x";
    wrong.auto_reconnect = false;  // with it on, the refusal would be tried again every second
    IcecastStreamer refused(48000, 2, wrong);
    Events events;
    events.attach(refused);
    // The start says the encoder runs; the refusal comes soon after, as the start's failure.
    EXPECT_TRUE(refused.start_streaming());
    ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(refused.is_streaming());
    EXPECT_EQ(events.started_count(), 0u) << "never started";
    EXPECT_EQ(refused.last_error(), "Failed to start livestream: wrong user name or password");
    ASSERT_EQ(events.failure_list().size(), 1u);
    EXPECT_EQ(events.failure_list()[0].kind, audio::StreamFailure::StartFailed);
    EXPECT_EQ(events.failure_list()[0].reason, "wrong user name or password");
    EXPECT_FALSE(refused.stop_streaming()) << "it was not streaming any more";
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
        const auto started = utils::run_process({"bash", shared->script, "start", dir}, std::chrono::seconds(60));
        if (started.exit_status != 0) ADD_FAILURE() << started.stderr_text;
        return started.exit_status == 0;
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
    ASSERT_TRUE(test::eventually([&] { return mount_status(e, "/zentavo-again") != nullptr; }, std::chrono::seconds(15)));

    const int pid = std::stoi(slurp(dir + "/icecast.pid"));
    kill(pid, SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return !streamer.is_streaming(); }, std::chrono::seconds(20)));
    // With the server away, attempts come once per reconnect_wait (1 s), not at every 100 ms poll.
    auto failed_attempts = [&] {
        const auto errors = events.error_list();
        return std::count_if(errors.begin(), errors.end(),
                             [](const std::string& m) { return m.rfind("Failed to start livestream: ", 0) == 0; });
    };
    ASSERT_TRUE(test::eventually([&] { return failed_attempts() >= 1; }, std::chrono::seconds(30)));
    const auto first = failed_attempts();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_GE(failed_attempts() - first, 1);
    EXPECT_LE(failed_attempts() - first, 4);
    const auto errors = events.error_list();
    EXPECT_EQ(errors[0], "Livestream connection lost.");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Livestream connection lost."), 1);
    EXPECT_EQ(events.started_count(), 1u) << "no false 'started' while the server is away";
    // The loss reads as a loss with its reconnection, every later attempt as a failed reconnection.
    const auto failures = events.failure_list();
    ASSERT_GE(failures.size(), 2u);
    EXPECT_EQ(failures[0].kind, audio::StreamFailure::LostReconnecting) << kinds_text(failures);
    EXPECT_FALSE(failures[0].reason.empty());
    for (std::size_t i = 1; i < failures.size(); ++i)
        EXPECT_EQ(failures[i].kind, audio::StreamFailure::ReconnectFailed) << kinds_text(failures);

    ASSERT_TRUE(start_server());
    ASSERT_TRUE(test::eventually([&] { return events.started_count() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(events.returns(), (std::vector<bool>{false, true})) << "the return reads as a return";
    ASSERT_TRUE(test::eventually([&] { return mount_status(e, "/zentavo-again") != nullptr; }, std::chrono::seconds(15)));
    EXPECT_TRUE(streamer.is_streaming());
    EXPECT_LT(streamer.frames_streamed(), 48000 * 10) << "counted again from the reconnection";

    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

// A server that accepts the stream and then reads nothing: the feeder never waits, the stall is
// noticed as a loss within a bounded time, reconnection runs, and a stop ends it all promptly.
TEST(IcecastStalled, AServerThatStopsReadingIsALossAndTheFeederNeverWaits) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    StalledServer server;
    StreamingSettings s;
    s.server = "127.0.0.1";
    s.port = server.port;
    s.mountpoint = "/stalled";
    s.credentials = "source:pw";
    s.queue_blocks = 8;
    s.reconnect_wait = 1;
    s.ffmpeg_close_timeout = 1.0;
    IcecastStreamer streamer(48000, 2, s);
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    {
        Feeder feeder(streamer, 2.0);  // twice real time
        // The socket and the encoder's pipes fill; no byte is taken for a while: a loss.
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, std::chrono::seconds(90)));
        EXPECT_EQ(events.error_list()[0], "Livestream connection lost.");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 60.0);
        // The server still answers, so the reconnection succeeds (and stalls again later).
        ASSERT_TRUE(test::eventually([&] { return events.started_count() >= 2; }, std::chrono::seconds(20)));
        feeder.stop();
        // Generous: a call never waits on the network (the figure itself is a benchmark's job).
        EXPECT_LT(feeder.max_call_seconds, 0.2);
    }
    const auto errors_before_stop = events.error_list().size();
    const auto t0 = std::chrono::steady_clock::now();
    streamer.stop_streaming();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0 + 1.0 + 5.0);
    EXPECT_TRUE(child_pids("ffmpeg").empty());
    EXPECT_EQ(events.error_list().size(), errors_before_stop) << "the write a stop ends is not a loss";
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
    // Connected first (the writer thread connects after the start returns): audio reaches the
    // encoder only once the server has answered.
    ASSERT_TRUE(test::eventually([&] { return server->accepted.load() >= 1 && streamer.frames_streamed() > 0; },
                           std::chrono::seconds(15)));
    server.reset();  // the server goes away: a loss, and a reconnection pending
    ASSERT_TRUE(test::eventually([&] { return !streamer.is_streaming(); }, std::chrono::seconds(20)));
    auto attempts = [&] {
        const auto errors = events.error_list();
        return std::count_if(errors.begin(), errors.end(),
                             [](const std::string& m) { return m.rfind("Failed to start livestream", 0) == 0; });
    };
    // The stop is meant for the wait before the next attempt; a busy machine may let one attempt
    // (to the server that is gone) come before it. Only attempts after the stop count.
    EXPECT_FALSE(streamer.stop_streaming()) << "it was not streaming";
    const auto attempts_before_stop = attempts();
    // Longer than the reconnection wait, with room for an attempt to spawn its encoder and fail.
    std::this_thread::sleep_for(std::chrono::seconds(s.reconnect_wait + 2));
    EXPECT_EQ(events.started_count(), 1u);
    EXPECT_EQ(attempts(), attempts_before_stop)
        << "no attempt after the stop: " << testing::PrintToString(events.error_list());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

// A start is told as started only once the server has answered with success; a start that the
// server refuses, or that finds nothing listening, fails with its cause and is not tried again.
TEST(IcecastStalled, StartedOnlyOnceTheServerAcceptsAndARefusedStartEnds) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Row {
        const char* name;
        std::optional<std::string> answer;  // none: nothing listens
        const char* reason;                 // the start's failure; empty: it goes on air
    };
    const std::vector<Row> rows = {
        {"nothing listening", std::nullopt, "cannot connect to 127.0.0.1:"},
        {"a wrong password", std::string("HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n"),
         "wrong user name or password"},
        {"a taken mount", std::string("HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nMountpoint in use"),
         "mount point in use (/taken)"},
        {"an accepting server", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<AnsweringServer> refusing;
        std::optional<StalledServer> accepting;
        int port = 0;
        if (row.answer) {
            refusing.emplace(*row.answer);
            port = refusing->port;
        } else if (*row.reason == '\0') {
            accepting.emplace(StalledServer::Options{0, std::nullopt, 0});
            port = accepting->port;
        } else {
            port = closed_port();
        }
        auto settings = local_settings(port, "/taken");
        settings.reconnect_wait = 1;  // a retry, were there one, would come within the test
        IcecastStreamer streamer(48000, 2, settings);
        Events events;
        events.attach(streamer);
        ASSERT_TRUE(streamer.start_streaming()) << "the encoder starts";
        EXPECT_EQ(events.started_count(), 0u) << "not started before the server has answered";
        if (*row.reason == '\0') {
            ASSERT_TRUE(test::eventually([&] { return events.started_count() == 1; }, std::chrono::seconds(15)));
            EXPECT_EQ(events.returns(), std::vector<bool>{false});
            EXPECT_TRUE(streamer.is_streaming());
            EXPECT_TRUE(events.failure_list().empty()) << kinds_text(events.failure_list());
            EXPECT_TRUE(streamer.stop_streaming());
            continue;
        }
        ASSERT_TRUE(test::eventually([&] { return !events.failure_list().empty(); }, std::chrono::seconds(15)));
        const auto failure = events.failure_list()[0];
        EXPECT_EQ(failure.kind, audio::StreamFailure::StartFailed);
        EXPECT_EQ(failure.reason.rfind(row.reason, 0), 0u) << failure.reason;
        EXPECT_EQ(failure.message, "Failed to start livestream: " + failure.reason);
        EXPECT_EQ(streamer.last_error(), failure.message);
        EXPECT_FALSE(streamer.is_streaming());
        std::this_thread::sleep_for(std::chrono::seconds(settings.reconnect_wait + 1));
        EXPECT_EQ(events.failure_list().size(), 1u) << "not tried again: " << kinds_text(events.failure_list());
        EXPECT_EQ(events.started_count(), 0u);
        EXPECT_FALSE(streamer.stop_streaming());
        EXPECT_TRUE(child_pids("ffmpeg").empty());
    }
}

// Every recorder and streamer hook may call back into its source: the call returns (no lock of the
// source is held while a hook runs). Each row makes its event happen once with a listener that
// calls back in, and must finish well within the time limit.
TEST(HookReentrancy, ListenersThatCallBackIntoTheirSourceReturn) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Row {
        const char* hook;
        std::function<bool()> run;  // true when the listener ran and its calls returned
    };
    TempDir dir;
    StalledServer server;  // answers the source request, so a stream starts
    auto streaming = [&] {
        StreamingSettings s;
        s.server = "127.0.0.1";
        s.port = server.port;
        s.mountpoint = "/hooks";
        s.credentials = "source:pw";
        s.auto_reconnect = false;
        return s;
    };
    const std::vector<Row> rows = {
        {"Recorder::on_recording_started",
         [&] {
             audio::Recorder recorder(48000);
             bool called = false;
             recorder.set_on_recording_started([&](const std::string&) {
                 recorder.get_recording_info();
                 called = recorder.stop_recording();  // stops from inside the start's own hook
             });
             recorder.start_recording(dir / "a.wav");
             return called && !recorder.is_recording();
         }},
        {"Recorder::on_recording_stopped",
         [&] {
             audio::Recorder recorder(48000);
             bool called = false;
             recorder.set_on_recording_stopped([&](const std::string&, std::int64_t) {
                 recorder.get_recording_info();
                 called = !recorder.stop_recording() && recorder.start_recording(dir / "b2.wav");
             });
             recorder.start_recording(dir / "b.wav");
             recorder.stop_recording();
             recorder.set_on_recording_stopped(nullptr);
             return called && recorder.is_recording();
         }},
        {"Recorder::on_error",
         [&] {
             audio::Recorder recorder(48000);
             bool called = false;
             recorder.set_on_error([&](const std::string&) {
                 recorder.get_recording_info();
                 called = recorder.start_recording(dir / "c.wav");
             });
             recorder.start_recording(fs::path("/proc/no-such-folder/c.wav"));
             return called && recorder.is_recording();
         }},
        {"IcecastStreamer::on_streaming_started",
         [&] {
             IcecastStreamer streamer(48000, 2, streaming());
             std::atomic<bool> called{false};
             streamer.set_on_streaming_started([&](const std::string&) {
                 streamer.get_stream_info();
                 streamer.last_error();
                 called = streamer.stop_streaming(false);  // on the writer, once the server has answered
             });
             streamer.start_streaming();
             return test::eventually([&] { return called.load(); }, std::chrono::seconds(15)) && !streamer.is_streaming();
         }},
        {"IcecastStreamer::on_streaming_stopped",
         [&] {
             IcecastStreamer streamer(48000, 2, streaming());
             bool called = false;
             streamer.set_on_streaming_stopped([&](const std::string&, std::int64_t) {
                 streamer.get_stream_info();
                 called = !streamer.stop_streaming() && !streamer.is_streaming();
             });
             streamer.start_streaming();
             streamer.stop_streaming();
             return called;
         }},
        {"IcecastStreamer::on_error",
         [&] {
             IcecastStreamer streamer(48000, 2);  // no server configured
             bool called = false;
             streamer.set_on_error([&](const std::string&) {
                 streamer.get_stream_info();
                 streamer.update_config(streaming());
                 called = streamer.start_streaming();  // now configured: starts from inside the hook
             });
             streamer.start_streaming();
             const bool ok = called && streamer.is_streaming();
             streamer.set_on_error(nullptr);
             streamer.stop_streaming(false);
             return ok;
         }},
    };
    for (const Row& row : rows) {
        auto done = std::async(std::launch::async, row.run);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << row.hook << " hangs";
        EXPECT_TRUE(done.get()) << row.hook;
    }
}

// A server that takes the connection and never answers: the start returns before any answer
// could have come (the owner's thread never waits on the network), the queries answer while the
// writer waits, and the missing answer arrives as the start's failure, not tried again.
TEST(IcecastStalled, StartReturnsAtOnceAndANeverAnsweringServerFailsTheStart) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const test::SilentServer server(4);
    ASSERT_TRUE(server.ok());
    auto s = local_settings(server.port(), "/stream");
    s.reconnect_wait = 60;  // one attempt within the test
    IcecastStreamer streamer(48000, 2, s);
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming());
    // Had the start waited for the server, its failure would be known by now.
    EXPECT_TRUE(events.error_list().empty());
    EXPECT_EQ(events.started_count(), 0u) << "not started before the server has answered";
    EXPECT_TRUE(streamer.is_streaming());
    streamer.get_stream_info();
    streamer.config();
    streamer.get_public_stream_url();
    EXPECT_TRUE(streamer.last_error().empty());
    {
        Feeder feeder(streamer);  // nothing is queued before the server has accepted
        ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, std::chrono::seconds(30)));
    }
    EXPECT_FALSE(streamer.is_streaming());
    EXPECT_EQ(streamer.frames_dropped(), 0);
    EXPECT_EQ(events.error_list()[0].rfind("Failed to start livestream: no answer from the server", 0), 0u)
        << events.error_list()[0];
    ASSERT_EQ(events.failure_list().size(), 1u);
    EXPECT_EQ(events.failure_list()[0].kind, audio::StreamFailure::StartFailed);
    EXPECT_EQ(events.started_count(), 0u);
    EXPECT_TRUE(test::eventually([] { return child_pids("ffmpeg").empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(streamer.stop_streaming());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

// Servers that stop hearing the stream, each reported as a loss within a bounded time and
// reconnected: one that answers and then reads nothing (with the kernel's own buffer sizes, so the
// socket buffers take long to fill), and one that drops the source while the engine's output is
// held (no audio to write at all).
TEST(IcecastStalled, AStalledOrDroppingServerIsALossAndIsReconnected) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Row {
        const char* name;
        StalledServer::Options server;
        bool feed;
    };
    const std::vector<Row> rows = {
        {"stalls after the handshake", {0, std::nullopt}, true},
        {"drops the source while no audio comes", {0, std::chrono::milliseconds(1500)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StalledServer server(row.server);
        IcecastStreamer streamer(48000, 2, local_settings(server.port, "/gone"));
        Events events;
        events.attach(streamer);
        ASSERT_TRUE(streamer.start_streaming());
        ASSERT_TRUE(test::eventually([&] { return server.accepted.load() >= 1; }, std::chrono::seconds(15)));
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<Feeder> feeder;
        if (row.feed) feeder.emplace(streamer);
        ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, std::chrono::seconds(90)));
        // The kernel's default buffers grow as the bytes come: the window narrows by a few
        // kilobytes a second, so half of it is lost within a minute (a busy server that merely
        // falls behind narrows it alike for a while, and must not count as lost any sooner).
        const double noticed = seconds_since(t0);
        EXPECT_LT(noticed, 60.0) << "noticed after " << noticed << " s";
        EXPECT_EQ(events.error_list()[0], "Livestream connection lost.");
        // The server takes a new connection: the stream is reconnected.
        ASSERT_TRUE(test::eventually([&] { return events.started_count() >= 2 && server.accepted.load() >= 2; },
                               std::chrono::seconds(20)));
        if (feeder) feeder->stop();
        streamer.stop_streaming();
        EXPECT_TRUE(child_pids("ffmpeg").empty());
    }
}

// A busy server that reads late but reads: from its second second on it keeps a backlog unread,
// so the window it offers stays smaller than it was, while the end of that window moves on with
// every read. That is no loss: the stream flows on well past the stall time.
TEST(IcecastStalled, AServerThatReadsLateButReadsIsNoLoss) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    StalledServer server({0, std::nullopt, 12 * 1024});
    IcecastStreamer streamer(48000, 2, local_settings(server.port, "/late"));
    Events events;
    events.attach(streamer);
    ASSERT_TRUE(streamer.start_streaming());
    Feeder feeder(streamer);
    // Twice the stall time's worth of the stream (128 kbit/s) read by the server, however long a
    // busy machine takes to send it; a loss ends the wait early.
    const std::size_t enough = 2 * static_cast<std::size_t>(IcecastStreamer::STALL_TIMEOUT.count()) * 128000 / 8;
    ASSERT_TRUE(test::eventually([&] { return server.bytes_read.load() >= enough || !events.error_list().empty(); },
                           std::chrono::seconds(120)));
    EXPECT_TRUE(events.error_list().empty()) << testing::PrintToString(events.error_list());
    EXPECT_TRUE(streamer.is_streaming());
    EXPECT_EQ(events.started_count(), 1u);
    EXPECT_EQ(server.accepted.load(), 1);
    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}

// The encoder is told the channel count of the PCM it is given: a mono setting streams mono.
TEST(IcecastLive, MonoSettingStreamsMono) {
    auto e = icecast_env();
    if (!e) GTEST_SKIP() << "icecast service not running (ZENTAVO_TEST_ICECAST_PORT unset)";
    IcecastStreamer streamer(48000, 1, settings_for(*e, "/zentavo-mono"));
    EXPECT_EQ(streamer.channels(), 1);
    ASSERT_TRUE(streamer.start_streaming()) << streamer.last_error();
    Feeder feeder(streamer);
    ASSERT_TRUE(test::eventually([&] { return mount_status(*e, "/zentavo-mono") != nullptr; }, std::chrono::seconds(15)));
    TempDir dir;
    const auto got = utils::run_process({"ffmpeg", "-v", "error", "-y", "-t", "3", "-i",
                                         streamer.get_public_stream_url(), (dir / "heard.wav").string()},
                                        std::chrono::seconds(30));
    ASSERT_EQ(got.exit_status, 0) << got.stderr_text;
    const auto probe = utils::run_process({"ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of",
                                           "csv=p=0", (dir / "heard.wav").string()},
                                          std::chrono::seconds(30));
    EXPECT_EQ(probe.stdout_text.substr(0, 1), "1");
    // The tone (440 Hz in both columns) arrives at its pitch: the samples were not read as stereo pairs.
    const auto stat = utils::run_process({"sox", (dir / "heard.wav").string(), "-n", "trim", "1", "1", "stat"},
                                         std::chrono::seconds(30));
    const auto pos = stat.stderr_text.find("Rough   frequency:");
    ASSERT_NE(pos, std::string::npos) << stat.stderr_text;
    const int hz = std::stoi(stat.stderr_text.substr(pos + 18));
    EXPECT_NEAR(hz, 440, 40);
    feeder.stop();
    streamer.stop_streaming();
}

// A server that is not up yet when the stream starts (the start fails and is not retried), then
// one that freezes (SIGSTOP) and thaws.
TEST(IcecastLive, AStartBeforeTheServerIsUpEndsAndAFrozenServerIsALoss) {
    auto shared = icecast_env();
    if (!shared || shared->script.empty()) GTEST_SKIP() << "icecast service not running";
    TempDir state;
    fs::permissions(state.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string dir = (state / "icecast").string();
    auto start_server = [&] {
        const auto started = utils::run_process({"bash", shared->script, "start", dir}, std::chrono::seconds(60));
        if (started.exit_status != 0) ADD_FAILURE() << started.stderr_text;
        return started.exit_status == 0;
    };
    struct StopServer {
        std::string script, dir;
        ~StopServer() {
            // A frozen server cannot end: thaw it first.
            std::ifstream pid_file(dir + "/icecast.pid");
            int pid = 0;
            if (pid_file >> pid && pid > 0) kill(pid, SIGCONT);
            utils::run_process({"bash", script, "stop", dir}, std::chrono::seconds(30));
        }
    } stop_server{shared->script, dir};
    // Pick the port and password first, then stop the server again: the stream starts before it is up.
    ASSERT_TRUE(start_server());
    IcecastEnv e = *shared;
    e.port = std::stoi(slurp(dir + "/port"));
    e.password = slurp(dir + "/password");
    utils::run_process({"bash", shared->script, "stop", dir}, std::chrono::seconds(30));
    // stop removes the state it keeps outside the folder; the port and password stay in it.

    auto settings = settings_for(e, "/zentavo-late");
    settings.reconnect_wait = 2;
    IcecastStreamer streamer(48000, 2, settings);
    Events events;
    events.attach(streamer);
    EXPECT_TRUE(streamer.start_streaming()) << "the encoder starts; the server is not up yet";
    ASSERT_TRUE(test::eventually([&] { return !events.error_list().empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(events.error_list()[0].rfind("Failed to start livestream: cannot connect", 0), 0u)
        << events.error_list()[0];
    EXPECT_FALSE(streamer.is_streaming());
    Feeder feeder(streamer);
    // A start that never reached the server is over: nothing is tried again behind the operator's back.
    std::this_thread::sleep_for(std::chrono::seconds(settings.reconnect_wait + 1));
    EXPECT_EQ(events.error_list().size(), 1u) << testing::PrintToString(events.error_list());
    ASSERT_TRUE(start_server());
    EXPECT_TRUE(streamer.start_streaming()) << "started again by its owner";
    ASSERT_TRUE(test::eventually([&] { return mount_status(e, "/zentavo-late") != nullptr; }, std::chrono::seconds(15)));
    EXPECT_EQ(events.started_count(), 1u) << "the start that reached the server";
    TempDir heard;
    const auto got = utils::run_process({"ffmpeg", "-v", "error", "-y", "-t", "2", "-i",
                                         streamer.get_public_stream_url(), (heard / "heard.wav").string()},
                                        std::chrono::seconds(30));
    EXPECT_EQ(got.exit_status, 0) << got.stderr_text;
    EXPECT_GT(fs::file_size(heard / "heard.wav"), 48000u * 4) << "a listener receives audio";

    // Frozen: it takes nothing, which is reported as a loss.
    const int pid = std::stoi(slurp(dir + "/icecast.pid"));
    const auto errors_before = events.error_list().size();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(test::eventually([&] { return events.error_list().size() > errors_before; }, std::chrono::seconds(60)))
        << "a frozen server is noticed";
    EXPECT_FALSE(streamer.is_streaming());
    const auto errors = events.error_list();
    ASSERT_GT(errors.size(), errors_before);
    EXPECT_EQ(errors[errors_before], "Livestream connection lost.");
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const auto thawed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::eventually([&] { return streamer.is_streaming() && mount_status(e, "/zentavo-late") != nullptr; },
                           std::chrono::seconds(15)))
        << "back within 15 s";
    EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - thawed).count(), 15.0);
    feeder.stop();
    EXPECT_TRUE(streamer.stop_streaming());
    EXPECT_TRUE(child_pids("ffmpeg").empty());
}
