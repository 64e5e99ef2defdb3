// The modal "Sleep Timer" dialog: minutes until the action and the action, and while a timer
// runs its remaining time and a "Cancel Timer" button. The caller tells the three endings apart:
// OK (GetTimerConfig gives the new timer), "Cancel Timer" (Cancel, WasTimerCancelled is true)
// and Cancel, Escape or closing (Cancel, WasTimerCancelled is false).
// Threads: GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>

#include "gui/core/sleep_timer_model.h"

class wxButton;
class wxStaticText;

namespace zentavo::gui {

class SleepTimerDialog : public wxDialog {
public:
    /// `current_config` is the running (or last) timer's configuration; `remaining_seconds` is
    /// given only while a timer runs.
    explicit SleepTimerDialog(wxWindow* parent,
                              const std::optional<sleep_timer::SleepTimerConfig>& current_config = std::nullopt,
                              std::optional<double> remaining_seconds = std::nullopt);

    /// The spin's minutes and the selected entry's action (the first action when none is selected).
    sleep_timer::SleepTimerConfig GetTimerConfig() const;
    /// Whether the dialog ended through "Cancel Timer".
    bool WasTimerCancelled() const { return _timer_cancelled; }

    wxSpinCtrl* minutes_spin = nullptr;
    wxChoice* action_choice = nullptr;
    wxStaticText* status_text = nullptr;        ///< only while a timer runs
    wxButton* cancel_timer_button = nullptr;    ///< only while a timer runs

private:
    void _create_ui(const std::optional<sleep_timer::SleepTimerConfig>& current_config,
                    std::optional<double> remaining_seconds);
    void _on_ok(wxCommandEvent& event);
    void _on_cancel_timer(wxCommandEvent& event);
    void end_with(int code);

    bool _timer_cancelled = false;
    std::vector<std::string> _action_values;
};

}  // namespace zentavo::gui
