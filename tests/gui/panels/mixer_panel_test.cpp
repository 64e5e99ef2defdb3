// The mixer panel inside the real main window: mode changes from the radio buttons and the keys,
// the master volume's label and status field, the global transport and the active-deck hook fired
// by the mixer's own automation thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/main_frame.h"
#include "gui/panels/mixer_panel.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/accessibility.h"
#include "support/audio_fixtures.h"

using namespace zentavo;
namespace fs = std::filesystem;

/// Pumps the toolkit, posted calls included, until `condition` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout. It runs on the calling thread between rounds of about 10 ms, and the wait can
    // overrun the timeout by one such round.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        wxTheApp->ProcessPendingEvents();
        test::pump_events(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

/// A private HOME on the null output device and a frame built for the test.
struct MixerPanelFixture : testing::Test {
    test::PrivateHome private_home{"zentavo-mixer-panel"};
    // Copied from private_home, which therefore has to be declared first: members are initialised
    // in declaration order.
    const fs::path home = private_home.home;
    gui::MainFrame* frame = nullptr;
    gui::MixerPanel* panel = nullptr;

    void SetUp() override {
        // Written before the frame is constructed, so the settings are in place when it starts.
        // Three decks give the indexes 0 to 2 that the tests use.
        private_home.write_settings("[General]\ndeck_count = 3\n");
        frame = new gui::MainFrame();
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which then
        // destroys the frame.
        ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
        frame->Show();
        test::pump_events(std::chrono::milliseconds(100));
        panel = frame->mixer_panel();
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        if (frame) {
            // Destroyed without the close question (the tests leave unsaved changes behind).
            frame->Destroy();
            // Destroying a top-level window is deferred, so events are pumped while the private
            // home still exists.
            test::pump_events(std::chrono::milliseconds(50));
        }
    }
    std::string label(wxWindow* window) const { return window->GetLabel().utf8_string(); }
    fs::path tone(const std::string& name, int seconds) {
        const fs::path path = home / name;
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. If the file
        // cannot be made, the failure is recorded and the path is returned all the same.
        EXPECT_TRUE(test::make_lavfi_audio(path, "sine=frequency=440:duration=" + std::to_string(seconds),
                                           {"-ac", "2", "-ar", "44100"}));
        return path;
    }
};

}  // namespace

TEST_F(MixerPanelFixture, BuildsTheControlsWithThePanelsTexts) {
    // The order must match mode_radios, whose size bounds the loop, so this array needs at least
    // as many entries. The key after the tab is part of the label that GetLabel returns.
    const char* labels[] = {"Mixer Mode\tF3", "Solo Mode\tF4", "Automatic Mode\tF5", "Multiroom Mode\tF7"};
    for (std::size_t i = 0; i < panel->mode_radios.size(); ++i) EXPECT_EQ(label(panel->mode_radios[i]), labels[i]);
    EXPECT_TRUE(panel->mixer_mode_radio()->GetValue());
    EXPECT_EQ(label(panel->global_play_pause_btn), "Play All");
    EXPECT_EQ(panel->global_play_pause_btn->GetToolTipText().utf8_string(), "Play/Pause all decks");
    EXPECT_EQ(label(panel->global_stop_btn), "Stop All");
    EXPECT_EQ(panel->global_stop_btn->GetToolTipText().utf8_string(), "Stop all decks and reset positions");
    EXPECT_EQ(label(panel->active_stream_cb), "Enable Livestream");
    EXPECT_FALSE(panel->active_stream_cb->GetValue());
    EXPECT_FALSE(panel->active_stream_cb->IsEnabled());  // no streaming server configured
    // The fixture's settings name no volume, so 80 is the program's default.
    EXPECT_EQ(label(panel->master_volume_value_label), "80%");
    EXPECT_EQ(panel->master_volume_slider->GetValue(), 80);
    // Filling the controls while the window is built must not count as a change to the project.
    EXPECT_FALSE(frame->project_modified());
}

TEST_F(MixerPanelFixture, ModeKeysSelectTheRadioAndTheHookWritesTheMode) {
    // Nothing is pumped between this call and the checks, so the mixer's mode, the radio, status
    // field 1 and the modified flag must all have changed by the time it returns.
    panel->_set_mode_with_ui("multiroom");
    EXPECT_EQ(frame->mixer().mode(), "multiroom");
    EXPECT_TRUE(panel->multiroom_mode_radio()->GetValue());
    EXPECT_EQ(frame->status_text(1), "Mode: Multiroom");
    EXPECT_TRUE(frame->project_modified());

    panel->_set_mode_with_ui("solo");
    EXPECT_EQ(frame->status_text(1), "Mode: Solo");
    // A second hook would write "Mode: Solo" again, which could not be told from the first; the
    // marker makes it visible.
    frame->set_status_text("marker", 1);
    panel->_set_mode_with_ui("solo");  // the current mode: no hook
    EXPECT_EQ(frame->status_text(1), "marker");
    EXPECT_TRUE(panel->solo_mode_radio()->GetValue());

    // A radio chosen by the operator raises its event once.
    panel->auto_mode_radio()->SetValue(true);
    // SetValue raises no event, so the one a click would send is built by hand. ProcessEvent
    // handles it before returning, and the checks need no pump.
    wxCommandEvent chosen(wxEVT_RADIOBUTTON, panel->auto_mode_radio()->GetId());
    chosen.SetEventObject(panel->auto_mode_radio());
    chosen.SetInt(1);
    panel->auto_mode_radio()->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(frame->mixer().mode(), "automatic");
    EXPECT_EQ(frame->status_text(1), "Mode: Automatic");
}

TEST_F(MixerPanelFixture, MasterSliderLabelAndStatusShowTheSameNumber) {
    // Both ends, their neighbours and a middle value. For 37 the label and the accessible value
    // read "37%", the status field "Master: 37%", and the mixer holds 0.37.
    for (int value : {0, 1, 37, 99, 100}) {
        panel->master_volume_slider->SetValue(value);
        // Moving the slider from code sends no event, so without this one the label, status and
        // mixer would keep their old values.
        wxCommandEvent moved(wxEVT_SLIDER, panel->master_volume_slider->GetId());
        moved.SetInt(value);
        panel->master_volume_slider->GetEventHandler()->ProcessEvent(moved);
        const std::string shown = std::to_string(value) + "%";
        EXPECT_EQ(label(panel->master_volume_value_label), shown);
        EXPECT_EQ(k83wxcontrols::accessible_value_text(panel->master_volume_slider).utf8_string(), shown);
        EXPECT_EQ(frame->status_text(2), "Master: " + shown);
        EXPECT_DOUBLE_EQ(frame->mixer().master_volume(), value / 100.0);
    }
    EXPECT_TRUE(frame->project_modified());
}

TEST_F(MixerPanelFixture, GlobalPlayPauseFollowsThePlayingDecks) {
    wxCommandEvent click;
    panel->_on_global_play_pause(click);  // nothing loaded: nothing starts
    EXPECT_EQ(label(panel->global_play_pause_btn), "Play All");

    // A file nothing has decoded yet starts once its background decode is done.
    ASSERT_TRUE(frame->mixer().get_deck(0)->load_file(tone("a.wav", 5).string()));
    // The call returns with the loading message already shown, while playback starts later. The
    // wait below has to pump events so that the GUI thread can act on the finished decode.
    panel->_on_global_play_pause(click);
    EXPECT_EQ(frame->status_text(0), "Loading Deck 1");
    EXPECT_TRUE(pump_until([&] { return frame->mixer().get_deck(0)->is_playing(); }, std::chrono::milliseconds(30000)));
    // Checked without a further wait: the button text must change together with the start of the
    // deck.
    EXPECT_EQ(label(panel->global_play_pause_btn), "Pause All");
    panel->_on_global_play_pause(click);
    EXPECT_FALSE(frame->mixer().is_any_playing());
    EXPECT_EQ(label(panel->global_play_pause_btn), "Play All");
    // Pausing alone does not show a reset, so Stop All is pressed on the paused deck, and its
    // position must then be 0.
    panel->_on_global_stop(click);
    EXPECT_EQ(frame->mixer().get_deck(0)->position(), 0);
    EXPECT_FALSE(frame->project_modified());  // transport changes nothing a project stores
}

TEST_F(MixerPanelFixture, AutomaticSwitchByTheMixersThreadWritesTheActiveDeck) {
    audio::Mixer& mixer = frame->mixer();
    ASSERT_TRUE(mixer.get_deck(0)->load_file(tone("a.wav", 30).string()));
    ASSERT_TRUE(mixer.get_deck(1)->load_file(tone("b.wav", 30).string()));
    // Both settings are made before the mode turns automatic, so they already apply when switching
    // begins.
    mixer.set_auto_switch_interval(1);
    mixer.set_crossfade_enabled(false);
    // A known text first, so the awaited message can only come from the switch. The message counts
    // decks from one: "Deck 2" is index 1.
    frame->set_status_text("Ready", 0);
    panel->_set_mode_with_ui("automatic");
    ASSERT_TRUE(pump_until([&] { return frame->status_text(0) == "Active deck: Deck 2"; },
                           std::chrono::milliseconds(8000)))
        << frame->status_text(0);
    // The switched-to deck is the selected row.
    EXPECT_EQ(frame->deck_selection().selected_deck().deck_id(), mixer.get_deck(1)->deck_id());
    // Leaving automatic mode ends the switching before the window is torn down.
    panel->_set_mode_with_ui("mixer");
}

TEST_F(MixerPanelFixture, AnActiveDeckThatWasRemovedMeanwhileChangesNothing) {
    audio::Mixer& mixer = frame->mixer();
    // The id is read before the removal, since index 2 no longer leads to this deck afterwards.
    const int gone = mixer.get_deck(2)->deck_id();
    mixer.remove_deck(gone);
    frame->set_status_text("unchanged", 0);
    // Called directly with the old id, as happens when a deck is removed between the mixer's
    // notice and its handling on the GUI thread. Neither this id nor -1 may touch the status text.
    panel->_update_active_deck_ui(gone);
    panel->_update_active_deck_ui(-1);
    EXPECT_EQ(frame->status_text(0), "unchanged");
}
