/*
 * Lays out the effects window and connects its controls to one effect chain. The constructor
 * builds both pages inside one container, and the list selection decides which of them is visible.
 * The built-in page is generated from the EFFECT_SECTIONS and EFFECT_SLIDERS tables, and its
 * handlers write straight to chain_. When the window becomes active again, the plug-in page is
 * asked to compare its values with the chain's. The Close button and Escape both go through
 * Close(), so closing ends in a single handler.
 */
#include "gui/dialogs/effects_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "gui/core/text_format.h"
#include "gui/dialogs/effect_slider.h"
#include "gui/dialogs/effects_plugin_page.h"
#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

using utils::_;

constexpr int kMargin = 5;

wxString tr_wx(std::string_view text) { return to_wx(_(text)); }


}  // namespace

EffectsDialog::EffectsDialog(wxWindow* parent, EffectChainControls effect_chain, const std::string& chain_name,
                             std::optional<int> deck_id, const ThemeManager* theme_manager,
                             std::function<void()> on_closed)
    : wxDialog(parent, wxID_ANY, tr_wx("Audio Effects"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      chain_(effect_chain),
      chain_name_(effects_chain_name(chain_name, deck_id, _("Master"))),
      deck_id_(deck_id),
      on_closed_(std::move(on_closed)) {
    // The window is created with a plain title and gets the full one here, once chain_name_ has
    // been worked out in the initializer list. Both pages use that same name for their controls,
    // so it has to be set before they are built.
    SetTitle(to_wx(format_text(_("Audio Effects: {}"), chain_name_)));

    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* body = new wxBoxSizer(wxHORIZONTAL);

    auto* list_column = new wxBoxSizer(wxVERTICAL);
    list_column->Add(new wxStaticText(this, wxID_ANY, tr_wx("&Effect Chains")), 0, wxALL, kMargin);
    // The order of these entries must match the order in which pages_ is filled below, since
    // show_page uses the list index as the page index.
    const wxString entries[] = {tr_wx("Built-in Effects"), tr_wx("VST Plugins")};
    category_list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, entries, wxLB_SINGLE);
    category_list_->SetSelection(0);
    k83wxcontrols::set_accessible_name(category_list_, tr_wx("Effect Chains"));
    category_list_->SetName(tr_wx("Effect Chains"));
    list_column->Add(category_list_, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, kMargin);
    body->Add(list_column, 0, wxEXPAND);

    page_container_ = new wxPanel(this);
    auto* page_sizer = new wxBoxSizer(wxVERTICAL);
    pages_.push_back(build_builtin_page(page_container_));
    plugin_page_ = new EffectsPluginPage(page_container_, chain_, chain_name_);
    pages_.push_back(plugin_page_);
    for (wxWindow* page : pages_) page_sizer->Add(page, 1, wxEXPAND);
    // Matches the initial selection of entry 0. SetSelection sends no event, so show_page does not
    // run for it.
    pages_[1]->Hide();
    page_container_->SetSizer(page_sizer);
    body->Add(page_container_, 1, wxALL | wxEXPAND, kMargin);
    outer->Add(body, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CLOSE, tr_wx("&Close")), 0, wxALL, kMargin);
    outer->Add(buttons, 0, wxEXPAND);
    SetSizer(outer);

    // A hidden page has no say in the fitted size: the page area is made as wide as the plug-in
    // page needs (its button rows), so the dialog is fitted for it too.
    page_container_->SetMinSize(wxSize(plugin_page_->GetBestSize().x, -1));
    // The fitted size is raised to at least 700 by 600 and then also becomes the minimum: a fitted
    // 640 by 720 gives 700 by 720. The window can therefore grow but never shrink below what its
    // contents need.
    Fit();
    const wxSize fitted = GetSize();
    const wxSize size(std::max(fitted.x, 700), std::max(fitted.y, 600));
    SetSize(size);
    SetMinSize(size);
    CentreOnParent();
    k83wxcontrols::label_groups_by_own_titles(this);

    // Runs after all the controls above have been created, so that the theme can reach them. The
    // manager is optional and may be null.
    if (theme_manager) theme_manager->apply_theme(this);

#ifndef __WXMSW__
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown()) on_first_show();
        event.Skip();
    });
#endif

    category_list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { show_page(category_list_->GetSelection()); });
    category_list_->SetFocus();

    // Back from a plug-in's own editor window: show the values edited there.
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        // Acts on activation only, not when the window loses it. The call returns early if no
        // plug-in is shown or no value has changed, so an ordinary return to the window does not
        // rebuild the controls.
        if (event.GetActive()) plugin_page_->refresh_parameters();
        event.Skip();
    });
    // The event is not skipped, so this handler alone decides how the dialog goes away.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { on_close_request(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Keys other than Escape are skipped so that they still reach the focused control.
        if (event.GetKeyCode() == WXK_ESCAPE) Close();
        else event.Skip();
    });
}

// Creates one box per entry of EFFECT_SECTIONS, with an enable switch and the sliders whose spec
// names the same effect. Initial values are read from chain_, which must therefore be set before
// this runs.
wxWindow* EffectsDialog::build_builtin_page(wxWindow* parent) {
    auto* page = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    page->SetScrollRate(0, 10);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    chain_switch_ = new wxCheckBox(page, wxID_ANY, to_wx(format_text(_("Enable effects for {}"), chain_name_)));
    chain_switch_->SetValue(chain_.enabled());
    chain_switch_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { chain_.set_enabled(event.IsChecked()); });
    sizer->Add(chain_switch_, 0, wxALL, 10);
    sizer->Add(new wxStaticLine(page), 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

    // Both vectors get their final size first, because they are indexed by table position. Entries
    // that are never filled keep their null pointers, which is what slider() and value_label()
    // then return.
    sliders_.resize(EFFECT_SLIDERS.size());
    sections_.resize(EFFECT_SECTIONS.size());
    for (std::size_t s = 0; s < EFFECT_SECTIONS.size(); ++s) {
        const EffectSectionSpec& section = EFFECT_SECTIONS[s];
        auto* box = new wxStaticBoxSizer(wxVERTICAL, page, tr_wx(section.title));
        wxWindow* box_parent = box->GetStaticBox();
        auto* enable = new wxCheckBox(box_parent, wxID_ANY, tr_wx("Enable"));
        const bool on = chain_.effect_enabled(section.effect);
        enable->SetValue(on);
        const wxString enable_name = to_wx(effect_control_name(chain_name_, _(section.enable_label)));
        k83wxcontrols::set_accessible_name(enable, enable_name);
        enable->SetName(enable_name);
        box->Add(enable, 0, wxALL, kMargin);
        sections_[s].enable = enable;

        // Each slider is filed twice: the one at table index 4, if it belongs to section 1, lands
        // in sliders_[4] and is appended to sections_[1].sliders. The first gives lookup by table
        // index, the second lets the section's switch reach its own sliders.
        for (std::size_t i = 0; i < EFFECT_SLIDERS.size(); ++i) {
            const EffectSliderSpec& spec = EFFECT_SLIDERS[i];
            if (spec.effect != section.effect) continue;
            const auto value = chain_.slider_position(spec);
            if (!value) continue;  // the chain has no such effect object: the switch stands alone
            sliders_[i] = make_slider(box_parent, box, spec, *value);
            sliders_[i].slider->Enable(on);
            sections_[s].sliders.push_back(sliders_[i].slider);
        }

        // Captures the index s and looks the section up when the event arrives. Sliders of a
        // disabled effect are greyed out but keep their positions.
        enable->Bind(wxEVT_CHECKBOX, [this, s](wxCommandEvent& event) {
            const bool checked = event.IsChecked();
            chain_.enable_effect(EFFECT_SECTIONS[s].effect, checked);
            for (wxSlider* slider : sections_[s].sliders) slider->Enable(checked);
        });
        sizer->Add(box, 0, wxALL | wxEXPAND, kMargin);
    }
    page->SetSizer(sizer);
    page->FitInside();
    return page;
}

// The move handler keeps a reference to spec, so spec must outlive the slider; build_builtin_page
// passes an element of EFFECT_SLIDERS, not a local copy. The format is copied instead.
EffectsDialog::SliderRow EffectsDialog::make_slider(wxWindow* parent, wxSizer* sizer, const EffectSliderSpec& spec,
                                                    int value) {
    const std::string label = _(spec.label);
    const SliderFormat format = spec.format;
    const EffectSliderRow row = make_effect_slider(
        parent, sizer, to_wx(label), to_wx(effect_control_name(chain_name_, label)), value, spec.min, spec.max,
        [format](int v) { return format_slider_value(format, v); },
        [this, &spec](int v) { chain_.apply_slider(spec, v); });
    return SliderRow{row.slider, row.value_label};
}

// Ignores an index outside pages_, including the -1 of an empty list selection. The container is
// laid out first to give the visible page its size, then the page arranges its contents within it.
void EffectsDialog::show_page(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i]->Show(static_cast<int>(i) == index);
    page_container_->Layout();
    pages_[index]->Layout();
}

void EffectsDialog::on_first_show() {
    if (first_shown_) return;
    // Set before the size check below, so later show events do nothing even if the area was empty
    // the first time.
    first_shown_ = true;
    // Gives the hidden pages a size, so a page has one before it is first shown.
    const wxSize area = page_container_->GetClientSize();
    if (area.x <= 0 || area.y <= 0) return;
    for (wxWindow* page : pages_) {
        if (page->IsShown()) continue;
        page->SetSize(0, 0, area.x, area.y);
        page->Layout();
    }
}

// The flag is set before the callback, so a second close request, even one made from within
// on_closed_, has no effect. The owner is told first, while the dialog still exists, and then
// Destroy() schedules the deletion.
void EffectsDialog::on_close_request() {
    if (closing_) return;
    closing_ = true;
    if (on_closed_) on_closed_();
    Destroy();
}

}  // namespace zentavo::gui
