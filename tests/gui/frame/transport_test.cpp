// The transport inside the real main window, on the null output device with a 200-second tone
// made by sox: relative seeking with its status text and speech, a stream deck that cannot
// seek, jump to time through its dialog, the slider drag, the level meter, the F6 cycle, the
// silent row selection, and a refresh that never waits for the deck's lock.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/transport_rules.h"
#include "gui/frame_transport.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/level_meter_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/support/main_frame_fixture.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "support/audio_fixtures.h"
#include "support/files.h"

using namespace zentavo;
using zentavo::test::slurp;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

void pump(milliseconds duration = milliseconds(200)) { test::pump_events(duration); }

/// Answers the next text-entry dialog with `text` (OK) once it is shown modally.
void answer_text_dialog(const wxString& text) {
    wxTheApp->CallAfter([text] {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<k83wxcontrols::CustomTextEntryDialog*>(window);
            if (dialog && dialog->IsModal()) {
                dialog->text_ctrl->SetValue(text);
                dialog->EndModal(wxID_OK);
                return;
            }
        }
        ADD_FAILURE() << "no text-entry dialog is open";
    });
}

struct TransportFixture : test::MainFrameFixture {
    TransportFixture()
        : MainFrameFixture("zentavo-transport", "[General]\ndeck_count = 3\n\n[TTS]\ntts_enabled = True\n",
                           Ending::destroy) {}
    /// A tone of `seconds` at a peak of `gain_db` dBFS, decoded onto deck `position`, selected.
    std::shared_ptr<audio::Deck> load_tone(int position, int seconds, int gain_db = -12) {
        const fs::path path = private_home.home / ("tone" + std::to_string(position) + ".wav");
        EXPECT_TRUE(test::make_sox_wav(
            path, {std::to_string(seconds), "sine", "440", "vol", std::to_string(gain_db) + "dB"}, 44100, 1));
        auto deck = frame->mixer().get_deck(position);
        EXPECT_TRUE(deck->load_file(path.string()));
        EXPECT_TRUE(frame->decode_tasks().start(deck));
        EXPECT_EQ(frame->decode_tasks().wait_for(deck->deck_id(), deck->source_generation()),
                  gui::DecodeTasks::Outcome::Published);
        select(position);
        return deck;
    }
    void select(int position) {
        panel->_update_deck_listbox();
        panel->deck_listbox().SelectRow(position);
        panel->_update_active_deck_controls();
    }
    std::string label(wxStaticText* text) { return text->GetLabelText().utf8_string(); }
    bool heard(const std::string& text) {
        const char* capture = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
        if (!capture || !std::getenv("SPEECHD_ADDRESS")) return true;  // no speech server in this session
        return test::pump_until([&] { return slurp(capture).find("text=" + text) != std::string::npos; },
                                milliseconds(5000));
    }
};

}  // namespace

TEST_F(TransportFixture, SeekingMovesReportsAndSpeaks) {
    auto deck = load_tone(0, 200);
    EXPECT_TRUE(panel->active_position_slider->IsEnabled());
    EXPECT_EQ(label(panel->active_duration_label), "3:20");
    wxCommandEvent event;

    frame->transport()._on_seek_forward(event);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 0:05 / 3:20");
    EXPECT_EQ(panel->active_position_slider->GetValue(), 25);
    EXPECT_EQ(label(panel->active_position_label), "0:05");
    EXPECT_TRUE(heard("Deck 1: 0:05 / 3:20"));

    frame->transport()._on_seek_forward_large(event);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 0:35 / 3:20");
    frame->transport()._on_seek_backward(event);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 0:30 / 3:20");
    frame->transport()._on_seek_backward_large(event);
    frame->transport()._on_seek_backward_large(event);  // clamped at the start
    EXPECT_EQ(frame->status_text(0), "Deck 1: 0:00 / 3:20");
    for (int i = 0; i < 8; ++i) frame->transport()._on_seek_forward_large(event);  // clamped at the end
    EXPECT_EQ(frame->status_text(0), "Deck 1: 3:20 / 3:20");
    EXPECT_EQ(panel->active_position_slider->GetValue(), 1000);

    // A playing deck moves the slider at each tick; paused, it keeps its place and reads -inf dB.
    deck->seek(20.0);
    ASSERT_TRUE(deck->play());
    EXPECT_TRUE(test::pump_until([&] { return label(panel->active_position_label) == "0:21"; }));
    EXPECT_GE(panel->active_position_slider->GetValue(), 100);
    EXPECT_TRUE(test::pump_until([&] { return panel->active_level_bar->value() > 0; }));
    deck->pause();
    pump(milliseconds(300));
    const int kept = panel->active_position_slider->GetValue();
    const std::string kept_label = label(panel->active_position_label);
    pump(milliseconds(600));
    EXPECT_EQ(panel->active_position_slider->GetValue(), kept);
    EXPECT_EQ(label(panel->active_position_label), kept_label);
    EXPECT_EQ(panel->active_level_bar->value(), 0);
    EXPECT_EQ(label(panel->active_level_db_label), "-inf dB");
}

TEST_F(TransportFixture, AStreamDeckCannotSeek) {
    auto deck = frame->mixer().get_deck(1);
    deck->load_file("http://127.0.0.1:9/live");
    select(1);
    EXPECT_FALSE(panel->active_position_slider->IsEnabled());
    EXPECT_EQ(label(panel->active_position_label), "--:--");
    EXPECT_EQ(label(panel->active_duration_label), "--:--");
    frame->set_status_text("before", 0);
    wxCommandEvent event;
    frame->transport()._on_seek_forward(event);
    frame->transport()._on_seek_backward_large(event);
    EXPECT_EQ(frame->status_text(0), "before");
    EXPECT_EQ(panel->active_position_slider->GetValue(), 0);
}

TEST_F(TransportFixture, JumpToTimeSeeksClampedAndSilently) {
    auto deck = load_tone(0, 200);
    wxCommandEvent event;
    answer_text_dialog(" 1:30 ");
    frame->transport()._on_jump_to_time(event);
    EXPECT_NEAR(deck->get_position_seconds(), 90.0, 0.01);
    EXPECT_EQ(panel->active_position_slider->GetValue(), 450);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 1:30 / 3:20");

    answer_text_dialog("1:05:30");  // beyond the end: to the end
    frame->transport()._on_jump_to_time(event);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 3:20 / 3:20");
    answer_text_dialog("-5");
    frame->transport()._on_jump_to_time(event);
    EXPECT_EQ(frame->status_text(0), "Deck 1: 0:00 / 3:20");
    EXPECT_EQ(panel->active_position_slider->GetValue(), 0);
}

TEST_F(TransportFixture, DragSeeksOnceAtTheRelease) {
    auto deck = load_tone(0, 200);
    wxSlider* slider = panel->active_position_slider;
    auto slide_to = [slider](int value) {
        slider->SetValue(value);
        wxCommandEvent change(wxEVT_SLIDER, slider->GetId());
        change.SetEventObject(slider);
        change.SetInt(value);
        slider->GetEventHandler()->ProcessEvent(change);
    };
    // Keyboard steps seek at once.
    slide_to(500);
    EXPECT_NEAR(deck->get_position_seconds(), 100.0, 0.01);

    wxMouseEvent down(wxEVT_LEFT_DOWN);
    slider->GetEventHandler()->ProcessEvent(down);
    EXPECT_TRUE(frame->transport().slider_dragging());
    ASSERT_TRUE(deck->play());
    slide_to(800);
    pump(milliseconds(600));  // neither the slide nor the timer moves anything
    EXPECT_LT(deck->get_position_seconds(), 110.0);
    EXPECT_EQ(slider->GetValue(), 800);
    wxMouseEvent up(wxEVT_LEFT_UP);
    slider->GetEventHandler()->ProcessEvent(up);
    EXPECT_FALSE(frame->transport().slider_dragging());
    EXPECT_GE(deck->get_position_seconds(), 160.0);
    deck->stop();
}

TEST_F(TransportFixture, LevelMeterFollowsThePlayingDeck) {
    auto deck = load_tone(0, 30, -12);  // peak -12 dBFS: RMS about -15 dB, bar value 75
    auto* bar = panel->active_level_bar;
    EXPECT_EQ(bar->value(), 0);
    // Nothing changes while the deck is stopped: no repaint at all.
    pump(milliseconds(300));
    const long paints = bar->paint_count();
    pump(milliseconds(600));
    EXPECT_EQ(bar->paint_count(), paints);

    ASSERT_TRUE(deck->play());
    EXPECT_TRUE(test::pump_until([&] { return bar->value() >= 70; }, milliseconds(5000))) << bar->value();
    EXPECT_LE(bar->value(), 80);
    EXPECT_EQ(gui::level_bar_colour(bar->value()), gui::LEVEL_GREEN);
    EXPECT_NE(label(panel->active_level_db_label), "-inf dB");
    EXPECT_GT(bar->paint_count(), paints);

    // What the bar paints: the outline, then green from x = 1 for value % of the inner width.
    const wxSize size(202, 20);
    wxBitmap bitmap(size);
    {
        wxMemoryDC dc(bitmap);
        bar->draw(dc, size);
    }
    const wxImage image = bitmap.ConvertToImage();
    const int fill = gui::level_fill_width(bar->value(), size.GetWidth());
    auto colour_at = [&](int x, int y) { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
    EXPECT_EQ(colour_at(1, 10), wxColour(50, 180, 50));
    EXPECT_EQ(colour_at(fill, 10), wxColour(50, 180, 50));
    EXPECT_NE(colour_at(fill + 2, 10), wxColour(50, 180, 50));
    deck->stop();
    EXPECT_TRUE(test::pump_until([&] { return bar->value() == 0; }));
    EXPECT_EQ(label(panel->active_level_db_label), "-inf dB");
}

TEST_F(TransportFixture, F6CyclesTheThreeAreas) {
    gui::MixerPanel* mixer_panel = frame->mixer_panel();
    ASSERT_NE(mixer_panel, nullptr);
    EXPECT_EQ(frame->transport()._get_current_mode_radio(), mixer_panel->mixer_mode_radio());
    mixer_panel->_set_mode_with_ui("solo");
    EXPECT_EQ(frame->transport()._get_current_mode_radio(), mixer_panel->solo_mode_radio());
    wxCommandEvent event;
    auto focus = [] {
        pump(milliseconds(100));
        return wxWindow::FindFocus();
    };
    // From elsewhere (the master volume) to the radio button that is on, then round.
    mixer_panel->master_volume_slider->SetFocus();
    ASSERT_EQ(focus(), mixer_panel->master_volume_slider);
    frame->transport()._on_jump_to_panel(event);
    EXPECT_EQ(focus(), mixer_panel->solo_mode_radio());
    frame->transport()._on_jump_to_panel(event);
    wxWindow* list = panel->deck_listbox().GetControl();
    wxWindow* focused = focus();
    bool in_list = false;
    for (wxWindow* w = focused; w; w = w->GetParent()) in_list = in_list || w == list;
    EXPECT_TRUE(in_list) << (focused ? focused->GetName() : wxString("none"));
    frame->transport()._on_jump_to_panel(event);
    EXPECT_EQ(focus(), panel->active_menu_btn);
    frame->transport()._on_jump_to_panel(event);
    EXPECT_EQ(focus(), mixer_panel->solo_mode_radio());
}

TEST_F(TransportFixture, SilentRowSelection) {
    frame->mixer().set_active_deck(0);
    select(0);
    frame->mixer().get_deck(2)->set_name("Evening");
    panel->_update_deck_listbox();
    panel->_sync_listbox_selection(2);
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 2);
    EXPECT_EQ(frame->mixer().active_deck_index(), 0);  // the mixer was not told
    EXPECT_EQ(label(panel->active_deck_label), "Evening");
    EXPECT_FALSE(panel->_updating_deck_listbox);
    // An index equal to the row count does nothing, not even a refresh of the panel.
    panel->active_deck_label->SetLabelText("untouched");
    panel->_sync_listbox_selection(3);
    panel->_sync_listbox_selection(-1);
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 2);
    EXPECT_EQ(label(panel->active_deck_label), "untouched");
}

TEST_F(TransportFixture, TheSelectedDeckBecomesSeekableWhenItsDecodePublishes) {
    const fs::path path = private_home.home / "later.wav";
    ASSERT_TRUE(test::make_sox_wav(path, {"30", "sine", "440"}, 44100, 1));
    auto deck = frame->mixer().get_deck(0);
    ASSERT_TRUE(deck->load_file(path.string()));
    select(0);
    EXPECT_FALSE(panel->active_position_slider->IsEnabled());
    EXPECT_EQ(label(panel->active_duration_label), "--:--");
    ASSERT_TRUE(frame->decode_tasks().start(deck));
    // Not playing, no other refresh: the published decode alone enables the slider.
    EXPECT_TRUE(test::pump_until(
        [&] {
            wxTheApp->ProcessPendingEvents();  // what the decode thread posted
            return panel->active_position_slider->IsEnabled();
        },
        milliseconds(10000)));
    EXPECT_EQ(label(panel->active_duration_label), "0:30");
    EXPECT_EQ(label(panel->active_position_label), "0:00");
}

// The refresh reads what the audio thread writes without the deck's lock: it runs on while
// another thread holds that lock (as a publishing decode or a slow source change does).
TEST_F(TransportFixture, TheRefreshTakesNoDeckLock) {
    auto deck = load_tone(0, 30);
    ASSERT_TRUE(deck->play());
    pump(milliseconds(300));
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(deck->lock());
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    });
    while (!holding) std::this_thread::sleep_for(milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) frame->transport()._refresh_transport();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release = true;
    holder.join();
    EXPECT_LT(elapsed, milliseconds(1000));
    EXPECT_GT(panel->active_level_bar->value(), 0);
    EXPECT_NE(label(panel->active_position_label), "--:--");
    deck->stop();
}
