// The project commands inside the real main window: an effect-chain change made on another
// thread reaches the title through the dispatcher, a save clears it, and the Recent Files
// submenu shows its entries as "&N. name".
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <wx/menu.h>

#include "audio/effects/effect_chain.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "config/config_manager.h"
#include "gui/main_frame.h"
#include "gui/project_commands.h"
#include "gui/support/wx_test_support.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {
/// Runs posted calls too (CallAfter), which the toolkit's idle handling alone leaves queued.
bool pump_posted_until(const std::function<bool()>& condition) {
    return test::pump_until([&] {
        wxTheApp->ProcessPendingEvents();
        return condition();
    });
}
}  // namespace

TEST(ProjectFrame, TitleFollowsChangesFromAnyThreadAndRecentFilesAreListed) {
    const fs::path home = fs::temp_directory_path() / ("zentavo-projectframe-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".config/zentavo-audio-player");
    setenv("HOME", home.c_str(), 1);
    std::ofstream(home / ".config/zentavo-audio-player/config.ini")
        << "[Audio]\noutput_device = null\n\n[General]\ndeck_count = 3\n\n";

    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
    frame->Show();
    test::pump_events();

    // A deck chain changed on another thread: posted, then the title says so.
    audio::EffectChain* chain = frame->mixer().get_deck(1)->effects();
    ASSERT_NE(chain, nullptr);
    std::thread([chain] { chain->set_enabled(true); }).join();
    EXPECT_TRUE(pump_posted_until([&] { return frame->project_modified(); }));
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Zentavo Audio Player v0.9.1 [Unsaved]");

    ASSERT_TRUE(frame->project_commands().lifecycle().save_project((home / "show.ztvo").string()));
    frame->current_project_file = (home / "show.ztvo").string();
    frame->_update_window_title();
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Zentavo Audio Player - show.ztvo");
    EXPECT_FALSE(frame->project_modified());

    // The master chain is tracked too, and so is a chain after the deck list was replaced.
    frame->project_commands().lifecycle().reset_to_defaults(2);
    frame->_clear_project_modified();
    std::thread([frame] { frame->mixer().get_deck(0)->effects()->set_enabled(true); }).join();
    EXPECT_TRUE(pump_posted_until([&] { return frame->project_modified(); }));
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Zentavo Audio Player - show.ztvo [Unsaved]");

    // Recent Files.
    frame->config_manager().add_recent_file("/music/Rock & Roll.wav");
    frame->config_manager().add_recent_file("https://user:pw@radio.example/live");
    frame->project_commands().update_recent_files_menu();
    wxMenuBar* bar = frame->GetMenuBar();
    wxMenu* file = bar->GetMenu(0);
    wxMenuItem* recent = file->FindItem(file->FindItem("Recent Files"));
    ASSERT_NE(recent, nullptr);
    ASSERT_NE(recent->GetSubMenu(), nullptr);
    std::vector<std::string> labels;
    for (const wxMenuItem* item : recent->GetSubMenu()->GetMenuItems())
        labels.push_back(item->IsSeparator() ? "-" : item->GetItemLabel().utf8_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"&1. https://***@radio.example/live", "&2. Rock && Roll.wav", "-",
                                                "&Clear Recent Files"}));

    frame->_clear_project_modified();
    frame->Close(true);
    test::pump_events(std::chrono::milliseconds(100));
    fs::remove_all(home);
}
