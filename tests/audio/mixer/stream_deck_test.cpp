// Internet-stream decks in the mixer against real loopback servers: an on-demand file that plays
// through and ends (or loops), and a station that goes away for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "audio/sources/stream_handler.h"
#include "support/offline_mixer.h"
#include "utils/child_process.h"
#include "support/eventually.h"

using namespace zentavo;
using namespace std::chrono_literals;
using audio::Deck;
using audio::StreamHandler;
namespace fs = std::filesystem;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

constexpr int kRate = test::OfflineMixer::kRate;
constexpr int kBlock = test::OfflineMixer::kBlock;

/// A 1 kHz tone at half scale as MP3.
void make_tone_mp3(const fs::path& path, double seconds) {
    ASSERT_TRUE(test::make_lavfi_audio(path, "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000",
                                       {"-t", std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "128k"}));
}

/// Starts a loopback server for `folder`: a plain web server (the whole file at once), or the
/// paced one that sends it at its bit rate like a station. Gives the port, 0 on failure.
int start_server(const fs::path& folder, bool paced, std::unique_ptr<utils::ChildProcess>& server) {
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    options.stderr_mode = utils::ChildStream::Null;
    if (paced) {
        server = utils::ChildProcess::spawn({"/usr/bin/python3", ZENTAVO_SOURCE_DIR "/tests/audio/sources/paced_http_server.py",
                                             folder.string(), "16000"},
                                            options);
    } else {
        // The standard server on a port of its own choosing, which it names on standard output.
        server = utils::ChildProcess::spawn(
            {"/usr/bin/python3", "-u", "-c",
             "import functools, http.server, sys\n"
             "class H(http.server.SimpleHTTPRequestHandler):\n"
             "    def log_message(self, *a): pass\n"
             "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(H, directory=sys.argv[1]))\n"
             "print(s.server_address[1], flush=True)\n"
             "s.serve_forever()\n",
             folder.string()},
            options);
    }
    if (!server) return 0;
    std::string line;
    char c = 0;
    while (server->read_stdout(&c, 1, 10s) == 1 && c != '\n') line += c;
    return std::atoi(line.c_str());
}

/// Renders blocks at about twice real time until `done` or the time runs out; counts the frames
/// of the blocks that carry the tone (RMS well above silence).
template <typename Done> std::int64_t render_until(test::OfflineMixer& rig, Done done, std::chrono::seconds limit) {
    std::int64_t audible = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        const auto block = rig.render();
        double sum = 0.0;
        for (float sample : block) sum += static_cast<double>(sample) * sample;
        if (std::sqrt(sum / static_cast<double>(block.size())) > 0.1) audible += kBlock;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBlock * 1000 / kRate / 2));
    }
    return audible;
}

std::shared_ptr<StreamHandler> handler_of(const Deck& deck) {
    return std::dynamic_pointer_cast<StreamHandler>(deck.stream_handler());
}

}  // namespace

// An MP3 on a plain web server plays through and the deck ends like a file: "loaded", the end
// reported, nothing lost; play starts it again; with the deck's loop on it plays on past its end.
TEST(StreamDeck, OnDemandFileEndsPlaysAgainAndLoops) {
    test::TempDir folder("ondemand-deck");
    constexpr double kSeconds = 4.0;
    make_tone_mp3(folder.path / "take.mp3", kSeconds);
    std::unique_ptr<utils::ChildProcess> server;
    const int port = start_server(folder.path, false, server);
    ASSERT_GT(port, 0);

    test::OfflineMixer rig(1);
    auto deck = rig.mixer->get_deck(0);
    std::atomic<int> ends{0};
    deck->set_on_playback_end([&](int) { ++ends; });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/take.mp3";
    ASSERT_TRUE(deck->load_file(url));
    ASSERT_TRUE(deck->play());

    const auto first = handler_of(*deck);
    ASSERT_TRUE(first);
    std::int64_t audible = render_until(rig, [&] { return !deck->is_playing(); }, 30s);
    EXPECT_FALSE(deck->is_playing());
    EXPECT_EQ(deck->state(), "loaded");
    EXPECT_FALSE(deck->source_error());
    EXPECT_TRUE(deck->stream_finished());
    EXPECT_NEAR(static_cast<double>(audible) / kRate, kSeconds, 0.3) << "the whole file, once";
    ASSERT_TRUE(test::eventually([&] { return ends.load() == 1; }, 5s));
    EXPECT_EQ(first->spawn_count(), 1);

    // Play again: the stream starts over.
    ASSERT_TRUE(deck->play());
    EXPECT_EQ(deck->state(), "playing");
    EXPECT_NE(handler_of(*deck), first);
    audible = render_until(rig, [&] { return !deck->is_playing(); }, 30s);
    EXPECT_NEAR(static_cast<double>(audible) / kRate, kSeconds, 0.3);
    EXPECT_EQ(deck->state(), "loaded");

    // Looping: the deck's flag reaches the stream, which starts the file again at its end.
    deck->set_loop(true);
    ASSERT_TRUE(deck->play());
    const auto looping = handler_of(*deck);
    ASSERT_TRUE(looping);
    // Renders until the file has started twice more and more than two and a half lengths were
    // heard, however slowly a busy machine lets the render loop run.
    audible = 0;
    const auto loop_limit = std::chrono::steady_clock::now() + 90s;
    while (!(looping->spawn_count() >= 3 && static_cast<double>(audible) / kRate > kSeconds * 2.5) &&
           std::chrono::steady_clock::now() < loop_limit)
        audible += render_until(rig, [] { return false; }, 1s);
    EXPECT_GE(looping->spawn_count(), 3);
    EXPECT_TRUE(deck->is_playing());
    EXPECT_FALSE(deck->stream_finished());
    EXPECT_GT(static_cast<double>(audible) / kRate, kSeconds * 2.5);
    deck->stop();
    deck->unload();
    server->terminate_and_wait(2s);
}

// A station that goes away: once the reader has run out of attempts the deck leaves the playing
// state in "error" with the reader's last word, instead of playing silence for ever.
TEST(StreamDeck, StationThatGoesAwayEndsTheDeckInError) {
    test::TempDir folder("gone-station");
    make_tone_mp3(folder.path / "live.mp3", 30.0);
    std::unique_ptr<utils::ChildProcess> server;
    const int port = start_server(folder.path, true, server);
    ASSERT_GT(port, 0);

    test::OfflineMixer rig(1);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(deck->load_file("http://127.0.0.1:" + std::to_string(port) + "/live.mp3"));
    const auto handler = handler_of(*deck);
    ASSERT_TRUE(handler);
    handler->set_reconnect_settings(true, 1, 2);
    ASSERT_TRUE(deck->play());

    render_until(rig, [&] { return handler->is_connected() && handler->has_data(); }, 15s);
    EXPECT_GT(render_until(rig, [] { return false; }, 2s), kRate / 2) << "the station is heard";
    const auto before = test::log_size();
    server->terminate_and_wait(2s);
    server.reset();

    render_until(rig, [&] { return !deck->is_playing(); }, 60s);
    EXPECT_FALSE(deck->is_playing());
    EXPECT_FALSE(deck->is_paused());
    EXPECT_EQ(deck->state(), "error");
    EXPECT_EQ(deck->source_error(), "Max reconnect attempts reached");
    EXPECT_TRUE(deck->stream_finished());
    EXPECT_FALSE(rig.mixer->is_any_playing());
    EXPECT_EQ(test::count_log(fmt::format("Stream error on Deck {}: Max reconnect attempts reached", deck->deck_id()),
                              before),
              1u);

    // A stop keeps the error; unloading clears it.
    deck->stop();
    EXPECT_EQ(deck->state(), "error");
    deck->unload();
    EXPECT_FALSE(deck->source_error());
}
