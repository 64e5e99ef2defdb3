#include "config/project_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_dir.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace zentavo::config;

namespace {
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
int entries(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}
std::string load_error(const fs::path& p) {
    try {
        ProjectManager::load_project(p);
    } catch (const ProjectError& e) {
        return e.what();
    }
    return "";
}

const auto* const kHome = testing::AddGlobalTestEnvironment(new zentavo::test::TestHome("test", "INFO"));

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
    const fs::path shows = fs::canonical(dir / "shows");
    ASSERT_TRUE(data.mixer);
    EXPECT_EQ(data.mixer->get_text("master_volume"), "0.8");
    EXPECT_EQ(data.deck_count, 2);
    ASSERT_EQ(data.decks.size(), 2u);
    const DeckRecord& deck = data.decks[0];
    EXPECT_EQ(deck.get_text("name"), "100% Hits");
    EXPECT_EQ(deck.get_text("file"), (shows / "music" / "opening.wav").string());
    EXPECT_EQ(deck.get_text("_project_file_original"), "music/opening.wav");
    EXPECT_EQ(deck.get_text("_project_file_resolved"), (shows / "music" / "opening.wav").string());
    EXPECT_EQ(deck.get_text("intro_file"), "");
    EXPECT_EQ(deck.get_text("_project_intro_file_original"), "");
    EXPECT_TRUE(deck.is_none("output_device_id"));
    EXPECT_EQ(std::get<double>(*deck.find("balance")), -0.25);
    EXPECT_EQ(std::get<bool>(*deck.find("loop")), true);
    EXPECT_EQ(std::get<bool>(*deck.find("mute")), false);
    EXPECT_TRUE(data.decks[1].empty());
    ASSERT_TRUE(data.master_effects);
    EXPECT_EQ(data.master_effects->get_text("vst_1_params"), "{\"gain\": 0.5}");
    ASSERT_EQ(data.deck_effects.size(), 2u);
    EXPECT_EQ(data.deck_effects[0].get_text("enabled"), "True");
    EXPECT_TRUE(data.deck_effects[1].empty());
}

TEST(ProjectManager, SaveLoadSaveIsByteIdenticalOwnerOnly) {
    TestDir dir;
    fs::create_directories(dir / "shows");
    spit(dir / "shows" / "show.ztvo", kProject);
    ProjectManager::save_project(dir / "shows" / "copy.ztvo", ProjectManager::load_project(dir / "shows" / "show.ztvo"));
    EXPECT_EQ(slurp(dir / "shows" / "copy.ztvo"), kProject);
    EXPECT_EQ(mode_of(dir / "shows" / "copy.ztvo"), 0600u);
    ProjectManager::save_project(dir / "shows" / "copy2.ztvo", ProjectManager::load_project(dir / "shows" / "copy.ztvo"));
    EXPECT_EQ(slurp(dir / "shows" / "copy2.ztvo"), kProject);
    EXPECT_EQ(slurp(dir / "shows" / "copy2.ztvo").find("\n_"), std::string::npos);
}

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
        EXPECT_EQ(data.decks.size(), c.decks) << c.text;
        EXPECT_EQ(data.deck_effects.size(), c.decks) << c.text;
        EXPECT_EQ(data.deck_count, static_cast<std::int64_t>(c.decks)) << c.text;
    }
    // Sections beyond the limit are named, in order and once each; the others are not.
    spit(dir / "p.ztvo", "[Deck200]\nname = b\n[Deck3]\nname = c\n[Deck129]\nname = a\n[Deck129Effects]\nx = 1\n");
    EXPECT_EQ(ProjectManager::load_project(dir / "p.ztvo").decks_beyond_limit, (std::vector<std::int64_t>{129, 200}));
    spit(dir / "p.ztvo", "[General]\ndeck_count = 500\n[Deck128]\nname = last\n");
    EXPECT_TRUE(ProjectManager::load_project(dir / "p.ztvo").decks_beyond_limit.empty());
    spit(dir / "p.ztvo", "[General]\ndeck_count = 3\n[Deck1]\nname = a\n[Deck5]\nname = e\n");
    const ProjectData gaps = ProjectManager::load_project(dir / "p.ztvo");
    EXPECT_EQ(gaps.decks[4].get_text("name"), "e");
    EXPECT_TRUE(gaps.decks[2].empty());
    zentavo::utils::flush_logging();
    EXPECT_NE(slurp(zentavo::utils::get_log_path()).find("WARNING - Project deck count 500 is out of range, using 128"),
              std::string::npos);
}

TEST(ProjectManager, PathResolutionTable) {
    TestDir dir;
    const fs::path shows = fs::canonical(dir.path);
    const fs::path home = getenv("HOME");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    struct Case {
        std::string stored;
        std::string resolved;
    };
    const Case cases[] = {
        {"music/a.wav", (shows / "music" / "a.wav").string()},
        {"./x/../b.wav", (shows / "b.wav").string()},
        {"link/c.wav", (shows / "real" / "c.wav").string()},
        {"/abs/d.wav", "/abs/d.wav"},
        {"http://radio/live", "http://radio/live"},
        {"https://radio/live?x=%20", "https://radio/live?x=%20"},
        {"HTTP://radio", (shows / "HTTP:" / "radio").string()},
        {"~/e.wav", (home / "e.wav").string()},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectManager::resolve_path(c.stored, shows), c.resolved) << c.stored;

    // A sound-card deck's file is not resolved; a "~" path keeps its stored form for saving.
    spit(dir / "p.ztvo",
         "[General]\ndeck_count = 2\n[Deck1]\nsource_type = soundcard_input\nfile = hw:1\n"
         "[Deck2]\nfile = ~/e.wav\nMUTE = TRUE\nloop = yes\n");
    const ProjectData data = ProjectManager::load_project(dir / "p.ztvo");
    EXPECT_EQ(data.decks[0].get_text("file"), "hw:1");
    EXPECT_FALSE(data.decks[0].contains("_project_file_original"));
    EXPECT_EQ(data.decks[1].get_text("file"), (home / "e.wav").string());
    EXPECT_EQ(std::get<bool>(*data.decks[1].find("mute")), true);
    EXPECT_EQ(std::get<bool>(*data.decks[1].find("loop")), false);
    EXPECT_NE(ProjectManager::project_text(data).find("file = ~/e.wav\n"), std::string::npos);
}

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
        EXPECT_EQ(error.rfind("Failed to load project: ", 0), 0u) << text << " -> " << error;
        EXPECT_NE(error.find(fragment), std::string::npos) << error;
    }
    EXPECT_EQ(load_error(dir / "missing.ztvo").rfind("Failed to load project: ", 0), 0u);
    EXPECT_EQ(load_error(dir.path).rfind("Failed to load project: ", 0), 0u);  // a folder

    // A pipe, a device and an oversized file are refused at once, naming the file.
    ASSERT_EQ(mkfifo((dir / "pipe.ztvo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ztvo");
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

TEST(ProjectManager, VeryLargeSectionsLoadAndSaveUnchanged) {
    TestDir dir;
    std::string text = "[DEFAULT]\n; zentavo audio player project = \n\n[General]\ndeck_count = 1\n\n[Deck1]\nname = Big\n";
    for (int i = 0; i < 100000; ++i) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "\n[Deck1Effects]\nenabled = True\n\n";
    spit(dir / "big.ztvo", text);
    const ProjectData data = ProjectManager::load_project(dir / "big.ztvo");
    ASSERT_EQ(data.decks.size(), 1u);
    EXPECT_EQ(data.decks[0].size(), 100001u);
    EXPECT_EQ(data.decks[0].get_text("key_99999"), "99999");
    EXPECT_EQ(ProjectManager::project_text(data), text);

    spit(dir / "dup.ztvo", text + "[Deck2]\nname = a\n" + "Key_7 = 1\nkey_7 = 2\n");
    EXPECT_NE(load_error(dir / "dup.ztvo").find("key 'key_7' occurs twice"), std::string::npos);
}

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
    for (const fs::path& target : {dir / "file" / "x.ztvo", dir / "folder.ztvo"}) {
        try {
            ProjectManager::save_project(target, data);
            ADD_FAILURE() << "saved to " << target;
        } catch (const ProjectError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to save project: ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(entries(dir.path), 3);
    EXPECT_EQ(slurp(dir / "show.ztvo"), "old");
}
