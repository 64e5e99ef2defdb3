// The menu bar and the accelerator table inside the real main window: the fields the other
// commands use, which deck a key and a menu item act on, the steps and their texts, the menu
// keys that only act while their item is enabled, the Deck menu's refresh when it opens and the
// View menu's toggles.
#include <gtest/gtest.h>

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/frame_menus.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "support/audio_fixtures.h"
#include "support/files.h"

using namespace zentavo;
using zentavo::test::slurp;
namespace fs = std::filesystem;

namespace {

// The fields follow the order in which the tests write them: code, Ctrl, Shift, Alt. {'1'} is the
// bare digit, {WXK_TAB, true, true} is Ctrl+Shift+Tab and {WXK_LEFT, false, true, true} is
// Shift+Alt+Left. An int code takes character literals and WXK_ constants alike.
struct Key {
    int code;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// Builds an event that is never sent; it exists to be looked up in the accelerator table, which
// compares the key code and the modifiers.
wxKeyEvent key_event(const Key& key) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key.code;
    event.SetControlDown(key.ctrl);
    event.SetShiftDown(key.shift);
    event.SetAltDown(key.alt);
    return event;
}

/// The command the frame's accelerator table gives a key (-1 for none).
int command_of(gui::MainFrame* frame, const Key& key) { return frame->GetAcceleratorTable()->GetCommand(key_event(key)); }

/// Runs what the accelerator table does for the key.
void press(gui::MainFrame* frame, const Key& key) {
    // The key goes through the table and comes back as a command id, so a key without an entry
    // fails here. ASSERT_NE leaves this helper alone; the calling test carries on.
    const int id = command_of(frame, key);
    ASSERT_NE(id, -1) << "no accelerator for key " << key.code;
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

/// Chooses a menu item, as the open menu does.
void choose(gui::MainFrame* frame, wxMenuItem* item) {
    // A null item ends the helper here, before it is dereferenced below.
    ASSERT_NE(item, nullptr);
    // A made-up event does not flip the item as the toolkit does for a real click, so the check is
    // changed first and the handler sees the new state. press() changes no check itself: whatever
    // a key does to an item comes from the frame's own handling.
    if (item->IsCheckable()) item->Check(!item->IsChecked());
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(item->GetMenu());
    // For a menu event the integer is what IsChecked() reports, so it has to agree with the item's
    // state after the flip.
    event.SetInt(item->IsCheckable() && item->IsChecked() ? 1 : 0);
    frame->ProcessWindowEvent(event);
}

// GoogleTest makes a fresh fixture for each test, so every test has its own home and its own
// window. The frame stays null until open() is called.
struct MenusFixture : testing::Test {
    test::PrivateHome home{"zentavo-menus"};
    gui::MainFrame* frame = nullptr;

    // The settings must be on disk before the frame is constructed, because it takes its deck
    // count and its view options from them. If the start fails, the assertion leaves open() with
    // the frame already set, and TearDown() still closes it.
    void open(const std::string& settings) {
        home.write_settings(settings);
        frame = new gui::MainFrame();
        ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
        frame->Show();
        test::pump_events(std::chrono::milliseconds(150));
    }
    // Several tests modify the project, so the mark is cleared before the close. The toolkit
    // destroys a closed top-level window later, from its event loop; hence no delete here and some
    // pumping afterwards.
    void TearDown() override {
        if (!frame) return;
        frame->_clear_project_modified();
        frame->Close(true);
        test::pump_events(std::chrono::milliseconds(100));
    }
    fs::path make_wav(const std::string& name) {
        const fs::path wav = home.home / name;
        // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
        // value. The path is returned even so, and the caller's own check on loading ends the
        // test.
        if (!test::make_sox_wav(wav, {"20", "sine", "440"}, 44100, 2)) ADD_FAILURE() << "sox made no " << wav;
        return wav;
    }
    // Positions count from 0, so 1 is Deck 2. This moves the list's selection and leaves the
    // mixer's active deck alone, a difference the tests below depend on.
    void select_row(int position) {
        frame->deck_selection().select_deck_at(position);
        ASSERT_EQ(frame->deck_list_panel()->deck_listbox().GetSelectedRow(), position);
    }
};

TEST_F(MenusFixture, TheBarHoldsTheSixMenusAndSetsTheFieldsOtherCommandsUse) {
    open("[General]\ndeck_count = 3\n\n");
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 6u);
    EXPECT_EQ(bar->GetMenuLabel(1).utf8_string(), "&Deck");
    EXPECT_EQ(bar->GetMenu(1), frame->menus().deck_menu);
    EXPECT_NE(frame->menus().recent_menu, nullptr);
    EXPECT_NE(frame->menus().deck_output_device_menu, nullptr);
    const gui::FrameMenus& m = frame->menus();
    // Some of these items are dereferenced further down, so a null one has to end the test at this
    // point.
    for (wxMenuItem* item : {m.project_properties_item, m.import_m3u_item, m.export_m3u_item, m.new_deck_item,
                             m.delete_deck_item, m.move_deck_up_item, m.move_deck_down_item, m.load_file_item,
                             m.load_url_item, m.load_input_item, m.set_intro_item, m.clear_intro_item, m.rename_item,
                             m.unload_item, m.deck_effects_item, m.record_deck_menu_item, m.play_all_item,
                             m.stop_all_item, m.play_active_item, m.stop_active_item, m.toggle_loop_item,
                             m.toggle_mute_item, m.jump_to_item, m.statusbar_item, m.level_meter_item, m.theme_item,
                             m.record_menu_item, m.stream_menu_item, m.effects_menu_item, m.sleep_timer_menu_item,
                             m.website_item})
        ASSERT_NE(item, nullptr);
    // GetItemLabel() keeps the ampersand and the key text after the tab, so these comparisons pin
    // the shortcut as well as the wording.
    EXPECT_EQ(frame->menus().new_deck_item->GetItemLabel().utf8_string(), "New Deck \u2026\tCtrl+Shift+N");
    EXPECT_EQ(frame->menus().record_deck_menu_item->GetItemLabel().utf8_string(), "Start Recording Deck\tCtrl+Shift+R");
    EXPECT_EQ(frame->menus().stream_menu_item->GetItemLabel().utf8_string(), "Start &Livestream\tF8");
    EXPECT_NE(bar->FindItem(wxID_PREFERENCES), nullptr);
    EXPECT_NE(bar->FindItem(wxID_ABOUT), nullptr);
    EXPECT_TRUE(frame->menus().statusbar_item->IsChecked());
    EXPECT_TRUE(frame->menus().level_meter_item->IsChecked());  // true when the setting is missing

    // The 49 keys and the two menu keys the toolkit misses each have an accelerator of their own.
    std::set<int> ids;
    const std::vector<Key> keys = {
        {'1'}, {'2'}, {'3'}, {'4'}, {'5'}, {'6'}, {'7'}, {'8'}, {'9'}, {'0'},
        {'1', false, true}, {'2', false, true}, {'3', false, true}, {'4', false, true}, {'5', false, true},
        {'6', false, true}, {'7', false, true}, {'8', false, true}, {'9', false, true}, {'0', false, true},
        {WXK_TAB, true}, {WXK_TAB, true, true}, {WXK_F3}, {WXK_F4}, {WXK_F5}, {WXK_F7}, {'M', true}, {'L', true},
        {'R', true}, {'R', true, true}, {WXK_F6}, {'F', true}, {'U', true}, {'D', true}, {WXK_F2}, {WXK_DELETE},
        {'N', true, true}, {WXK_DELETE, false, true}, {WXK_UP, true}, {WXK_DOWN, true}, {WXK_LEFT, true},
        {WXK_RIGHT, true}, {WXK_UP, true, true}, {WXK_DOWN, true, true}, {WXK_RIGHT, false, false, true},
        {WXK_LEFT, false, false, true}, {WXK_RIGHT, false, true, true}, {WXK_LEFT, false, true, true}, {'J', true},
        {'.', true, true}, {WXK_F1, true}};
    // Each key is checked for -1 by itself, since the set would count a single missing key as one
    // more distinct id. The size check then finds shared commands: two keys with the same id would
    // leave 50 ids for 51 keys.
    for (const Key& key : keys) {
        const int id = command_of(frame, key);
        EXPECT_NE(id, -1) << "key " << key.code;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), keys.size());
    // The other menu keys are in the table as well (a focused control that binds the same key
    // would otherwise take it first) and act as choosing their item does.
    EXPECT_NE(command_of(frame, {'N', true}), -1);
    EXPECT_NE(command_of(frame, {'P', true, true}), -1);
    press(frame, {'N', true});
    EXPECT_EQ(frame->status_text(0), "New project created");
    ASSERT_TRUE(frame->menus().statusbar_item->IsChecked());
    // The check mark has to follow the key although press() never touches it, and the second press
    // brings both the item and the bar back.
    press(frame, {'T', true});
    EXPECT_FALSE(frame->menus().statusbar_item->IsChecked());
    EXPECT_FALSE(frame->GetStatusBar()->IsShown());
    press(frame, {'T', true});
    EXPECT_TRUE(frame->menus().statusbar_item->IsChecked());
    // A disabled item's key does nothing.
    frame->set_status_text("before", 0);
    // The accelerator stays in the table while the item is disabled (press() would fail
    // otherwise), so the refusal comes from the handling of the command. The text "before" would
    // be replaced by "New project created" if the command ran.
    frame->GetMenuBar()->Enable(wxID_NEW, false);
    press(frame, {'N', true});
    EXPECT_EQ(frame->status_text(0), "before");
    frame->GetMenuBar()->Enable(wxID_NEW, true);
}

TEST_F(MenusFixture, KeysActOnTheActiveDeckAndMenuItemsOnTheSelectedOne) {
    open("[General]\ndeck_count = 3\n\n");
    audio::Mixer& mixer = frame->mixer();
    select_row(1);  // the list selects Deck 2; the mixer's active deck stays Deck 1
    ASSERT_EQ(mixer.active_deck_index(), 0);
    press(frame, {'M', true});
    EXPECT_TRUE(mixer.get_deck(0)->mute());
    EXPECT_FALSE(mixer.get_deck(1)->mute());
    EXPECT_TRUE(frame->project_modified());
    // The same command chosen from the menu goes to the selected Deck 2. Deck 1 must still be
    // muted afterwards: a second toggle there would have cleared it.
    choose(frame, frame->menus().toggle_mute_item);
    EXPECT_TRUE(mixer.get_deck(1)->mute());
    EXPECT_TRUE(mixer.get_deck(0)->mute());
    press(frame, {'L', true});
    EXPECT_TRUE(mixer.get_deck(0)->loop());
    EXPECT_FALSE(mixer.get_deck(1)->loop());

    // Digits: a deck that exists becomes active and selected; one that does not is reported.
    press(frame, {'9'});
    EXPECT_EQ(frame->status_text(0), "Deck not available");
    press(frame, {'3'});
    EXPECT_EQ(mixer.active_deck_index(), 2);
    EXPECT_EQ(frame->status_text(0), "Active deck: Deck 3");
    EXPECT_EQ(frame->deck_selection().selected_deck().deck_id(), mixer.get_deck(2)->deck_id());
    press(frame, {WXK_TAB, true});  // wraps around
    EXPECT_EQ(mixer.active_deck_index(), 0);
    EXPECT_EQ(frame->status_text(0), "Active deck: Deck 1");
    press(frame, {WXK_TAB, true, true});
    EXPECT_EQ(mixer.active_deck_index(), 2);

    // Without a selected deck Ctrl+M still mutes the active deck; the step keys do nothing.
    frame->deck_list_panel()->deck_listbox().ClearSelection();
    ASSERT_FALSE(frame->deck_selection().selected_deck());
    press(frame, {'M', true});
    EXPECT_TRUE(mixer.get_deck(2)->mute());
    const std::string field0 = frame->status_text(0);
    // A step down is the telling one here: the volume is at 1.0, where a step up would be cut off
    // at the limit and change nothing in any case.
    press(frame, {WXK_DOWN, true});
    EXPECT_EQ(frame->status_text(0), field0);
    EXPECT_DOUBLE_EQ(mixer.get_deck(2)->volume(), 1.0);
}

TEST_F(MenusFixture, StepsStartFromTheShownPercentageAndTheMasterGoesToTheThirdField) {
    open("[General]\ndeck_count = 2\n\n");
    gui::DeckListPanel* panel = frame->deck_list_panel();
    // The volume and balance keys follow the list's selection, unlike Ctrl+M: the steps below
    // change Deck 2 while nothing here has made it the active deck.
    select_row(1);
    auto deck = frame->mixer().get_deck(1);
    // 0.29 * 100 is slightly below 29 in floating point. Rounded it gives 29, and a step of 5
    // leads to 34; cut off it would give 28 and lead to 33.
    deck->set_volume(0.29);
    press(frame, {WXK_UP, true});
    EXPECT_DOUBLE_EQ(deck->volume(), 0.34);
    EXPECT_EQ(panel->active_volume_slider->GetValue(), 34);
    EXPECT_EQ(frame->status_text(0), "Deck 2: Volume 34%");
    // At the upper end a step stays at 100% and still reports the value.
    deck->set_volume(1.0);
    press(frame, {WXK_UP, true});
    EXPECT_EQ(frame->status_text(0), "Deck 2: Volume 100%");
    // Balance starts at the centre: one step right gives 0.05, and one step left returns to 0,
    // which is worded "Center" instead of a side with 0%.
    press(frame, {WXK_RIGHT, true});
    EXPECT_DOUBLE_EQ(deck->balance(), 0.05);
    EXPECT_EQ(frame->status_text(0), "Deck 2: Balance Right 5%");
    press(frame, {WXK_LEFT, true});
    EXPECT_EQ(frame->status_text(0), "Deck 2: Balance Center");
    // -1.0 is the left end, so a further step left has nowhere to go and the text stays at 100%.
    deck->set_balance(-1.0);
    press(frame, {WXK_LEFT, true});
    EXPECT_EQ(frame->status_text(0), "Deck 2: Balance Left 100%");

    // Keeps the last deck message, to show that a master step writes to the third field and leaves
    // the first as it was.
    const std::string field0 = frame->status_text(0);
    press(frame, {WXK_UP, true, true});  // from 80 %
    EXPECT_DOUBLE_EQ(frame->mixer().master_volume(), 0.85);
    EXPECT_EQ(frame->status_text(2), "Master: 85%");
    EXPECT_EQ(frame->status_text(0), field0);
    EXPECT_EQ(frame->mixer_panel()->master_volume_slider->GetValue(), 85);
    EXPECT_EQ(frame->mixer_panel()->master_volume_value_label->GetLabel().utf8_string(), "85%");
}

TEST_F(MenusFixture, MenuKeysActOnlyWhileTheirItemIsEnabledAndDeleteOnlyOnALoadedDeck) {
    open("[General]\ndeck_count = 2\n\n");
    audio::Mixer& mixer = frame->mixer();
    auto deck = mixer.get_deck(0);
    ASSERT_TRUE(deck->load_file(make_wav("tone.wav").string()));
    select_row(0);
    // Nothing has decoded the file yet: it decodes in the background and the deck starts then.
    EXPECT_FALSE(frame->_ensure_deck_ready_for_playback(deck));
    ASSERT_TRUE(test::pump_until([&] {
        wxTheApp->ProcessPendingEvents();  // the decode's notice is a posted call
        return deck->is_playing();
    }, std::chrono::milliseconds(30000)));

    // The item is disabled by hand while the deck is playing, so its state is the one thing that
    // can hold the key back. Enabling it again lets the same key stop the deck.
    frame->menus().stop_active_item->Enable(false);
    press(frame, {'.', true, true});
    EXPECT_TRUE(deck->is_playing()) << "a disabled item's key stopped the deck";
    frame->menus().stop_active_item->Enable(true);
    press(frame, {'.', true, true});
    EXPECT_FALSE(deck->is_playing());

    // Delete: nothing on an empty deck, an unload on a loaded one.
    select_row(1);
    // The key is accepted on an empty deck and leaves it empty; on the loaded deck below it
    // unloads the file but keeps the deck, so the count stays at 2.
    press(frame, {WXK_DELETE});
    EXPECT_EQ(mixer.get_deck(1)->state(), "empty");
    select_row(0);
    // The enabled states are recomputed from the selected deck: a loaded one can be unloaded and
    // recorded, and the deck in the first row cannot move up.
    frame->menus()._update_deck_menu_items();
    EXPECT_TRUE(frame->menus().unload_item->IsEnabled());
    EXPECT_TRUE(frame->menus().record_deck_menu_item->IsEnabled());
    EXPECT_FALSE(frame->menus().move_deck_up_item->IsEnabled());
    press(frame, {WXK_DELETE});
    EXPECT_EQ(deck->state(), "empty");
    EXPECT_EQ(mixer.num_decks(), 2);

    // The Deck menu is refreshed when it opens.
    frame->menus().unload_item->Enable(true);
    wxMenuEvent opening(wxEVT_MENU_OPEN, 0, frame->menus().deck_menu);
    frame->ProcessWindowEvent(opening);
    EXPECT_FALSE(frame->menus().unload_item->IsEnabled());
}

TEST_F(MenusFixture, ViewTogglesShowAndHideAndTheLevelMeterIsStoredAtOnce) {
    open("[General]\ndeck_count = 1\n\n[UI]\nshow_level_meter = True\n\n");
    ASSERT_TRUE(frame->menus().level_meter_item->IsChecked());
    choose(frame, frame->menus().level_meter_item);
    EXPECT_FALSE(frame->deck_list_panel()->level_panel->IsShown());
    // The file is read while the window is still open, so the value cannot come from a save at
    // close. The newline in the searched text makes the whole value match.
    EXPECT_NE(slurp(home.config_file).find("show_level_meter = False\n"), std::string::npos);
    choose(frame, frame->menus().level_meter_item);
    EXPECT_TRUE(frame->deck_list_panel()->level_panel->IsShown());
    EXPECT_NE(slurp(home.config_file).find("show_level_meter = True\n"), std::string::npos);

    // This toggle is checked on the window alone, through the menu item; the Ctrl+T route to the
    // same item is covered in the first test.
    choose(frame, frame->menus().statusbar_item);
    EXPECT_FALSE(frame->GetStatusBar()->IsShown());
    choose(frame, frame->menus().statusbar_item);
    EXPECT_TRUE(frame->GetStatusBar()->IsShown());
}

}  // namespace
