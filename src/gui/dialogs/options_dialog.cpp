/*
 * Shows the program's options on six pages and carries their values between the wx controls and an
 * options model. construct() makes the model, builds the controls from its choices, loads its
 * values and only then binds the handlers. From then on an edit copies every control into the
 * model, and the model answers whether Apply is enabled. Apply, OK and Cancel are carried out by
 * the model too, while the dialog shows the resulting error or restart message. The device list
 * and the ffmpeg answer may arrive after opening, so timers on the GUI thread poll for them and
 * refill the one choice each concerns.
 */
#include "gui/dialogs/options_dialog.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "config/config_manager.h"
#include "gui/folder_chooser.h"
#include "gui/core/background_work.h"
#include "gui/core/mixer_controls.h"
#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/accessible_listbook.h"
#include "k83wxcontrols/accessible_spin_ctrl.h"
#include "utils/ffmpeg_probe.h"
#include "utils/i18n.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::gui {

namespace r = options_ranges;

namespace {

wxString tr_wx(const char* message) { return to_wx(utils::tr(message)); }

// An entry's position in the list equals its index in `entries`, and that index is what the model
// stores. Clear() also drops the selection, so a caller that refills a live choice has to select
// again afterwards.
void fill_choice(wxChoice* choice, const std::vector<ChoiceEntry>& entries) {
    choice->Clear();
    for (const auto& entry : entries) choice->Append(to_wx(entry.label));
}

/// The row labels of the page being built; `align_row_labels` gives them one width, so that the
/// fields of a page start in one column instead of each after its own label.
std::vector<wxStaticText*> page_row_labels;

// Each page builder calls this once, after its last row. With labels 60, 90 and 75 pixels wide,
// all three get a minimum of 90; the -1 leaves the height to the label. Emptying the list matters
// as much as the widths: otherwise the labels of one page would widen those of the next.
void align_row_labels() {
    int widest = 0;
    for (wxStaticText* label : page_row_labels) widest = std::max(widest, label->GetBestSize().x);
    for (wxStaticText* label : page_row_labels) label->SetMinSize(wxSize(widest, -1));
    page_row_labels.clear();
}

/// A row: the label (the name and ":") beside the stretching control, named after the label.
void add_row(wxWindow* parent, wxSizer* sizer, const wxString& name, wxWindow* control,
             wxWindow* extra = nullptr) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(parent, wxID_ANY, name + ":");
    // The control carries the name itself; left to the toolkit, a row's label would become the
    // label of whichever control follows (a choice or spin control is passed over), and a screen
    // reader would read the next row by this row's name ("Port: text" for the mountpoint).
    k83wxcontrols::detach_label(label);
    // Only collected here; the common width is known once the page has all its rows.
    page_row_labels.push_back(label);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(control, 1, wxEXPAND);
    // Proportion 0 keeps the extra control at its own width, while the main control takes the rest
    // of the row.
    if (extra) row->Add(extra, 0, wxLEFT, 5);
    // The accessible name leaves out the colon that the visible label carries.
    k83wxcontrols::set_accessible_name(control, name);
    sizer->Add(row, 0, wxEXPAND | wxALL, 5);
}

// `name` is the untranslated text; add_row gets the translation. The new choice has no selection
// until load_controls sets one.
wxChoice* add_choice(wxWindow* parent, wxSizer* sizer, const char* name, const std::vector<ChoiceEntry>& entries) {
    auto* choice = new wxChoice(parent, wxID_ANY);
    fill_choice(choice, entries);
    add_row(parent, sizer, tr_wx(name), choice);
    return choice;
}

// The field starts at its minimum, as a placeholder until load_controls puts in the model's value.
wxSpinCtrl* add_spin(wxWindow* parent, wxSizer* sizer, const char* name, int minimum, int maximum) {
    auto* spin = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                minimum, maximum, minimum);
    add_row(parent, sizer, tr_wx(name), spin);
    return spin;
}

wxTextCtrl* add_text(wxWindow* parent, wxSizer* sizer, const char* name, long style = 0) {
    auto* text = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    add_row(parent, sizer, tr_wx(name), text);
    return text;
}

wxCheckBox* add_check(wxWindow* parent, wxSizer* sizer, const char* label) {
    auto* check = new wxCheckBox(parent, wxID_ANY, tr_wx(label));
    // The "&" that marks the access key is taken out of the spoken name: "&Reopen the last project
    // on startup" is read as "Reopen the last project on startup".
    k83wxcontrols::set_accessible_name(check, wxControl::RemoveMnemonics(tr_wx(label)));
    sizer->Add(check, 0, wxALL, 5);
    return check;
}

// Turns a position without an entry into "nothing selected" instead of handing wx an invalid
// index. With three entries, 0 to 2 are selected as they are, while -1 or 3 clears the selection;
// store_controls then reads that back as wxNOT_FOUND, which is -1.
void select(wxChoice* choice, int position) {
    choice->SetSelection(position >= 0 && position < static_cast<int>(choice->GetCount()) ? position : wxNOT_FOUND);
}

// The model holds UTF-8 strings; this is the way back from what to_wx put into the field.
std::string text_of(const wxTextCtrl* text) { return text->GetValue().utf8_string(); }

/// A page scrolls vertically when the dialog is smaller than its rows (the focused control is
/// scrolled into view).
wxScrolledWindow* new_page(wxWindow* parent) {
    auto* page = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL);
    // A horizontal rate of 0 means no sideways scrolling, so the rows are fitted to the page
    // width; vertically a page moves in steps of 10 pixels.
    page->SetScrollRate(0, 10);
    return page;
}

}  // namespace

/// The device list, handed from the job that lists it to the GUI thread.
struct OptionsDialog::DeviceAnswer {
    // Guards `devices`, which the background job writes and the dialog's timer reads.
    std::mutex mutex;
    // No value means that the job has not answered yet. An empty vector is an answer as well: no
    // devices were found, or listing them failed.
    std::optional<std::vector<OutputDeviceRow>> devices;

    void give(std::vector<OutputDeviceRow> listed) {
        std::lock_guard lock(mutex);
        devices = std::move(listed);
    }
    // Answers nothing until give() has run. Moving out of an optional leaves it holding a
    // moved-from value, so a second call after an answer would still report one, with unspecified
    // contents; the caller therefore stops polling at the first answer.
    std::optional<std::vector<OutputDeviceRow>> take() {
        std::lock_guard lock(mutex);
        return std::move(devices);
    }
};

// Owns the speech adapter whose address construct() hands to the model. It is held by the dialog
// because the constructor that makes it has no other place to keep it.
struct OptionsDialog::SpeechLink {
    explicit SpeechLink(utils::TTSManager& tts) : speech(tts) {}
    TtsManagerSpeech speech;
};

// Builds the sources from the program's real services, starting the slow queries in the
// background, and leaves the rest to construct(). It never waits for those queries.
OptionsDialog::OptionsDialog(wxWindow* parent, config::ConfigManager& config, ThemeManager* theme, OptionsHost& host,
                             utils::TTSManager& tts, const MixerControls& mixer, BackgroundWork& work)
    : wxDialog(parent, wxID_ANY, tr_wx("Options"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      config_manager(&config),
      theme_manager(theme),
      speech_link_(std::make_unique<SpeechLink>(tts)) {
    OptionsSources sources;
    // Listing the devices opens the sound library and every device (seconds on a busy machine,
    // longer with a sound server that does not answer): a job does it, the audio page follows.
    device_answer_ = std::make_shared<DeviceAnswer>();
    // The job captures a shared pointer to the answer and its own copy of `mixer`, not the dialog.
    // It can therefore finish after the dialog is gone, and its answer is then simply dropped with
    // the last pointer.
    const bool listing = work.run([answer = device_answer_, mixer] {
        std::vector<OutputDeviceRow> devices;
        try {
            devices = mixer.output_devices();
        } catch (const std::exception& e) {
            // A failure is logged and the still empty list is handed over all the same, because
            // the timer polls until some answer comes.
            utils::get_logger("options").error("Error querying audio devices: {}", e.what());
        }
        answer->give(std::move(devices));
    });
    // When the job was not accepted nobody else would ever answer, so an empty list is given here
    // and the first timer tick ends the polling.
    if (!listing) device_answer_->give({});
    sources.languages = [] { return utils::get_i18n()->get_available_languages(); };
    // Probed once per program run, in the background from the program's start; until the answer
    // is in, the dialog offers every format and follows the answer when it comes.
    sources.ffmpeg_available = utils::known_ffmpeg();
    // The result of the check is not used here; the timer set up in construct() picks it up
    // through known_ffmpeg().
    if (!sources.ffmpeg_available) work.run_unowned([] { utils::check_ffmpeg(); });
    construct(&host, &speech_link_->speech, sources);
}

// Takes the host, the speech and the sources ready-made from the caller. `device_answer_` stays
// null on this path, so no device timer is started and the list the model builds from the sources
// stands.
OptionsDialog::OptionsDialog(wxWindow* parent, config::ConfigManager& config, ThemeManager* theme,
                             OptionsHost* host, OptionsSpeech* speech, const OptionsSources& sources)
    : wxDialog(parent, wxID_ANY, tr_wx("Options"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      config_manager(&config),
      theme_manager(theme) {
    construct(host, speech, sources);
}

// Defined here rather than in the header because destroying the SpeechLink behind its unique_ptr
// needs the complete type, which only this file has.
OptionsDialog::~OptionsDialog() = default;

// The order of the steps matters. The page builders read the model's choices, so the model comes
// first; the theme and the group labels are applied to controls that must already exist. Both
// constructors end here.
void OptionsDialog::construct(OptionsHost* host, OptionsSpeech* speech, const OptionsSources& sources) {
    model_ = std::make_unique<OptionsModel>(*config_manager, theme_manager, speech, host, sources);
    _create_ui();
    load_controls();
    // Bound after loading, so that filling the controls does not count as an edit by the user.
    bind_handlers();
    _update_apply_state();
    // Sizing comes before centring, since the centre position depends on the final size.
    _fit_to_pages();
    CentreOnParent();
    k83wxcontrols::label_groups_by_own_titles(this);
    if (theme_manager) theme_manager->apply_theme(this);
    book->GetListBox()->SetFocus();
    if (!sources.ffmpeg_available) {
        ffmpeg_wait_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (const std::optional<bool> answer = utils::known_ffmpeg()) {
                // Stopped before the answer is applied, so that no further tick applies it again.
                ffmpeg_wait_.Stop();
                _apply_ffmpeg_answer(*answer);
            }
        });
        ffmpeg_wait_.Start(ANSWER_WAIT_INTERVAL_MS);
    }
    // Null when the sources came from the caller; there is then nothing to wait for. Polling keeps
    // all changes to the controls on the GUI thread, although the list is made by a background
    // job.
    if (device_answer_) {
        devices_wait_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (std::optional<std::vector<OutputDeviceRow>> devices = device_answer_->take()) {
                devices_wait_.Stop();
                _apply_device_answer(*devices);
            }
        });
        devices_wait_.Start(ANSWER_WAIT_INTERVAL_MS);
    }
}

// Stores the controls first, so that edits made while the list was being fetched are in the model
// before it changes. The selection is then taken from the model again, because a position in the
// old list need not mean the same device in the new one.
void OptionsDialog::_apply_device_answer(const std::vector<OutputDeviceRow>& devices) {
    store_controls();
    model_->set_output_devices(devices);
    fill_choice(device_choice, model_->choices().devices);
    select(device_choice, model_->values.audio.device);
    // The refilled choice may need another width, so its page is laid out again.
    device_choice->GetParent()->Layout();
    _update_apply_state();
}

// Refills the format list and adds, changes or removes the note below the bitrate row to suit the
// answer. As with the devices, the controls are stored first so that pending edits survive.
void OptionsDialog::_apply_ffmpeg_answer(bool available) {
    store_controls();
    // False means that the answer changed nothing in the model's choices, so the controls can stay
    // as they are.
    if (!model_->set_ffmpeg_available(available)) return;
    const auto& c = model_->choices();
    fill_choice(format_choice, c.formats);
    select(format_choice, model_->values.recorder.format);
    wxWindow* page = format_choice->GetParent();
    if (!c.ffmpeg_note.empty()) {
        if (!ffmpeg_note) {
            ffmpeg_note = new wxStaticText(page, wxID_ANY, wxEmptyString);
            ffmpeg_note->SetForegroundColour(wxColour(128, 128, 128));
            // Between the bitrate row and the bit-depth row, as when the answer is known at opening.
            wxSizer* sizer = page->GetSizer();
            const wxSizerItemList& rows = sizer->GetChildren();
            std::size_t position = 0;
            // Counts the rows up to and including the one that holds the bitrate choice. The
            // format row makes `position` 1 and the bitrate row makes it 2, so the note is
            // inserted at index 2, before the bit depth. Without a match the count ends at the
            // number of rows and the note goes last.
            for (const wxSizerItem* row : rows) {
                ++position;
                if (row->GetSizer() && row->GetSizer()->GetItem(bitrate_choice)) break;
            }
            sizer->Insert(position, ffmpeg_note, 0, wxALL, 10);
        }
        ffmpeg_note->SetLabel(to_wx(c.ffmpeg_note));
    } else if (ffmpeg_note) {
        // Destroying the window also takes it out of its sizer. The pointer is cleared because it
        // is what tells this method whether a note exists.
        ffmpeg_note->Destroy();
        ffmpeg_note = nullptr;
    }
    page->Layout();
    _update_apply_state();
}

void OptionsDialog::_create_ui() {
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);

    book = new k83wxcontrols::AccessibleListbook(panel, wxID_ANY);
    book->SetStaticLabel(tr_wx("Cate&gories"));
    k83wxcontrols::set_accessible_name(book->GetListBox(), tr_wx("Categories"));
    wxWindow* area = book->GetPageArea();
    // The order here must match OPTIONS_PAGE_TITLES and the values of OptionsPage: titles are
    // paired by index, and _on_page_changed casts the selected index to the enum. The braces also
    // guarantee that the builders run from left to right, each finishing its row labels before the
    // next begins.
    pages = {_create_general_tab(area),    _create_audio_tab(area),     _create_automation_tab(area),
             _create_recorder_tab(area),   _create_streaming_tab(area), _create_tts_tab(area)};
    for (std::size_t i = 0; i < OPTIONS_PAGE_COUNT; ++i) book->AddPage(pages[i], tr_wx(OPTIONS_PAGE_TITLES[i]), i == 0);
    column->Add(book, 1, wxEXPAND | wxALL, 10);

    // Built by hand: the toolkit's button sizer would reorder the buttons on GTK.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(panel, wxID_OK, tr_wx("&OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxRIGHT, 5);
    buttons->Add(new wxButton(panel, wxID_CANCEL, tr_wx("&Cancel")), 0, wxRIGHT, 5);
    apply_button = new wxButton(panel, wxID_APPLY, tr_wx("&Apply"));
    // Disabled until the model reports something to apply.
    apply_button->Disable();
    buttons->Add(apply_button);
    column->Add(buttons, 0, wxEXPAND | wxALL, 5);

    panel->SetSizer(column);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);
}

// Sets the pattern for the other pages: the controls are made in reading order, which is also
// their Tab order, then the labels are aligned and the sizer is attached. Values are left to
// load_controls.
wxPanel* OptionsDialog::_create_general_tab(wxWindow* parent) {
    const auto& c = model_->choices();
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    language_choice = add_choice(page, sizer, "Language", c.languages);
    deck_count_spin = add_spin(page, sizer, "Initial number of decks", r::deck_count_min, r::deck_count_max);
    theme_choice = add_choice(page, sizer, "Theme", c.themes);
    remember_last_project_check = add_check(page, sizer, "&Reopen the last project on startup");
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

wxPanel* OptionsDialog::_create_audio_tab(wxWindow* parent) {
    const auto& c = model_->choices();
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // This list may still be waiting for the background job; _apply_device_answer refills it when
    // the answer comes.
    device_choice = add_choice(page, sizer, "Output Device", c.devices);
    buffer_choice = add_choice(page, sizer, "Buffer size", c.buffer_sizes);
    rate_choice = add_choice(page, sizer, "Sample rate", c.sample_rates);
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

wxPanel* OptionsDialog::_create_automation_tab(wxWindow* parent) {
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* crossfade_group = new wxStaticBoxSizer(wxVERTICAL, page, tr_wx("Crossfade"));
    // The controls of a group are made as children of its static box, not of the page, which ties
    // them to the group's title.
    wxWindow* crossfade_box = crossfade_group->GetStaticBox();
    interval_spin = add_spin(crossfade_box, crossfade_group, "Switch Interval (seconds)", r::interval_min,
                             r::interval_max);
    crossfade_check = add_check(crossfade_box, crossfade_group, "Enable Crossfade");
    // This control brings its own label and so does not go through add_row. It also receives its
    // value here, at construction; load_controls does not set it but only reads back the number it
    // shows.
    crossfade_ctrl = new k83wxcontrols::AccessibleSpinCtrl(crossfade_box, tr_wx("Crossfade Duration (seconds)") + ":",
                                                           model_->values.automation.crossfade_duration,
                                                           r::duration_min, r::duration_max, r::duration_step);
    crossfade_group->Add(crossfade_ctrl, 0, wxEXPAND | wxALL, 5);
    // Added by hand so that the duration field lines up with the rows made by add_row.
    if (crossfade_ctrl->label) page_row_labels.push_back(crossfade_ctrl->label);
    sizer->Add(crossfade_group, 0, wxEXPAND | wxBOTTOM, 10);

    auto* level_group = new wxStaticBoxSizer(wxVERTICAL, page, tr_wx("Level-Based Switching"));
    wxWindow* level_box = level_group->GetStaticBox();
    level_switch_check = add_check(level_box, level_group, "Enable level-based switching");
    threshold_spin = add_spin(level_box, level_group, "Threshold (dB)", r::threshold_min, r::threshold_max);
    hysteresis_spin = add_spin(level_box, level_group, "Hysteresis (dB)", r::hysteresis_min, r::hysteresis_max);
    hold_time_spin = add_spin(level_box, level_group, "Hold Time (seconds)", r::hold_time_min, r::hold_time_max);
    sizer->Add(level_group, 0, wxEXPAND);
    // Called once after both groups, so their fields share one label width.
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

wxPanel* OptionsDialog::_create_recorder_tab(wxWindow* parent) {
    const auto& c = model_->choices();
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    format_choice = add_choice(page, sizer, "Format", c.formats);
    bitrate_choice = add_choice(page, sizer, "Bitrate (compressed formats)", c.bitrates);
    // The note exists only when there is something to say; otherwise `ffmpeg_note` stays null and
    // _apply_ffmpeg_answer can still create it later.
    if (!c.ffmpeg_note.empty()) {
        ffmpeg_note = new wxStaticText(page, wxID_ANY, to_wx(c.ffmpeg_note));
        ffmpeg_note->SetForegroundColour(wxColour(128, 128, 128));
        sizer->Add(ffmpeg_note, 0, wxALL, 10);
    }
    depth_choice = add_choice(page, sizer, "Bit Depth (WAV only)", c.bit_depths);
    preroll_spin = add_spin(page, sizer, "Pre-Roll (seconds)", r::pre_roll_min, r::pre_roll_max);
    preroll_spin->SetToolTip(tr_wx("Buffer audio before recording starts (0 to disable)"));
    output_dir_text = new wxTextCtrl(page, wxID_ANY);
    // The escaped bytes are UTF-8, so they are converted explicitly; the plain constructor would
    // read them in the encoding of the current locale.
    const wxString browse = tr_wx("Browse") + wxString::FromUTF8(" \xE2\x80\xA6");
    browse_button = new wxButton(page, wxID_ANY, browse);
    k83wxcontrols::set_accessible_name(browse_button, browse);
    add_row(page, sizer, tr_wx("Output Directory"), output_dir_text, browse_button);
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

wxPanel* OptionsDialog::_create_streaming_tab(wxWindow* parent) {
    const auto& c = model_->choices();
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    stream_server_text = add_text(page, sizer, "Server");
    stream_port_spin = add_spin(page, sizer, "Port", r::port_min, r::port_max);
    stream_mount_text = add_text(page, sizer, "Mountpoint");
    // Masked on screen only: GetValue still answers the typed text, so the field is loaded and
    // stored like the others.
    stream_credentials_text = add_text(page, sizer, "Username:Password", wxTE_PASSWORD);
    stream_codec_choice = add_choice(page, sizer, "Codec", c.stream_codecs);
    stream_bitrate_choice = add_choice(page, sizer, "Bitrate", c.stream_bitrates);
    stream_name_text = add_text(page, sizer, "Stream Name");
    stream_description_text = add_text(page, sizer, "Description");
    stream_genre_text = add_text(page, sizer, "Genre");
    stream_url_text = add_text(page, sizer, "Website URL");
    stream_public_check = add_check(page, sizer, "List stream as public");
    connect_at_startup_check = add_check(page, sizer, "Connect livestream at startup");
    auto_reconnect_check = add_check(page, sizer, "Auto-reconnect on connection loss");
    wait_spin = add_spin(page, sizer, "Reconnect Wait (seconds)", r::reconnect_wait_min, r::reconnect_wait_max);
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

wxPanel* OptionsDialog::_create_tts_tab(wxWindow* parent) {
    const auto& c = model_->choices();
    auto* page = new_page(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    tts_enabled_check = add_check(page, sizer, "Enable text-to-speech announcements");
    tts_engine_choice = add_choice(page, sizer, "Engine", c.tts_engines);
    // Made without add_choice because its entries are plain names, and because fill_voice_choice
    // has to fill it again whenever the engine changes.
    tts_voice_choice = new wxChoice(page, wxID_ANY);
    add_row(page, sizer, tr_wx("Voice"), tts_voice_choice);
    fill_voice_choice();
    tts_rate_spin = add_spin(page, sizer, "Rate (%, 0=default)", r::tts_rate_min, r::tts_rate_max);
    tts_volume_spin = add_spin(page, sizer, "Volume (%, -1=default)", r::tts_volume_min, r::tts_volume_max);
    tts_test_button = new wxButton(page, wxID_ANY, tr_wx("Test voice"));
    sizer->Add(tts_test_button, 0, wxALL, 5);
    align_row_labels();
    page->SetSizer(sizer);
    return page;
}

// Shows the voices the model currently lists and leaves none selected; the caller selects one
// afterwards.
void OptionsDialog::fill_voice_choice() {
    tts_voice_choice->Clear();
    for (const auto& name : model_->choices().tts_voices) tts_voice_choice->Append(to_wx(name));
}

void OptionsDialog::_fit_to_pages() {
    // Only the General page is shown now, so it alone decides the fitted size.
    Fit();
    wxSize size = GetSize();
    size.SetWidth(std::max(size.GetWidth(), 700));
    size.SetHeight(std::max(size.GetHeight(), 600));
    SetSize(size);
    // A taller or wider page would have its last rows cut off: the dialog grows until the largest
    // page fits, as far as the screen allows (beyond that the pages scroll).
    Layout();
    const wxSize area = book->GetPageArea()->GetClientSize();
    wxSize needed(0, 0);
    // The hidden pages count as well: a sizer can tell its minimum size without being shown.
    for (wxPanel* page : pages)
        if (page && page->GetSizer()) needed.IncTo(page->GetSizer()->GetMinSize());
    // The slack keeps a page that only just fits from scrolling by a few pixels.
    constexpr int slack = 24;
    // With an area of 480 by 400 and pages needing 500 by 390, the width grows by 500 + 24 - 480 =
    // 44. The height grows by 390 + 24 - 400 = 14, because 390 is more than 400 - 24 = 376.
    if (needed.x > area.x) size.IncBy(needed.x + slack - area.x, 0);
    if (needed.y > area.y - slack) size.IncBy(0, needed.y + slack - area.y);
    // The parent's screen is asked for because the dialog is centred on the parent only after
    // this. If no display is found, the first one is used.
    const int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0 : static_cast<unsigned>(display)).GetClientArea();
    size.DecTo(screen.GetSize());
    SetSize(size);
    // The fitted size is also the smallest the user can drag the dialog to.
    SetMinSize(size);
}

// Most controls share one handler, which stores everything and asks the model about Apply. The
// theme and the speech engine have their own, because choosing one has further effects at once. A
// new control must be added here, in load_controls and in store_controls.
void OptionsDialog::bind_handlers() {
    for (wxChoice* choice : {language_choice, device_choice, buffer_choice, rate_choice, format_choice,
                             bitrate_choice, depth_choice, stream_codec_choice, stream_bitrate_choice,
                             tts_voice_choice})
        choice->Bind(wxEVT_CHOICE, &OptionsDialog::_on_control_changed, this);
    theme_choice->Bind(wxEVT_CHOICE, &OptionsDialog::_on_theme_change, this);
    tts_engine_choice->Bind(wxEVT_CHOICE, &OptionsDialog::_on_tts_engine_changed, this);
    for (wxSpinCtrl* spin : {deck_count_spin, interval_spin, threshold_spin, hysteresis_spin, hold_time_spin,
                             preroll_spin, stream_port_spin, wait_spin, tts_rate_spin, tts_volume_spin}) {
        spin->Bind(wxEVT_SPINCTRL, &OptionsDialog::_on_control_changed, this);
        // The text event also reports digits while they are being typed, so Apply reacts before
        // the field is left.
        spin->Bind(wxEVT_TEXT, &OptionsDialog::_on_control_changed, this);
    }
    for (wxCheckBox* check : {remember_last_project_check, crossfade_check, level_switch_check, stream_public_check,
                              connect_at_startup_check, auto_reconnect_check, tts_enabled_check})
        check->Bind(wxEVT_CHECKBOX, &OptionsDialog::_on_control_changed, this);
    for (wxTextCtrl* text : {output_dir_text, stream_server_text, stream_mount_text, stream_credentials_text,
                             stream_name_text, stream_description_text, stream_genre_text, stream_url_text})
        text->Bind(wxEVT_TEXT, &OptionsDialog::_on_control_changed, this);
    crossfade_ctrl->Bind(wxEVT_TEXT, &OptionsDialog::_on_control_changed, this);
    browse_button->Bind(wxEVT_BUTTON, &OptionsDialog::_on_browse_output_dir, this);
    tts_test_button->Bind(wxEVT_BUTTON, &OptionsDialog::_on_tts_test, this);
    book->Bind(wxEVT_LISTBOOK_PAGE_CHANGED, &OptionsDialog::_on_page_changed, this);
    // The three buttons are handled at the dialog, matched by their ids, as button events travel
    // up from the child to its parents.
    Bind(wxEVT_BUTTON, &OptionsDialog::_on_ok, this, wxID_OK);
    Bind(wxEVT_BUTTON, &OptionsDialog::_on_cancel, this, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &OptionsDialog::_on_apply, this, wxID_APPLY);
    Bind(wxEVT_CLOSE_WINDOW, &OptionsDialog::_on_close, this);
    Bind(wxEVT_SHOW, &OptionsDialog::_on_first_show, this);
}

// Puts the model's values into the controls. The lists must have been filled before this, since a
// position can only be selected in a list that has it. ChangeValue is used for texts because,
// unlike SetValue, it sends no text event.
void OptionsDialog::load_controls() {
    const auto& v = model_->values;
    select(language_choice, v.general.language);
    deck_count_spin->SetValue(v.general.deck_count);
    select(theme_choice, v.general.theme);
    remember_last_project_check->SetValue(v.general.remember_last_project);

    select(device_choice, v.audio.device);
    select(buffer_choice, v.audio.buffer_size);
    select(rate_choice, v.audio.sample_rate);

    interval_spin->SetValue(v.automation.switch_interval);
    crossfade_check->SetValue(v.automation.crossfade_enabled);
    level_switch_check->SetValue(v.automation.level_switch_enabled);
    threshold_spin->SetValue(v.automation.level_threshold_db);
    hysteresis_spin->SetValue(v.automation.level_hysteresis_db);
    hold_time_spin->SetValue(v.automation.level_hold_time);

    select(format_choice, v.recorder.format);
    select(bitrate_choice, v.recorder.bitrate);
    select(depth_choice, v.recorder.bit_depth);
    preroll_spin->SetValue(v.recorder.pre_roll_seconds);
    output_dir_text->ChangeValue(to_wx(v.recorder.output_directory));

    const auto& s = v.streaming;
    stream_server_text->ChangeValue(to_wx(s.server));
    stream_port_spin->SetValue(s.port);
    stream_mount_text->ChangeValue(to_wx(s.mountpoint));
    stream_credentials_text->ChangeValue(to_wx(s.credentials));
    select(stream_codec_choice, s.codec);
    select(stream_bitrate_choice, s.bitrate);
    stream_name_text->ChangeValue(to_wx(s.name));
    stream_description_text->ChangeValue(to_wx(s.description));
    stream_genre_text->ChangeValue(to_wx(s.genre));
    stream_url_text->ChangeValue(to_wx(s.url));
    stream_public_check->SetValue(s.is_public);
    connect_at_startup_check->SetValue(s.connect_at_startup);
    auto_reconnect_check->SetValue(s.auto_reconnect);
    wait_spin->SetValue(s.reconnect_wait);

    tts_enabled_check->SetValue(v.tts.enabled);
    select(tts_engine_choice, v.tts.engine);
    select(tts_voice_choice, v.tts.voice);
    tts_rate_spin->SetValue(v.tts.rate);
    tts_volume_spin->SetValue(v.tts.volume);

    // The duration field's number as it reads its own text, so an untouched field is unchanged.
    model_->settle_crossfade_duration(crossfade_ctrl->GetValue());
}

// The counterpart of load_controls: reads the controls of all six pages, not just the one shown.
// The handlers call it before asking the model to act, because the model sees only its own values.
// A choice with nothing selected is stored as -1.
void OptionsDialog::store_controls() {
    auto& v = model_->values;
    v.general.language = language_choice->GetSelection();
    v.general.deck_count = deck_count_spin->GetValue();
    v.general.theme = theme_choice->GetSelection();
    v.general.remember_last_project = remember_last_project_check->GetValue();

    v.audio.device = device_choice->GetSelection();
    v.audio.buffer_size = buffer_choice->GetSelection();
    v.audio.sample_rate = rate_choice->GetSelection();

    v.automation.switch_interval = interval_spin->GetValue();
    v.automation.crossfade_enabled = crossfade_check->GetValue();
    v.automation.crossfade_duration = crossfade_ctrl->GetValue();
    v.automation.level_switch_enabled = level_switch_check->GetValue();
    v.automation.level_threshold_db = threshold_spin->GetValue();
    v.automation.level_hysteresis_db = hysteresis_spin->GetValue();
    v.automation.level_hold_time = hold_time_spin->GetValue();

    v.recorder.format = format_choice->GetSelection();
    v.recorder.bitrate = bitrate_choice->GetSelection();
    v.recorder.bit_depth = depth_choice->GetSelection();
    v.recorder.pre_roll_seconds = preroll_spin->GetValue();
    v.recorder.output_directory = text_of(output_dir_text);

    auto& s = v.streaming;
    s.server = text_of(stream_server_text);
    s.port = stream_port_spin->GetValue();
    s.mountpoint = text_of(stream_mount_text);
    s.credentials = text_of(stream_credentials_text);
    s.codec = stream_codec_choice->GetSelection();
    s.bitrate = stream_bitrate_choice->GetSelection();
    s.name = text_of(stream_name_text);
    s.description = text_of(stream_description_text);
    s.genre = text_of(stream_genre_text);
    s.url = text_of(stream_url_text);
    s.is_public = stream_public_check->GetValue();
    s.connect_at_startup = connect_at_startup_check->GetValue();
    s.auto_reconnect = auto_reconnect_check->GetValue();
    s.reconnect_wait = wait_spin->GetValue();

    v.tts.enabled = tts_enabled_check->GetValue();
    v.tts.engine = tts_engine_choice->GetSelection();
    v.tts.voice = tts_voice_choice->GetSelection();
    v.tts.rate = tts_rate_spin->GetValue();
    v.tts.volume = tts_volume_spin->GetValue();
}

// The answer rests on the model's values, not on the controls, so edits have to be stored before
// this is called.
void OptionsDialog::_update_apply_state() {
    // Apply disables itself once pressed: the focus goes on to the category list, the next
    // control of the tab order, rather than staying on a disabled button.
    k83wxcontrols::set_enabled_keeping_focus(apply_button, model_->apply_enabled(), book ? book->GetListBox() : nullptr);
}

void OptionsDialog::_on_control_changed(wxCommandEvent& event) {
    // Skipped first, so the event still reaches other handlers when the method returns early.
    event.Skip();
    if (!model_) return;
    store_controls();
    model_->control_changed();
    _update_apply_state();
}

void OptionsDialog::_on_page_changed(wxCommandEvent& event) {
    event.Skip();
    const int selection = book->GetSelection();
    // Indexes 0 to 5 name a page. Anything else, such as -1 for no selection, tells the model that
    // no page is shown, and _on_apply then does nothing.
    if (selection >= 0 && selection < static_cast<int>(OPTIONS_PAGE_COUNT))
        model_->set_shown_page(static_cast<OptionsPage>(selection));
    else
        model_->set_shown_page(std::nullopt);
    // Asked again because the page shown has changed, even though no value has.
    _update_apply_state();
}

// A chosen theme takes effect immediately, without waiting for Apply. Without a theme manager only
// the model learns of the choice.
void OptionsDialog::_on_theme_change(wxCommandEvent&) {
    store_controls();
    model_->theme_changed();  // the theme manager's listeners re-colour the main window
    if (theme_manager) theme_manager->apply_theme(this);
    _update_apply_state();
}

// The new engine is stored first, so that the model can work out its voices; only then is the
// voice list refilled and the model's voice selected. Keeping the old list would leave the stored
// position pointing at a voice of the previous engine.
void OptionsDialog::_on_tts_engine_changed(wxCommandEvent&) {
    store_controls();
    model_->tts_engine_changed();
    fill_voice_choice();
    select(tts_voice_choice, model_->values.tts.voice);
    _update_apply_state();
}

// Stores first, so the test speaks with the settings on screen even when they have not been
// applied.
void OptionsDialog::_on_tts_test(wxCommandEvent&) {
    store_controls();
    model_->test_voice();
}

void OptionsDialog::_on_browse_output_dir(wxCommandEvent&) {
    const auto chosen = choose_folder(this, tr_wx("Choose recording output directory"), output_dir_text->GetValue());
    // SetValue is used on purpose: it sends the text event that runs _on_control_changed, which
    // stores the folder and updates Apply. When the chooser is cancelled, the field keeps its
    // text.
    if (chosen) output_dir_text->SetValue(to_wx(*chosen));
}

// An empty message means that no restart is needed, and no box appears.
void OptionsDialog::_show_restart_message(const std::vector<std::string>& reasons) {
    const std::string message = restart_message(reasons);
    if (message.empty()) return;
    wxMessageBox(to_wx(message), tr_wx("Restart Required"), wxOK | wxICON_INFORMATION, this);
}

void OptionsDialog::show_save_error(const std::string& error) {
    wxMessageBox(to_wx(error), tr_wx("Error"), wxOK | wxICON_ERROR, this);
}

void OptionsDialog::_on_apply(wxCommandEvent&) {
    store_controls();
    // Without a shown page there is nothing to apply.
    if (!model_->shown_page()) return;
    const auto result = model_->apply();
    // Brought up to date before any message box opens, so the button is already right while the
    // box waits, after a failure as well as after success.
    _update_apply_state();
    if (!result.ok()) {
        show_save_error(result.error);
        return;
    }
    _show_restart_message(result.reasons);
}

// Unlike Apply, this does not depend on a page being shown. The restart message comes before
// EndModal, so the dialog is still there as its parent.
void OptionsDialog::_on_ok(wxCommandEvent&) {
    store_controls();
    const auto result = model_->ok();
    if (!result.ok()) {
        show_save_error(result.error);  // the dialog stays open: nothing was kept
        return;
    }
    _show_restart_message(result.reasons);
    EndModal(wxID_OK);
}

// The controls are not stored, so edits still in them are left out. The model is told before
// closing because it has already acted on some choices, such as the theme.
void OptionsDialog::_on_cancel(wxCommandEvent&) {
    model_->cancel();
    EndModal(wxID_CANCEL);
}

// Gives the hidden pages the size of the page area and lays them out once, so that each already
// has its proper layout when it is first opened. The page in view is passed over, and so are
// events that report hiding.
void OptionsDialog::_on_first_show(wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown()) return;
    // Unbound before the size is checked, so this runs at the first showing only, whatever the
    // size turns out to be.
    Unbind(wxEVT_SHOW, &OptionsDialog::_on_first_show, this);
    const wxSize size = book->GetPageArea()->GetClientSize();
    if (size.GetWidth() <= 0 || size.GetHeight() <= 0) return;
    for (wxPanel* page : pages) {
        if (page->IsShown()) continue;
        page->SetSize(0, 0, size.GetWidth(), size.GetHeight());
        page->Layout();
    }
}

// Closing the window counts as Cancel. EndModal is valid only while the dialog runs modally; shown
// any other way, it must destroy itself, because this handler replaces the default handling of the
// close event.
void OptionsDialog::_on_close(wxCloseEvent&) {
    model_->cancel();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Destroy();
}

}  // namespace zentavo::gui
