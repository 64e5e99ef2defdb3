// The effects dialog's plug-in page: the chain's plug-in slots in processing order, adding,
// removing, moving and switching them, the plug-in's own editor, and one named control for each
// parameter of the selected plug-in. Every change goes to the chain at once.
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "gui/core/effect_chain_controls.h"
#include "gui/core/effects_page.h"

class wxButton;
class wxCheckBox;
class wxListBox;
class wxScrolledWindow;
class wxStaticBoxSizer;
class wxStaticText;


namespace zentavo::gui {

class EffectsPluginPage : public wxPanel {
public:
    /// Message boxes and questions the page puts to the operator; replaceable for tests.
    struct Prompts {
        std::function<bool(const wxString& text, const wxString& title)> confirm;
        std::function<void(const wxString& text, const wxString& title, long icon)> message;
        /// Answers the chosen entry, or -1 when cancelled.
        std::function<int(const wxString& text, const wxString& title, const wxArrayString& choices)> choose;
    };

    EffectsPluginPage(wxWindow* parent, EffectChainControls chain, std::string chain_name);

    /// Loads a file or bundle folder into a new last slot (asking for the sub-plug-in of a bundle
    /// with several); answers whether a plug-in was added.
    bool load_path(const std::string& path);
    void remove_selected();
    void move_selected(int direction);
    void open_editor();
    void select_row(int row);
    /// Rebuilds the parameter panel when the selected plug-in's values changed since it was
    /// built (edits made in the plug-in's own editor); answers whether it did.
    bool refresh_parameters();

    void set_prompts(Prompts prompts) { prompts_ = std::move(prompts); }

    /// The folder the plug-in file and bundle choosers start in: the folder of the plug-in last
    /// chosen in this run when it still exists, else the user's home folder. (Without a start
    /// folder GTK opens its "Recent" place, where the keyboard cannot get a folder chosen.)
    static wxString chooser_start_folder();
    /// Remembers the folder that holds a chosen plug-in file or bundle.
    static void remember_chosen_plugin(const wxString& path);

    wxListBox* slot_list() const { return listbox_; }
    wxButton* add_button() const { return add_btn_; }
    wxButton* add_bundle_button() const { return add_bundle_btn_; }
    wxCheckBox* enable_box() const { return enable_cb_; }
    wxButton* remove_button() const { return remove_btn_; }
    wxButton* up_button() const { return up_btn_; }
    wxButton* down_button() const { return down_btn_; }
    wxButton* editor_button() const { return editor_btn_; }
    wxScrolledWindow* parameter_panel() const { return param_scroll_; }

private:
    void refresh_list();
    void update_buttons();
    void on_row_chosen();
    void rebuild_parameters(int index);
    void clear_parameters();
    void add_parameter_control(int index, const PluginParamPlan& plan);
    void mark_set_here(std::size_t position);
    void add_from_file();
    void add_from_bundle();

    EffectChainControls chain_;
    std::string chain_name_;
    Prompts prompts_;

    wxListBox* listbox_ = nullptr;
    wxCheckBox* enable_cb_ = nullptr;
    wxButton* add_btn_ = nullptr;
    wxButton* add_bundle_btn_ = nullptr;
    wxButton* remove_btn_ = nullptr;
    wxButton* up_btn_ = nullptr;
    wxButton* down_btn_ = nullptr;
    wxButton* editor_btn_ = nullptr;
    wxStaticText* load_status_ = nullptr;
    wxStaticBoxSizer* mgmt_box_ = nullptr;
    wxScrolledWindow* param_scroll_ = nullptr;
    wxSizer* param_inner_ = nullptr;
    int shown_slot_ = -1;               // the slot the parameter panel shows
    std::vector<double> shown_values_;  // its values when the panel was built
};

}  // namespace zentavo::gui
