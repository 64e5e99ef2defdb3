/*
 * Drives single Deck objects directly, with no mixer around them, through transport changes,
 * source replacement, gain settings and the records a project is saved in. Local files are
 * one-byte placeholders, because loading needs only an existing path here and no audio is decoded.
 * Live inputs come from ScriptedSources, whose script decides whether a start succeeds and notes
 * stops and the opened index. Log checks take the log size before an action and count matching
 * lines from that point. The default input backend is shared by the whole process, so a test that
 * installs its own puts an empty one back.
 */
#include "audio/mixer/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "audio/sources/fake_input_backend.h"
#include "audio/sources/input_device_backend.h"
#include "support/mixer_fixtures.h"

using namespace zentavo;
using audio::Deck;
using audio::DeckState;
namespace fs = std::filesystem;

namespace {

// Registering from a namespace-scope initializer puts the environment in place before the first
// test runs. GoogleTest takes ownership of the pointer, so nothing here deletes it.
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

/// The engine rate and block size of a deck whose test does not depend on them.
constexpr int kRate = 44100;
constexpr int kBlock = 2048;

/// Sound-card decks from a project look their device up by name; these tests offer an empty
/// device table so that nothing reaches the machine's sound system.
class NoInputDevices : public testing::Environment {
public:
    void SetUp() override { audio::set_default_input_backend(std::make_shared<audio::FakeInputBackend>()); }
    void TearDown() override { audio::set_default_input_backend(nullptr); }
};
const auto* const kNoInputDevices = testing::AddGlobalTestEnvironment(new NoInputDevices);

// Stores each transition as "old>new", copying the two views into strings because they are only
// arguments of the call. The hook captures this, so the log must stay at its address while the
// deck can still call it.
struct StateLog {
    std::vector<std::string> changes;
    void attach(Deck& deck) {
        deck.set_on_state_change([this](int, std::string_view old_state, std::string_view new_state) {
            changes.push_back(std::string(old_state) + ">" + std::string(new_state));
        });
    }
};

// Gives each test its own directory with two loadable paths, so a test may add links or switch
// files without affecting another.
class DeckTest : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("deck");
        file_a = dir / "a.wav";
        file_b = dir / "b.wav";
        std::ofstream(file_a) << "x";
        std::ofstream(file_b) << "x";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown. A symlink
        // inside the directory is removed as a link and not followed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, file_a, file_b;
};

}  // namespace

TEST_F(DeckTest, TransportTransitionsAndHooks) {
    Deck deck(7, 48000, 256);
    StateLog log;
    log.attach(deck);
    EXPECT_EQ(deck.name(), "Deck 7");
    EXPECT_EQ(deck.state(), "empty");
    EXPECT_EQ(deck.to_string(), "<Deck 7: Deck 7 (empty)>");

    EXPECT_FALSE(deck.play());  // empty: refused, no hook
    EXPECT_TRUE(log.changes.empty());

    ASSERT_TRUE(deck.load_file(file_a.string()));
    EXPECT_TRUE(deck.play());
    EXPECT_TRUE(deck.play());  // already playing: true, no second hook
    deck.pause();
    deck.pause();  // not playing: nothing
    deck.toggle_play_pause();
    deck.stop();
    // The load and six transport calls give five entries: the second play and the second pause
    // change nothing and so call no hook. Stopping returns to "loaded", not "empty", because the
    // source stays.
    EXPECT_EQ(log.changes, (std::vector<std::string>{"empty>loaded", "loaded>playing", "playing>paused",
                                                      "paused>playing", "playing>loaded"}));
    EXPECT_FALSE(deck.is_playing());
    EXPECT_FALSE(deck.is_paused());

    // stop on an error deck rewinds and keeps "error"; play from "error" plays.
    deck.seek_samples(500);
    // Forces the error state without needing a source that fails. The transitions were already
    // compared above, so what this adds to the log does not matter.
    deck._set_state("error");
    deck.stop();
    EXPECT_EQ(deck.position(), 0);
    EXPECT_EQ(deck.state(), "error");
    EXPECT_TRUE(deck.play());
    EXPECT_EQ(deck.state(), "playing");

    // A hook that throws is logged; the state is stored anyway.
    deck.set_on_state_change([](int, std::string_view, std::string_view) { throw std::runtime_error("boom"); });
    const auto before = test::log_size();
    deck.stop();
    EXPECT_EQ(deck.state(), "loaded");
    EXPECT_EQ(test::count_log("Error in state change callback: boom", before), 1u);
}

TEST_F(DeckTest, MissingFileKeepsPreviousSourceAndTransport) {
    Deck deck(1, kRate, kBlock);
    ASSERT_TRUE(deck.load_file(file_a.string()));
    ASSERT_TRUE(deck.play());
    // The generation identifies the current source. A load that fails on a missing path must leave
    // it alone, which shows that the path is checked before the old source is let go.
    const auto generation = deck.source_generation();
    const auto before = test::log_size();

    EXPECT_FALSE(deck.load_file((dir / "missing.wav").string()));
    EXPECT_EQ(deck.state(), "error");
    // The state label and the transport are separate: the deck reads "error" while the source it
    // kept goes on playing.
    EXPECT_TRUE(deck.is_playing());
    EXPECT_EQ(deck.source_generation(), generation);
    EXPECT_EQ(deck.file_path(), file_a.string());
    EXPECT_EQ(test::count_log("Error loading file in Deck 1: File not found: " + (dir / "missing.wav").string(),
                              before),
              1u);

    // The URL test is case-sensitive: capital letters make it a (missing) local path.
    EXPECT_FALSE(deck.load_file("HTTP://127.0.0.1/stream"));
    EXPECT_EQ(deck.source_generation(), generation);

    // Each replacement advances the generation; unload keeps the intro clip.
    deck.set_intro_file("/tmp/intro.wav");
    ASSERT_TRUE(deck.load_file(file_b.string()));
    // Loading over a playing deck ends its transport and advances the generation by one, and the
    // unload adds one more. From g the value goes g, g+1, g+2, the two failed loads having added
    // nothing.
    EXPECT_EQ(deck.source_generation(), generation + 1);
    EXPECT_FALSE(deck.is_playing());
    deck.unload();
    EXPECT_EQ(deck.source_generation(), generation + 2);
    EXPECT_EQ(deck.state(), "empty");
    EXPECT_EQ(deck.intro_file(), "/tmp/intro.wav");
    EXPECT_FALSE(deck.file_path());
}

TEST_F(DeckTest, LiveSourcesLoadStartFailAndReportErrors) {
    // Declared before the deck, so it is destroyed after it and outlasts the sources the deck
    // holds.
    test::ScriptedSources sources;
    Deck deck(3, 48000, 512);

    ASSERT_TRUE(deck.load_file("http://127.0.0.1:1/live"));
    EXPECT_EQ(deck.state(), "loaded");
    EXPECT_TRUE(deck.is_stream());
    EXPECT_FALSE(deck.is_soundcard_input());
    EXPECT_EQ(deck.sample_rate(), 48000);
    EXPECT_EQ(deck.channels(), 2);
    EXPECT_EQ(deck.file_path(), "http://127.0.0.1:1/live");
    ASSERT_NE(deck.stream_handler(), nullptr);
    EXPECT_EQ(deck.published_live_source(), deck.stream_handler());
    deck.seek(10.0);
    deck.seek_relative(5.0);
    // Neither the absolute nor the relative seek moves a live source: the position stays 0 instead
    // of reaching 10 or 15 seconds.
    EXPECT_EQ(deck.get_position_seconds(), 0.0);
    EXPECT_FALSE(deck.can_seek());

    // An error reported by the running source marks the deck; is_playing is untouched.
    deck.play();
    // Kept in a variable past the replacement below, so that the old source can still report an
    // error once the deck has moved on.
    auto first = sources.last();
    first->raise("Failed to start stream: refused");
    EXPECT_EQ(deck.state(), "error");
    EXPECT_TRUE(deck.is_playing());
    EXPECT_FALSE(deck.source_error());
    // An error with which the source gives up also ends the transport and is kept to be shown.
    first->give_up("Max reconnect attempts reached");
    EXPECT_FALSE(deck.is_playing());
    EXPECT_EQ(deck.state(), "error");
    EXPECT_EQ(deck.source_error(), "Max reconnect attempts reached");

    // Replacing the source stops the old one; a late error of the old source changes nothing.
    ASSERT_TRUE(deck.load_soundcard_input(4, "Line In"));
    // Exactly one stop: the old stream was ended and the new input left running. The new load also
    // clears the source error kept from the old one.
    EXPECT_EQ(sources.script->stops.load(), 1);
    EXPECT_EQ(sources.script->last_index, 4);
    EXPECT_EQ(deck.file_path(), "[Input] Line In");
    EXPECT_TRUE(deck.is_soundcard_input());
    EXPECT_FALSE(deck.source_error());
    first->raise("late");
    EXPECT_EQ(deck.state(), "loaded");

    // A source that does not start: no source, "error", false.
    sources.script->start_result = false;
    sources.script->error_on_start = true;
    const auto before = test::log_size();
    EXPECT_FALSE(deck.load_file("https://127.0.0.1:1/other"));
    EXPECT_EQ(deck.state(), "error");
    // Unlike a missing local file, which leaves the previous source in place, a live source that
    // fails to start leaves the deck with none. The sound-card input loaded before is gone as
    // well.
    EXPECT_EQ(deck.stream_handler(), nullptr);
    EXPECT_EQ(deck.published_live_source(), nullptr);
    EXPECT_FALSE(deck.file_path());
    EXPECT_EQ(test::count_log("Failed to start stream on Deck 3", before), 1u);
    EXPECT_EQ(test::count_log("Stream error on Deck 3: scripted failure", before), 1u);

    // The same log offset still serves here, because the sound-card messages are worded
    // differently from the two stream messages already counted.
    EXPECT_FALSE(deck.load_soundcard_input(2, "Mic"));
    EXPECT_EQ(test::count_log("Failed to open soundcard input on Deck 3", before), 1u);
    EXPECT_EQ(test::count_log("Soundcard input error on Deck 3: scripted failure", before), 1u);
    EXPECT_FALSE(deck.is_soundcard_input());
}

// Balance only lowers the side it moves away from, and the other side keeps the full volume. For
// volume 0.8 and balance 0.5 the left gain is 0.8 * (1 - 0.5) = 0.4 and the right stays 0.8; at
// the centre both are 0.8.
TEST(DeckGains, ClampRejectNonFiniteAndBalanceLaw) {
    Deck deck(1, kRate, kBlock);
    struct Case {
        double volume, balance;
        bool mute;
        float left, right;
    };
    const Case cases[] = {
        {0.8, 0.0, false, 0.8f, 0.8f},  {0.8, -1.0, false, 0.8f, 0.0f}, {0.8, 0.5, false, 0.4f, 0.8f},
        {0.8, -0.5, false, 0.8f, 0.4f}, {1.0, 0.25, false, 0.75f, 1.0f}, {0.8, 0.7, true, 0.0f, 0.0f},
        {1.5, 2.0, false, 0.0f, 1.0f},  // clamped to 1.0 and 1.0
    };
    // One deck serves all the rows, so each row sets all three values; otherwise the mute of the
    // sixth row would silence the seventh.
    for (const auto& c : cases) {
        deck.set_volume(c.volume);
        deck.set_balance(c.balance);
        deck.set_mute(c.mute);
        auto [left, right] = deck.get_left_right_volumes();
        EXPECT_FLOAT_EQ(left, c.left) << c.volume << " " << c.balance;
        EXPECT_FLOAT_EQ(right, c.right) << c.volume << " " << c.balance;
    }
    // Starts from values that are neither defaults nor limits, so a rejected setting can be told
    // from a reset or a clamp. Infinity must leave -0.25 in place and not become 1.0.
    deck.set_volume(0.5);
    deck.set_balance(-0.25);
    deck.set_volume(std::nan(""));
    deck.set_balance(std::numeric_limits<double>::infinity());
    EXPECT_EQ(deck.volume(), 0.5);
    EXPECT_EQ(deck.balance(), -0.25);
}

TEST_F(DeckTest, RecordShapes) {
    test::ScriptedSources sources;
    Deck deck(2, kRate, kBlock);
    deck.set_volume(0.75);
    auto empty = deck.to_dict();
    std::vector<std::string> keys;
    // Collects the keys in iteration order, so the comparisons check the order in which a record
    // is written as well as its contents.
    for (const auto& [key, value] : empty) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "output_device_id", "output_device_name", "volume", "balance",
                                               "mute", "loop"}));
    EXPECT_TRUE(empty.is_none("output_device_id"));
    // Read as text, numbers and booleans take their saved spelling, with a capital letter in
    // "False".
    EXPECT_EQ(empty.get_text("volume"), "0.75");
    EXPECT_EQ(empty.get_text("mute"), "False");

    deck.set_intro_file("intro.wav");
    auto intro_only = deck.to_dict();
    EXPECT_EQ(intro_only.get_text("file"), "");
    EXPECT_EQ(intro_only.get_text("intro_file"), "intro.wav");
    // An intro clip without a source adds both "intro_file" and an empty "file" to the seven basic
    // keys, which makes nine.
    EXPECT_EQ(intro_only.size(), 9u);

    // An empty device name is stored as "default", while the number 3 is kept as given.
    deck.set_output_device(3, std::string());
    ASSERT_TRUE(deck.load_soundcard_input(5, "USB Mic"));
    auto input = deck.to_dict();
    keys.clear();
    for (const auto& [key, value] : input) keys.push_back(key);
    // The input shape has no "file" key; three source keys take its place, so with the intro clip
    // there are eleven.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "intro_file", "source_type", "soundcard_device_id",
                                               "soundcard_device_name", "output_device_id", "output_device_name",
                                               "volume", "balance", "mute", "loop"}));
    EXPECT_EQ(input.get_text("source_type"), "soundcard_input");
    EXPECT_EQ(input.get_int("soundcard_device_id"), 5);
    EXPECT_EQ(input.get_text("output_device_id"), "3");
    EXPECT_EQ(input.get_text("output_device_name"), "default");

    // An error deck with no source uses the file shape.
    deck.unload();
    deck.set_intro_file(std::nullopt);
    deck._set_state("error");
    EXPECT_EQ(deck.to_dict().get_text("file"), "");
}

TEST_F(DeckTest, FromDictReadsClampsAndRejects) {
    test::ScriptedSources sources;
    Deck deck(4, kRate, kBlock);
    EXPECT_FALSE(deck.from_dict({}));

    // Only an intro clip: true, state stays "empty".
    config::DeckRecord intro{{"intro_file", std::string("jingle.wav")}};
    EXPECT_TRUE(deck.from_dict(intro));
    EXPECT_EQ(deck.state(), "empty");
    EXPECT_EQ(deck.name(), "Deck 4");

    struct Case {
        std::string volume, balance;
        double want_volume, want_balance;
    };
    const Case cases[] = {
        {"0.5", "-0.25", 0.5, -0.25}, {"1.5", "-3", 1.0, -1.0},  // out of range: clamped
        {"nan", "inf", 1.0, 0.0},                                // non-finite: default kept
        {"-2", "0.5", 0.0, 0.5},
    };
    // The rows share one deck and their order matters: the second leaves the balance at -1.0, and
    // the third then expects 0.0. A non-finite value in a record thus gives the default, whereas
    // the setters keep the previous value.
    for (const auto& c : cases) {
        config::DeckRecord record{{"name", std::string("Morning")},
                                  {"file", std::string()},
                                  {"volume", c.volume},
                                  {"balance", c.balance},
                                  {"mute", true},
                                  {"loop", std::string("True")},
                                  {"output_device_id", std::string("default")},
                                  {"output_device_name", std::string()}};
        // False here means only that the record brought nothing to play; its settings are applied
        // all the same, as the checks below show. The intro clip from the earlier record does not
        // count towards the result.
        EXPECT_FALSE(deck.from_dict(record));  // neither a source nor an intro clip
        EXPECT_DOUBLE_EQ(deck.volume(), c.want_volume) << c.volume;
        EXPECT_DOUBLE_EQ(deck.balance(), c.want_balance) << c.balance;
        // Mute was given as a boolean and loop as the text "True"; both forms are read. The device
        // id "default" means no device is chosen, so the id is empty.
        EXPECT_TRUE(deck.mute());
        EXPECT_TRUE(deck.loop());
        EXPECT_EQ(deck.name(), "Morning");
        EXPECT_FALSE(deck.output_device_id());
        EXPECT_EQ(deck.output_device_name(), "default");
    }

    // A value that is no number: logged naming key and value, false, the deck unchanged.
    const auto before = test::log_size();
    config::DeckRecord bad{{"name", std::string("Bad")}, {"volume", std::string("loud")}};
    // In contrast to the records above, a malformed number rejects the whole record. The name
    // comes before the volume in it and still is not taken over, so the values must be read before
    // any are applied.
    EXPECT_FALSE(deck.from_dict(bad));
    EXPECT_EQ(deck.name(), "Morning");
    EXPECT_EQ(test::count_log("Error loading deck from dict: volume is not a number: 'loud'", before), 1u);

    // Sound-card records: a whole-number index opens that input; anything else is incomplete.
    config::DeckRecord input{{"source_type", std::string("soundcard_input")},
                             {"soundcard_device_id", std::string("3")},
                             {"soundcard_device_name", std::string("Line")},
                             {"output_device_id", std::string("2")}};
    EXPECT_TRUE(deck.from_dict(input));
    // The device table is empty in this test, so the name "Line" matches nothing and the saved
    // number 3 is used.
    EXPECT_EQ(sources.script->last_index, 3);
    EXPECT_EQ(deck.output_device_id(), 2);
    input.set("soundcard_device_id", std::string("x"));
    EXPECT_FALSE(deck.from_dict(input));
    input.set("soundcard_device_id", std::string("3"));
    input.set("soundcard_device_name", std::string());
    EXPECT_FALSE(deck.from_dict(input));
    // One line for the index that is no number and one for the empty device name: both fields are
    // required.
    EXPECT_EQ(test::count_log("Deck 4: incomplete soundcard config in project file", before), 2u);
}

TEST_F(DeckTest, ProjectPathsSaveInTheirOriginalForm) {
    Deck deck(1, kRate, kBlock);
    const std::string resolved = file_a.string();
    const std::string intro_resolved = file_b.string();
    // Each path is held as a pair, the spelling in the project file and the resolved path. Saving
    // writes the original spelling while the deck's current path still matches the resolved one,
    // so "a.wav" stays relative.
    config::DeckSettings settings = config::DeckSettings::from_record(
        config::DeckRecord{{"name", std::string("Deck 1")}, {"intro_file", intro_resolved}, {"file", resolved}});
    settings.project_file_original = "a.wav";
    settings.project_file_resolved = resolved;
    settings.project_intro_file_original = "./b.wav";
    settings.project_intro_file_resolved = intro_resolved;
    ASSERT_TRUE(deck.apply(settings));
    auto saved = deck.to_dict();
    EXPECT_EQ(saved.get_text("file"), "a.wav");
    EXPECT_EQ(saved.get_text("intro_file"), "./b.wav");
    EXPECT_FALSE(saved.contains("_project_file_original"));

    // The same file through another spelling (a symlink) still matches.
    fs::create_symlink(dir, dir / "link");
    EXPECT_TRUE(Deck::_path_matches((dir / "link" / "a.wav").string(), resolved));
    // An empty path and an absent path are different, while two absent ones match.
    EXPECT_FALSE(Deck::_path_matches(std::string(), std::nullopt));
    EXPECT_TRUE(Deck::_path_matches(std::nullopt, std::nullopt));
    // URLs get no path normalisation, so a trailing slash makes them different.
    EXPECT_FALSE(Deck::_path_matches(std::string("http://x/a"), std::string("http://x/a/")));

    // A new path is written as passed; a new intro forgets its pair.
    ASSERT_TRUE(deck.load_file(file_b.string()));
    // The two files have now changed places, so each slot holds the path that the other slot's
    // pair was made for. Both must be saved in full, which shows that a pair applies only to its
    // own slot.
    deck.set_intro_file(file_a.string());
    saved = deck.to_dict();
    EXPECT_EQ(saved.get_text("file"), file_b.string());
    EXPECT_EQ(saved.get_text("intro_file"), file_a.string());
}

TEST_F(DeckTest, SeekWithoutDecodedAudioAndMarking) {
    Deck deck(1, 48000, kBlock);
    ASSERT_TRUE(deck.load_file(file_a.string()));
    // Seconds are converted with the rate of the decoded audio, which does not exist yet. The
    // deck's own 48000 is not used instead, or the position would become 96000.
    deck.seek(2.0);  // no rate yet: ignored
    EXPECT_EQ(deck.position(), 0);
    deck.seek_samples(-10);
    EXPECT_EQ(deck.position(), 0);
    deck.seek_samples(1000);  // no decoded audio: any non-negative position
    EXPECT_EQ(deck.position(), 1000);
    EXPECT_FALSE(deck.can_seek());
    EXPECT_EQ(deck.get_duration_seconds(), 0.0);

    deck.play();
    // Ends the transport but keeps the path, so the deck still names the file it lacks. A failed
    // load_file, by contrast, leaves a playing deck playing.
    deck.mark_file_missing();
    EXPECT_EQ(deck.state(), "error");
    EXPECT_FALSE(deck.is_playing());
    EXPECT_EQ(deck.file_path(), file_a.string());
}

TEST_F(DeckTest, ProjectSoundcardDeckIsMatchedByDeviceNameFirst) {
    test::ScriptedSources sources;
    auto devices = std::make_shared<audio::FakeInputBackend>();
    devices->host_api_names = {"ALSA"};
    // A device's number is its place in this list: "Mic" is 0 and "Line In" is 1. The record below
    // saves number 0 with the name "Line In", so the two disagree and the opened index tells which
    // one was followed.
    devices->devices = {{{"Mic", 2, 0}}, {{"Line In", 2, 0}}};
    // Must be installed before from_dict runs, since that is when the saved name is looked up.
    audio::set_default_input_backend(devices);

    // The device numbers moved since the project was saved: the name wins, with a warning.
    const config::DeckRecord record{{"name", std::string("Studio")},
                                    {"source_type", std::string("soundcard_input")},
                                    {"soundcard_device_id", std::string("0")},
                                    {"soundcard_device_name", std::string("Line In")}};
    Deck deck(5, 48000, 512);
    ASSERT_TRUE(deck.from_dict(record));
    EXPECT_EQ(sources.script->last_index, 1);
    EXPECT_EQ(deck.soundcard_device_name(), "Line In");

    // A name no device has any more falls back to the saved number.
    Deck other(6, 48000, 512);
    config::DeckRecord gone = record;
    gone.set("soundcard_device_name", std::string("USB Interface"));
    ASSERT_TRUE(other.from_dict(gone));
    // Number 0 is now "Mic", so the fallback opens whatever device holds the saved number, even
    // under another name.
    EXPECT_EQ(sources.script->last_index, 0);
    // Puts an empty device table back, so that later tests do not find these two devices.
    audio::set_default_input_backend(std::make_shared<audio::FakeInputBackend>());
}
