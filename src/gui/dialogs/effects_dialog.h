// The effects dialog: edits one effect chain (the master's or a deck's) while audio plays. It is
// modeless and has no OK or Cancel: every change goes to the chain at once and closing keeps it.
// A list on the left chooses the page: the built-in effects, or the plug-ins.
// Threads: GUI thread only. The dialog borrows the chain, which outlives it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "gui/core/effect_chain_controls.h"
#include "gui/core/effects_page.h"

class wxCheckBox;
class wxListBox;
class wxPanel;
class wxScrolledWindow;
class wxSlider;
class wxStaticText;


namespace zentavo::gui {

class EffectsPluginPage;
class ThemeManager;

class EffectsDialog : public wxDialog {
public:
    /// `chain_name` is the deck's name (empty for the master chain or an unnamed deck); `deck_id`
    /// is absent for the master chain. `on_closed` runs once when the dialog closes, before it is
    /// destroyed (the owner forgets its pointer there).
    EffectsDialog(wxWindow* parent, EffectChainControls effect_chain, const std::string& chain_name = {},
                  std::optional<int> deck_id = std::nullopt, const ThemeManager* theme_manager = nullptr,
                  std::function<void()> on_closed = {});

    const EffectChainControls& effect_chain() const { return chain_; }
    std::optional<int> deck_id() const { return deck_id_; }
    const std::string& chain_name() const { return chain_name_; }

    wxListBox* category_list() const { return category_list_; }
    EffectsPluginPage* plugin_page() const { return plugin_page_; }
    /// The built-in page's controls, for the window that shows them and its tests.
    wxCheckBox* chain_switch() const { return chain_switch_; }
    wxCheckBox* section_switch(std::size_t section) const { return sections_.at(section).enable; }
    const std::vector<wxSlider*>& section_sliders(std::size_t section) const { return sections_.at(section).sliders; }
    /// The slider of EFFECT_SLIDERS[index] and its value label (null without the effect object).
    wxSlider* slider(std::size_t index) const { return sliders_.at(index).slider; }
    wxStaticText* value_label(std::size_t index) const { return sliders_.at(index).value; }

private:
    struct SliderRow {
        wxSlider* slider = nullptr;
        wxStaticText* value = nullptr;
    };
    struct Section {
        wxCheckBox* enable = nullptr;
        std::vector<wxSlider*> sliders;
    };

    wxWindow* build_builtin_page(wxWindow* parent);
    SliderRow make_slider(wxWindow* parent, wxSizer* sizer, const EffectSliderSpec& spec, int value);
    void show_page(int index);
    void on_first_show();
    void on_close_request();

    EffectChainControls chain_;
    std::string chain_name_;
    std::optional<int> deck_id_;
    std::function<void()> on_closed_;

    wxListBox* category_list_ = nullptr;
    wxPanel* page_container_ = nullptr;
    std::vector<wxWindow*> pages_;
    EffectsPluginPage* plugin_page_ = nullptr;
    wxCheckBox* chain_switch_ = nullptr;
    std::vector<Section> sections_;
    std::vector<SliderRow> sliders_;
    bool closing_ = false;
    bool first_shown_ = false;
};

}  // namespace zentavo::gui
