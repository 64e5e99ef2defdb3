// The plug-in page with the test plug-ins built by our CMake: loading lists the plug-in and
// builds its named controls, and the controls reach the plug-in.
#ifdef ZT_GAIN_BINARY
#include "gui/dialogs/effects_plugin_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <memory>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "audio/effects/effect_chain.h"
#include "audio/effects/plugin_fixtures.h"
#include "gui/dialogs/effects_dialog.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/accessibility.h"

namespace zentavo::gui {
namespace {

using test::pump_events;

template <typename T> T* find_named(wxWindow* parent, const wxString& name) {
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* control = dynamic_cast<T*>(child); control && k83wxcontrols::accessible_name(child) == name)
            return control;
        if (T* found = find_named<T>(child, name)) return found;
    }
    return nullptr;
}

const audio::PluginParameterInfo* find_param(const std::vector<audio::PluginParameterInfo>& params,
                                             const std::string& key) {
    for (const auto& p : params)
        if (p.key == key) return &p;
    return nullptr;
}

class PluginPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        chain.set_on_change([this](audio::EffectChain&) { ++changes; });
        dialog = new EffectsDialog(frame.get(), chain, "", std::nullopt);
        page = dialog->plugin_page();
        EffectsPluginPage::Prompts prompts;
        prompts.confirm = [this](const wxString& text, const wxString& title) {
            asked.push_back(title + "|" + text);
            return true;
        };
        prompts.message = [this](const wxString& text, const wxString& title, long) {
            asked.push_back(title + "|" + text);
        };
        prompts.choose = [](const wxString&, const wxString&, const wxArrayString&) { return 0; };
        page->set_prompts(prompts);
        dialog->Show();
        pump_events(std::chrono::milliseconds(100));
    }
    void TearDown() override {
        dialog->Destroy();
        pump_events(std::chrono::milliseconds(20));
    }
    std::vector<audio::PluginParameterInfo> params(int slot = 0) const { return chain.get_vst_parameters(slot); }

    test::TestFrame frame;
    audio::EffectChain chain{48000.0, "Master"};
    EffectsDialog* dialog = nullptr;
    EffectsPluginPage* page = nullptr;
    std::vector<wxString> asked;
    int changes = 0;
};

// What a change does when it comes from the toolkit.
void send(wxWindow* control, wxEventType type, int value) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->GetEventHandler()->ProcessEvent(event);
}

TEST_F(PluginPageTest, LoadingListsThePluginAndItsControlsReachIt) {
    EXPECT_FALSE(page->remove_button()->IsEnabled());
    EXPECT_FALSE(page->enable_box()->IsEnabled());
    EXPECT_EQ(k83wxcontrols::accessible_name(page->slot_list()), "Master: VST Plugins");

    ASSERT_TRUE(page->load_path(test::gain_bundle())) << (asked.empty() ? wxString() : asked.back());
    ASSERT_EQ(page->slot_list()->GetCount(), 1u);
    EXPECT_EQ(page->slot_list()->GetString(0), "[+] ZtGain");
    EXPECT_EQ(page->slot_list()->GetSelection(), 0);
    EXPECT_TRUE(page->remove_button()->IsEnabled());
    EXPECT_FALSE(page->up_button()->IsEnabled());

    wxWindow* panel = page->parameter_panel();
    auto* gain = find_named<wxSlider>(panel, "Master: ZtGain: Gain");
    auto* invert = find_named<wxCheckBox>(panel, "Master: ZtGain: Invert");
    auto* mode = find_named<wxChoice>(panel, "Master: ZtGain: Output Mode");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(invert, nullptr);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(gain->GetValue(), 1000);

    // Wherever the slider stands, it is read with the text and unit of its value label.
    for (const auto& [position, expected] :
         std::vector<std::pair<int, std::string>>{{0, "0 x"}, {100, "0.1 x"}, {500, "0.5 x"}, {1000, "1 x"}}) {
        gain->SetValue(position);
        EXPECT_EQ(k83wxcontrols::accessible_value_text(gain), expected) << "at " << position;
    }

    const int before = changes;
    gain->SetValue(250);
    send(gain, wxEVT_SLIDER, 250);
    EXPECT_NEAR(find_param(params(), "gain")->value, 0.25, 1e-6);
    invert->SetValue(true);
    send(invert, wxEVT_CHECKBOX, 1);
    EXPECT_GE(find_param(params(), "invert")->value, 0.5);
    mode->SetSelection(1);
    send(mode, wxEVT_CHOICE, 1);
    EXPECT_EQ(find_param(params(), "output_mode")->value_text, "Half");
    EXPECT_GE(changes, before + 3);

    // A change made outside the panel (the plug-in's own editor) shows once the page refreshes.
    EXPECT_FALSE(page->refresh_parameters());
    chain.set_vst_param(0, "gain", 0.75);
    EXPECT_TRUE(page->refresh_parameters());
    gain = find_named<wxSlider>(panel, "Master: ZtGain: Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->GetValue(), 750);

    // Switching the slot off changes its row and keeps it selected.
    page->enable_box()->SetValue(false);
    send(page->enable_box(), wxEVT_CHECKBOX, 0);
    EXPECT_EQ(page->slot_list()->GetString(0), "[ ] ZtGain");
    EXPECT_EQ(page->slot_list()->GetSelection(), 0);
    EXPECT_FALSE(chain.vst_slots().at(0).enabled);
}

TEST_F(PluginPageTest, InstrumentIsRefusedAndRemovingTheMiddleSelectsTheThird) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(page->load_path(test::gain_bundle()));
    asked.clear();
    EXPECT_FALSE(page->load_path(test::synth_bundle()));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].StartsWith("VST Load Error|Failed to load VST plugin:\n")) << asked[0];
    EXPECT_EQ(page->slot_list()->GetCount(), 3u);

    page->select_row(1);
    page->remove_selected();
    EXPECT_EQ(asked.back(), "Remove VST Plugin|Remove \"ZtGain\"?");
    EXPECT_EQ(chain.vst_slots().size(), 2u);
    EXPECT_EQ(page->slot_list()->GetSelection(), 1);
    EXPECT_FALSE(page->down_button()->IsEnabled());
    EXPECT_TRUE(page->up_button()->IsEnabled());
    EXPECT_TRUE(page->parameter_panel()->GetChildren().empty());
}

// A modal box over the dialog as the operator meets it: it takes the focus, is answered and
// closes; the dialog gets its focus back only afterwards.
int answer_modal_box(wxWindow* parent) {
    wxDialog box(parent, wxID_ANY, "Question");
    auto* ok = new wxButton(&box, wxID_OK, "OK");
    ok->SetFocus();
    wxTimer timer;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxWindow* focused = wxWindow::FindFocus();
        if ((focused && (focused == &box || box.IsDescendant(focused))) || ++ticks > 250) {
            timer.Stop();
            box.EndModal(wxID_OK);
        }
    });
    timer.Start(20);
    return box.ShowModal();
}

// Every button of the page that disables itself while it has the focus hands the focus on to
// a control that takes keys, so a keyboard user is never left on nothing; also right after a
// chooser or a question box closed, before the focus came back to the dialog.
TEST_F(PluginPageTest, AButtonThatDisablesItselfHandsTheFocusOn) {
    struct Case {
        const char* what;
        int plugins_before;
        int selected;
        std::function<wxWindow*()> button;
        std::function<void()> press;
    };
    const auto add = [this] { return page->load_path(test::gain_bundle()); };
    const std::vector<Case> cases = {
        {"Add VST File, loaded", 0, -1, [this] { return page->add_button(); },
         [&] { EXPECT_TRUE(add()); }},
        {"Add VST File, load error", 1, 0, [this] { return page->add_button(); },
         [this] { EXPECT_FALSE(page->load_path(test::synth_bundle())); }},
        {"Move Up at the top", 2, 1, [this] { return page->up_button(); },
         [this] { page->move_selected(-1); }},
        {"Move Down at the bottom", 2, 0, [this] { return page->down_button(); },
         [this] { page->move_selected(1); }},
        {"Remove of the last plug-in", 1, 0, [this] { return page->remove_button(); },
         [this] { page->remove_selected(); }},
        {"Add VST Bundle, loaded after its chooser", 0, -1, [this] { return page->add_bundle_button(); },
         [&] {
             answer_modal_box(dialog);
             EXPECT_TRUE(add());
         }},
        {"Remove of the last plug-in, answered in its box", 1, 0, [this] { return page->remove_button(); },
         [this] {
             EffectsPluginPage::Prompts prompts;
             prompts.confirm = [this](const wxString&, const wxString&) { return answer_modal_box(dialog) == wxID_OK; };
             prompts.message = [](const wxString&, const wxString&, long) {};
             prompts.choose = [](const wxString&, const wxString&, const wxArrayString&) { return 0; };
             page->set_prompts(prompts);
             page->remove_selected();
         }},
    };
    for (const Case& c : cases) {
        while (page->slot_list()->GetCount() > 0) {
            page->select_row(0);
            page->remove_selected();
        }
        for (int i = 0; i < c.plugins_before; ++i) ASSERT_TRUE(add()) << c.what;
        if (c.selected >= 0) page->select_row(c.selected);
        wxWindow* button = c.button();
        ASSERT_TRUE(button->IsEnabled()) << c.what;
        button->SetFocus();
        pump_events(std::chrono::milliseconds(20));
        ASSERT_EQ(wxWindow::FindFocus(), button) << c.what;
        c.press();
        // The focus comes back once the window manager has made the dialog active again.
        test::pump_until([&] { return wxWindow::FindFocus() != nullptr && dialog->IsActive(); });
        pump_events(std::chrono::milliseconds(50));
        wxWindow* focused = wxWindow::FindFocus();
        ASSERT_NE(focused, nullptr) << c.what << ": the focus is on nothing";
        EXPECT_TRUE(focused->IsEnabled()) << c.what << ": the focus is on a disabled control";
    }
}

// The plug-in choosers start in the folder of the plug-in chosen last, else in the home folder
// (never in GTK's "Recent" place, where no folder can be chosen with the keyboard).
TEST(PluginChooser, StartsInTheLastPluginFolderElseHome) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("plugin_chooser_" + std::to_string(::getpid()));
    fs::create_directories(root / "files");
    fs::create_directories(root / "bundles" / "Two.vst3" / "Contents");
    std::ofstream(root / "files" / "One.vst3") << "x";
    EXPECT_EQ(EffectsPluginPage::chooser_start_folder(), wxGetHomeDir()) << "nothing chosen yet";
    const std::vector<std::pair<fs::path, fs::path>> chosen = {
        {root / "files" / "One.vst3", root / "files"},          // a plug-in file: its folder
        {root / "bundles" / "Two.vst3", root / "bundles"},      // a bundle: the folder holding it
        {root / "bundles" / "Two.vst3/", root / "bundles"},     // as the chooser may answer it
    };
    for (const auto& [path, start] : chosen) {
        EffectsPluginPage::remember_chosen_plugin(wxString::FromUTF8(path.string()));
        EXPECT_EQ(EffectsPluginPage::chooser_start_folder().utf8_string(), start.string()) << path;
    }
    fs::remove_all(root / "bundles");
    EXPECT_EQ(EffectsPluginPage::chooser_start_folder(), wxGetHomeDir()) << "the folder is gone";
    fs::remove_all(root);
}

bool window_exists(const std::string& name) {
    const std::string command = "xdotool search --name '^" + name + "$' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(PluginPageTest, EditorOpensAndClosesWithItsSlot) {
    ASSERT_TRUE(page->load_path(test::gain_bundle()));
    std::weak_ptr<audio::PluginInstance> plugin = chain.vst_slots().at(0).plugin;
    page->open_editor();
    ASSERT_TRUE(asked.empty()) << asked.front();
    ASSERT_TRUE(plugin.lock()->editor_is_open());
    EXPECT_TRUE(test::pump_until([] { return window_exists("Master: ZtGain"); })) << "no editor window on the display";

    page->remove_selected();
    EXPECT_TRUE(test::pump_until([&] { return plugin.expired(); })) << "the removed plug-in was not released";
    EXPECT_TRUE(test::pump_until([] { return !window_exists("Master: ZtGain"); })) << "the editor stayed open";
}

}  // namespace
}  // namespace zentavo::gui
#endif
