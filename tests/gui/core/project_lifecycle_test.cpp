// The project lifecycle without a display: title, extension rule and recent-file labels as
// tables, then New/Open/Save/Save As over a real session on the null device with sox-made WAVs.
#include "gui/core/project_lifecycle.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "support/mixer_fixtures.h"
#include "config/config_manager.h"
#include "gui/core/deck_list_rules.h"
#include "gui/core/effects_page.h"
#include "gui/core/mixer_controls.h"
#include "session/session.h"
#include "support/files.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {
using zentavo::test::slurp;
using zentavo::test::spit;

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

TEST(ProjectTexts, TitleExtensionQuestionAndRecentLabels) {
    struct TitleCase {
        std::optional<std::string> file;
        bool modified;
        const char* title;
    };
    for (const auto& c : std::vector<TitleCase>{
             {std::nullopt, false, "Zentavo Audio Player v0.9.1"},
             {std::nullopt, true, "Zentavo Audio Player v0.9.1 [Unsaved]"},
             {"/srv/shows/show.ztvo", false, "Zentavo Audio Player - show.ztvo"},
             {"/srv/shows/show.ztvo", true, "Zentavo Audio Player - show.ztvo [Unsaved]"},
         })
        EXPECT_EQ(gui::project_window_title(c.file, c.modified), c.title);

    for (const auto& [chosen, written] : std::vector<std::pair<std::string, std::string>>{
             {"/t/show", "/t/show.ztvo"},
             {"/t/show.ztvo", "/t/show.ztvo"},
             {"/t/show.ZTVO", "/t/show.ZTVO.ztvo"},  // letter case counts
             {"/t/show.ztv", "/t/show.ztv.ztvo"},
         })
        EXPECT_EQ(gui::with_project_extension(chosen), written) << chosen;

    EXPECT_EQ(gui::save_changes_question(std::nullopt), "Save changes to Untitled Project?");
    EXPECT_EQ(gui::save_changes_question("/a/b/show.ztvo"), "Save changes to show.ztvo?");

    for (const auto& [number, entry, label] : std::vector<std::tuple<int, std::string, std::string>>{
             {1, "/music/one.wav", "&1. one.wav"},
             {10, "/music/Rock & Roll.mp3", "&10. Rock && Roll.mp3"},
             {2, "http://radio.example/live", "&2. http://radio.example/live"},
             {3, "https://user:secret@radio.example/live", "&3. https://***@radio.example/live"},
             {4, "/music/tab\there.wav", "&4. tab here.wav"},
         })
        EXPECT_EQ(gui::recent_file_label(number, entry), label);
}

// Dialog answers queued by the test; the frame state and views recorded.
struct FakeFrame : gui::ProjectDialogsPort, gui::ProjectFramePort, gui::StatusPort {
    std::deque<gui::SaveChangesAnswer> answers;
    std::deque<std::optional<std::string>> save_paths;
    std::deque<std::optional<std::string>> open_paths;
    std::vector<std::string> questions, errors, status;
    std::optional<std::string> file;
    bool modified = false;
    std::string title;
    int mixer_ui_updates = 0;

    gui::SaveChangesAnswer ask_save_changes(const std::string& q) override {
        questions.push_back(q);
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> choose_project_to_open() override {
        auto p = open_paths.front();
        open_paths.pop_front();
        return p;
    }
    std::optional<std::string> choose_project_to_save() override {
        auto p = save_paths.front();
        save_paths.pop_front();
        return p;
    }
    void show_error(const std::string& m) override { errors.push_back(m); }
    std::optional<std::string>& project_file() override { return file; }
    bool project_modified() const override { return modified; }
    void mark_project_modified() override {
        if (!modified) {
            modified = true;
            update_window_title();
        }
    }
    void clear_project_modified() override {
        modified = false;
        update_window_title();
    }
    void update_window_title() override { title = gui::project_window_title(file, modified); }
    void update_mixer_ui() override { ++mixer_ui_updates; }
    void announce(const std::string& text) override { announced.push_back(text); }
    std::vector<std::string> announced;
    void update_deck_panel(int) override {}
    void set_status_text(const std::string& text, int field) override {
        if (field == 0) status.push_back(text);
    }
};

class ProjectLifecycleTest : public testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir("lifecycle");
        ASSERT_FALSE(dir.empty());
        fs::create_directories(dir / "music");
        ASSERT_TRUE(test::make_wav(dir / "music" / "one.wav", {"0.2", "sine", "440"}));
        ASSERT_TRUE(test::make_wav(dir / "music" / "two.wav", {"0.2", "sine", "660"}));
        spit(dir / "config.ini", "[Audio]\noutput_device = null\n\n[General]\ndeck_count = 4\nremember_last_project = True\n");
        session::SessionOptions o;
        o.config_path = dir / "config.ini";
        o.sample_rate_fallback = 44100;
        session = std::make_unique<session::Session>(std::move(o));
        lifecycle = std::make_unique<gui::ProjectLifecycle>(*session, frame, frame, frame);
    }
    void TearDown() override {
        lifecycle.reset();
        session.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    audio::Mixer& mixer() { return session->mixer(); }

    fs::path dir;
    FakeFrame frame;
    std::unique_ptr<session::Session> session;
    std::unique_ptr<gui::ProjectLifecycle> lifecycle;
};

TEST_F(ProjectLifecycleTest, SaveAsThenOpenRoundTripKeepsAMissingFilesPath) {
    ASSERT_TRUE(mixer().get_deck(0)->load_file((dir / "music" / "one.wav").string()));
    ASSERT_TRUE(mixer().get_deck(2)->load_file((dir / "music" / "two.wav").string()));
    mixer().set_master_volume(0.29);
    frame.mark_project_modified();

    frame.save_paths.push_back((dir / "show").string());
    ASSERT_TRUE(lifecycle->save_as());
    const fs::path project = dir / "show.ztvo";
    ASSERT_TRUE(fs::exists(project));
    EXPECT_EQ(frame.file, fs::weakly_canonical(project).string());
    EXPECT_EQ(frame.title, "Zentavo Audio Player - show.ztvo");
    EXPECT_EQ(frame.status.back(), "Saved: show.ztvo");

    // The second file disappears; the project still opens, the deck keeps the path in "error".
    fs::remove(dir / "music" / "two.wav");
    frame.file.reset();
    lifecycle->open_project_file(project.string());
    EXPECT_EQ(frame.status.back(), "Opened: show.ztvo");
    EXPECT_FALSE(frame.modified);
    EXPECT_EQ(frame.title, "Zentavo Audio Player - show.ztvo");
    ASSERT_EQ(mixer().num_decks(), 4);
    EXPECT_EQ(mixer().get_deck(0)->state(), "loaded");
    const auto missing = mixer().get_deck(2);
    EXPECT_EQ(missing->state(), "error");
    EXPECT_EQ(missing->file_path().value_or(""), (dir / "music" / "two.wav").string());
    EXPECT_EQ(session->config().get_last_project_file(), frame.file.value_or(""));
    EXPECT_DOUBLE_EQ(mixer().master_volume(), 0.29);

    // Saved again, the missing deck's path stands in the file unchanged.
    ASSERT_TRUE(lifecycle->save_project(project.string()));
    const std::string text = slurp(project);
    EXPECT_NE(text.find("file = " + (dir / "music" / "two.wav").string() + "\n"), std::string::npos) << text;
}

// A project whose plug-in is gone opens, says so once (status field 0 and speech), and saves the
// slot back exactly as it was.
TEST_F(ProjectLifecycleTest, AbsentPluginIsToldOnceAndSavedBackUnchanged) {
    const std::string slot =
        "vst_0_path = plugins/Echo.vst3\n"
        "vst_0_plugin_name = Echo Stereo\n"
        "vst_0_enabled = True\n"
        "vst_0_name = Echo Stereo\n"
        "vst_0_params = {\"feedback\": 0.5, \"label\": \"caf\\u00e9\"}\n";
    const fs::path project = dir / "plugged.ztvo";
    spit(project, "[General]\ndeck_count = 2\n\n[Deck2]\nname = Talk\nfile = music/one.wav\n\n"
                  "[Deck2Effects]\nenabled = True\nvst_count = 1\n" + slot + "\n");
    lifecycle->open_project_file(project.string());
    const std::string notice = "Plug-ins not found, kept in the project but not used: Echo.vst3 (Talk)";
    EXPECT_EQ(frame.announced, std::vector<std::string>{notice});
    EXPECT_FALSE(frame.modified);
    const auto slots = mixer().get_deck(1)->effects()->vst_slots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_TRUE(slots[0].missing);
    EXPECT_EQ(gui::plugin_row_text(slots[0].name, slots[0].enabled, slots[0].missing), "[+] Echo Stereo (not found)");

    // Saving (after an unrelated change) writes the slot's lines unchanged; saving does not
    // repeat the notice.
    mixer().get_deck(1)->set_volume(0.5);
    ASSERT_TRUE(lifecycle->save_project(project.string()));
    const std::string text = slurp(project);
    EXPECT_NE(text.find("\nvst_count = 1\n" + slot), std::string::npos) << text;
    EXPECT_EQ(frame.announced.size(), 1u);
}

TEST_F(ProjectLifecycleTest, QuestionAnswersDecideNewAndOpen) {
    // No discards, Yes on an untitled project followed by a cancelled Save As cancels New.
    ASSERT_TRUE(mixer().get_deck(0)->load_file((dir / "music" / "one.wav").string()));
    frame.mark_project_modified();
    frame.answers = {gui::SaveChangesAnswer::Yes};
    frame.save_paths = {std::nullopt};
    lifecycle->new_project();
    EXPECT_EQ(frame.questions.back(), "Save changes to Untitled Project?");
    EXPECT_TRUE(frame.modified);
    EXPECT_TRUE(mixer().get_deck(0)->file_path().has_value());

    frame.answers = {gui::SaveChangesAnswer::Cancel};
    frame.open_paths = {};
    lifecycle->open_project();  // Cancel: no file dialog is asked for
    EXPECT_TRUE(frame.modified);

    frame.answers = {gui::SaveChangesAnswer::No};
    lifecycle->new_project();
    EXPECT_FALSE(frame.modified);
    EXPECT_FALSE(mixer().get_deck(0)->file_path().value_or("").size());
    EXPECT_EQ(frame.status.back(), "New project created");
    EXPECT_EQ(frame.title, "Zentavo Audio Player v0.9.1");
}

TEST_F(ProjectLifecycleTest, AFailedOpenNeverLetsSaveOverwriteThePreviousProject) {
    frame.save_paths.push_back((dir / "good").string());
    ASSERT_TRUE(lifecycle->save_as());
    const std::string good = slurp(dir / "good.ztvo");

    // Unreadable: the box names the cause, nothing changed.
    frame.open_paths = {(dir / "absent.ztvo").string()};
    lifecycle->open_project();
    ASSERT_EQ(frame.errors.size(), 1u);
    EXPECT_EQ(frame.errors[0].rfind("Failed to open project: Failed to load project: ", 0), 0u) << frame.errors[0];
    EXPECT_EQ(frame.file, fs::weakly_canonical(dir / "good.ztvo").string());

    // A mixer value that is no number: the error box, and a following save cannot overwrite
    // the previous project.
    spit(dir / "bad.ztvo", "[Mixer]\nmaster_volume = loud\n\n[Deck1]\nname = Deck 1\n\n");
    frame.open_paths = {(dir / "bad.ztvo").string()};
    lifecycle->open_project();
    ASSERT_EQ(frame.errors.size(), 2u);
    EXPECT_EQ(frame.errors[1].rfind("Failed to open project: ", 0), 0u);
    // Checked before the reset: still the previous project, clean, so a save writes it again.
    EXPECT_EQ(frame.file, fs::weakly_canonical(dir / "good.ztvo").string());
    EXPECT_FALSE(frame.modified);
    lifecycle->save();
    EXPECT_EQ(slurp(dir / "good.ztvo"), good);
}

TEST_F(ProjectLifecycleTest, DeckCountsFromTheFile) {
    spit(dir / "three.ztvo", "[General]\ndeck_count = 3\n\n");
    lifecycle->open_project_file((dir / "three.ztvo").string());
    EXPECT_EQ(mixer().num_decks(), 3);
    spit(dir / "huge.ztvo", "[General]\ndeck_count = 100000\n\n");
    lifecycle->open_project_file((dir / "huge.ztvo").string());
    EXPECT_EQ(mixer().num_decks(), 128);
    EXPECT_TRUE(frame.announced.empty());  // a large count drops no deck of the file

    // Decks of the file beyond the limit: the operator is told which.
    spit(dir / "far.ztvo", "[Deck2]\nname = Near\n\n[Deck10000]\nname = Far\n\n");
    lifecycle->open_project_file((dir / "far.ztvo").string());
    EXPECT_EQ(mixer().num_decks(), 128);
    EXPECT_EQ(frame.announced, (std::vector<std::string>{"Decks beyond the limit of 128 not loaded: Deck 10000"}));
}

// One deck limit: New Deck stops at the 128 decks that a project keeps, and those 128 decks come
// back whole from Save As and reopening.
TEST_F(ProjectLifecycleTest, NewDeckStopsAtTheLimitAndTheFullListRoundTrips) {
    spit(dir / "full.ztvo", "[General]\ndeck_count = 128\n\n");
    lifecycle->open_project_file((dir / "full.ztvo").string());
    ASSERT_EQ(mixer().num_decks(), 128);
    const gui::MixerControls controls(*session);
    EXPECT_FALSE(controls.create_deck());
    EXPECT_FALSE(controls.create_deck(0));  // nor in place of a selected row
    EXPECT_EQ(mixer().num_decks(), 128);
    EXPECT_EQ(gui::deck_limit_text(), "No deck added: a project holds at most 128 decks");

    // Below the limit a deck is added again, and the limit closes behind it.
    ASSERT_TRUE(mixer().remove_deck(mixer().get_deck(5)->deck_id()));
    const auto added = controls.create_deck(5);
    ASSERT_TRUE(added);
    EXPECT_EQ(mixer().index_of_deck(added.deck_id()), 5);
    EXPECT_FALSE(controls.create_deck());

    mixer().get_deck(127)->set_name("Last");
    ASSERT_TRUE(mixer().get_deck(127)->load_file((dir / "music" / "one.wav").string()));
    frame.save_paths.push_back((dir / "full-copy").string());
    ASSERT_TRUE(lifecycle->save_as());
    const std::string text = slurp(dir / "full-copy.ztvo");
    EXPECT_NE(text.find("[Deck128]\nname = Last\n"), std::string::npos);
    EXPECT_EQ(text.find("[Deck129]"), std::string::npos);

    frame.announced.clear();
    lifecycle->open_project_file((dir / "full-copy.ztvo").string());
    EXPECT_EQ(frame.status.back(), "Opened: full-copy.ztvo");
    ASSERT_EQ(mixer().num_decks(), 128);
    EXPECT_EQ(mixer().get_deck(127)->name(), "Last");
    EXPECT_EQ(mixer().get_deck(127)->file_path().value_or(""), (dir / "music" / "one.wav").string());
    EXPECT_TRUE(frame.announced.empty()) << frame.announced.front();  // no deck left behind
}

TEST(ProjectTexts, DecksBeyondTheLimit) {
    EXPECT_EQ(gui::decks_beyond_limit_text({}, 128), "");
    EXPECT_EQ(gui::decks_beyond_limit_text({129, 130}, 128), "Decks beyond the limit of 128 not loaded: Deck 129, Deck 130");
    EXPECT_EQ(gui::decks_beyond_limit_text({201, 202, 203, 204, 205, 206, 207}, 128),
              "Decks beyond the limit of 128 not loaded: Deck 201, Deck 202, Deck 203, Deck 204, Deck 205 and 2 more");
}

TEST_F(ProjectLifecycleTest, RecentEntriesLoadIntoTheFirstFreeDeck) {
    const std::string one = (dir / "music" / "one.wav").string();
    const std::string gone = (dir / "music" / "gone.wav").string();
    session->config().add_recent_file(gone);
    ASSERT_TRUE(mixer().get_deck(0)->load_file(one));
    lifecycle->open_recent_file(one);
    EXPECT_EQ(mixer().get_deck(1)->file_path().value_or(""), one);
    EXPECT_EQ(frame.status.back(), "Loaded: one.wav");
    EXPECT_TRUE(frame.modified);
    EXPECT_EQ(session->config().get_recent_files().front(), one);

    lifecycle->open_recent_file(gone);
    EXPECT_EQ(frame.errors.back(), "File not found. Removed from recent files.");
    for (const auto& entry : session->config().get_recent_files()) EXPECT_NE(entry, gone);

    lifecycle->clear_recent_files();
    EXPECT_TRUE(session->config().get_recent_files().empty());
    EXPECT_EQ(frame.status.back(), "Recent files cleared");
}

}  // namespace
