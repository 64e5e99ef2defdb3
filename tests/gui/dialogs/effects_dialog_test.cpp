// The effects dialog on real widgets in a window session: the names a screen reader reads, and
// that the built-in page's sliders and switches reach the chain.
#include "gui/dialogs/effects_dialog.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "audio/effects/effect_chain.h"
#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/accessibility.h"

namespace zentavo::gui {
namespace {

using test::pump_events;
using test::pump_until;

// Opens the effects dialog over a real effect chain, works its controls and compares the chain's
// parameters with what the widgets show. The two index helpers look up a slider or a section in
// the shared tables, whose order is also the dialog's own numbering. The fixture owns the frame
// and the chain, while the dialog is freed by the toolkit, so the closed counter tells whether the
// pointer may still be used. A test sets up the chain, calls open, changes a control, sends its
// event and only then reads the chain.
std::size_t slider_index(std::string_view handle, std::string_view param) {
    for (std::size_t i = 0; i < EFFECT_SLIDERS.size(); ++i)
        if (EFFECT_SLIDERS[i].handle == handle && EFFECT_SLIDERS[i].param == param) return i;
    return EFFECT_SLIDERS.size();
}

// An effect the table lacks gives the table's size, one past the last valid index, just as
// slider_index does for an unknown pair.
std::size_t section_index(std::string_view effect) {
    for (std::size_t i = 0; i < EFFECT_SECTIONS.size(); ++i)
        if (EFFECT_SECTIONS[i].effect == effect) return i;
    return EFFECT_SECTIONS.size();
}

// A shown dialog over a chain; closing it (or the test's end) destroys it.
class EffectsDialogTest : public ::testing::Test {
protected:
    // The chain is handed over by the fixture, so a test can prepare it before this call and open
    // a second dialog on the same settings. The assertion leaves only this helper when it fails;
    // the calling test goes on.
    void open(const std::string& name, std::optional<int> deck_id) {
        dialog = new EffectsDialog(frame.get(), chain, name, deck_id, nullptr, [this] { ++closed; });
        dialog->Show();
        ASSERT_TRUE(pump_until([&] { return dialog->IsShownOnScreen(); }));
        pump_events(std::chrono::milliseconds(100));
    }
    // A dialog that closed itself has already counted up closed, and its pointer must not be used
    // again. Destroy on a top-level window only schedules the deletion, so events are pumped here,
    // while the chain and the frame still exist.
    void TearDown() override {
        if (!closed && dialog) dialog->Destroy();
        pump_events(std::chrono::milliseconds(20));
    }
    // What a change does when it comes from the toolkit.
    static void send(wxWindow* control, wxEventType type) {
        // SetValue on a slider or check box changes the widget without raising an event, so a test
        // sets the value first and then sends this one. The event carries the control's current
        // state, as handlers may read it from the event instead of the widget.
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        if (auto* box = dynamic_cast<wxCheckBox*>(control)) event.SetInt(box->GetValue() ? 1 : 0);
        else if (auto* slider = dynamic_cast<wxSlider*>(control)) event.SetInt(slider->GetValue());
        control->GetEventHandler()->ProcessEvent(event);
    }

    test::TestFrame frame;
    audio::EffectChain chain{48000.0, "Master"};
    EffectsDialog* dialog = nullptr;
    // Counted up by the dialog's close callback. A test that opens a second dialog has to set it
    // back to 0, or TearDown would leave that dialog undestroyed.
    int closed = 0;
};

TEST_F(EffectsDialogTest, EveryControlIsNamedAfterTheChain) {
    open("", std::nullopt);
    EXPECT_EQ(dialog->GetTitle(), "Audio Effects: Master");
    EXPECT_GE(dialog->GetMinSize().x, 700);
    EXPECT_GE(dialog->GetMinSize().y, 600);
    // The window manager may report an interim size while it maps the window.
    EXPECT_TRUE(pump_until([&] {
        return dialog->GetSize().x >= dialog->GetMinSize().x && dialog->GetSize().y >= dialog->GetMinSize().y;
    })) << dialog->GetSize().x << "x" << dialog->GetSize().y;
    EXPECT_EQ(dialog->chain_switch()->GetLabel(), "Enable effects for Master");
    for (std::size_t s = 0; s < EFFECT_SECTIONS.size(); ++s)
        EXPECT_EQ(k83wxcontrols::accessible_name(dialog->section_switch(s)),
                  "Master: " + std::string(EFFECT_SECTIONS[s].enable_label));
    for (std::size_t i = 0; i < EFFECT_SLIDERS.size(); ++i) {
        wxSlider* slider = dialog->slider(i);
        ASSERT_NE(slider, nullptr) << EFFECT_SLIDERS[i].label;
        EXPECT_EQ(k83wxcontrols::accessible_name(slider), "Master: " + std::string(EFFECT_SLIDERS[i].label));
        // The screen reader reads the value as the label beside the slider shows it.
        EXPECT_EQ(k83wxcontrols::accessible_value_text(slider), dialog->value_label(i)->GetLabel());
        EXPECT_EQ(k83wxcontrols::accessible_description(slider), "") << "the value would be read twice";
    }
    EXPECT_EQ(dialog->value_label(slider_index("chorus", "rate_hz"))->GetLabel(), "1.0 Hz");
    EXPECT_EQ(dialog->value_label(slider_index("compressor", "ratio"))->GetLabel(), "4.0:1");
    EXPECT_EQ(dialog->value_label(slider_index("eq_mid", "gain_db"))->GetLabel(), "+0 dB");
}

TEST_F(EffectsDialogTest, UnnamedDeckIsNamedByItsId) {
    open("", 4);
    EXPECT_EQ(dialog->GetTitle(), "Audio Effects: Deck 4");
    EXPECT_EQ(k83wxcontrols::accessible_name(dialog->slider(0)), "Deck 4: Room Size");
    EXPECT_EQ(dialog->deck_id(), 4);
}

TEST_F(EffectsDialogTest, SliderMovesReachTheChain) {
    // Done before opening, because the sliders of an effect that is off are disabled and the delay
    // slider has to take the focus and a key below.
    chain.enable_effect("delay", true);
    open("Morning", 1);
    wxSlider* delay = dialog->slider(slider_index("delay", "delay_seconds"));
    ASSERT_TRUE(delay->IsEnabled());
    delay->SetValue(450);
    send(delay, wxEVT_SLIDER);
    EXPECT_DOUBLE_EQ(chain.effect_param("delay", "delay_seconds").value(), 0.45);
    EXPECT_EQ(dialog->value_label(slider_index("delay", "delay_seconds"))->GetLabel(), "450 ms");
    // Each step is read with the value label's text, while the slider keeps the focus.
    EXPECT_EQ(k83wxcontrols::accessible_value_text(delay), "450 ms");

    // A key press on the focused slider moves it as the operator does.
    delay->SetFocus();
    // The simulated key goes to whatever window has the focus, so the test has to wait until the
    // slider really has it.
    ASSERT_TRUE(pump_until([&] { return delay->HasFocus(); }));
    wxUIActionSimulator keys;
    keys.Char(WXK_RIGHT);
    ASSERT_TRUE(pump_until([&] { return delay->GetValue() != 450; })) << "the key did not reach the slider";
    // The size of a key step is left open: the parameter is compared with wherever the slider now
    // stands, at 1000 positions to the second.
    EXPECT_DOUBLE_EQ(chain.effect_param("delay", "delay_seconds").value(), delay->GetValue() / 1000.0);
    EXPECT_EQ(k83wxcontrols::accessible_value_text(delay), std::to_string(delay->GetValue()) + " ms");
}

TEST_F(EffectsDialogTest, EffectSwitchReachesTheChainAndItsSliders) {
    int changes = 0;
    chain.set_on_change([&](audio::EffectChain&) { ++changes; });
    chain.enable_effect("compressor", true);
    // Enabling the compressor may itself notify, so the count starts again here and covers only
    // what follows.
    changes = 0;
    open("", std::nullopt);
    const std::size_t s = section_index("compressor");
    wxCheckBox* enable = dialog->section_switch(s);
    const auto& sliders = dialog->section_sliders(s);
    ASSERT_EQ(sliders.size(), 4u);
    ASSERT_TRUE(enable->GetValue());
    wxSlider* attack = dialog->slider(slider_index("compressor", "attack_ms"));
    attack->SetValue(120);
    send(attack, wxEVT_SLIDER);
    EXPECT_DOUBLE_EQ(chain.effect_param("compressor", "attack_ms").value(), 12.0);

    enable->SetValue(false);
    send(enable, wxEVT_CHECKBOX);
    EXPECT_FALSE(chain.effect_enabled("compressor"));
    // Two changes were made since the count was reset, the attack move and the switch, and both
    // have to be notified.
    EXPECT_GT(changes, 1);
    for (wxSlider* slider : sliders) EXPECT_FALSE(slider->IsEnabled());

    enable->SetValue(true);
    send(enable, wxEVT_CHECKBOX);
    EXPECT_TRUE(chain.effect_enabled("compressor"));
    for (wxSlider* slider : sliders) EXPECT_TRUE(slider->IsEnabled());
    // Switching the effect off and on keeps its settings: position 120 still stands for 12.0 ms.
    EXPECT_EQ(attack->GetValue(), 120);

    const int before = changes;
    dialog->chain_switch()->SetValue(true);
    send(dialog->chain_switch(), wxEVT_CHECKBOX);
    EXPECT_TRUE(chain.enabled());
    EXPECT_GT(changes, before);
}

TEST_F(EffectsDialogTest, EscapeClosesAndKeepsTheChanges) {
    open("", std::nullopt);
    wxSlider* room = dialog->slider(slider_index("reverb", "room_size"));
    // 0.57 * 100 lies just below 57 in floating point, so this position would come back as 56 if
    // the reopened dialog cut the fraction instead of rounding.
    room->SetValue(57);
    send(room, wxEVT_SLIDER);
    dialog->Raise();
    dialog->category_list()->SetFocus();
    ASSERT_TRUE(pump_until([&] { return dialog->category_list()->HasFocus(); }));
    wxUIActionSimulator keys;
    keys.Char(WXK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return closed == 1; }));
    // The dialog is gone once its close callback has run, so the pointer is dropped before open
    // sets a new one.
    dialog = nullptr;

    // Opened again, the slider stands where it was left.
    closed = 0;
    open("", std::nullopt);
    EXPECT_EQ(dialog->slider(slider_index("reverb", "room_size"))->GetValue(), 57);
}

}  // namespace
}  // namespace zentavo::gui
