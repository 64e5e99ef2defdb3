// The session on the null device: building from settings, refusing audio values no device can
// run, settings fallbacks, and a project loaded, applied and saved through one path.
#include "session/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/mixer/test_support.h"
#include "audio/recording/icecast_streamer.h"
#include "config/config_manager.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using session::DeckLoadResult;
using session::MissingProjectKey;
using session::Session;
using session::SessionError;
using session::SessionOptions;

const auto* const home_env = testing::AddGlobalTestEnvironment(new test::TestHome);

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("session");
        ASSERT_FALSE(dir.empty());
        config = dir / "config.ini";
        fs::create_directories(dir / "music");
        ASSERT_TRUE(test::make_wav(dir / "music" / "one.wav", {"0.2", "sine", "440"}));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    SessionOptions options(const std::string& settings) {
        spit(config, "[Audio]\noutput_device = null\n" + settings + "\n");
        SessionOptions o;
        o.config_path = config;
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
    EXPECT_EQ(session.streaming_settings().queue_blocks, 128);
    session.shutdown();
    session.shutdown();  // twice is harmless

    SessionOptions player = options("sample_rate = 48000\n");
    player.master_recorder = false;
    player.queue_blocks_fallback = 64;
    Session headless(std::move(player));
    EXPECT_EQ(headless.recorder(), nullptr);
    EXPECT_EQ(headless.engine().sample_rate(), 48000);
    EXPECT_EQ(headless.streaming_settings().queue_blocks, 64);
}

TEST_F(SessionTest, RefusesAudioValuesNoDeviceCanRun) {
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
            ADD_FAILURE() << "built with " << line;
        } catch (const SessionError& e) {
            EXPECT_EQ(e.kind(), SessionError::Kind::InvalidAudioSetting) << line;
            EXPECT_EQ(std::string(e.what()), message) << line;
        }
    }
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
        o.replace_unusable_audio_settings = true;
        Session session(std::move(o));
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
    EXPECT_THROW(Session failing(std::move(strict)), SessionError);
}

TEST_F(SessionTest, StreamingNumbersThatAreNoNumbersFallBackWithAWarning) {
    struct Case {
        const char* key;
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
        for (const char* text : {"abc", "nan", "inf", "-inf", "1e400"}) {
            warnings.clear();
            Session session(options(std::string("\n[Streaming]\n") + c.key + " = " + text + "\n"));
            EXPECT_EQ(session.streaming_settings().*c.field, c.want) << c.key << " = " << text;
            ASSERT_FALSE(warnings.empty()) << c.key << " = " << text;
            EXPECT_NE(warnings.front().find(c.key), std::string::npos) << warnings.front();
            EXPECT_NE(warnings.front().find(std::string("'") + text + "'"), std::string::npos) << warnings.front();
        }
    }
    Session timeout(options("\n[Streaming]\nffmpeg_close_timeout = nan\n"));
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
    spit(project, PROJECT);
    const session::ProjectLoadReport report = session.load_project(project);
    EXPECT_EQ(report.mode, "solo");
    EXPECT_EQ(session.mixer().mode(), "solo");
    EXPECT_DOUBLE_EQ(session.mixer().master_volume(), 0.65);
    EXPECT_EQ(session.mixer().auto_switch_interval(), 12);
    EXPECT_EQ(session.mixer().num_decks(), 3);
    ASSERT_EQ(report.decks.size(), 3u);
    EXPECT_EQ(report.decks[0].outcome, DeckLoadResult::Outcome::Loaded);
    EXPECT_EQ(report.loaded_count, 1);
    EXPECT_TRUE(report.master_effects_enabled);
    EXPECT_EQ(session.mixer().get_deck(0)->name(), "Morning Show");

    // Saved again, the file keeps its layout and the relative path its own form; each deck's
    // chain follows it, and loading and saving that reproduces it exactly.
    const fs::path copy = dir / "copy.ztvo";
    session.save_project(copy);
    const std::string saved = slurp(copy);
    EXPECT_EQ(saved.substr(0, std::string(PROJECT).size()), PROJECT);
    EXPECT_NE(saved.find("\n[Deck3Effects]\nenabled = False\n"), std::string::npos);
    Session again(options(""));
    again.load_project(copy);
    const fs::path second = dir / "second.ztvo";
    again.save_project(second);
    EXPECT_EQ(slurp(second), saved);

    // A new project: the settings' deck count, default mixer, master chain reset.
    session.reset_to_defaults();
    EXPECT_EQ(session.mixer().num_decks(), 10);
    EXPECT_EQ(session.mixer().mode(), "mixer");
    EXPECT_DOUBLE_EQ(session.mixer().master_volume(), 0.8);
    EXPECT_EQ(session.mixer().get_master_effects_dict().get_text("enabled"), "False");
}

TEST_F(SessionTest, AMixerKeyTheProjectLacksComesFromTheProgramsChoice) {
    const fs::path project = dir / "short.ztvo";
    spit(project, "[General]\ndeck_count = 1\n\n[Mixer]\nmode = automatic\n\n[Deck1]\nfile = music/one.wav\n\n");
    const std::string settings = "\n[Automation]\ncrossfade_duration = 4.5\nswitch_interval = 30\n";
    {
        Session window(options(settings));  // the table's default
        window.load_project(project);
        EXPECT_DOUBLE_EQ(window.mixer().crossfade_duration(), 2.0);
        EXPECT_EQ(window.mixer().auto_switch_interval(), 10);
        EXPECT_TRUE(window.mixer().automation_running());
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
    EXPECT_EQ(session.mixer().num_decks(), 2);
}

TEST_F(SessionTest, DecodingOnLoadUnloadsEveryDeckThatCannotPlay) {
    const auto made = utils::run_process(
        {"sox", "-n", "-r", "48000", "-c", "2", (dir / "music" / "empty.wav").string(), "trim", "0", "0"},
        std::chrono::seconds(30));
    ASSERT_TRUE(made.started && made.exit_status == 0);
    fs::create_symlink(dir / "music" / "nowhere.wav", dir / "music" / "dangling.wav");
    spit(dir / "music" / "noise.wav", std::string(4000, 'x'));
    const fs::path project = dir / "bad.ztvo";
    spit(project,
         "[General]\ndeck_count = 5\n\n"
         "[Deck1]\nfile = music/missing.wav\n\n[Deck2]\nfile = music/dangling.wav\n\n"
         "[Deck3]\nfile = music/noise.wav\n\n[Deck4]\nfile = music/empty.wav\n\n[Deck5]\nfile = music/one.wav\n\n");
    SessionOptions o = options("");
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

    // Nothing that cannot play is started, and an empty file ends on its first block.
    session.mixer().play_all();
    for (int i : {0, 1, 2}) EXPECT_FALSE(session.mixer().get_deck(i)->is_playing()) << i;
    std::vector<float> block(1024 * 2);
    for (int i = 0; i < 3; ++i) session.mixer().render_block(block.data(), 1024);
    EXPECT_FALSE(session.mixer().get_deck(3)->is_playing());
}

}  // namespace
}  // namespace zentavo
