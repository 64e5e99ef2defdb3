// The deck commands over the real mixer on the null output device, with ffmpeg-made WAVs and
// scripted dialogs.
#include "gui/core/deck_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <fstream>
#include <thread>

#include "audio/sources/fake_input_backend.h"
#include "support/child_processes.h"
#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/frame_controller.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

// Registers the environment during static initialisation, before the tests run. GoogleTest owns
// the object; the variable exists so that the call can stand at namespace scope.
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

// Makes a stereo 440 Hz sine at 44100 Hz, the rate the fixture's engine is given. The length in
// seconds is what the duration checks rely on.
bool make_tone(const fs::path& path, int seconds) {
    return test::make_lavfi_audio(path, fmt::format("sine=frequency=440:duration={}:sample_rate=44100", seconds),
                                  {"-ac", "2"});
}

/// Dialog answers queued by the test, and everything the commands showed or changed.
struct Scripted : gui::DeckCommandDialogs, gui::StatusPort, gui::SpeechPort, gui::DeckViewPort, gui::DeckProjectPort {
    // Each dialog takes one answer from the front of its queue, and nullopt stands for cancel. A
    // test has to queue an answer before the command that opens the dialog, because front() on an
    // empty deque is undefined.
    std::deque<std::optional<std::string>> files, texts;
    std::optional<gui::InputDevice> device;
    std::vector<std::string> titles, errors, status, recent;
    bool modified = false;

    std::optional<std::string> choose_existing_file(const std::string& title, const std::string&) override {
        titles.push_back(title);
        auto answer = files.front();
        files.pop_front();
        return answer;
    }
    std::optional<std::string> ask_text(const std::string&, const std::string&, const std::string&) override {
        auto answer = texts.front();
        texts.pop_front();
        return answer;
    }
    // Unlike the queued answers, the device is not used up: it stays for later calls until the
    // test changes it, and unset means cancel.
    std::optional<gui::InputDevice> choose_input_device() override { return device; }
    void show_error(const std::string& message, const std::string&) override { errors.push_back(message); }
    void set_status_text(const std::string& text, int field) override {
        // Texts for other status fields are dropped, so the counts and last entries checked by the
        // tests concern field 0 alone.
        if (field == 0) status.push_back(text);
    }
    void speak(const std::string&) override {}
    void update_global_play_button() override {}
    void update_deck_panel(int) override {}
    void mark_project_modified() override { modified = true; }
    // Inserts at the front, so recent.front() is the file added last.
    void add_recent_file(const std::string& path) override { recent.insert(recent.begin(), path); }
};

// The order of the members matters. Those further down are built on the ones above, and
// destruction runs the other way, so commands and decodes go before mixer, and mixer before
// engine. dir comes first and is therefore removed last, after everything that may have files open
// in it.
struct DeckCommandsFixture : testing::Test {
    test::TempDir dir{"deck-commands"};
    audio::AudioEngine engine{2048, 44100, std::string("null")};
    audio::Mixer mixer{engine, 3};
    gui::DecodeTasks decodes{mixer};
    // One object plays the dialogs and the ports for status, speech, deck view and project, which
    // is why it is passed several times below.
    Scripted ui;
    gui::FrameController readiness{mixer, ui, ui, ui, &decodes};
    gui::DeckCommands commands{mixer, ui, ui, ui, ui, readiness, &decodes};

    // Runs before the members are destroyed. The background decodes are stopped first because they
    // publish into the mixer that cleanup then takes down.
    void TearDown() override {
        decodes.stop();
        mixer.cleanup();
    }
    fs::path tone(const std::string& name, int seconds) {
        const fs::path path = dir.path / name;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(make_tone(path, seconds));
        return path;
    }
};

}  // namespace

TEST(DeckCommandTexts, WildcardAndStreamTest) {
    EXPECT_EQ(gui::audio_file_wildcard(),
              "Audio Files|*.mp3;*.wav;*.ogg;*.flac|MP3 Files|*.mp3|WAV Files|*.wav|OGG Files|*.ogg|FLAC Files|*.flac|"
              "All Files|*.*");
    EXPECT_TRUE(gui::is_stream_url("http://radio.example/live"));
    EXPECT_TRUE(gui::is_stream_url("https://radio.example/live"));
    EXPECT_FALSE(gui::is_stream_url("/music/http://x.wav"));
    EXPECT_FALSE(gui::is_stream_url("ftp://radio.example/live"));
}

TEST(DeckCommandTexts, UrlDialogTextWithoutASchemeIsAHostUnlessItIsAPath) {
    test::TempDir dir("url-source");
    const fs::path file = dir.path / "here.wav";
    std::ofstream(file) << "x";
    // Has no leading slash and no scheme, so the file has to exist for the text to be told from a
    // host name. That is why it is created above.
    const std::string relative = fs::relative(file).string();
    struct Case {
        std::string typed, loads;
    };
    const Case cases[] = {
        {"radio.example/live", "http://radio.example/live"},
        {"127.0.0.1:8000/x.mp3", "http://127.0.0.1:8000/x.mp3"},
        {"http://radio.example/live", "http://radio.example/live"},
        {"https://radio.example/live", "https://radio.example/live"},
        {"ftp://radio.example/live", "ftp://radio.example/live"},  // a scheme of its own: as typed
        {"/music/gone.wav", "/music/gone.wav"},                     // a path, even where nothing is
        {file.string(), file.string()},
        {relative, relative},  // an existing path relative to the working folder
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::url_dialog_source(c.typed), c.loads) << c.typed;
}

TEST_F(DeckCommandsFixture, LoadingAFileReportsItDecodesItAndPutsItFirstInRecentFiles) {
    const fs::path file = tone("tone.wav", 1);
    ui.files.push_back(file.string());
    const auto deck = mixer.get_deck(0);
    commands.load_file(deck);
    EXPECT_EQ(ui.titles, (std::vector<std::string>{"Choose an audio file"}));
    ASSERT_EQ(ui.status.size(), 1u);
    // The status line shows the file name alone, while the recent list below keeps the full path.
    EXPECT_EQ(ui.status[0], "Loaded: tone.wav");
    ASSERT_FALSE(ui.recent.empty());
    EXPECT_EQ(ui.recent.front(), file.string());
    EXPECT_TRUE(ui.modified);
    // A decode is identified by deck and source generation. The generation is read after
    // load_file, so the wait is for this file's decode and not for that of an earlier source.
    EXPECT_EQ(decodes.wait_for(deck->deck_id(), deck->source_generation()), gui::DecodeTasks::Outcome::Published);
    EXPECT_NEAR(mixer.get_deck_duration_seconds(*deck), 1.0, 0.05);

    // Cancel and a file that cannot be loaded.
    ui.files.push_back(std::nullopt);
    // Both answers are queued up front: the first load_file call takes the cancel, the second the
    // path that does not exist.
    ui.files.push_back((dir.path / "gone.wav").string());
    // The successful load above set the flag, so it has to be cleared before it can show that
    // these two calls change nothing.
    ui.modified = false;
    commands.load_file(deck);
    commands.load_file(deck);
    // One error for two calls: the failed load reports itself, the cancel stays silent.
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"Failed to load audio file"}));
    EXPECT_EQ(ui.status.size(), 1u);
    EXPECT_FALSE(ui.modified);
}

TEST_F(DeckCommandsFixture, UrlDialogBlankCancelLocalPathAndStream) {
    const auto deck = mixer.get_deck(1);
    // Blanks and tabs alone count as no input, the same as cancel: no status, no recent entry, no
    // change to the project, and the deck stays empty.
    ui.texts = {std::string("   \t "), std::nullopt};
    commands.load_url(deck);
    commands.load_url(deck);
    EXPECT_TRUE(ui.status.empty());
    EXPECT_TRUE(ui.recent.empty());
    EXPECT_FALSE(ui.modified);
    EXPECT_EQ(deck->state_value(), audio::DeckState::Empty);

    // A local path loads as a file: named, decoded in the background, remembered.
    const fs::path file = tone("typed.wav", 1);
    // The spaces around the path have to be trimmed before it is recognised as a file.
    ui.texts.push_back("  " + file.string() + "  ");
    commands.load_url(deck);
    ASSERT_EQ(ui.status.size(), 1u);
    EXPECT_EQ(ui.status[0], "Loaded: typed.wav");
    EXPECT_EQ(ui.recent.front(), file.string());
    EXPECT_FALSE(deck->is_stream());
    EXPECT_EQ(decodes.wait_for(deck->deck_id(), deck->source_generation()), gui::DecodeTasks::Outcome::Published);

    // A host name typed without a scheme loads as an http stream.
    ui.texts.push_back(std::string("127.0.0.1:9/live"));
    commands.load_url(deck);
    EXPECT_EQ(ui.status.back(), "Loaded stream: http://127.0.0.1:9/live");
    EXPECT_TRUE(deck->is_stream());
    deck->unload();
}

TEST_F(DeckCommandsFixture, SoundCardInputNeverEntersRecentFiles) {
    // An empty input-device table instead of the machine's sound system.
    audio::set_default_input_backend(std::make_shared<audio::FakeInputBackend>());
    // The input backend is global to the process. A destructor puts the default back even when the
    // test leaves early, so later tests do not run on the fake one.
    struct Restore {
        ~Restore() { audio::set_default_input_backend(nullptr); }
    } restore;
    const auto deck = mixer.get_deck(0);
    commands.load_soundcard_input(deck);  // the dialog gave no device
    EXPECT_TRUE(ui.status.empty());
    // Index 99 is not in the empty device table, so this is a device picked in the dialog but
    // unknown to the backend.
    ui.device = gui::InputDevice{99, "No Such Input", 2, ""};
    commands.load_soundcard_input(deck);
    // Either result is accepted, a loaded input or the error message. What the test fixes is that
    // neither puts an entry into the recent files.
    if (ui.errors.empty()) {
        EXPECT_EQ(ui.status.back(), "Loaded sound card input: No Such Input");
    } else {
        EXPECT_EQ(ui.errors, (std::vector<std::string>{"Failed to open sound card input"}));
    }
    EXPECT_TRUE(ui.recent.empty());
}

TEST_F(DeckCommandsFixture, StopRewindsAPausedDeckAndUnloadStopsItsRecordingFirst) {
    const auto deck = mixer.get_deck(0);
    // Three seconds, so that the seek to 1.5 below lands well inside the tone.
    ui.files.push_back(tone("a.wav", 3).string());
    commands.load_file(deck);
    // Play waits for nothing: a start pending on the background decode would not play yet.
    ASSERT_EQ(decodes.wait_for(deck->deck_id(), deck->source_generation()), gui::DecodeTasks::Outcome::Published);
    // play_pause toggles: this call starts the deck and the next one pauses it.
    commands.play_pause(deck);
    ASSERT_TRUE(deck->is_playing());
    // Moves away from the start, so that the position of 0 after stop can come from a rewind
    // alone.
    deck->seek(1.5);
    commands.play_pause(deck);
    EXPECT_TRUE(deck->is_paused());
    commands.stop(deck);
    EXPECT_EQ(deck->position(), 0);
    EXPECT_FALSE(deck->is_playing());

    std::vector<std::string> events;
    // Notes the state the deck is in at the moment its recording ends. The lambda holds references
    // to locals of this test, so the recording has to be over before the test returns.
    mixer.set_on_deck_recording_stopped([&](int id, const std::string&, std::int64_t) {
        events.push_back(fmt::format("stop {} {}", id, deck->state()));
    });
    audio::RecorderSettings settings;
    settings.pre_roll_seconds = 0.0;
    mixer.set_recorder_config(settings);
    ASSERT_TRUE(mixer.start_deck_recording(deck->deck_id(), dir.path));
    commands.unload(deck);
    // The stop came while the deck still had its source.
    ASSERT_EQ(events.size(), 1u);
    // Had unload dropped the source first, state() would have read "empty" inside the callback and
    // the two texts would be equal.
    EXPECT_NE(events[0], fmt::format("stop {} empty", deck->deck_id()));
    EXPECT_FALSE(mixer.is_deck_recording(deck->deck_id()));
    EXPECT_EQ(deck->state_value(), audio::DeckState::Empty);
    EXPECT_EQ(mixer.cached_audio(deck->deck_id()), nullptr);

    commands.play_pause(deck);  // empty: nothing, and nothing shown
    EXPECT_FALSE(deck->is_playing());
}

TEST_F(DeckCommandsFixture, ALongDecodeOvertakenByANewFileLeavesTheNewDuration) {
    const auto deck = mixer.get_deck(2);
    // The 200 s file takes far longer to decode than the 10 s one, so its decode can still be
    // running, or finish later, when the second file is already loaded.
    ui.files.push_back(tone("long.wav", 200).string());
    ui.files.push_back(tone("short.wav", 10).string());
    commands.load_file(deck);
    commands.load_file(deck);
    EXPECT_EQ(ui.status.back(), "Loaded: short.wav");
    // Waits for the generations from 0 up to the current one, so the overtaken decode is finished
    // as well before the duration is checked. A late result from it would then show as about 200
    // instead of 10.
    for (std::int64_t generation = 0; generation <= deck->source_generation(); ++generation)
        decodes.wait_for(deck->deck_id(), generation);
    EXPECT_NEAR(mixer.get_deck_duration_seconds(*deck), 10.0, 0.05);
    ASSERT_NE(mixer.cached_audio(deck->deck_id()), nullptr);

    // Unloaded while its decode runs: the decode publishes nothing into the empty deck.
    ui.files.push_back((dir.path / "long.wav").string());
    commands.load_file(deck);
    // Saved before unload, so that the wait below concerns the decode of the file and not whatever
    // generation the emptied deck has.
    const std::int64_t decoding = deck->source_generation();
    commands.unload(deck);
    decodes.wait_for(deck->deck_id(), decoding);
    EXPECT_EQ(mixer.cached_audio(deck->deck_id()), nullptr);
    EXPECT_EQ(deck->state_value(), audio::DeckState::Empty);
}

TEST_F(DeckCommandsFixture, IntroClipSetAndClear) {
    const auto deck = mixer.get_deck(0);
    commands.clear_intro_file(deck);  // none set: nothing
    EXPECT_TRUE(ui.status.empty());
    EXPECT_FALSE(ui.modified);
    ui.files.push_back(tone("intro.wav", 1).string());
    commands.set_intro_file(deck);
    EXPECT_EQ(ui.titles.back(), "Choose an intro audio file");
    // Deck index 0 is shown to the user as "Deck 1".
    EXPECT_EQ(ui.status.back(), "Intro set for Deck 1: intro.wav");
    commands.clear_intro_file(deck);
    EXPECT_EQ(ui.status.back(), "Intro cleared for Deck 1");
    EXPECT_FALSE(deck->intro_file());
}

namespace {

/// Process ids of this process's FFmpeg children (running, or exited and not yet reaped).
std::vector<int> ffmpeg_children() { return test::child_pids("ffmpeg"); }

}  // namespace

// A whole-file decode through FFmpeg that is still running when its deck is unloaded, gets
// another file, or the program closes: the child is killed and reaped at once (no zombie), and
// the decode publishes nothing. FFmpeg reads the file at its own pace (-re), so its decode of a
// 60 s file takes a minute.
TEST_F(DeckCommandsFixture, ARunningDecodeIsCancelledWithItsFfmpegChild) {
    const fs::path long_file = dir.path / "long.m4a";
    const auto made = utils::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=60:sample_rate=44100", "-c:a", "aac", "-b:a",
                                          "64k", long_file.string()},
                                         std::chrono::seconds(60));
    ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
    const fs::path paced = dir.path / "paced-ffmpeg";
    std::ofstream(paced) << "#!/bin/sh\nexec ffmpeg -re \"$@\"\n";
    // The script is started as a program, so it needs the execute permission.
    fs::permissions(paced, fs::perms::owner_all);
    engine.set_ffmpeg_program(paced.string(), true);
    const fs::path short_file = tone("short.wav", 2);

    // "close" has to come last, because the decode tasks take no new work once they are stopped.
    for (const std::string how : {"unload", "reload", "close"}) {
        SCOPED_TRACE(how);
        const auto deck = mixer.get_deck(1);
        ui.files.push_back(long_file.string());
        commands.load_file(deck);
        const std::int64_t decoding = deck->source_generation();
        std::vector<int> children;
        // Polls every 20 ms, up to 500 times or about 10 s, and ends as soon as the child appears.
        // Cancelling before that would not test a running FFmpeg.
        for (int i = 0; i < 500 && children.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            children = ffmpeg_children();
        }
        // ASSERT, because children[0] is used below.
        ASSERT_EQ(children.size(), 1u) << "the decode runs its FFmpeg child";
        ASSERT_TRUE(decodes.pending(deck->deck_id(), decoding));
        // Marks the present end of the log, so the counts below leave out messages from earlier
        // rounds.
        const auto log_before = test::log_size();

        const auto before = std::chrono::steady_clock::now();
        if (how == "unload") {
            commands.unload(deck);
        } else if (how == "reload") {
            ui.files.push_back(short_file.string());
            commands.load_file(deck);
        } else {
            decodes.stop();
        }
        // None, not Published: the cancelled decode delivered nothing.
        EXPECT_EQ(decodes.wait_for(deck->deck_id(), decoding), gui::DecodeTasks::Outcome::None);
        // The paced decode would need about 60 s, so finishing within 3 s shows that it was cut
        // off and not waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
        EXPECT_TRUE(ffmpeg_children().empty()) << "killed and reaped";
        // A killed child that has not been reaped keeps its /proc entry as a zombie, so the entry
        // has to be gone as well.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(children[0])));
        // A cancel is an ordinary end of a decode and must not be logged as a failure.
        EXPECT_EQ(test::count_log("Background decode failed", log_before), 0u);
        EXPECT_EQ(test::count_log("Error loading", log_before), 0u);
        if (how == "reload") {
            // Cancelling the old decode must leave the new file's decode alone, which still
            // publishes its 2 s.
            EXPECT_EQ(decodes.wait_for(deck->deck_id(), deck->source_generation()),
                      gui::DecodeTasks::Outcome::Published);
            EXPECT_NEAR(mixer.get_deck_duration_seconds(*deck), 2.0, 0.05);
        } else {
            EXPECT_EQ(mixer.cached_audio(deck->deck_id()), nullptr);
        }
        if (how == "close") {
            // After stop a new decode is refused with false instead of being queued with nothing
            // left to run it.
            EXPECT_FALSE(decodes.start(deck));
        }
    }
}
