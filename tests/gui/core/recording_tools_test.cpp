// The window's recording, live-stream and tool rules over a real session on the null device:
// the folder rule, a failed master start, the deck question, the live stream's settings check
// and, against a private icecast2, a password that reaches no command line, log or speech; the
// sleep timer's countdown, the power-off command, the documentation file and the launcher that
// waits for a child's end off the calling thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "support/loopback.h"
#include "support/mixer_fixtures.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "config/config_manager.h"
#include "gui/core/background_work.h"
#include "gui/core/menu_table.h"
#include "gui/core/recording_control.h"
#include "gui/core/tools_rules.h"
#include "session/session.h"
#include "utils/child_process.h"
#include "gui/core/announcement_batch.h"
#include "gui/core/deck_list_rules.h"
#include "gui/core/project_lifecycle.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/small_disk.h"

using namespace zentavo;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
using zentavo::test::slurp;
using zentavo::test::spit;

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

std::vector<fs::path> files_in_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
}

struct Texts : gui::StatusPort, gui::SpeechPort {
    std::vector<std::string> status;
    std::vector<std::string> spoken;
    void set_status_text(const std::string& text, int field) override {
        if (field == 0) status.push_back(text);
    }
    void speak(const std::string& text) override { spoken.push_back(text); }
};

/// The dialogs, scripted: the folder answer, the question's answer, and every box shown.
struct Boxes {
    std::optional<std::string> folder;
    bool answer_yes = false;
    int folder_asked = 0;
    std::vector<std::string> questions, errors, infos;

    gui::RecordingDialogs dialogs() {
        gui::RecordingDialogs d;
        d.choose_folder = [this] {
            ++folder_asked;
            return folder;
        };
        d.ask_warning = [this](const std::string& text, const std::string& caption) {
            questions.push_back(caption + "|" + text);
            return answer_yes;
        };
        d.show_error = [this](const std::string& text, const std::string& caption) { errors.push_back(caption + "|" + text); };
        d.show_information = [this](const std::string& text, const std::string& caption) {
            infos.push_back(caption + "|" + text);
        };
        return d;
    }
};

class RecordingControlTest : public testing::Test {
protected:
    void start(const std::string& settings) {
        dir = test::make_temp_dir("recctl");
        ASSERT_FALSE(dir.empty());
        spit(dir / "config.ini", "[Audio]\noutput_device = null\n\n[General]\ndeck_count = 2\n\n" + settings);
        session::SessionOptions o;
        o.config_path = dir / "config.ini";
        o.sample_rate_fallback = 44100;
        session = std::make_unique<session::Session>(std::move(o));
        control = std::make_unique<gui::RecordingControl>(*session, texts, texts, boxes.dialogs());
        // The frame's hooks, without the dispatcher (everything here runs on this thread or is
        // only read after the writer has finished).
        session->recorder()->set_on_recording_started([this](const std::string& p) { control->handle_recording_started(p); });
        session->recorder()->set_on_recording_stopped(
            [this](const std::string& p, std::int64_t) { control->handle_recording_stopped(p); });
        session->recorder()->set_on_error([this](const std::string& m) { control->handle_recording_error(m); });
        control->on_record_label = [this](bool recording) { labels.push_back(gui::record_menu_label(recording)); };
    }
    void TearDown() override {
        control.reset();
        session.reset();
        std::error_code ec;
        if (!dir.empty()) {
            fs::permissions(dir, fs::perms::owner_all, ec);
            fs::remove_all(dir, ec);
        }
    }
    std::vector<fs::path> files_in(const fs::path& folder) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
        return files;
    }

    fs::path dir;
    Texts texts;
    Boxes boxes;
    std::vector<std::string> labels;
    std::unique_ptr<session::Session> session;
    std::unique_ptr<gui::RecordingControl> control;
};

TEST_F(RecordingControlTest, MasterRecordingUsesTheFolderSettingAndAnnouncesStartAndStop) {
    start("");
    const fs::path rec = dir / "rec";
    fs::create_directories(rec);
    session->config().set("Recorder", "output_directory", rec.string());

    control->toggle_recording();
    ASSERT_TRUE(session->recorder()->is_recording());
    std::this_thread::sleep_for(300ms);
    control->toggle_recording();  // stops at once, no question
    EXPECT_FALSE(session->recorder()->is_recording());
    EXPECT_EQ(boxes.folder_asked, 0);

    const auto files = files_in(rec);
    ASSERT_EQ(files.size(), 1u);
    const std::string base = files[0].filename().string();
    EXPECT_EQ(base.rfind("recording_", 0), 0u) << base;
    EXPECT_EQ(files[0].extension(), ".wav");
    ASSERT_EQ(texts.spoken.size(), 2u);
    EXPECT_EQ(texts.spoken[0], "Recording: " + base);
    EXPECT_EQ(texts.spoken[1], "Recording stopped: " + base);
    EXPECT_EQ(labels, (std::vector<std::string>{"Stop &Recording\tCtrl+R", "Start &Recording\tCtrl+R"}));
}

TEST_F(RecordingControlTest, WithoutAFolderSettingTheDialogIsAskedEveryTimeAndCancelStartsNothing) {
    start("");
    control->toggle_recording();
    control->toggle_recording();
    EXPECT_EQ(boxes.folder_asked, 2);
    EXPECT_FALSE(session->recorder()->is_recording());
    EXPECT_TRUE(texts.spoken.empty());
    EXPECT_TRUE(labels.empty());

    // A chosen folder is used once and not stored.
    const fs::path chosen = dir / "chosen";
    fs::create_directories(chosen);
    boxes.folder = chosen.string();
    control->toggle_recording();
    ASSERT_TRUE(session->recorder()->is_recording());
    control->toggle_recording();
    EXPECT_EQ(files_in(chosen).size(), 1u);
    EXPECT_EQ(session->config().get("Recorder", "output_directory", ""), "");
}

TEST_F(RecordingControlTest, AMasterRecordingThatCannotStartIsShownAndSpoken) {
    if (::geteuid() == 0) {
        // root writes into read-only folders: a folder below a plain file cannot be made by anyone.
        start("");
        spit(dir / "plain", "x");
        session->config().set("Recorder", "output_directory", (dir / "plain" / "rec").string());
    } else {
        start("");
        fs::create_directories(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0555);
        session->config().set("Recorder", "output_directory", (dir / "ro").string());
    }
    control->toggle_recording();
    EXPECT_FALSE(session->recorder()->is_recording());
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0].rfind("Recording Error|Failed to start recording", 0), 0u) << boxes.errors[0];
    ASSERT_EQ(texts.spoken.size(), 1u);
    EXPECT_EQ(texts.spoken[0].rfind("Failed to start recording", 0), 0u) << texts.spoken[0];
    EXPECT_EQ(texts.status.back(), texts.spoken[0]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Start &Recording\tCtrl+R"}));
}

TEST_F(RecordingControlTest, ADeckThatDoesNotPlayIsAskedAboutAndNoRecordsNothing) {
    start("");
    const fs::path rec = dir / "rec";
    fs::create_directories(rec);
    session->config().set("Recorder", "output_directory", rec.string());
    ASSERT_TRUE(test::make_wav(dir / "a.wav", {"2", "sine", "440"}));
    const auto deck = session->mixer().get_deck(0);
    ASSERT_TRUE(deck->load_file((dir / "a.wav").string()));

    control->toggle_deck_recording(deck);
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0],
              "Deck Playback Not Started|Playback for '" + deck->name() +
                  "' has not started yet. The recording will only contain audio once deck playback starts. No "
                  "preceding silence will be recorded.\n\nStart recording anyway?");
    EXPECT_FALSE(session->mixer().is_deck_recording(deck->deck_id()));
    EXPECT_TRUE(files_in(rec).empty());

    // Yes starts it; the second command stops it without asking.
    boxes.answer_yes = true;
    control->toggle_deck_recording(deck);
    EXPECT_TRUE(session->mixer().is_deck_recording(deck->deck_id()));
    control->toggle_deck_recording(deck);
    EXPECT_FALSE(session->mixer().is_deck_recording(deck->deck_id()));
    EXPECT_EQ(boxes.questions.size(), 2u);
    const auto files = files_in(rec);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("deck1_", 0), 0u) << files[0];
}

TEST_F(RecordingControlTest, AnIncompleteStreamConfigurationShowsTheStreamersTextAndStartsNothing) {
    start("");
    EXPECT_FALSE(control->can_start_livestream());
    int refreshed = 0;
    control->on_streaming_ui = [&] { ++refreshed; };
    EXPECT_FALSE(control->start_livestream(true));
    ASSERT_EQ(boxes.infos.size(), 1u);
    EXPECT_EQ(boxes.infos[0].rfind("Streaming Settings Incomplete|", 0), 0u) << boxes.infos[0];
    EXPECT_EQ(boxes.infos[0].substr(std::string("Streaming Settings Incomplete|").size()),
              session->streamer().get_configuration_error().value_or("?"));
    EXPECT_FALSE(session->streamer().is_streaming());
    EXPECT_EQ(refreshed, 1);
    // Without boxes (the start-up connection) nothing is shown.
    EXPECT_FALSE(control->start_livestream(false));
    EXPECT_EQ(boxes.infos.size(), 1u);
}

TEST_F(RecordingControlTest, DeckRecordingTextsNameTheDeckOrItsIdOnceItIsGone) {
    start("");
    const auto deck = session->mixer().get_deck(1);
    control->handle_deck_recording(true, deck->deck_id(), "/x/deck2_b.wav");
    control->handle_deck_recording(false, 4711, "/x/deck2_b.wav");
    ASSERT_EQ(texts.spoken.size(), 2u);
    EXPECT_EQ(texts.spoken[0], "Recording started: " + deck->name() + " \u2192 deck2_b.wav");
    EXPECT_EQ(texts.spoken[1], "Recording stopped: Deck 4711 \u2192 deck2_b.wav");
}

// --- recordings that fail, and the recordings a command stops ------------------------------------------

TEST_F(RecordingControlTest, ADeckRecordingOnAFullDiskIsToldOnceWithItsReasonAndTheNextStartRecords) {
    test::SmallDisk disk(256 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs: " << disk.why_not;
    start("");
    session->config().set("Recorder", "output_directory", disk.path().string());
    // The window's deck hooks, applied on this thread in order (the frame posts them).
    std::mutex mutex;
    std::vector<std::function<void()>> events;
    auto post = [&](std::function<void()> event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    auto apply = [&] {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(events);
        }
        for (auto& event : now) event();
        return !now.empty();
    };
    session->mixer().set_on_deck_recording_started([&](int id, const std::string& p) {
        post([this, id, p] { control->handle_deck_recording(true, id, p); });
    });
    session->mixer().set_on_deck_recording_stopped([&](int id, const std::string& p, std::int64_t) {
        post([this, id, p] { control->handle_deck_recording(false, id, p); });
    });
    session->mixer().set_on_deck_recording_failed(
        [&](int id, const std::string& p, std::int64_t, const audio::RecordingFailure& failure) {
            const std::string reason = gui::recording_failure_text(failure);
            post([this, id, p, reason] { control->handle_deck_recording_failed(id, p, reason); });
        });

    ASSERT_TRUE(test::make_wav(dir / "noise.wav", {"60", "whitenoise"}));
    const auto deck = session->mixer().get_deck(1);
    deck->set_name("Traffic");
    ASSERT_TRUE(deck->load_file((dir / "noise.wav").string()));
    ASSERT_TRUE(session->mixer().ensure_deck_loaded(*deck));
    ASSERT_TRUE(deck->play());
    control->toggle_deck_recording(deck);
    ASSERT_TRUE(session->mixer().is_deck_recording(deck->deck_id()));

    // A quarter of a megabyte holds about a second and a half of the deck's WAV.
    ASSERT_TRUE(test::eventually(
        [&] {
            apply();
            return !boxes.errors.empty();
        },
        30s))
        << "the failure was told";
    EXPECT_FALSE(session->mixer().is_deck_recording(deck->deck_id()));
    std::this_thread::sleep_for(500ms);  // a second telling would come from the next blocks
    apply();
    ASSERT_EQ(boxes.errors.size(), 1u);
    const auto files = files_in(disk.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string told =
        "Recording stopped: the disk is full (Traffic \u2192 " + files[0].filename().string() + ")";
    EXPECT_EQ(boxes.errors[0], "Recording Error|" + told);
    ASSERT_EQ(texts.spoken.size(), 2u);
    EXPECT_EQ(texts.spoken[0].rfind("Recording started: Traffic \u2192 deck2_Traffic_", 0), 0u) << texts.spoken[0];
    EXPECT_EQ(texts.spoken[1], told);
    EXPECT_EQ(texts.status.back(), told);

    // The file opens with the length it holds (the header's length is what decodes).
    const auto probe = utils::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                           "default=noprint_wrappers=1:nokey=1", files[0].string()},
                                          30s);
    const auto decoded = utils::run_process({"ffmpeg", "-v", "error", "-i", files[0].string(), "-f", "s16le", "-"},
                                            60s, 64u << 20);
    const double held = static_cast<double>(decoded.stdout_text.size()) / 4.0 / 44100.0;
    EXPECT_GT(held, 0.5);
    EXPECT_NEAR(std::stod(probe.stdout_text.empty() ? std::string("-1") : probe.stdout_text), held, 0.01);

    // The deck's recording command starts again (here once there is room).
    fs::remove(files[0]);
    control->toggle_deck_recording(deck);
    EXPECT_TRUE(session->mixer().is_deck_recording(deck->deck_id()));
    control->toggle_deck_recording(deck);
    apply();
    EXPECT_EQ(texts.spoken.back().rfind("Recording stopped: Traffic \u2192 deck2_Traffic_", 0), 0u) << texts.spoken.back();
    session->mixer().set_on_deck_recording_started({});
    session->mixer().set_on_deck_recording_stopped({});
    session->mixer().set_on_deck_recording_failed({});
}

namespace {

// The project side of the window for the command-words table: its status and speech go through
// the frame's batch as the window's do.
struct WordsFrame : gui::ProjectDialogsPort, gui::ProjectFramePort, gui::StatusPort, gui::SpeechPort {
    std::vector<std::string> status, spoken;
    std::optional<std::string> file;
    std::deque<std::optional<std::string>> open_paths;
    bool modified = false;
    gui::AnnouncementBatch batch{[this](const std::string& t) { status.push_back(t); },
                                 [this](const std::string& t) { spoken.push_back(t); }};

    gui::SaveChangesAnswer ask_save_changes(const std::string&) override { return gui::SaveChangesAnswer::No; }
    std::optional<std::string> choose_project_to_open() override {
        auto p = open_paths.front();
        open_paths.pop_front();
        return p;
    }
    std::optional<std::string> choose_project_to_save() override { return std::nullopt; }
    void show_error(const std::string& m) override { status.push_back("error: " + m); }
    std::optional<std::string>& project_file() override { return file; }
    bool project_modified() const override { return modified; }
    void mark_project_modified() override { modified = true; }
    void clear_project_modified() override { modified = false; }
    void update_window_title() override {}
    void update_mixer_ui() override {}
    void update_deck_panel(int) override {}
    void announce(const std::string& text) override {
        set_status_text(text, 0);
        speak(text);
    }
    gui::AnnouncementBatch* announcements() override { return &batch; }
    void set_status_text(const std::string& text, int field) override {
        if (field == 0 && !batch.collect_status(text)) status.push_back(text);
    }
    void speak(const std::string& text) override {
        if (!batch.collect_speech(text)) spoken.push_back(text);
    }
};

}  // namespace

TEST(CommandWords, TheRecordingsACommandStopsAreToldWithTheCommandsOwnWords) {
    struct Case {
        const char* command;
        std::vector<std::string> spoken;  // "{file}" stands for the recording's file name
        std::string last_status;
    };
    const Case cases[] = {
        {"open", {"Recording stopped: Beta \u2192 {file}. Solo"}, "Recording stopped: Beta \u2192 {file}. Opened: show.ztvo"},
        {"new", {"Recording stopped: Beta \u2192 {file}"}, "Recording stopped: Beta \u2192 {file}. New project created"},
        {"delete", {"Recording stopped: Beta \u2192 {file}. Deleted Beta"}, "Recording stopped: Beta \u2192 {file}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path dir = test::make_temp_dir("words");
        spit(dir / "config.ini", "[Audio]\noutput_device = null\n\n[General]\ndeck_count = 3\n\n[Recorder]\noutput_directory = " +
                                     (dir / "rec").string() + "\n");
        spit(dir / "show.ztvo", "[Project]\nversion = 1.0\ndeck_count = 2\n\n[Mixer]\nmode = solo\n\n");
        session::SessionOptions o;
        o.config_path = dir / "config.ini";
        session::Session session(std::move(o));
        WordsFrame frame;
        Boxes boxes;
        boxes.answer_yes = true;
        gui::RecordingControl control(session, frame, frame, boxes.dialogs());
        gui::ProjectLifecycle lifecycle(session, frame, frame, frame);
        // The window's hooks: a stop on this thread is applied at once, one from another thread
        // when this thread takes it.
        const auto gui_thread = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<std::function<void()>> later;
        auto deliver = [&](std::function<void()> event) {
            if (std::this_thread::get_id() == gui_thread) return event();
            std::lock_guard lock(mutex);
            later.push_back(std::move(event));
        };
        session.mixer().set_on_deck_recording_started(
            [&](int id, const std::string& p) { deliver([&, id, p] { control.handle_deck_recording(true, id, p); }); });
        session.mixer().set_on_deck_recording_stopped([&](int id, const std::string& p, std::int64_t) {
            deliver([&, id, p] { control.handle_deck_recording(false, id, p); });
        });
        session.mixer().set_on_mode_change(
            [&](const std::string&, const std::string& mode) { frame.speak(mode == "solo" ? "Solo" : mode); });

        ASSERT_TRUE(test::make_wav(dir / "a.wav", {"30", "sine", "440"}));
        const auto deck = session.mixer().get_deck(1);
        deck->set_name("Beta");
        ASSERT_TRUE(deck->load_file((dir / "a.wav").string()));
        ASSERT_TRUE(session.mixer().ensure_deck_loaded(*deck));
        ASSERT_TRUE(deck->play());
        control.toggle_deck_recording(deck);
        ASSERT_TRUE(session.mixer().is_deck_recording(deck->deck_id()));
        frame.spoken.clear();
        frame.status.clear();

        const std::string command = c.command;
        if (command == "open") {
            frame.open_paths.push_back((dir / "show.ztvo").string());
            lifecycle.open_project();
        } else if (command == "new") {
            lifecycle.new_project();
        } else {
            // As the deck list deletes: out of the list now, torn down on a thread of its own.
            const std::string name = deck->name();
            const bool recording = session.mixer().is_deck_recording(deck->deck_id());
            const auto removed = session.mixer().take_out_deck(deck->deck_id());
            ASSERT_TRUE(removed);
            std::thread teardown([&] { session.mixer().finish_deck_removal(removed); });
            control.deck_removed(removed->deck_id(), name, recording, gui::deck_deleted_text(name));
            EXPECT_TRUE(frame.spoken.empty()) << "nothing before the recording's stop";
            teardown.join();
            std::vector<std::function<void()>> now;
            {
                std::lock_guard lock(mutex);
                now.swap(later);
            }
            for (auto& event : now) event();
        }

        const auto files = files_in_folder(dir / "rec");
        ASSERT_EQ(files.size(), 1u);
        const std::string file = files[0].filename().string();
        auto expand = [&](std::string text) {
            const auto at = text.find("{file}");
            if (at != std::string::npos) text.replace(at, 6, file);
            return text;
        };
        std::vector<std::string> expected;
        for (const auto& text : c.spoken) expected.push_back(expand(text));
        EXPECT_EQ(frame.spoken, expected);
        ASSERT_FALSE(frame.status.empty());
        EXPECT_EQ(frame.status.back(), expand(c.last_status));
        for (const auto& text : frame.spoken) EXPECT_EQ(text.find("Deck "), std::string::npos) << text;

        session.mixer().set_on_deck_recording_started({});
        session.mixer().set_on_deck_recording_stopped({});
        session.mixer().set_on_mode_change({});
        session.shutdown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// --- live stream against a private icecast2 -----------------------------------------------------------

std::vector<std::string> all_command_lines() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string text = slurp(entry.path() / "cmdline");
        for (char& c : text)
            if (c == '\0') c = ' ';
        if (!text.empty()) lines.push_back(text);
    }
    return lines;
}

TEST_F(RecordingControlTest, LiveStreamStartsAndStopsAndItsPasswordReachesNoCommandLineLogOrSpeech) {
    const char* script = std::getenv("ZENTAVO_TEST_ICECAST_SCRIPT");
    if (!script || !*script) GTEST_SKIP() << "icecast service not running (ZENTAVO_TEST_ICECAST_SCRIPT unset)";
    const fs::path server_dir = test::make_temp_dir("recctl-icecast");
    fs::permissions(server_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string state = (server_dir / "icecast").string();
    fs::create_directories(state);
    const std::string password = "pa/ss@w rd " + std::to_string(::getpid());
    spit(fs::path(state) / "password", password);
    struct StopServer {
        std::string script, dir;
        ~StopServer() {
            utils::run_process({"bash", script, "stop", dir}, 30s);
            std::error_code ec;
            fs::remove_all(fs::path(dir).parent_path(), ec);
        }
    } stop_server{script, state};
    ASSERT_EQ(utils::run_process({"bash", script, "start", state}, 30s).exit_status, 0);
    std::string port = slurp(fs::path(state) / "port");
    while (!port.empty() && std::isspace(static_cast<unsigned char>(port.back()))) port.pop_back();

    start("[Streaming]\nserver = 127.0.0.1\nport = " + port + "\nmountpoint = /recctl\ncredentials = source:" +
          password + "\n\n");
    // Told on the streamer's writer once the server has accepted the source.
    std::mutex started_mutex;
    std::vector<std::string> started;
    session->streamer().set_on_streaming_started([&](const std::string& url) {
        std::lock_guard lock(started_mutex);
        started.push_back(gui::streaming_started_text(url));
    });
    auto started_count = [&] {
        std::lock_guard lock(started_mutex);
        return started.size();
    };
    ASSERT_TRUE(control->can_start_livestream());
    ASSERT_TRUE(control->start_livestream(true)) << session->streamer().last_error();
    ASSERT_TRUE(test::eventually([&] { return started_count() == 1; }, 20s)) << session->streamer().last_error();
    EXPECT_EQ(started[0], "Livestream started: http://127.0.0.1:" + port + "/recctl");
    const auto status = [&] {
        return utils::run_process({"curl", "-s", "http://127.0.0.1:" + port + "/status-json.xsl"}, 10s).stdout_text;
    };
    EXPECT_TRUE(test::eventually([&] { return status().find("/recctl") != std::string::npos; }, 10s))
        << status() << " streamed " << session->streamer().frames_streamed() << " running "
        << session->engine().is_running();
    for (const std::string& line : all_command_lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;

    // New settings while live: the stream restarts once, announced as started, never as stopped.
    int stopped = 0;
    session->streamer().set_on_streaming_stopped([&](const std::string&, std::int64_t) { ++stopped; });
    session->config().set("Streaming", "name", "Zentavo Test Night");
    EXPECT_TRUE(session->apply_streaming_settings());
    EXPECT_TRUE(session->streamer().is_streaming());
    EXPECT_TRUE(test::eventually([&] { return started_count() == 2; }, 20s)) << session->streamer().last_error();
    EXPECT_EQ(stopped, 0);

    control->stop_livestream();
    EXPECT_FALSE(session->streamer().is_streaming());
    EXPECT_EQ(stopped, 1);
    for (const std::string& line : test::log_lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
    for (const std::string& text : texts.spoken) EXPECT_EQ(text.find("pa/ss"), std::string::npos) << text;
}

// What the window does with each thing the streamer tells, the start's failure arriving from the
// streamer itself (nothing listens on the port): a box for the operator's own start and no
// "started"; spoken instead for the start-up connection; a loss spoken with its reconnection, a
// failed reconnection only shown, the return spoken as a return.
TEST_F(RecordingControlTest, StreamFailuresAndTheReturnAreToldForWhatTheyAre) {
    if (!utils::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const int port = test::closed_port();  // nothing listens there
    start("[Streaming]\nserver = 127.0.0.1\nport = " + std::to_string(port) +
          "\nmountpoint = /none\ncredentials = source:pw\nreconnect_wait = 1\n\n");
    std::mutex mutex;
    std::vector<audio::StreamFailureNotice> failures;
    int started = 0;
    session->streamer().set_on_stream_failure([&](const audio::StreamFailureNotice& f) {
        std::lock_guard lock(mutex);
        failures.push_back(f);
    });
    session->streamer().set_on_streaming_started([&](const std::string&) {
        std::lock_guard lock(mutex);
        ++started;
    });
    auto next_failure = [&]() -> std::optional<audio::StreamFailureNotice> {
        if (!test::eventually([&] {
                std::lock_guard lock(mutex);
                return !failures.empty();
            }, 20s))
            return std::nullopt;
        std::lock_guard lock(mutex);
        auto f = failures.front();
        failures.erase(failures.begin());
        return f;
    };
    auto deliver = [&](const audio::StreamFailureNotice& f) {
        const auto kind = f.kind == audio::StreamFailure::StartFailed ? gui::StreamingErrorKind::StartFailed
                                                                      : gui::StreamingErrorKind::Lost;
        control->handle_streaming_failure(kind, f.message, f.reason);
    };

    // The operator's start: pending in the status bar, then the box with the cause; nothing
    // spoken, never "started".
    ASSERT_TRUE(control->start_livestream(true)) << session->streamer().last_error();
    ASSERT_FALSE(texts.status.empty());
    EXPECT_EQ(texts.status.back(), "Livestream connecting: http://127.0.0.1:" + std::to_string(port) + "/none");
    auto failure = next_failure();
    ASSERT_TRUE(failure);
    ASSERT_EQ(failure->kind, audio::StreamFailure::StartFailed);
    deliver(*failure);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "Streaming Error|Failed to start livestream: cannot connect to 127.0.0.1:" +
                                   std::to_string(port) + ": Connection refused");
    EXPECT_EQ(texts.status.back(), boxes.errors[0].substr(std::string("Streaming Error|").size()));
    EXPECT_TRUE(texts.spoken.empty()) << texts.spoken[0];
    EXPECT_FALSE(session->streamer().is_streaming()) << "the check box follows: off";

    // The start-up connection shows no box: the failure is spoken.
    ASSERT_TRUE(control->start_livestream(false));
    failure = next_failure();
    ASSERT_TRUE(failure);
    deliver(*failure);
    EXPECT_EQ(boxes.errors.size(), 1u);
    ASSERT_EQ(texts.spoken.size(), 1u);
    EXPECT_EQ(texts.spoken[0].rfind("Failed to start livestream: cannot connect", 0), 0u) << texts.spoken[0];
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, 0);
    }

    // Losses and returns (the streamer's words for them are its own tests').
    struct Row {
        gui::StreamingErrorKind kind;
        const char* shown;
        bool spoken;
    };
    const Row rows[] = {
        {gui::StreamingErrorKind::LostReconnecting, "Livestream lost, reconnecting: the server closed the connection",
         true},
        {gui::StreamingErrorKind::ReconnectFailed, "Livestream lost, reconnecting: the server closed the connection",
         false},
        {gui::StreamingErrorKind::Lost, "Livestream lost: the server closed the connection", true},
    };
    for (const Row& row : rows) {
        const auto spoken_before = texts.spoken.size();
        control->handle_streaming_failure(row.kind, "Livestream connection lost.", "the server closed the connection");
        EXPECT_EQ(texts.status.back(), row.shown);
        EXPECT_EQ(texts.spoken.size(), spoken_before + (row.spoken ? 1 : 0)) << row.shown;
        if (row.spoken) {
            EXPECT_EQ(texts.spoken.back(), row.shown);
        }
    }
    EXPECT_EQ(boxes.errors.size(), 1u) << "no box for a loss";
    EXPECT_EQ(gui::streaming_back_on_air_text("http://u:secret@127.0.0.1:8000/live"),
              "Livestream back on air: http://***@127.0.0.1:8000/live");
    EXPECT_EQ(gui::streaming_back_on_air_text(""), "Livestream back on air");
}

TEST(RecordingTexts, TheStreamAddressShownHoldsNoUserInfo) {
    EXPECT_EQ(gui::streaming_started_text(""), "Livestream started");
    const std::string text = gui::streaming_started_text("http://source:pa/ss@w rd@radio.example:8000/live");
    EXPECT_EQ(text.find("pa/ss"), std::string::npos) << text;
    EXPECT_EQ(text.find("source:"), std::string::npos) << text;
}

// --- tools ----------------------------------------------------------------------------------------------

TEST(SleepCountdown, RemainingTimeFollowsTheInjectedClock) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    gui::SleepCountdown countdown{10, "stop_all", t0};
    EXPECT_DOUBLE_EQ(countdown.remaining_seconds(t0), 600.0);
    EXPECT_DOUBLE_EQ(countdown.remaining_seconds(t0 + 240s), 360.0);
    EXPECT_DOUBLE_EQ(countdown.remaining_seconds(t0 + 2h), 0.0);
    EXPECT_EQ(gui::sleep_timer_started_text(10), "Sleep timer started: 10 min");
    EXPECT_EQ(gui::sleep_timer_expired_status("shutdown"), "Sleep timer expired: shutting down computer");
    EXPECT_EQ(gui::sleep_timer_expired_status("anything"), "Sleep timer expired: playback stopped");
}

TEST(PowerOff, TheCommandIsAFixedArgumentList) {
    EXPECT_EQ(gui::power_off_command(), (std::vector<std::string>{"systemctl", "poweroff"}));
}

TEST(Documentation, TheLanguageCodeIsRestrictedAndEnglishIsTheFallback) {
    const struct {
        const char* language;
        const char* code;
    } cases[] = {{"de", "de"}, {"pt_BR", "pt_BR"}, {"zh-Hant", "zh-Hant"}, {"../../etc/x", "etcx"},
                 {"de;rm -rf", "derm-rf"}, {"", "en"}, {"/", "en"}, {"d\xc3\xa9", "d"}};
    for (const auto& c : cases) EXPECT_EQ(gui::safe_language_code(c.language), c.code) << c.language;

    const fs::path dir = test::make_temp_dir("docs");
    EXPECT_FALSE(gui::documentation_file(dir, "de"));
    fs::create_directories(dir / "docs");
    spit(dir / "docs" / "documentation-en.html", "en");
    EXPECT_EQ(gui::documentation_file(dir, "de"), dir / "docs" / "documentation-en.html");
    spit(dir / "docs" / "documentation-de.html", "de");
    EXPECT_EQ(gui::documentation_file(dir, "de"), dir / "docs" / "documentation-de.html");
    // A code that would leave the folder is cut down to its safe characters.
    fs::create_directories(dir / "docs" / "x");
    spit(dir / "docs" / "x" / "documentation-de.html", "escaped");
    EXPECT_EQ(gui::documentation_file(dir, "x/../../docs/x/de"), dir / "docs" / "documentation-en.html");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(BackgroundWork, ALaunchedProgramsEndIsAwaitedOffTheCallingThread) {
    gui::BackgroundWork work;
    std::mutex mutex;
    std::vector<gui::LaunchResult> results;
    auto record = [&](const gui::LaunchResult& r) {
        std::lock_guard lock(mutex);
        results.push_back(r);
    };
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(work.launch({"sh", "-c", "sleep 2"}, record));
    ASSERT_TRUE(work.launch({"sh", "-c", "exit 1"}, record));
    ASSERT_TRUE(work.launch({"zentavo-no-such-program"}, record));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 2;
    }, 10s));
    {
        std::lock_guard lock(mutex);
        int refused = 0, missing = 0;
        for (const auto& r : results) {
            if (r.started && r.exit_status == 1) ++refused;
            if (!r.started) ++missing;
            EXPECT_FALSE(r.succeeded());
        }
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(missing, 1);
    }
    // stop() waits a grace period for the sleeper, not its whole run.
    const auto stop_from = std::chrono::steady_clock::now();
    work.stop(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - stop_from, 1500ms);
    EXPECT_FALSE(work.launch({"true"}, record));

    // Jobs are waited for in full.
    gui::BackgroundWork jobs;
    std::atomic<bool> done{false};
    ASSERT_TRUE(jobs.run([&] {
        std::this_thread::sleep_for(300ms);
        done = true;
    }));
    jobs.stop(0ms);
    EXPECT_TRUE(done);
}

}  // namespace
