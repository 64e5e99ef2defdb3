/*
 * Checks how project files are loaded, resolved and saved, on real files in temporary folders.
 * Loading turns the sections into records, with deck and effects lists of equal length and paths
 * made absolute against the project's folder, while the stored form of each path is kept beside
 * the resolved one. Saving writes that stored form back, so an unchanged project comes out byte
 * for byte the same. The last tests go through the typed layer, in which read_project builds
 * settings and save_project turns them back into the same text. Failures to load or save arrive as
 * ProjectError, a bad mixer value as SettingsError.
 */
#include "config/project_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/project_settings.h"
#include "support/test_home.h"
#include "test_dir.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace zentavo::config;

namespace {
using zentavo::test::mode_of;
using zentavo::test::entries;
// Returns the message of a ProjectError, or an empty text if the load succeeds. Another exception
// type passes through and fails the test.
std::string load_error(const fs::path& p) {
    try {
        ProjectManager::load_project(p);
    } catch (const ProjectError& e) {
        return e.what();
    }
    return "";
}

// Registered during static initialisation, before the tests run; googletest owns the object.
const auto* const kHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome("test", "INFO"));

// Laid out exactly as the writer does it, since it is also compared byte for byte after saving. It
// holds the forms that are easy to lose: a percent sign, an empty path, None, a negative fraction,
// JSON text, and a deck section without keys.
const char* kProject =
    "[DEFAULT]\n"
    "; zentavo audio player project = \n"
    "\n"
    "[General]\n"
    "deck_count = 2\n"
    "\n"
    "[Mixer]\n"
    "mode = mixer\n"
    "master_volume = 0.8\n"
    "\n"
    "[Deck1]\n"
    "name = 100% Hits\n"
    "intro_file = \n"
    "file = music/opening.wav\n"
    "output_device_id = None\n"
    "output_device_name = default\n"
    "volume = 1.0\n"
    "balance = -0.25\n"
    "mute = False\n"
    "loop = True\n"
    "\n"
    "[Deck2]\n"
    "\n"
    "[MasterEffects]\n"
    "enabled = False\n"
    "vst_1_params = {\"gain\": 0.5}\n"
    "\n"
    "[Deck1Effects]\n"
    "enabled = True\n"
    "\n";
}  // namespace

TEST(ProjectManager, LoadsRecordsWithResolvedPathsAndTypedGains) {
    TestDir dir;
    fs::create_directories(dir / "shows" / "music");
    spit(dir / "shows" / "show.ztvo", kProject);
    const ProjectData data = ProjectManager::load_project(dir / "shows" / "show.ztvo");
    // The loader returns paths with links resolved, so the expected side must be canonical too, in
    // case the temporary folder is itself reached through a link.
    const fs::path shows = fs::canonical(dir / "shows");
    ASSERT_TRUE(data.mixer);
    EXPECT_EQ(data.mixer->get_text("master_volume"), "0.8");
    EXPECT_EQ(data.deck_count, 2);
    ASSERT_EQ(data.decks.size(), 2u);
    const DeckRecord& deck = data.decks[0];
    EXPECT_EQ(deck.get_text("name"), "100% Hits");
    EXPECT_EQ(deck.get_text("file"), (shows / "music" / "opening.wav").string());
    // deck_paths runs parallel to decks: the same index gives the paths of the same deck, with the
    // stored form for saving and the resolved one for use.
    ASSERT_EQ(data.deck_paths.size(), 2u);
    ASSERT_TRUE(data.deck_paths[0].file);
    EXPECT_EQ(data.deck_paths[0].file->stored, "music/opening.wav");
    EXPECT_EQ(data.deck_paths[0].file->resolved, (shows / "music" / "opening.wav").string());
    EXPECT_EQ(deck.get_text("intro_file"), "");
    // An empty path still gets an entry with an empty stored form, unlike the file of a sound-card
    // deck, which gets none.
    ASSERT_TRUE(data.deck_paths[0].intro_file);
    EXPECT_EQ(data.deck_paths[0].intro_file->stored, "");
    EXPECT_FALSE(deck.contains("_project_file_original"));  // the bookkeeping is no record key
    // None is a value of its own in a record, not the text "None".
    EXPECT_TRUE(deck.is_none("output_device_id"));
    // std::get throws if the record holds another type, so these lines check that the value was
    // converted as well as what it is.
    EXPECT_EQ(std::get<double>(*deck.find("balance")), -0.25);
    EXPECT_EQ(std::get<bool>(*deck.find("loop")), true);
    EXPECT_EQ(std::get<bool>(*deck.find("mute")), false);
    // A section without keys gives an empty record at its own index.
    EXPECT_TRUE(data.decks[1].empty());
    ASSERT_TRUE(data.master_effects);
    EXPECT_EQ(data.master_effects->get_text("vst_1_params"), "{\"gain\": 0.5}");
    ASSERT_EQ(data.deck_effects.size(), 2u);
    EXPECT_EQ(data.deck_effects[0].get_text("enabled"), "True");
    // There is no Deck2Effects section, yet the list has an entry for the deck, so both lists can
    // be indexed alike.
    EXPECT_TRUE(data.deck_effects[1].empty());
}

// The loaded record holds the absolute path, so equal bytes show that saving goes back to
// "music/opening.wav". The second round starts from a saved file, to show that the result is
// stable.
TEST(ProjectManager, SaveLoadSaveIsByteIdenticalOwnerOnly) {
    TestDir dir;
    fs::create_directories(dir / "shows");
    spit(dir / "shows" / "show.ztvo", kProject);
    ProjectManager::save_project(dir / "shows" / "copy.ztvo", ProjectManager::load_project(dir / "shows" / "show.ztvo"));
    EXPECT_EQ(slurp(dir / "shows" / "copy.ztvo"), kProject);
    EXPECT_EQ(mode_of(dir / "shows" / "copy.ztvo"), 0600u);
    ProjectManager::save_project(dir / "shows" / "copy2.ztvo", ProjectManager::load_project(dir / "shows" / "copy.ztvo"));
    EXPECT_EQ(slurp(dir / "shows" / "copy2.ztvo"), kProject);
    // No line starts with an underscore, so no internal key has got into the file.
    EXPECT_EQ(slurp(dir / "shows" / "copy2.ztvo").find("\n_"), std::string::npos);
}

// The count is the larger of deck_count and the highest deck section, kept within 1 to 128. In the
// first case 3 is declared but Deck5 exists, so there are 5; Deck9Effects alone does not raise it.
// Without deck_count it is 10, and a number too long for 64 bits is treated as too large, not as
// an error.
TEST(ProjectManager, DeckCountFollowsSectionsAndIsClamped) {
    TestDir dir;
    struct Case {
        const char* text;
        std::size_t decks;
    };
    const Case cases[] = {
        {"[General]\ndeck_count = 3\n[Deck1]\nname = a\n[Deck5]\nname = e\n[Deck9Effects]\nx = 1\n", 5},
        {"[Mixer]\nmode = solo\n", 10},
        {"[General]\ndeck_count = 0\n", 1},
        {"[General]\ndeck_count = -4\n", 1},
        {"[General]\ndeck_count = 500\n", 128},
        {"[General]\ndeck_count = 99999999999999999999999\n", 128},
        {"[General]\ndeck_count = 2\n[Deck999999999999]\nname = far\n", 128},
        {"[Deck007]\nname = seven\n", 10},
    };
    for (const auto& c : cases) {
        spit(dir / "p.ztvo", c.text);
        const ProjectData data = ProjectManager::load_project(dir / "p.ztvo");
        // The three sizes must agree, because a deck and its effects are found by the same index.
        // deck_count holds the corrected number, not the one in the file.
        EXPECT_EQ(data.decks.size(), c.decks) << c.text;
        EXPECT_EQ(data.deck_effects.size(), c.decks) << c.text;
        EXPECT_EQ(data.deck_count, static_cast<std::int64_t>(c.decks)) << c.text;
    }
    // Sections beyond the limit are named, in order and once each; the others are not.
    spit(dir / "p.ztvo", "[Deck200]\nname = b\n[Deck3]\nname = c\n[Deck129]\nname = a\n[Deck129Effects]\nx = 1\n");
    // The file has 200 before 129, and 129 both as a deck and as effects; the result is sorted and
    // names 129 once.
    EXPECT_EQ(ProjectManager::load_project(dir / "p.ztvo").decks_beyond_limit, (std::vector<std::int64_t>{129, 200}));
    spit(dir / "p.ztvo", "[General]\ndeck_count = 500\n[Deck128]\nname = last\n");
    // A deck_count that is too high loses no section, and Deck128 is the last one that fits, so
    // nothing is reported.
    EXPECT_TRUE(ProjectManager::load_project(dir / "p.ztvo").decks_beyond_limit.empty());
    spit(dir / "p.ztvo", "[General]\ndeck_count = 3\n[Deck1]\nname = a\n[Deck5]\nname = e\n");
    const ProjectData gaps = ProjectManager::load_project(dir / "p.ztvo");
    // The index is the deck number less one, so Deck5 is decks[4], and the numbers missing in
    // between become empty records.
    EXPECT_EQ(gaps.decks[4].get_text("name"), "e");
    EXPECT_TRUE(gaps.decks[2].empty());
    // The warning may still be waiting to be written, so the log is flushed before it is read.
    zentavo::utils::flush_logging();
    EXPECT_NE(slurp(zentavo::utils::get_log_path()).find("WARNING - Project deck count 500 is out of range, using 128"),
              std::string::npos);
}

TEST(ProjectManager, PathResolutionTable) {
    TestDir dir;
    const fs::path shows = fs::canonical(dir.path);
    const fs::path home = getenv("HOME");
    fs::create_directories(dir / "real");
    // Two links, one to a folder and one to a file, since a relative path is followed through
    // links while an absolute path that exists is kept as written.
    fs::create_symlink(dir / "real", dir / "link");
    spit(dir / "real" / "target.wav", "RIFF");
    fs::create_symlink(dir / "real" / "target.wav", dir / "link.wav");
    struct Case {
        std::string stored;
        std::string resolved;
    };
    const Case cases[] = {
        {"music/a.wav", (shows / "music" / "a.wav").string()},
        {"./x/../b.wav", (shows / "b.wav").string()},
        {"link/c.wav", (shows / "real" / "c.wav").string()},
        {"/abs/d.wav", "/abs/d.wav"},
        // An absolute path that exists is kept as written: its links and ".." are not resolved.
        {(shows / "link.wav").string(), (shows / "link.wav").string()},
        {(shows / "link" / ".." / "real" / "target.wav").string(), (shows / "link" / ".." / "real" / "target.wav").string()},
        {"~/../e.wav", (home / ".." / "e.wav").string()},
        {"http://radio/live", "http://radio/live"},
        {"https://radio/live?x=%20", "https://radio/live?x=%20"},
        {"HTTP://radio", (shows / "HTTP:" / "radio").string()},
        {"~/e.wav", (home / "e.wav").string()},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectManager::resolve_path(c.stored, shows), c.resolved) << c.stored;

    // A sound-card deck's file is not resolved; a "~" path keeps its stored form for saving; a
    // link loads by its own name.
    spit(dir / "p.ztvo",
         "[General]\ndeck_count = 3\n[Deck1]\nsource_type = soundcard_input\nfile = hw:1\n"
         "[Deck2]\nfile = ~/e.wav\nMUTE = TRUE\nloop = yes\n[Deck3]\nfile = " + (shows / "link.wav").string() + "\n");
    const ProjectData data = ProjectManager::load_project(dir / "p.ztvo");
    EXPECT_EQ(data.decks[0].get_text("file"), "hw:1");
    // "hw:1" is a device name, so there is no stored and resolved pair to keep for it.
    EXPECT_FALSE(data.deck_paths[0].file);
    EXPECT_EQ(data.decks[1].get_text("file"), (home / "e.wav").string());
    // The key is found in lower case although the file has MUTE, and TRUE is accepted in capitals.
    EXPECT_EQ(std::get<bool>(*data.decks[1].find("mute")), true);
    // "yes" reads as false here without an error, unlike in getboolean of the settings, which
    // takes it as true.
    EXPECT_EQ(std::get<bool>(*data.decks[1].find("loop")), false);
    // The "~" form is written back, not the home folder it stood for at loading.
    EXPECT_NE(ProjectManager::project_text(data).find("file = ~/e.wav\n"), std::string::npos);
    EXPECT_EQ(data.decks[2].get_text("file"), (shows / "link.wav").string());
}

// Each failure reaches the caller as a ProjectError with the same opening words, followed by what
// names the culprit. "nan" and "inf" are refused for volume and balance although number parsers
// commonly accept them.
TEST(ProjectManager, LoadErrors) {
    TestDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"[Deck1]\nvolume = loud\n", "volume"},
        {"[Deck1]\nvolume = nan\n", "volume"},
        {"[Deck1]\nbalance = inf\n", "balance"},
        {"[General]\ndeck_count = many\n", "deck count"},
        {"[Deck1]\nname = a\nNAME = b\n", "twice"},
    };
    for (const auto& [text, fragment] : cases) {
        spit(dir / "p.ztvo", text);
        const std::string error = load_error(dir / "p.ztvo");
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(error.rfind("Failed to load project: ", 0), 0u) << text << " -> " << error;
        EXPECT_NE(error.find(fragment), std::string::npos) << error;
    }
    EXPECT_EQ(load_error(dir / "missing.ztvo").rfind("Failed to load project: ", 0), 0u);
    EXPECT_EQ(load_error(dir.path).rfind("Failed to load project: ", 0), 0u);  // a folder

    // A pipe, a device and an oversized file are refused at once, naming the file.
    ASSERT_EQ(mkfifo((dir / "pipe.ztvo").c_str(), 0600), 0);
    // /dev/zero never ends, so the refusal has to come from the file's type and not from reading
    // it.
    fs::create_symlink("/dev/zero", dir / "zero.ztvo");
    // One header and (64 << 20) + 1 comment signs: just over the limit, and otherwise well formed.
    spit(dir / "huge.ztvo", "[General]\n" + std::string((64 << 20) + 1, ';'));
    const std::pair<const char*, const char*> refused[] = {
        {"pipe.ztvo", "a named pipe (FIFO), not a regular file"},
        {"zero.ztvo", "a device, not a regular file"},
        {"huge.ztvo", "larger than 64 MiB"},
    };
    for (const auto& [name, fragment] : refused) {
        const std::string error = load_error(dir / name);
        EXPECT_EQ(error.rfind("Failed to load project: ", 0), 0u) << error;
        EXPECT_NE(error.find(fragment), std::string::npos) << error;
    }
}

// Guards the order and number of keys in a huge section, and its speed. Comparing each new key
// with those before it would take about five billion steps for 100000 keys, so the check for
// duplicates must not work by scanning.
TEST(ProjectManager, VeryLargeSectionsLoadAndSaveUnchanged) {
    TestDir dir;
    std::string text = "[DEFAULT]\n; zentavo audio player project = \n\n[General]\ndeck_count = 1\n\n[Deck1]\nname = Big\n";
    for (int i = 0; i < 100000; ++i) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "\n[Deck1Effects]\nenabled = True\n\n";
    spit(dir / "big.ztvo", text);
    const ProjectData data = ProjectManager::load_project(dir / "big.ztvo");
    ASSERT_EQ(data.decks.size(), 1u);
    // The 100000 numbered keys and the name.
    EXPECT_EQ(data.decks[0].size(), 100001u);
    EXPECT_EQ(data.decks[0].get_text("key_99999"), "99999");
    EXPECT_EQ(ProjectManager::project_text(data), text);

    // Deck1 already has a key_7, which is no conflict, since keys need to be unique only within a
    // section. The two in Deck2 differ only in case and so count as the same key.
    spit(dir / "dup.ztvo", text + "[Deck2]\nname = a\n" + "Key_7 = 1\nkey_7 = 2\n");
    EXPECT_NE(load_error(dir / "dup.ztvo").find("key 'key_7' occurs twice"), std::string::npos);
}

// Doubles are written with a point even when whole, as 1.0, integers without one, as -30, and
// truth values as True or False. A key that starts with an underscore is left out, so "secret"
// does not reach the text. deck_count is not set here and comes out as 2, the number of decks, and
// a deck without keys still gets its header.
TEST(ProjectManager, SaveWritesValueFormsAndSkipsBookkeeping) {
    ProjectData data;
    data.mixer = MixerRecord{{"mode", std::string("automatic")}, {"master_volume", 1.0}, {"crossfade_duration", 2.5}};
    data.decks.push_back(DeckRecord{{"name", std::string("A")},
                                    {"output_device_id", NoneValue{}},
                                    {"volume", 0.75},
                                    {"mute", false},
                                    {"gain", std::int64_t{-30}},
                                    {"_runtime", std::string("secret")}});
    data.decks.push_back(DeckRecord{});
    data.master_effects = EffectChainRecord{};
    data.deck_effects = {EffectChainRecord{}, EffectChainRecord{{"enabled", true}}};
    EXPECT_EQ(ProjectManager::project_text(data),
              "[DEFAULT]\n; zentavo audio player project = \n\n"
              "[General]\ndeck_count = 2\n\n"
              "[Mixer]\nmode = automatic\nmaster_volume = 1.0\ncrossfade_duration = 2.5\n\n"
              "[Deck1]\nname = A\noutput_device_id = None\nvolume = 0.75\nmute = False\ngain = -30\n\n"
              "[Deck2]\n\n");
}

TEST(ProjectManager, FailedSaveLeavesOldProjectAndNoTemporaryFile) {
    TestDir dir;
    ProjectData data;
    data.decks.push_back(DeckRecord{{"name", std::string("new")}});
    spit(dir / "show.ztvo", "old");
    spit(dir / "file", "x");
    struct Target {
        fs::path path;
    };
    fs::create_directories(dir / "folder.ztvo" / "inside");
    // The first target has a regular file where its parent folder should be; the second is a
    // folder that is not empty. Both must end in a ProjectError and not in a raw filesystem error.
    for (const fs::path& target : {dir / "file" / "x.ztvo", dir / "folder.ztvo"}) {
        try {
            ProjectManager::save_project(target, data);
            ADD_FAILURE() << "saved to " << target;
        } catch (const ProjectError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to save project: ", 0), 0u) << e.what();
        }
    }
    // The old project, the plain file and the folder: a temporary file left behind would make it
    // four.
    EXPECT_EQ(entries(dir.path), 3);
    EXPECT_EQ(slurp(dir / "show.ztvo"), "old");
}

namespace {

// An effects section as the writer lays it out: the switches and parameters at their defaults
// but `enabled`, then the given slot lines.
std::string effects_section(const std::string& name, const char* enabled, const std::string& slots) {
    // The result is compared byte for byte, so the lines stand in the writer's order, and a new
    // effect parameter needs its line here. The last line break closes the section with an empty
    // line.
    return "[" + name + "]\nenabled = " + enabled +
           "\nreverb_enabled = False\ndelay_enabled = False\neq_enabled = False\nchorus_enabled = False\n"
           "compressor_enabled = False\nlimiter_enabled = False\ngain_enabled = False\n"
           "reverb_room_size = 0.5\nreverb_damping = 0.5\nreverb_wet_level = 0.33\nreverb_dry_level = 0.7\n"
           "reverb_width = 1.0\ndelay_seconds = 0.3\ndelay_feedback = 0.3\ndelay_mix = 0.3\n"
           "eq_low_gain_db = 0.0\neq_mid_gain_db = 0.0\neq_high_gain_db = 0.0\nchorus_rate_hz = 1.0\n"
           "chorus_depth = 0.25\nchorus_centre_delay_ms = 7.0\nchorus_feedback = 0.0\nchorus_mix = 0.5\n"
           "compressor_threshold_db = -20.0\ncompressor_ratio = 4.0\ncompressor_attack_ms = 5.0\n"
           "compressor_release_ms = 50.0\nlimiter_threshold_db = -1.0\nlimiter_release_ms = 50.0\n"
           "gain_gain_db = 0.0\n" +
           slots + "\n";
}

}  // namespace

// The shipped example and a project with every section kind are read once into settings and
// written back through them byte for byte, relative paths (deck file, intro, plug-in) in their
// own form.
TEST(ProjectSettings, ReadOnceAndSavedBackUnchanged) {
    TestDir dir;
    fs::create_directories(dir / "shows");
    // The two decks take different shapes: Deck1 plays a file, Deck2 takes its sound from a sound
    // card and has source and device keys in place of file. Deck2Effects is left out, so saving
    // must not add it.
    const std::string full =
        std::string(PROJECT_HEADER) +
        "[General]\ndeck_count = 2\n\n"
        "[Mixer]\nmode = automatic\nmaster_volume = 0.5\nauto_switch_interval = 20\ncrossfade_enabled = True\n"
        "crossfade_duration = 1.5\nlevel_switch_enabled = False\nlevel_threshold_db = -30.0\n"
        "level_hysteresis_db = 3.0\nlevel_hold_time = 3.0\n\n"
        "[Deck1]\nname = Talk\nintro_file = jingles/in.wav\nfile = music/talk.wav\noutput_device_id = 2\n"
        "output_device_name = Booth\nvolume = 0.25\nbalance = 0.5\nmute = True\nloop = False\n\n"
        "[Deck2]\nname = Mic\nintro_file = \nsource_type = soundcard_input\nsoundcard_device_id = 1\n"
        "soundcard_device_name = Line In\noutput_device_id = None\noutput_device_name = default\nvolume = 1.0\n"
        "balance = 0.0\nmute = False\nloop = False\n\n" +
        effects_section("MasterEffects", "True",
                        "vst_count = 1\nvst_0_path = plugins/Gain.vst3\nvst_0_plugin_name = \nvst_0_enabled = True\n"
                        "vst_0_name = Gain\nvst_0_params = {\"gain\": 0.5}\n") +
        effects_section("Deck1Effects", "False", "vst_count = 0\n");
    // The shipped example goes through the same round trip, so it has to be kept in the writer's
    // current layout.
    const fs::path example = fs::path(EXAMPLES_DIR) / "demo" / "demo.ztvo";
    spit(dir / "shows" / "full.ztvo", full);
    for (const fs::path& source : {example, dir / "shows" / "full.ztvo"}) {
        const ProjectSettings project = ProjectManager::read_project(source, MixerSettings{});
        // The converted records must hold no internal keys, which start with an underscore.
        for (const Record& record : project.to_data().decks)
            for (const auto& [key, value] : record) EXPECT_NE(key.front(), '_') << key;
        // The copy lies in another folder than its source, yet the text must match: a relative
        // path is written back in its stored form and not adapted to the new place.
        ProjectManager::save_project(dir / "copy.ztvo", project);
        EXPECT_EQ(slurp(dir / "copy.ztvo"), slurp(source)) << source;
    }

    // The typed view of the second one.
    const fs::path shows = fs::canonical(dir / "shows");
    const ProjectSettings project = ProjectManager::read_project(dir / "shows" / "full.ztvo", MixerSettings{});
    ASSERT_TRUE(project.mixer);
    EXPECT_EQ(project.mixer->mode, "automatic");
    EXPECT_EQ(project.mixer->auto_switch_interval, 20);
    ASSERT_EQ(project.decks.size(), 2u);
    const DeckSettings& talk = *project.decks[0].settings;
    EXPECT_EQ(talk.file, (shows / "music" / "talk.wav").string());
    EXPECT_EQ(talk.project_file_original, "music/talk.wav");
    // The resolved path is kept next to the original form, so it can be seen whether file still is
    // the one that was loaded.
    EXPECT_EQ(talk.project_file_resolved, talk.file);
    EXPECT_EQ(talk.project_intro_file_original, "jingles/in.wav");
    // The file has the text "2"; the typed view holds a number.
    EXPECT_EQ(talk.output_device_id, 2);
    EXPECT_TRUE(talk.mute);
    const DeckSettings& mic = *project.decks[1].settings;
    // The shape follows from source_type. A deck of this shape has no file path, so there is no
    // original form for it either.
    EXPECT_EQ(mic.shape, DeckSettings::Shape::SoundcardInput);
    EXPECT_EQ(mic.soundcard_device_name, "Line In");
    EXPECT_FALSE(mic.project_file_original);
    ASSERT_TRUE(project.master_effects.settings);
    EXPECT_TRUE(project.master_effects.reported_enabled);
    ASSERT_EQ(project.master_effects.settings->slots.size(), 1u);
    // Plug-in paths are treated like deck files: absolute for use, with the stored form kept for
    // saving.
    EXPECT_EQ(project.master_effects.settings->slots[0].path, (shows / "plugins" / "Gain.vst3").string());
    EXPECT_EQ(project.master_effects.settings->slots[0].stored_path, "plugins/Gain.vst3");
    // The file has effects for the first deck only; the second entry is there but empty, which
    // keeps the list as long as decks.
    ASSERT_EQ(project.deck_effects.size(), 2u);
    EXPECT_FALSE(project.deck_effects[0].reported_enabled);
    EXPECT_TRUE(project.deck_effects[1].empty());
}

// A mixer value that cannot be read stops the read with its own error (not a file error); a deck
// or effects section that cannot be read travels with its error, the other sections read.
TEST(ProjectSettings, ValuesThatCannotBeRead) {
    TestDir dir;
    // A whole number must be written as one: "10.0" is refused although its fraction is zero.
    spit(dir / "p.ztvo", "[Mixer]\nauto_switch_interval = 10.0\n");
    try {
        ProjectManager::read_project(dir / "p.ztvo", MixerSettings{});
        ADD_FAILURE() << "no error";
    } catch (const SettingsError& e) {
        // The message quotes the value, and key and value can also be read separately, so a caller
        // need not take the text apart.
        EXPECT_STREQ(e.what(), "auto_switch_interval is not a whole number: '10.0'");
        EXPECT_EQ(e.key(), "auto_switch_interval");
        EXPECT_EQ(e.value(), "10.0");
    }

    // A key the Mixer section lacks takes the caller's value.
    MixerSettings base;
    // The Mixer section below sets only mode, so 4.5 must come through from here, while mode comes
    // from the file.
    base.crossfade_duration = 4.5;
    // Deck2Effects stands before Deck2, which shows that the order of the sections in the file
    // does not matter.
    spit(dir / "p.ztvo",
         "[General]\ndeck_count = 2\n[Mixer]\nmode = solo\n[MasterEffects]\nenabled = TRUE\nreverb_room_size = big\n"
         "[Deck1]\nname = a\n[Deck2Effects]\nenabled = yes\nvst_count = 1.5\n[Deck2]\nname = b\n");
    const ProjectSettings project = ProjectManager::read_project(dir / "p.ztvo", base);
    EXPECT_DOUBLE_EQ(project.mixer->crossfade_duration, 4.5);
    EXPECT_EQ(project.mixer->mode, "solo");
    // A section that fails has an error and no settings, so callers must look at one before using
    // the other.
    ASSERT_TRUE(project.master_effects.error);
    EXPECT_FALSE(project.master_effects.settings);
    EXPECT_STREQ(project.master_effects.error->what(), "reverb_room_size is not a finite number: 'big'");
    // The switch is known even though another value of the section could not be read.
    EXPECT_TRUE(project.master_effects.reported_enabled);
    ASSERT_TRUE(project.deck_effects[1].error);
    // "1.5" is no count of slots; the error names the key it came from.
    EXPECT_EQ(project.deck_effects[1].error->key(), "vst_count");
    EXPECT_FALSE(project.deck_effects[1].reported_enabled);  // "yes" switches a chain on unreported
    // The deck is read normally although its effects section failed.
    EXPECT_EQ(project.decks[1].settings->name, "b");
}
