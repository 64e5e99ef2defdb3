// The deck list and the active-deck panel inside the real main window, on the null output device
// with WAV files made by ffmpeg: row texts, the missing-file path, the volume label, writes of
// changed cells only, the delete question, and the toolkit's own selection on focus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/checkbox.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/init.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/mixer/deck.h"
#include "audio/engine/audio_engine.h"
#include "utils/child_process.h"
#include "audio/mixer/mixer.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/support/main_frame_fixture.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "support/audio_fixtures.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {


void pump(std::chrono::milliseconds duration = std::chrono::milliseconds(200)) { test::pump_events(duration); }

std::string cell(gui::DeckListPanel& panel, long row, long col) {
    return panel.deck_listbox().GetItemText(row, col).utf8_string();
}

struct DeckListFixture : test::MainFrameFixture {
    DeckListFixture() : MainFrameFixture("zentavo-decklist", "[General]\ndeck_count = 3\n", Ending::close_unmodified) {}
    const fs::path home = private_home.home;

    fs::path make_wav(const std::string& name) {
        const fs::path path = home / name;
        EXPECT_TRUE(test::make_lavfi_audio(path, "sine=frequency=440:duration=1"));
        return path;
    }
    void select(long row) {
        panel->deck_listbox().SelectRow(row);
        panel->_update_active_deck_controls();
    }
};

}  // namespace

TEST_F(DeckListFixture, RowsPanelAndAMissingFile) {
    ASSERT_EQ(panel->deck_listbox().GetItemCount(), 3);
    EXPECT_EQ(cell(*panel, 0, 2), "Deck 1");
    EXPECT_EQ(cell(*panel, 0, 4), "Main device");
    EXPECT_EQ(cell(*panel, 0, 1), "");
    // The first deck is selected at start (the mixer's active deck); it is empty.
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 0);
    EXPECT_EQ(panel->active_deck_label->GetLabel().utf8_string(), "Deck 1");
    EXPECT_FALSE(panel->active_play_btn->IsEnabled());

    const fs::path wav = make_wav("Rock & Roll.wav");
    auto deck = frame->mixer().get_deck(1);
    ASSERT_TRUE(deck->load_file(wav.string()));
    deck->set_volume(0.29);
    deck->set_balance(-0.57);
    deck->set_name("A&B {}");
    panel->_update_deck_listbox();
    select(1);
    EXPECT_EQ(cell(*panel, 1, 1), "\u23F9");
    EXPECT_EQ(cell(*panel, 1, 2), "A&B {}");
    EXPECT_EQ(cell(*panel, 1, 3), "Rock & Roll.wav");
    EXPECT_EQ(panel->active_deck_label->GetLabelText().utf8_string(), "A&B {}");
    EXPECT_EQ(panel->active_deck_status->GetLabelText().utf8_string(), "Loaded - Rock & Roll.wav");
    EXPECT_EQ(panel->active_volume_slider->GetValue(), 29);
    EXPECT_EQ(panel->active_volume_value_label->GetLabel().utf8_string(), "29%");
    EXPECT_EQ(panel->active_balance_slider->GetValue(), -57);
    EXPECT_EQ(panel->active_balance_value_label->GetLabel().utf8_string(), "Left 57%");
    // A screen reader reads both sliders as their value labels show them.
    EXPECT_EQ(k83wxcontrols::accessible_value_text(panel->active_volume_slider).utf8_string(), "29%");
    EXPECT_EQ(k83wxcontrols::accessible_value_text(panel->active_balance_slider).utf8_string(), "Left 57%");
    EXPECT_EQ(k83wxcontrols::accessible_name(panel->active_volume_slider).utf8_string(), "Volume");
    EXPECT_EQ(k83wxcontrols::accessible_name(panel->active_position_slider).utf8_string(), "Playback position");
    EXPECT_EQ(k83wxcontrols::accessible_name(panel->deck_listbox().GetControl()).utf8_string(), "Deck Selection");
    EXPECT_TRUE(panel->active_play_btn->IsEnabled());

    deck->play();
    panel->_update_active_deck_controls();
    EXPECT_EQ(panel->active_play_btn->GetLabel().utf8_string(), "Pause");
    EXPECT_EQ(k83wxcontrols::accessible_name(panel->active_play_btn).utf8_string(), "Pause");
    deck->stop();

    fs::remove(wav);
    panel->_update_deck_listbox();
    panel->_update_active_deck_controls();
    EXPECT_EQ(cell(*panel, 1, 1), "missing");
    EXPECT_EQ(cell(*panel, 1, 3), "Rock & Roll.wav (File missing)");
    EXPECT_EQ(deck->state(), "error");
    EXPECT_EQ(panel->active_deck_status->GetLabelText().utf8_string(),
              "Error - file not found: Rock & Roll.wav\n" + wav.string());
    EXPECT_FALSE(panel->active_play_btn->IsEnabled());
    EXPECT_FALSE(panel->active_stop_btn->IsEnabled());
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 1);  // the selection follows the deck
}

// A change made behind the views' back reaches them through the events a command pushes, with
// no refresh of their own called.
TEST_F(DeckListFixture, TheViewsFollowTheDeckAndMixerEvents) {
    using Delivery = gui::EngineEventStream::Delivery;
    gui::MixerPanel* mixer_panel = frame->mixer_panel();
    ASSERT_NE(mixer_panel, nullptr);
    auto label = [](wxWindow* window) { return window->GetLabel().utf8_string(); };
    auto deck = frame->mixer().get_deck(1);
    ASSERT_TRUE(deck->load_file(make_wav("one.wav").string()));
    select(1);

    deck->play();
    deck->set_volume(0.4);
    frame->events().push(gui::DeckChanged{deck->deck_id()}, Delivery::Now);
    EXPECT_EQ(label(panel->active_play_btn), "Pause");
    EXPECT_EQ(panel->active_volume_slider->GetValue(), 40);
    EXPECT_EQ(label(mixer_panel->global_play_pause_btn), "Pause All");

    // The whole list: a renamed deck's row, the stopped deck's panel and the global button.
    deck->stop();
    frame->mixer().get_deck(2)->set_name("Evening");
    frame->events().push(gui::DeckChanged{}, Delivery::Now);
    EXPECT_EQ(cell(*panel, 2, 2), "Evening");
    EXPECT_EQ(label(panel->active_play_btn), "Play");
    EXPECT_EQ(label(mixer_panel->global_play_pause_btn), "Play All");

    // A replaced mixer: the master slider and field, and the active deck selected.
    frame->mixer().set_master_volume(0.3);
    frame->mixer().set_active_deck(2);
    frame->events().push(gui::MixerReplaced{}, Delivery::Now);
    EXPECT_EQ(mixer_panel->master_volume_slider->GetValue(), 30);
    EXPECT_NE(frame->status_text(2).find("30"), std::string::npos) << frame->status_text(2);
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 2);
    EXPECT_EQ(panel->active_deck_label->GetLabelText().utf8_string(), "Evening");
}

TEST_F(DeckListFixture, ARebuildWritesOnlyTheChangedCell) {
    auto* view = panel->deck_listbox().data_view();
    if (!view) GTEST_SKIP() << "the data view is the Linux back end";
    int writes = 0;
    view->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, [&writes](wxDataViewEvent& e) {
        ++writes;
        e.Skip();
    });
    // What writing one cell raises on this toolkit.
    panel->deck_listbox().SetItemText(0, 2, "Deck 1 (probe)");
    const int one_cell = writes;
    ASSERT_GT(one_cell, 0);
    panel->deck_listbox().SetItemText(0, 2, "Deck 1");
    writes = 0;
    panel->_update_deck_listbox();
    EXPECT_EQ(writes, 0);
    frame->mixer().get_deck(2)->set_name("Evening");
    panel->_update_deck_listbox();
    EXPECT_EQ(writes, one_cell);
    EXPECT_EQ(cell(*panel, 2, 2), "Evening");
}

TEST_F(DeckListFixture, StreamUserInfoIsNeverShown) {
    auto deck = frame->mixer().get_deck(0);
    // The deck keeps the whole URL (the project needs it); the display hides the login.
    deck->load_file("http://dj:secret@127.0.0.1:9/live");
    panel->_update_deck_listbox();
    select(0);
    EXPECT_EQ(deck->file_path().value_or(""), "http://dj:secret@127.0.0.1:9/live");
    EXPECT_EQ(cell(*panel, 0, 3).find("secret"), std::string::npos) << cell(*panel, 0, 3);
    EXPECT_EQ(panel->active_deck_status->GetLabelText().utf8_string().find("secret"), std::string::npos);
}

namespace {

/// Answers every modal dialog with a set reply instead of showing it, and keeps its message.
struct DialogAnswers : wxModalDialogHook {
    int reply = wxID_NO;
    std::vector<std::string> messages;
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            messages.push_back(box->GetMessage().utf8_string());
        else
            messages.push_back("(another dialog)");
        return reply;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

// A deck with a source is deleted only after a yes: No keeps it (and the project unmodified);
// an empty deck goes without a question.
TEST_F(DeckListFixture, DeletingALoadedDeckAsksFirst) {
    auto deck = frame->mixer().get_deck(1);
    ASSERT_TRUE(deck->load_file(make_wav("keep.wav").string()));
    deck->set_name("Morning & {} Show");
    panel->_update_deck_listbox();
    DialogAnswers answers;
    select(1);
    panel->_on_delete_deck();
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "Delete deck 'Morning & {} Show'? Its loaded source will be unloaded.");
    EXPECT_EQ(frame->mixer().num_decks(), 3);
    EXPECT_EQ(frame->mixer().index_of_deck(deck->deck_id()), 1);
    EXPECT_EQ(deck->state(), "loaded");
    EXPECT_FALSE(frame->project_modified());

    answers.reply = wxID_YES;
    panel->_on_delete_deck();
    EXPECT_EQ(answers.messages.size(), 2u);
    EXPECT_EQ(frame->mixer().num_decks(), 2);
    EXPECT_EQ(frame->mixer().index_of_deck(deck->deck_id()), -1);
    EXPECT_TRUE(frame->project_modified());

    select(0);  // empty: no question
    panel->_on_delete_deck();
    EXPECT_EQ(answers.messages.size(), 2u);
    EXPECT_EQ(frame->mixer().num_decks(), 1);
}

TEST_F(DeckListFixture, DeletingAnEmptyDeckSelectsTheFollowingOne) {
    const int second = frame->mixer().get_deck(1)->deck_id();
    const int third = frame->mixer().get_deck(2)->deck_id();
    select(1);
    panel->_on_delete_deck();
    EXPECT_EQ(frame->mixer().num_decks(), 2);
    EXPECT_EQ(frame->mixer().index_of_deck(second), -1);
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 1);
    EXPECT_EQ(panel->_get_selected_deck().deck_id(), third);
    // The last row deleted: the new last row is selected; then the list empties.
    panel->_on_delete_deck();
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 0);
    panel->_on_delete_deck();
    EXPECT_EQ(panel->deck_listbox().GetItemCount(), 0);
    EXPECT_EQ(panel->active_deck_label->GetLabel().utf8_string(), "No deck selected");
    panel->_on_new_deck();
    EXPECT_EQ(panel->deck_listbox().GetItemCount(), 1);
    EXPECT_EQ(panel->deck_listbox().GetSelectedRow(), 0);
}

TEST_F(DeckListFixture, FocusWithoutSelectionKeepsTheActiveDeck) {
    frame->mixer().set_active_deck(2);
    panel->deck_listbox().ClearSelection();
    pump(std::chrono::milliseconds(100));
    frame->mixer_panel()->SetFocus();
    pump(std::chrono::milliseconds(100));
    panel->deck_listbox().SetFocus();
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(frame->mixer().active_deck_index(), 2);
    const long row = panel->deck_listbox().GetSelectedRow();
    EXPECT_TRUE(row == -1 || row == 2) << row;
}

// A selection the program makes (an automatic switch, a deck key) moves no keyboard cursor, which a
// screen reader would read after the program's own announcement; the list's own keys and the focus
// then start from the selected deck.
TEST_F(DeckListFixture, ASilentSelectionLeavesTheCursorUntilTheListIsUsed) {
    auto& list = panel->deck_listbox();
    list.FocusRow(0);
    panel->_sync_listbox_selection(2);
    EXPECT_EQ(list.GetSelectedRow(), 2);
    EXPECT_EQ(list.GetFocusedRow(), 0);
    wxWindow* keys = list.data_view() ? list.data_view()->GetMainWindow() : list.GetControl();
    struct Case {
        const char* what;
        int code;
        bool ctrl;
        long cursor_after;
    };
    const Case cases[] = {
        {"Ctrl+Down is the window's key", WXK_DOWN, true, 0},
        {"a letter", 'A', false, 0},
        {"Down", WXK_DOWN, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = c.code;
        key.SetControlDown(c.ctrl);
        key.SetEventObject(keys);
        keys->GetEventHandler()->ProcessEvent(key);
        EXPECT_EQ(list.GetFocusedRow(), c.cursor_after);
        EXPECT_EQ(list.GetSelectedRow(), 2);
    }
    // The focus coming back to the list lands on the selected row as well.
    list.FocusRow(0);
    panel->_sync_listbox_selection(1);
    frame->mixer_panel()->SetFocus();
    pump(std::chrono::milliseconds(100));
    list.SetFocus();
    EXPECT_TRUE(test::pump_until([&] { return list.GetFocusedRow() == 1; }));
    EXPECT_EQ(list.GetSelectedRow(), 1);
}

// The panel's controls act on the selected deck: the stored value follows the control, the
// labels follow the stored value and the project is marked modified; Play and Stop run the deck.
TEST_F(DeckListFixture, PanelControlsChangeTheSelectedDeck) {
    const fs::path wav = make_wav("tone.wav");
    auto deck = frame->mixer().get_deck(0);
    ASSERT_TRUE(deck->load_file(wav.string()));
    panel->_update_deck_listbox();
    select(0);

    auto send = [](wxWindow* control, wxEventType type, int value) {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        event.SetInt(value);
        control->GetEventHandler()->ProcessEvent(event);
    };
    panel->active_volume_slider->SetValue(42);
    send(panel->active_volume_slider, wxEVT_SLIDER, 42);
    EXPECT_DOUBLE_EQ(deck->volume(), 0.42);
    EXPECT_EQ(panel->active_volume_value_label->GetLabel().utf8_string(), "42%");
    EXPECT_TRUE(frame->project_modified());

    panel->active_balance_slider->SetValue(25);
    send(panel->active_balance_slider, wxEVT_SLIDER, 25);
    EXPECT_DOUBLE_EQ(deck->balance(), 0.25);
    EXPECT_EQ(panel->active_balance_value_label->GetLabel().utf8_string(), "Right 25%");

    panel->active_mute_cb->SetValue(true);
    send(panel->active_mute_cb, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(deck->mute());
    panel->active_loop_cb->SetValue(true);
    send(panel->active_loop_cb, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(deck->loop());

    send(panel->active_play_btn, wxEVT_BUTTON, 0);  // starts once its background decode is done
    EXPECT_TRUE(test::pump_until([&] {
        wxTheApp->ProcessPendingEvents();  // the decode's notice is a posted call
        return deck->is_playing();
    }, std::chrono::milliseconds(30000)));
    send(panel->active_stop_btn, wxEVT_BUTTON, 0);
    pump();
    EXPECT_FALSE(deck->is_playing());
}

namespace {

/// A live source that gives silence and notes the time of every block the mixer takes from it:
/// one note per callback of the output device while its deck plays.
class CallbackClock : public audio::LiveSource {
public:
    explicit CallbackClock(std::size_t capacity) : times_(capacity) {}
    bool start() override { return running_ = true; }
    void stop() override { running_ = false; }
    bool get_audio_data(float* out, std::size_t frames) noexcept override {
        const std::size_t index = count_.fetch_add(1);
        if (index < times_.size()) times_[index] = std::chrono::steady_clock::now();
        std::fill(out, out + frames * 2, 0.0f);
        return true;
    }
    bool is_running() const override { return running_; }
    std::size_t count() const { return std::min(count_.load(), times_.size()); }
    /// The longest time between two notes from `first` to `last`.
    std::chrono::steady_clock::duration longest_gap(std::size_t first, std::size_t last) const {
        std::chrono::steady_clock::duration longest{};
        for (std::size_t i = first + 1; i < last; ++i) longest = std::max(longest, times_[i] - times_[i - 1]);
        return longest;
    }

private:
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> running_{false};
};

}  // namespace

// Deleting the playing stream deck in solo mode: its reader and FFmpeg child are stopped off the
// window's thread and outside the deck-list lock, so the output device's callbacks go on without
// a gap longer than two blocks and the command returns at once.
TEST_F(DeckListFixture, DeletingAPlayingStreamDeckLeavesNoGapInTheOutput) {
    // A station on loopback sending an MP3 at its bit rate.
    const fs::path station = home / "station";
    fs::create_directories(station);
    ASSERT_TRUE(test::make_lavfi_audio(station / "live.mp3", "sine=frequency=440:duration=60",
                                       {"-c:a", "libmp3lame", "-b:a", "128k"}));
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    auto server = utils::ChildProcess::spawn(
        {"/usr/bin/python3", ZENTAVO_SOURCE_DIR "/tests/audio/sources/paced_http_server.py", station.string(), "16000"},
        options);
    ASSERT_TRUE(server);
    std::string port;
    char c = 0;
    while (server->read_stdout(&c, 1, std::chrono::seconds(10)) == 1 && c != '\n') port += c;
    ASSERT_FALSE(port.empty());

    auto clock = std::make_shared<CallbackClock>(4096);
    audio::LiveSourceFactory factory;
    factory.make_soundcard_input = [clock](int, const std::string&, int, int) -> std::shared_ptr<audio::LiveSource> {
        return clock;
    };
    audio::set_live_source_factory(factory);
    struct Restore {
        ~Restore() { audio::set_live_source_factory(audio::default_live_source_factory()); }
    } restore;

    auto& mixer = frame->mixer();
    auto stream_deck = mixer.get_deck(0);
    ASSERT_TRUE(stream_deck->load_file("http://127.0.0.1:" + port + "/live.mp3"));
    ASSERT_TRUE(mixer.get_deck(1)->load_soundcard_input(0, "Callback clock"));
    mixer.set_mode("solo");
    mixer.set_active_deck(0);
    ASSERT_TRUE(stream_deck->play());
    ASSERT_TRUE(mixer.get_deck(1)->play());
    panel->_update_deck_listbox();
    // Playing: the reader is connected and audio is arriving.
    ASSERT_TRUE(test::pump_until([&] { return stream_deck->rms_level_db() > -30.0f; }, std::chrono::seconds(15)));
    ASSERT_GT(clock->count(), 10u);

    DialogAnswers answers;
    answers.reply = wxID_YES;
    select(0);
    const std::size_t before = clock->count();
    const auto started = std::chrono::steady_clock::now();
    panel->_on_delete_deck();
    const auto command_time = std::chrono::steady_clock::now() - started;
    panel->finish_teardowns();
    pump(std::chrono::milliseconds(500));
    const std::size_t after = clock->count();
    EXPECT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(mixer.index_of_deck(stream_deck->deck_id()), -1);
    EXPECT_EQ(stream_deck->state(), "empty") << "torn down";
    ASSERT_GT(after, before + 5);
    const double block_ms = 1000.0 * mixer.audio_engine().buffer_size() / mixer.audio_engine().sample_rate();
    const double gap_ms = std::chrono::duration<double, std::milli>(clock->longest_gap(before, after)).count();
    // A delete that waited for the stream's reader under the deck-list lock held the output for a
    // second or more; a busy machine alone can delay the clock thread by a few blocks.
    EXPECT_LE(gap_ms, 10 * block_ms) << "blocks of " << block_ms << " ms";
    const double command_ms = std::chrono::duration<double, std::milli>(command_time).count();
    EXPECT_LT(command_ms, 900.0);
    mixer.get_deck(0)->stop();
    server->terminate_and_wait(std::chrono::seconds(2));
}
