#include "gui/app.h"

#include <signal.h>

#include <wx/log.h>
#include <wx/msgdlg.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#endif

#include <atomic>
#include <cstdio>
#include <exception>

#include "config/config_manager.h"
#include "gui/core/command_line.h"
#include "gui/core/startup_rules.h"
#include "gui/core/text_format.h"
#include "gui/main_frame.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace {
std::atomic<bool> g_start_failed{false};
utils::Logger& log() { return utils::get_logger("main"); }
}  // namespace

ZentavoApp::ZentavoApp(std::optional<std::string> project) : project_file(std::move(project)) {}

bool ZentavoApp::start_failed() { return g_start_failed.load(); }

bool ZentavoApp::OnInit() {
    // 1.-2. A settings store for start-up only, and logging from it.
    config::ConfigManager startup_config;
    utils::configure_logging(startup_config.get("Logging", "level", "INFO"),
                             startup_config.getboolean_or("Logging", "file_logging", true),
                             startup_config.getboolean_or("Logging", "console_logging", false));
    log().info("Zentavo Audio Player starting...");

    // 3.-6. The toolkit's language and catalogue, then ours.
    const LanguageChoice languages = choose_languages(startup_config.get("General", "language", "system"));
    int toolkit_language = wxLANGUAGE_DEFAULT;
    if (languages.system_default) {
        log().debug("Detected system language: {}", utils::detect_system_language());
    } else {
        if (const wxLanguageInfo* info = wxLocale::FindLanguageInfo(to_wx(languages.toolkit_lookup_name)))
            toolkit_language = info->Language;
        log().debug("Language set to: {}", languages.catalogue_language.value_or(""));
    }
    const std::filesystem::path locale_dir = utils::I18n::get_locale_dir();
    wxLocale::AddCatalogLookupPathPrefix(to_wx(locale_dir.string()));
    log().debug("Looking for additional language files at {}", locale_dir.string());
    locale = std::make_unique<wxLocale>();
    bool locale_ok = false;
    {
        // A language whose system locale is not installed makes the toolkit pop up a warning
        // box before the window exists; our catalogues work without that locale, so the
        // failure goes to the log only.
        wxLogNull no_toolkit_box;
        locale_ok = locale->Init(toolkit_language, wxLOCALE_DONT_LOAD_DEFAULT) && locale->IsOk();
    }
    if (!locale_ok) log().warning("wx.Locale could not be initialized");
    // Debian names the toolkit's catalogue with its version (wxstd-3.2); AddStdCatalog finds either.
    // The toolkit's own texts are English, so for English there is no catalogue to find, and the
    // search for one looks into every language's folder on the system.
    const std::string ui_language = languages.catalogue_language.value_or(utils::detect_system_language());
    const bool english = ui_language.rfind("en", 0) == 0;
    if (!english && (!wxTranslations::Get() || !wxTranslations::Get()->AddStdCatalog()))
        log().warning("wxstd translation catalog could not be loaded");
    utils::initialize_i18n("zentavo", languages.catalogue_language);

    // 7. The main window.
    k83wxcontrols::install_window_accessibility();
    frame = new MainFrame();
    if (!frame->start_error().empty()) {
        const std::string message = frame->start_error();
        frame->Destroy();
        frame = nullptr;
        g_start_failed.store(true);
        show_error(format_text(utils::_("The audio output could not be started: {}"), message));
        return false;
    }
    k83wxcontrols::label_groups_by_own_titles(frame);
    frame->Show(true);
    SetTopWindow(frame);

    // 8.-9. The project to open once the loop runs.
    if (!project_file) {
        const std::string remembered = startup_config.get_last_project_file();
        if (remembered_project_usable(remembered)) project_file = remembered;
    }
    if (project_file) CallAfter([this] { _load_project_file(); });
    return true;
}

void ZentavoApp::_load_project_file() {
    if (!project_file || !frame) return;
    const std::string path = *project_file;
    if (const auto error = project_path_error(path)) {
        show_error(*error);
        return;
    }
    try {
        frame->_open_project_file(path);
    } catch (const std::exception& e) {
        show_error(project_open_failure(e.what()));
    }
}

void ZentavoApp::show_error(const std::string& message) {
    wxMessageBox(to_wx(message), to_wx(utils::_("Error")), wxOK | wxICON_ERROR, frame);
}

int run_zentavo(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const AppParseOutcome parsed = parse_arguments(args);
    if (!parsed.out_text.empty()) std::fputs(parsed.out_text.c_str(), stdout);
    if (!parsed.err_text.empty()) std::fputs(parsed.err_text.c_str(), stderr);
    if (!parsed.arguments) return parsed.exit_status;

#ifdef __WXGTK__
    // The first text the window measures waits until the font configuration has been read. Made
    // now, the font map starts reading it on a thread of its own, while the toolkit and the audio
    // services start; the window then finds it ready.
    pango_cairo_font_map_get_default();
    // Without a display the toolkit would abort deep inside GTK; say so and end instead.
    gtk_disable_setlocale();  // the toolkit sets the locale itself, as it would in its own start-up
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("zentavo: cannot open the display\n", stderr);
        return 1;
    }
    // A field that selects its whole text on taking the focus makes the screen reader announce
    // only the selected value ("-30 selected") in place of the field's name and role; the
    // operator's Tab then lands on the field with its caret, and the name is read.
    if (GtkSettings* gtk_settings = gtk_settings_get_default())
        g_object_set(gtk_settings, "gtk-entry-select-on-focus", FALSE, nullptr);
#endif
    // The toolkit gets the program name only, so neither it nor GTK parses our arguments again.
    wxApp::SetInstance(new ZentavoApp(parsed.arguments->project));
    // A toolkit assertion is logged instead of opening a dialog in front of a live operator.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        log().warning("Toolkit assertion {} in {} ({}:{}): {}", cond.utf8_string(), func.utf8_string(),
                      file.utf8_string(), line, msg.utf8_string());
    });
    char* toolkit_argv[] = {argv[0], nullptr};
    int toolkit_argc = 1;
    const int status = wxEntry(toolkit_argc, toolkit_argv);
    utils::flush_logging();
    if (ZentavoApp::start_failed()) return 1;
    return status == 0 ? 0 : 1;
}

}  // namespace zentavo::gui
