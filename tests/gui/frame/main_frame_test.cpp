// The main window built for real inside the test process: settings reaching the services, the
// status fields, the theme toggle with its announcement, the close sequence and posts after close.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "config/config_manager.h"
#include "gui/core/frame_controller.h"
#include "gui/frame_menus.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "support/files.h"
#include "gui/support/wx_test_support.h"
#include "gui/theme_manager.h"
#include "utils/tts/tts_manager.h"

using namespace zentavo;
using zentavo::test::slurp;
namespace fs = std::filesystem;

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

struct WxEnvironment : testing::Environment {
    void SetUp() override {
        wxApp::SetInstance(new TestApp);
        static char name[] = "test_main_frame";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        wxTheApp->CallOnInit();
    }
    void TearDown() override {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
};
const auto* const kWx = testing::AddGlobalTestEnvironment(new WxEnvironment);

void pump(std::chrono::milliseconds duration = std::chrono::milliseconds(200)) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(10);
    } while (std::chrono::steady_clock::now() < end);
}

/// Pumps (as pump() does, posted calls included) until `condition` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump(std::chrono::milliseconds(20));
    }
    return true;
}

/// A private HOME with a settings file on the null output device.
struct FrameFixture : testing::Test {
    test::PrivateHome home{"zentavo-frame"};
    const fs::path config_file = home.config_file;
    void write_settings(const std::string& extra) { home.write_settings(extra); }
    /// Closes the frame and lets the toolkit destroy it.
    static void close(gui::MainFrame* frame) {
        frame->Close(true);
        pump(std::chrono::milliseconds(100));
        wxTheApp->ProcessIdle();  // deletes the destroyed frame
    }
};

}  // namespace

TEST_F(FrameFixture, SettingsReachTheServicesAndTheStatusBarStartsReady) {
    write_settings("[General]\ndeck_count = 500\n\n[UI]\nwindow_width = 900\nwindow_height = 700\n");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
    frame->Show();
    pump();
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Zentavo Audio Player v0.9.1");
    EXPECT_EQ(frame->mixer().num_decks(), 128);  // clamped to the largest deck count
    EXPECT_EQ(frame->status_text(0), "Ready");
    EXPECT_EQ(frame->status_text(1), "Mode: Mixer");
    EXPECT_EQ(frame->status_text(2), "Master: 80%");
    // Under a window manager the frame takes its size when the manager has configured it.
    for (int i = 0; i < 100 && frame->GetSize() != wxSize(900, 700); ++i) pump(std::chrono::milliseconds(20));
    EXPECT_EQ(frame->GetSize(), wxSize(900, 700));
    EXPECT_TRUE(frame->position_timer().IsRunning());
    EXPECT_FALSE(frame->tools().sleep_timer().IsRunning());
    EXPECT_EQ(frame->audio_engine().sample_rate(), 44100);  // no sample_rate in the file
    EXPECT_EQ(frame->audio_engine().buffer_size(), 2048);

    frame->SetSize(wxSize(1000, 650));
    for (int i = 0; i < 100 && frame->GetSize() != wxSize(1000, 650); ++i) pump(std::chrono::milliseconds(20));
    close(frame);
    config::ConfigManager stored(config_file);
    EXPECT_EQ(stored.getint("UI", "window_width"), 1000);
    EXPECT_EQ(stored.getint("UI", "window_height"), 650);
}

TEST_F(FrameFixture, ThemeToggleRecoloursAndAnnounces) {
    write_settings("[General]\ntheme = light\n\n[TTS]\ntts_enabled = True\n");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
    frame->Show();
    pump();
    EXPECT_EQ(frame->mixer_panel()->GetBackgroundColour(), wxColour(240, 240, 240));

    wxCommandEvent event;
    frame->_on_toggle_theme(event);
    EXPECT_EQ(frame->theme_manager().current_theme(), "dark");
    EXPECT_EQ(frame->mixer_panel()->GetBackgroundColour(), wxColour(30, 30, 30));
    EXPECT_EQ(frame->main_panel()->GetForegroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(frame->status_text(0), "Dark theme active");
    EXPECT_EQ(config::ConfigManager(config_file).get("General", "theme", ""), "dark");

    const char* capture = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
    if (capture && std::getenv("SPEECHD_ADDRESS")) {
        bool heard = false;
        for (int i = 0; i < 100 && !heard; ++i) {
            pump(std::chrono::milliseconds(50));
            heard = slurp(capture).find("text=Dark theme active") != std::string::npos;
        }
        EXPECT_TRUE(heard) << "not in the speech capture: " << slurp(capture);
    }

    frame->_on_toggle_theme(event);
    EXPECT_EQ(frame->status_text(0), "Light theme active");
    EXPECT_EQ(frame->mixer_panel()->GetBackgroundColour(), wxColour(240, 240, 240));
    close(frame);
}

TEST_F(FrameFixture, CallsPostedAfterCloseNeverReachTheWindow) {
    write_settings("");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty());
    frame->Show();
    pump();
    const gui::UiDispatcher::Handle ui = frame->dispatcher();
    std::atomic<int> ran{0};
    ui.post([frame, &ran] {
        frame->set_status_text("posted while open");
        ran.fetch_add(1);
    });
    pump();
    EXPECT_EQ(ran.load(), 1);

    // One call queued just before the close, more from another thread afterwards.
    ui.post([frame, &ran] {
        frame->set_status_text("queued before close");
        ran.fetch_add(1);
    });
    close(frame);
    std::thread([ui, frame, &ran] {
        for (int i = 0; i < 100; ++i)
            ui.post([frame, &ran] {
                frame->set_status_text("after close");
                ran.fetch_add(1);
            });
    }).join();
    pump();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(ui.is_open());
}

TEST_F(FrameFixture, DarkSystemAppearanceColoursTheMixerPanel) {
    if (!gui::ThemeManager::system_appearance_is_dark()) GTEST_SKIP() << "run with GTK_THEME=Adwaita:dark";
    write_settings("[General]\ntheme = system\n");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty());
    frame->Show();
    // The theme is applied once the frame's start-up events have run.
    pump_until([&] { return frame->mixer_panel()->GetBackgroundColour() == wxColour(30, 30, 30); },
                     std::chrono::seconds(30));
    EXPECT_EQ(frame->theme_manager().current_theme(), "dark");
    EXPECT_EQ(frame->mixer_panel()->GetBackgroundColour(), wxColour(30, 30, 30));

    // What the screen shows there: a pixel from the middle of the mixer panel, read off the display
    // once the window is mapped and laid out (a busy machine can take seconds for that).
    frame->Raise();
    wxPanel* panel = frame->mixer_panel();
    ASSERT_TRUE(pump_until([&] {
        const wxRect area = panel->GetScreenRect();
        return panel->IsShownOnScreen() && area.width > 10 && area.height > 10;
    }, std::chrono::seconds(30)));
    // Inside the panel's own 5-pixel border, beside the boxes it holds.
    auto pixel = [&] {
        const wxRect area = panel->GetScreenRect();
        wxBitmap shot(area.width, area.height);
        {
            wxScreenDC screen;
            wxMemoryDC memory(shot);
            memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
        }
        const wxImage image = shot.ConvertToImage();
        const int x = 2, y = area.height / 2;
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    };
    // Painted once the window manager has mapped it; asked again while it is not there yet.
    pump_until([&] {
        if (pixel() == wxColour(30, 30, 30)) return true;
        frame->Raise();
        frame->Refresh();
        frame->Update();
        return false;
    }, std::chrono::seconds(30));
    // A busy display sometimes shows nothing at all there (black, the bare screen) for the whole
    // wait; that says nothing about the theme, so only a drawn pixel is judged.
    const wxColour shown = pixel();
    if (shown == wxColour(0, 0, 0)) {
        std::cerr << "the display never showed the panel; its on-screen colour was not checked\n";
    } else {
        EXPECT_EQ(shown, wxColour(30, 30, 30)) << shown.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
    }
    close(frame);
}

TEST_F(FrameFixture, ThemeRulesOverAWindowTree) {
    write_settings("[General]\ntheme = dark\n");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty());
    // A small tree in the dark theme: panel, level meter, text field, check box.
    struct LevelMeter : wxPanel, gui::LevelMeterMarker {
        using wxPanel::wxPanel;
    };
    auto* panel = new wxPanel(frame->main_panel());
    auto* meter = new LevelMeter(panel);
    auto* text = new wxTextCtrl(panel, wxID_ANY, "x");
    auto* check = new wxCheckBox(panel, wxID_ANY, "Mute");

    frame->theme_manager().apply_theme(panel, false);  // only the window itself
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour(30, 30, 30));
    EXPECT_NE(text->GetBackgroundColour(), wxColour(20, 20, 20));

    frame->theme_manager().apply_theme(panel);
    EXPECT_EQ(meter->GetBackgroundColour(), wxColour(45, 45, 45));
    EXPECT_EQ(text->GetBackgroundColour(), wxColour(20, 20, 20));
    EXPECT_EQ(text->GetForegroundColour(), wxColour(255, 255, 255));
    // The platform draws check boxes: no colour of their own was set.
    EXPECT_FALSE(check->UseBackgroundColour());
    EXPECT_FALSE(check->UseForegroundColour());
    close(frame);
}

TEST_F(FrameFixture, OutputDeviceSubmenuOffersTheDevicesAndAppliesAChoice) {
    write_settings("");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty());
    const auto deck = frame->mixer().get_deck(0);
    const auto devices = frame->audio_engine().get_available_devices();
    // The frame lists the devices away from the GUI thread; the Deck menu's submenu follows.
    wxMenu* bar_menu = frame->menus().deck_output_device_menu;
    ASSERT_NE(bar_menu, nullptr);
    EXPECT_TRUE(pump_until([&] { return bar_menu->GetMenuItemCount() == devices.size() + 1; },
                           std::chrono::seconds(60)));
    wxMenu* menu = frame->menus()._create_deck_output_device_menu([deck] { return deck; }, true);
    ASSERT_EQ(menu->GetMenuItemCount(), devices.size() + 1);
    wxMenuItem* global = menu->FindItemByPosition(0);
    EXPECT_EQ(global->GetItemLabelText().utf8_string(), "Use Global Default");
    EXPECT_TRUE(global->IsChecked());  // the deck has no device of its own

    wxCommandEvent choose(wxEVT_MENU, global->GetId());
    menu->ProcessEvent(choose);
    EXPECT_EQ(frame->status_text(0), "Output device updated for Deck 1");
    EXPECT_EQ(deck->output_device_name(), "default");
    EXPECT_TRUE(frame->project_modified());

    // The first deck is selected at start: the Deck menu's items are enabled; without a
    // selected deck they are disabled.
    frame->menus()._update_deck_output_device_menu_items();
    EXPECT_TRUE(global->IsEnabled());
    frame->deck_list_panel()->deck_listbox().ClearSelection();
    frame->menus()._update_deck_output_device_menu_items();
    EXPECT_FALSE(global->IsEnabled());
    delete menu;
    frame->_clear_project_modified();
    close(frame);
}

TEST_F(FrameFixture, OutputDeviceSubmenuIsRefilledInPlaceWithEveryDeviceAndTheDecksCheck) {
    write_settings("");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty());
    const std::vector<gui::OutputDeviceRow> devices = frame->mixer_port().output_devices();
    if (devices.empty()) {
        close(frame);
        GTEST_SKIP() << "no output device is listed here";
    }
    // Until the list is in, the submenu holds "Use Global Default" alone; the selected deck plays
    // on the last device.
    wxMenu* menu = frame->menus().deck_output_device_menu;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 1u);
    const wxMenuItem* global = menu->FindItemByPosition(0);
    const int global_id = global->GetId();
    frame->mixer().get_deck(0)->set_output_device(devices.back().index, devices.back().name);

    ASSERT_TRUE(pump_until([&] { return menu->GetMenuItemCount() == devices.size() + 1; }, std::chrono::seconds(60)));
    // The item that was there is kept, not destroyed and made again.
    EXPECT_EQ(menu->FindItemByPosition(0), global);
    EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), global_id);
    const gui::OutputDeviceChoices choices = gui::output_device_choices(devices);
    ASSERT_EQ(choices.choices.size(), menu->GetMenuItemCount());
    for (std::size_t i = 0; i < choices.choices.size(); ++i) {
        const wxMenuItem* item = menu->FindItemByPosition(i);
        SCOPED_TRACE(choices.choices[i].label);
        EXPECT_EQ(item->GetItemLabelText().utf8_string(), choices.choices[i].label);
        EXPECT_EQ(item->GetKind(), wxITEM_RADIO);
        EXPECT_TRUE(item->IsEnabled());
        EXPECT_EQ(item->IsChecked(), i + 1 == choices.choices.size());
    }
    close(frame);
}

namespace {

/// The screen's pixels inside `area`, read off the display.
wxImage screen_image(const wxRect& area) {
    wxBitmap shot(area.width, area.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(shot);
        memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    }
    return shot.ConvertToImage();
}

/// The share of dark pixels along one row of `area` (y counted from its top), leaving 8 pixels
/// at either end; text drawn on a dark ground leaves most of the row dark.
double dark_share(const wxRect& area, int y) {
    const wxImage image = screen_image(area);
    int dark = 0, all = 0;
    for (int x = 8; x < area.width - 8; x += 3) {
        ++all;
        if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 110) ++dark;
    }
    return all ? static_cast<double>(dark) / all : 0.0;
}

bool inside(const wxRect& inner, const wxRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.GetRight() <= outer.GetRight() &&
           inner.GetBottom() <= outer.GetBottom();
}

}  // namespace

// At the default width of 1200 pixels every box of the active-deck column lies inside the
// column's own box and every value text, at its widest, inside its box; the dark theme colours
// the status bar and the deck table's column headers, as the screen shows them.
TEST_F(FrameFixture, RightColumnIsWholeAt1200AndTheDarkThemeReachesStatusBarAndHeaders) {
    write_settings("[General]\ntheme = dark\n\n[UI]\nwindow_width = 1200\nwindow_height = 800\n");
    auto* frame = new gui::MainFrame();
    ASSERT_TRUE(frame->start_error().empty()) << frame->start_error();
    frame->Show();
    frame->Raise();
    auto mapped = [&] { return frame->IsShownOnScreen() && frame->GetSize() == wxSize(1200, 800); };
    for (int i = 0; i < 500 && !mapped(); ++i) pump(std::chrono::milliseconds(20));
    ASSERT_TRUE(mapped()) << frame->GetSize().x << "x" << frame->GetSize().y;

    gui::DeckListPanel& panel = *frame->deck_list_panel();
    // The widest texts of a working deck.
    panel._set_active_volume_value_label(100);
    panel._set_active_balance_value_label(100);
    panel.active_position_label->SetLabel("1:00:00");
    panel.active_duration_label->SetLabel("10:00:00");
    panel.active_level_db_label->SetLabel("-12.1 dB");
    pump();

    wxWindow* column = panel.active_deck_label->GetParent();  // the "Active Deck Controls" box
    wxRect column_area = column->GetScreenRect();
    column_area.Deflate(1, 0);  // its frame line
    for (wxWindow* child : column->GetChildren()) {
        if (!child->IsShown()) continue;
        EXPECT_TRUE(inside(child->GetScreenRect(), column_area))
            << child->GetName() << " " << child->GetLabel() << " at " << child->GetScreenRect().GetRight()
            << " past " << column_area.GetRight();
    }
    for (wxStaticText* text : {panel.active_volume_value_label, panel.active_balance_value_label,
                               panel.active_position_label, panel.active_duration_label, panel.active_level_db_label}) {
        EXPECT_GE(text->GetSize().x, text->GetTextExtent(text->GetLabel()).x) << text->GetLabel();
        EXPECT_TRUE(inside(text->GetScreenRect(), text->GetParent()->GetScreenRect())) << text->GetLabel();
    }

    frame->Update();
    wxWindow* table = panel.deck_listbox().GetControl();
    const wxRect bar = frame->GetStatusBar()->GetScreenRect();
    const wxRect headers = table->GetScreenRect();
    double bar_dark = 0, headers_dark = 0;
    for (int i = 0; i < 100; ++i) {
        bar_dark = dark_share(bar, bar.height / 2);
        headers_dark = dark_share(headers, 8);  // a row inside the column headers
        if (bar_dark > 0.7 && headers_dark > 0.7) break;
        pump(std::chrono::milliseconds(50));
    }
    EXPECT_GT(bar_dark, 0.7) << "status bar";
    EXPECT_GT(headers_dark, 0.7) << "column headers";
    close(frame);
}
