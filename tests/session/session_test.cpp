// The session on the null device: building from settings, refusing audio values no device can
// run, settings fallbacks, and a project loaded, applied and saved through one path.
#include "session/session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "support/mixer_fixtures.h"
#include "audio/recording/icecast_streamer.h"
#include "config/config_manager.h"
#include "support/files.h"

namespace zentavo {
namespace {
using zentavo::test::slurp;
using zentavo::test::spit;

namespace fs = std::filesystem;
using session::DeckLoadResult;
using session::MissingProjectKey;
using session::Session;
using session::SessionError;
using session::SessionOptions;

// Builds Session objects on the null device and checks what settings and project files turn into.
// A test writes config.ini through options(), constructs a Session that reads it, then loads a
// project from the same temporary folder and looks at the returned report, the mixer, the
// collected warnings or the log. Several tests save the project again and compare the text, since
// paths and unresolved parts must survive the round trip. Registering the test home during static
// initialisation puts it in place before GoogleTest runs any test, and GoogleTest owns the object.
const auto* const home_env = testing::AddGlobalTestEnvironment(new test::TestHome);

// Gives each test its own folder with a config path, one playable WAV and a list of warnings.
// Projects written into dir can name the WAV as music/one.wav, because relative paths are resolved
// beside the project file.
class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("session");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty dir. TearDown still runs.
        ASSERT_FALSE(dir.empty());
        config = dir / "config.ini";
        fs::create_directories(dir / "music");
        ASSERT_TRUE(test::make_wav(dir / "music" / "one.wav", {"0.2", "sine", "440"}));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    SessionOptions options(const std::string& settings) {
        // The settings text lands directly under [Audio], so bare keys belong to that section, and
        // a text for another section has to bring its own header. Each call overwrites the same
        // config.ini, so a Session must be constructed before options() is called with other
        // settings.
        spit(config, "[Audio]\noutput_device = null\n" + settings + "\n");
        SessionOptions o;
        o.config_path = config;
        // The callback holds a pointer to the fixture, which outlives the sessions that the test
        // bodies create as locals.
        o.on_warning = [this](const std::string& message) { warnings.push_back(message); };
        return o;
    }

    fs::path dir;
    fs::path config;
    std::vector<std::string> warnings;
};

TEST_F(SessionTest, BuildsEveryObjectFromTheSettings) {
    SessionOptions o = options("buffer_size = 1024\n\n[General]\ndeck_count = 3\n\n[Automation]\nswitch_interval = 25\n");
    o.sample_rate_fallback = 44100;  // the window's fallback for a missing sample_rate
    Session session(std::move(o));
    EXPECT_EQ(session.engine().sample_rate(), 44100);
    EXPECT_EQ(session.engine().buffer_size(), 1024);
    EXPECT_TRUE(session.engine().device().is_null());
    EXPECT_EQ(session.mixer().num_decks(), 3);
    EXPECT_EQ(session.mixer().auto_switch_interval(), 25);
    ASSERT_NE(session.recorder(), nullptr);
    EXPECT_EQ(session.mixer().recorder(), session.recorder());
    EXPECT_EQ(session.mixer().streamer(), &session.streamer());
    EXPECT_EQ(session.mixer().tts_manager(), &session.tts());
    // The settings have no [Streaming] section, so this is the built-in default; the second
    // session below replaces it through queue_blocks_fallback.
    EXPECT_EQ(session.streaming_settings().queue_blocks, 128);
    session.shutdown();
    session.shutdown();  // twice is harmless

    SessionOptions player = options("sample_rate = 48000\n");
    // Without a master recorder the session hands out a null pointer, so callers have to test
    // recorder() before using it.
    player.master_recorder = false;
    player.queue_blocks_fallback = 64;
    Session headless(std::move(player));
    EXPECT_EQ(headless.recorder(), nullptr);
    EXPECT_EQ(headless.engine().sample_rate(), 48000);
    EXPECT_EQ(headless.streaming_settings().queue_blocks, 64);
}

TEST_F(SessionTest, RefusesAudioValuesNoDeviceCanRun) {
    // The messages are compared in full. 7999 lies one below the lower limit, and 2147483647 is
    // the largest 32-bit int, so it gets through the number parser and is refused by the range
    // check. The text 'fast' fails earlier, in parsing, yet is reported under the same error kind.
    const std::pair<std::string, std::string> cases[] = {
        {"sample_rate = 2000000", "sample_rate must be between 8000 and 192000 Hz: 2000000"},
        {"sample_rate = 2147483647", "sample_rate must be between 8000 and 192000 Hz: 2147483647"},
        {"sample_rate = 7999", "sample_rate must be between 8000 and 192000 Hz: 7999"},
        {"sample_rate = fast", "Not a whole number: 'fast'"},
        {"buffer_size = 0", "buffer_size must be between 16 and 16384 frames: 0"},
        {"buffer_size = 1000000", "buffer_size must be between 16 and 16384 frames: 1000000"},
    };
    for (const auto& [line, message] : cases) {
        try {
            Session session(options(line));
            // Reached when the constructor did not throw. Without it, an accepted bad value would
            // pass the test unnoticed.
            ADD_FAILURE() << "built with " << line;
        } catch (const SessionError& e) {
            EXPECT_EQ(e.kind(), SessionError::Kind::InvalidAudioSetting) << line;
            EXPECT_EQ(std::string(e.what()), message) << line;
        }
    }
    // The limits themselves are allowed: 8000 and 192000 Hz, and 16 frames.
    for (const char* line : {"sample_rate = 8000", "sample_rate = 192000", "buffer_size = 16"}) {
        EXPECT_NO_THROW(Session session(options(line))) << line;
    }
}

TEST_F(SessionTest, ReplacesUnusableAudioValuesWhenAskedAndTellsWhich) {
    const std::pair<std::string, std::string> cases[] = {
        {"buffer_size = nan", "buffer_size"}, {"buffer_size = 0", "buffer_size"},
        {"sample_rate = fast", "sample_rate"}, {"sample_rate = 2000000", "sample_rate"},
    };
    for (const auto& [line, key] : cases) {
        warnings.clear();
        SessionOptions o = options(line);
        // With this option a bad audio value becomes a warning and a default, where the test above
        // expects a SessionError.
        o.replace_unusable_audio_settings = true;
        Session session(std::move(o));
        // Each case spoils one key and leaves the other out, so both end at their defaults, 2048
        // frames and 48000 Hz. A single warning shows that the missing key is not reported.
        EXPECT_EQ(session.engine().buffer_size(), 2048) << line;
        EXPECT_EQ(session.engine().sample_rate(), 48000) << line;
        ASSERT_EQ(warnings.size(), 1u) << line;
        EXPECT_NE(warnings.front().find("Audio setting " + key + " replaced by its default"), std::string::npos)
            << warnings.front();
        // The stored text stays until the operator saves other values.
        EXPECT_NE(slurp(config).find(line), std::string::npos) << line;
    }

    // A stored device that does not open: the null device stands in, and the operator is told.
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Card", 0, 2, 0, 48000.0, true}});
    warnings.clear();
    SessionOptions o = options("");
    // options() has just written the null device, so the file is replaced before the constructor
    // reads it.
    spit(config, "[Audio]\noutput_device = Card\n");
    o.audio_host = host;
    o.replace_unusable_audio_settings = true;
    Session session(std::move(o));
    EXPECT_TRUE(session.engine().device().is_null());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("output_device 'Card' could not be opened"), std::string::npos) << warnings.front();

    // Without the option the same device is an engine failure.
    SessionOptions strict = options("");
    spit(config, "[Audio]\noutput_device = Card\n");
    strict.audio_host = host;
    // The host and the stored device are the same as above; without
    // replace_unusable_audio_settings the constructor throws and does not fall back to the null
    // device.
    EXPECT_THROW(Session failing(std::move(strict)), SessionError);
}

TEST_F(SessionTest, StreamingNumbersThatAreNoNumbersFallBackWithAWarning) {
    struct Case {
        const char* key;
        // A pointer to member lets one loop check each int setting. ffmpeg_close_timeout is a
        // double and is checked on its own after the loop.
        int audio::StreamingSettings::*field;
        int want;
    };
    const Case cases[] = {
        {"port", &audio::StreamingSettings::port, 8000},
        {"bitrate", &audio::StreamingSettings::bitrate, 192},
        {"reconnect_wait", &audio::StreamingSettings::reconnect_wait, 5},
        {"queue_blocks", &audio::StreamingSettings::queue_blocks, 128},
        {"writer_poll_ms", &audio::StreamingSettings::writer_poll_ms, 100},
    };
    for (const auto& c : cases) {
        // The texts fail in different ways: abc is no number, nan and the infinities are
        // floating-point values with no whole number to match, and 1e400 is beyond the range of a
        // double.
        for (const char* text : {"abc", "nan", "inf", "-inf", "1e400"}) {
            warnings.clear();
            // The leading newline and header close the [Audio] section that options() opened, so
            // the key is read from [Streaming].
            Session session(options(std::string("\n[Streaming]\n") + c.key + " = " + text + "\n"));
            EXPECT_EQ(session.streaming_settings().*c.field, c.want) << c.key << " = " << text;
            ASSERT_FALSE(warnings.empty()) << c.key << " = " << text;
            EXPECT_NE(warnings.front().find(c.key), std::string::npos) << warnings.front();
            EXPECT_NE(warnings.front().find(std::string("'") + text + "'"), std::string::npos) << warnings.front();
        }
    }
    Session timeout(options("\n[Streaming]\nffmpeg_close_timeout = nan\n"));
    // Parsing alone would not catch this one, since nan can be held by a double; it still has to
    // give way to the default of 5.0.
    EXPECT_DOUBLE_EQ(timeout.streaming_settings().ffmpeg_close_timeout, 5.0);
}

// A project as the writer lays it out, with a relative path that must come back in its own form.
const char* const PROJECT = R"([DEFAULT]
; zentavo audio player project = 

[General]
deck_count = 3

[Mixer]
mode = solo
master_volume = 0.65
auto_switch_interval = 12
crossfade_enabled = False
crossfade_duration = 3.5
level_switch_enabled = True
level_threshold_db = -25.0
level_hysteresis_db = 2.0
level_hold_time = 4.0

[Deck1]
name = Morning Show
intro_file = 
file = music/one.wav
output_device_id = None
output_device_name = default
volume = 0.75
balance = -0.5
mute = False
loop = True

[Deck2]
name = 100% Hits
output_device_id = None
output_device_name = default
volume = 1.0
balance = 0.0
mute = True
loop = False

[Deck3]
name = Deck 3
output_device_id = None
output_device_name = default
volume = 1.0
balance = 0.0
mute = False
loop = False

[MasterEffects]
enabled = True
reverb_enabled = False
delay_enabled = False
eq_enabled = False
chorus_enabled = False
compressor_enabled = False
limiter_enabled = True
gain_enabled = False
reverb_room_size = 0.5
reverb_damping = 0.5
reverb_wet_level = 0.33
reverb_dry_level = 0.7
reverb_width = 1.0
delay_seconds = 0.3
delay_feedback = 0.3
delay_mix = 0.3
eq_low_gain_db = 0.0
eq_mid_gain_db = 0.0
eq_high_gain_db = 0.0
chorus_rate_hz = 1.0
chorus_depth = 0.25
chorus_centre_delay_ms = 7.0
chorus_feedback = 0.0
chorus_mix = 0.5
compressor_threshold_db = -20.0
compressor_ratio = 4.0
compressor_attack_ms = 5.0
compressor_release_ms = 50.0
limiter_threshold_db = -3.0
limiter_release_ms = 50.0
gain_gain_db = 0.0
vst_count = 0

)";

TEST_F(SessionTest, ProjectLoadsAppliesAndSavesByteForByte) {
    Session session(options(""));
    const fs::path project = dir / "show.ztvo";
    // The project lies in dir, so its music/one.wav resolves to the file made in SetUp.
    spit(project, PROJECT);
    const session::ProjectLoadReport report = session.load_project(project);
    EXPECT_EQ(report.mode, "solo");
    EXPECT_EQ(session.mixer().mode(), "solo");
    EXPECT_DOUBLE_EQ(session.mixer().master_volume(), 0.65);
    EXPECT_EQ(session.mixer().auto_switch_interval(), 12);
    EXPECT_EQ(session.mixer().num_decks(), 3);
    ASSERT_EQ(report.decks.size(), 3u);
    EXPECT_EQ(report.decks[0].outcome, DeckLoadResult::Outcome::Loaded);
    // Three decks exist but one names a file, and decks without a file do not count as loaded.
    EXPECT_EQ(report.loaded_count, 1);
    EXPECT_TRUE(report.master_effects_enabled);
    EXPECT_EQ(session.mixer().get_deck(0)->name(), "Morning Show");

    // Saved again, the file keeps its layout and the relative path its own form; each deck's
    // chain follows it, and loading and saving that reproduces it exactly.
    const fs::path copy = dir / "copy.ztvo";
    session.save_project(copy);
    const std::string saved = slurp(copy);
    // Only the front of the saved file is compared with PROJECT, because the writer adds the
    // decks' effects sections behind it. A change in key order, number format or blank lines
    // breaks this check.
    EXPECT_EQ(saved.substr(0, std::string(PROJECT).size()), PROJECT);
    EXPECT_NE(saved.find("\n[Deck3Effects]\nenabled = False\n"), std::string::npos);
    Session again(options(""));
    again.load_project(copy);
    // The copy and the second file stay in the same folder, so the relative path means the same
    // file each time. Here the whole text must match, the added deck chains included.
    const fs::path second = dir / "second.ztvo";
    again.save_project(second);
    EXPECT_EQ(slurp(second), saved);

    // A new project: the settings' deck count, default mixer, master chain reset.
    session.reset_to_defaults();
    // The config names no deck_count, so the settings' default of 10 replaces the three decks of
    // the project.
    EXPECT_EQ(session.mixer().num_decks(), 10);
    EXPECT_EQ(session.mixer().mode(), "mixer");
    EXPECT_DOUBLE_EQ(session.mixer().master_volume(), 0.8);
    EXPECT_EQ(session.mixer().get_master_effects_dict().get_text("enabled"), "False");
}

TEST_F(SessionTest, AMixerKeyTheProjectLacksComesFromTheProgramsChoice) {
    const fs::path project = dir / "short.ztvo";
    // The project leaves out crossfade_duration and auto_switch_interval, while the settings carry
    // 4.5 and 30. The two sessions differ in which source fills the gap.
    spit(project, "[General]\ndeck_count = 1\n\n[Mixer]\nmode = automatic\n\n[Deck1]\nfile = music/one.wav\n\n");
    const std::string settings = "\n[Automation]\ncrossfade_duration = 4.5\nswitch_interval = 30\n";
    {
        Session window(options(settings));  // the table's default
        window.load_project(project);
        // The default policy passes over the settings: 2.0 and 10 are the project table's own
        // defaults, not the 4.5 and 30 in config.ini.
        EXPECT_DOUBLE_EQ(window.mixer().crossfade_duration(), 2.0);
        EXPECT_EQ(window.mixer().auto_switch_interval(), 10);
        // Loading a project in automatic mode also starts the automation, with no further call.
        EXPECT_TRUE(window.mixer().automation().running());
    }
    SessionOptions o = options(settings);
    o.missing_project_keys = MissingProjectKey::Settings;  // the headless player keeps the settings' value
    Session player(std::move(o));
    player.load_project(project);
    EXPECT_DOUBLE_EQ(player.mixer().crossfade_duration(), 4.5);
    EXPECT_EQ(player.mixer().auto_switch_interval(), 30);
}

TEST_F(SessionTest, UnknownModesAndBadValues) {
    Session session(options(""));
    const fs::path project = dir / "mode.ztvo";
    // Mode names are matched by case, so 'Solo' is as unknown as 'bogus', and an empty mode is
    // treated the same way. Each falls back to 'mixer' with one warning that quotes the text,
    // which for the empty one is a bare pair of quotes.
    for (const char* mode : {"bogus", "Solo", ""}) {
        warnings.clear();
        spit(project, std::string("[General]\ndeck_count = 2\n\n[Mixer]\nmode = ") + mode + "\n\n");
        EXPECT_EQ(session.load_project(project).mode, "mixer") << mode;
        EXPECT_EQ(session.mixer().mode(), "mixer");
        ASSERT_EQ(warnings.size(), 1u) << mode;
        EXPECT_NE(warnings[0].find(std::string("'") + mode + "'"), std::string::npos) << warnings[0];
    }

    // A value that cannot be converted raises before anything changes.
    spit(project, "[General]\ndeck_count = 5\n\n[Mixer]\nauto_switch_interval = abc\n\n");
    try {
        session.load_project(project);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "auto_switch_interval is not a whole number: 'abc'");
    }
    // The refused project asked for five decks. Still finding the two from the last good load
    // shows that values are converted before the mixer is touched.
    EXPECT_EQ(session.mixer().num_decks(), 2);
}

// An effects section with a value that cannot be read is told as its owner tells a record it
// refuses; the chain stays at its defaults and the rest of the project loads.
TEST_F(SessionTest, EffectsSectionsThatCannotBeReadAreLoggedAndLeftOut) {
    Session session(options(""));
    const fs::path project = dir / "effects.ztvo";
    spit(project,
         "[General]\ndeck_count = 2\n\n[Deck1]\nname = One\nfile = music/one.wav\n\n"
         "[MasterEffects]\nenabled = True\ndelay_enabled = True\ndelay_mix = loud\n\n"
         "[Deck1Effects]\nenabled = True\nvst_count = many\n\n"
         "[Deck2Effects]\nenabled = True\nreverb_enabled = True\n\n");
    // Marks the current end of the log, so the counts below cover just what this load writes.
    const std::size_t before = test::log_size();
    const session::ProjectLoadReport report = session.load_project(project);
    EXPECT_EQ(report.loaded_count, 1);
    EXPECT_EQ(test::count_log("mixer - ERROR - Error loading master effects: delay_mix is not a finite number: 'loud'", before),
              1u);
    // The deck's own number, as the deck logs it (a replaced list numbers its decks on).
    const std::string deck_id = std::to_string(session.mixer().get_deck(0)->deck_id());
    EXPECT_EQ(test::count_log("deck - ERROR - Error loading effects for Deck " + deck_id +
                                  ": vst_count is not a whole number: 'many'",
                              before),
              1u);
    EXPECT_FALSE(session.mixer().master_effects().enabled());
    // delay_enabled = True is valid by itself and comes before the bad delay_mix, yet it is not
    // applied: a section takes effect as a whole or not at all.
    EXPECT_FALSE(session.mixer().master_effects().effect_enabled("delay"));
    EXPECT_FALSE(session.mixer().get_deck(0)->effects()->enabled());
    EXPECT_TRUE(session.mixer().get_deck(1)->effects()->effect_enabled("reverb"));
    // The report names the chains whose section says so, as before.
    EXPECT_TRUE(report.master_effects_enabled);
    // Deck indexes start at 0. Deck 0 is listed although its chain was refused, because the report
    // follows the section's enabled key and not the state of the chain.
    EXPECT_EQ(report.deck_effects_enabled, (std::vector<int>{0, 1}));
}

TEST_F(SessionTest, DecodingOnLoadUnloadsEveryDeckThatCannotPlay) {
    // sox writes a valid WAV with no samples in it, which is a different case from a file of zero
    // bytes. The time limit keeps a hanging sox from blocking the test.
    const auto made = utils::run_process(
        {"sox", "-n", "-r", "48000", "-c", "2", (dir / "music" / "empty.wav").string(), "trim", "0", "0"},
        std::chrono::seconds(30));
    ASSERT_TRUE(made.started && made.exit_status == 0);
    // The link exists but its target does not, and it must be reported as Missing just like a path
    // with nothing there.
    fs::create_symlink(dir / "music" / "nowhere.wav", dir / "music" / "dangling.wav");
    // A regular file with content passes the check on the path, so the decoder is the first to
    // find that it holds no audio.
    spit(dir / "music" / "noise.wav", std::string(4000, 'x'));
    const fs::path project = dir / "bad.ztvo";
    spit(project,
         "[General]\ndeck_count = 5\n\n"
         "[Deck1]\nfile = music/missing.wav\n\n[Deck2]\nfile = music/dangling.wav\n\n"
         "[Deck3]\nfile = music/noise.wav\n\n[Deck4]\nfile = music/empty.wav\n\n[Deck5]\nfile = music/one.wav\n\n");
    SessionOptions o = options("");
    // Decoding during the load is what lets the report tell FailedToDecode from Loaded. It also
    // means that refused decks end up unloaded, in state 'empty'.
    o.decode_on_load = true;
    Session session(std::move(o));
    const auto report = session.load_project(project);
    ASSERT_EQ(report.decks.size(), 5u);
    EXPECT_EQ(report.decks[0].outcome, DeckLoadResult::Outcome::FailedToLoad);
    EXPECT_EQ(report.decks[1].outcome, DeckLoadResult::Outcome::FailedToLoad);
    EXPECT_EQ(report.decks[2].outcome, DeckLoadResult::Outcome::FailedToDecode);
    EXPECT_EQ(report.decks[3].outcome, DeckLoadResult::Outcome::Loaded);  // an empty file decodes to no frames
    EXPECT_EQ(report.decks[4].outcome, DeckLoadResult::Outcome::Loaded);
    for (int i : {0, 1, 2}) EXPECT_EQ(session.mixer().get_deck(i)->state(), "empty") << i;
    // Each refusal carries its reason.
    using session::FileProblem;
    const FileProblem reasons[] = {FileProblem::Missing, FileProblem::Missing, FileProblem::NotAudio,
                                   FileProblem::None, FileProblem::None};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(report.decks[i].source_check.problem, reasons[i]) << i;

    // Nothing that cannot play is started, and an empty file ends on its first block.
    session.mixer().play_all();
    for (int i : {0, 1, 2}) EXPECT_FALSE(session.mixer().get_deck(i)->is_playing()) << i;
    std::vector<float> block(1024 * 2);
    // The buffer holds 1024 stereo frames. Rendering gives deck 3 the chance to meet its end,
    // since play_all started it with nothing to play.
    for (int i = 0; i < 3; ++i) session.mixer().render_block(block.data(), 1024);
    EXPECT_FALSE(session.mixer().get_deck(3)->is_playing());
}

// What is at a path, found without opening it; in the window a deck whose file is no audio is
// refused at open with its reason (its path kept, so the project saves unchanged), and an intro
// clip that cannot be played is told, while the deck keeps it.
TEST_F(SessionTest, FilesThatAreNoAudioAreRefusedAtOpenWithTheirReason) {
    using session::FileProblem;
    const fs::path music = dir / "music";
    // Opening a FIFO for reading blocks until a writer appears, so a loader that opened this path
    // to look at it would hang. The check has to learn the file type without opening.
    ASSERT_EQ(::mkfifo((music / "pipe.wav").c_str(), 0600), 0);
    fs::create_directories(music / "folder.wav");
    spit(music / "empty.wav", "");
    struct Row {
        std::string path;
        FileProblem problem;
    };
    // The path below one.wav treats a regular file as a folder; it counts as Missing, not as a
    // separate error. The file of zero bytes gets its own reason, Empty.
    const Row rows[] = {
        {(music / "one.wav").string(), FileProblem::None},
        {(music / "missing.wav").string(), FileProblem::Missing},
        {(music / "one.wav" / "below").string(), FileProblem::Missing},
        {(music / "pipe.wav").string(), FileProblem::NamedPipe},
        {(music / "folder.wav").string(), FileProblem::Folder},
        {"/dev/null", FileProblem::Device},
        {(music / "empty.wav").string(), FileProblem::Empty},
    };
    for (const Row& row : rows) EXPECT_EQ(session::check_local_file(row.path).problem, row.problem) << row.path;
    EXPECT_EQ(session::file_problem_text({FileProblem::NamedPipe}), "a named pipe (FIFO), not an audio file");

    const fs::path project = dir / "refused.ztvo";
    spit(project,
         "[General]\ndeck_count = 4\n\n"
         "[Deck1]\nname = Pipe\nfile = music/pipe.wav\n\n"
         "[Deck2]\nname = Folder\nfile = music/folder.wav\nintro_file = music/pipe.wav\n\n"
         "[Deck3]\nname = Good\nfile = music/one.wav\nintro_file = music/gone.wav\n\n"
         "[Deck4]\nname = Jingle\nintro_file = music/one.wav\n\n");
    Session session(options(""));
    const auto report = session.load_project(project);
    ASSERT_EQ(report.decks.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(report.decks[i].outcome, DeckLoadResult::Outcome::FailedToLoad) << i;
        // Without decode_on_load a refused deck is left in state 'error' with its path, where the
        // test above finds such decks 'empty'.
        EXPECT_EQ(session.mixer().get_deck(i)->state(), "error") << i;
    }
    EXPECT_EQ(report.decks[0].source_check.problem, FileProblem::NamedPipe);
    EXPECT_EQ(report.decks[1].source_check.problem, FileProblem::Folder);
    // The intro is checked on its own, so its problem is reported even though the deck's main file
    // was refused as well.
    EXPECT_EQ(report.decks[1].intro_check.problem, FileProblem::NamedPipe);
    EXPECT_EQ(report.decks[2].outcome, DeckLoadResult::Outcome::Loaded);
    // A missing intro does not make the deck fail: the deck counts as Loaded and keeps the intro's
    // resolved path.
    EXPECT_EQ(report.decks[2].intro, (music / "gone.wav").string());
    EXPECT_EQ(report.decks[2].intro_check.problem, FileProblem::Missing);
    EXPECT_EQ(report.decks[3].outcome, DeckLoadResult::Outcome::IntroOnly);
    // The check converts to true when there is a problem, so false means that the intro is usable.
    // A deck with nothing but an intro is left out of loaded_count.
    EXPECT_FALSE(report.decks[3].intro_check);
    EXPECT_EQ(report.loaded_count, 1);

    // Saved again, every path stands as the project had it.
    session.save_project(dir / "again.ztvo");
    const std::string saved = slurp(dir / "again.ztvo");
    for (const char* line : {"file = music/pipe.wav\n", "file = music/folder.wav\n", "intro_file = music/pipe.wav\n",
                             "intro_file = music/gone.wav\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
}

}  // namespace
}  // namespace zentavo

namespace zentavo {
namespace {

/// The lines of a project file that belong to plug-in slot `index` of section `section`.
std::string slot_lines(const std::string& text, const std::string& section, int index) {
    const auto start = text.find("[" + section + "]\n");
    if (start == std::string::npos) return {};
    // The section ends before the next line that starts with a bracket, or at the end of the text
    // if none follows. The search starts at start + 1 so that it moves past the section's own
    // header.
    const auto end = text.find("\n[", start + 1);
    std::istringstream lines(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The closing underscore keeps slot 1 from also matching the keys of slot 10.
    const std::string prefix = "vst_" + std::to_string(index) + "_";
    std::string line, out;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
    return out;
}

}  // namespace

// A plug-in slot whose plug-in is gone stays in the project, unresolved, and is saved back as it
// was; a relative plug-in path is found beside the project, whatever the current folder.
TEST_F(SessionTest, PluginSlotsAbsentOrBesideTheProject) {
    // A VST3 bundle keeps its binary in an architecture folder below Contents, so three steps up
    // lead to the bundle folder, which is then copied whole.
    const fs::path bundle = fs::path(ZT_GAIN_BINARY).parent_path().parent_path().parent_path();
    fs::create_directories(dir / "plugins");
    fs::copy(bundle, dir / "plugins" / "ZtGain.vst3", fs::copy_options::recursive);
    // Compared character by character after saving. The parameters mix a number, a text and a
    // boolean, and the other slot has 1e-05, so rewriting the values in another notation would
    // show.
    const std::string gone_slot =
        "vst_1_path = plugins/Gone.vst3\n"
        "vst_1_plugin_name = Gone Echo\n"
        "vst_1_enabled = False\n"
        "vst_1_name = Gone Echo\n"
        "vst_1_params = {\"feedback\": 0.25, \"mode\": \"wide\", \"sync\": true}\n";
    const std::string absent_slot =
        "vst_0_path = /nonexistent/zentavo/Echo.vst3\n"
        "vst_0_plugin_name = \n"
        "vst_0_enabled = True\n"
        "vst_0_name = Echo\n"
        "vst_0_params = {\"time\": 1e-05}\n";
    const fs::path project = dir / "show.ztvo";
    spit(project, "[General]\ndeck_count = 1\n\n[Deck1]\nname = One\nfile = music/one.wav\n\n"
                  "[MasterEffects]\nenabled = True\nvst_count = 2\n"
                  "vst_0_path = plugins/ZtGain.vst3\nvst_0_plugin_name = \nvst_0_enabled = True\n"
                  "vst_0_name = ZtGain\nvst_0_params = {}\n" +
                      gone_slot + "\n[Deck1Effects]\nenabled = True\nvst_count = 1\n" + absent_slot + "\n");

    const fs::path previous = fs::current_path();
    // From the root folder plugins/ZtGain.vst3 cannot be found by way of the current folder, so a
    // successful load proves the lookup beside the project. The old folder is restored before the
    // first ASSERT, which may leave the test early.
    fs::current_path("/");
    Session session(options(""));
    const auto log_before = test::log_size();
    const session::ProjectLoadReport report = session.load_project(project);
    fs::current_path(previous);

    ASSERT_EQ(report.missing_plugins.size(), 2u);
    // Position -1 stands for the master chain; decks are given by their index from 0. The reported
    // paths are already resolved, even though the project holds the first one in relative form.
    EXPECT_EQ(report.missing_plugins[0].position, -1);
    EXPECT_EQ(report.missing_plugins[0].path, (dir / "plugins" / "Gone.vst3").string());
    EXPECT_EQ(report.missing_plugins[1].position, 0);
    EXPECT_EQ(report.missing_plugins[1].path, "/nonexistent/zentavo/Echo.vst3");
    const auto slots = session.mixer().master_effects().vst_slots();
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_TRUE(slots[0].plugin) << "the relative path was not found beside the project";
    EXPECT_FALSE(slots[0].missing);
    EXPECT_EQ(slots[0].path, (dir / "plugins" / "ZtGain.vst3").string());
    EXPECT_FALSE(slots[1].plugin);
    EXPECT_TRUE(slots[1].missing);
    EXPECT_EQ(slots[1].name, "Gone Echo");
    // The binary a project makes the program run is named in the log, in full.
    EXPECT_EQ(test::count_log("Loading plug-in binary: " + (dir / "plugins" / "ZtGain.vst3").string(), log_before), 1u);

    // Processing skips the unresolved slot; the saved file holds both unresolved slots as they
    // were, and the relative path in its own form.
    std::vector<float> block(2 * 512, 0.25f);
    // Runs 512 stereo frames through a chain whose second slot has no plug-in behind it.
    session.mixer().master_effects().process(block.data(), 512);
    const fs::path copy = dir / "copy.ztvo";
    session.save_project(copy);
    const std::string saved = slurp(copy);
    EXPECT_EQ(slot_lines(saved, "MasterEffects", 1), gone_slot) << saved;
    EXPECT_EQ(slot_lines(saved, "Deck1Effects", 0), absent_slot) << saved;
    EXPECT_NE(saved.find("\nvst_0_path = plugins/ZtGain.vst3\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n[MasterEffects]\n"), std::string::npos);
    EXPECT_NE(saved.find("vst_count = 2\n"), std::string::npos);
}

}  // namespace zentavo
