// The windowed program's application object: logging, the interface language (the toolkit's
// locale and catalogue, then ours), the main window, and the project opened once the loop runs.
// Threads: GUI thread.
#pragma once

#include <wx/app.h>
#include <wx/intl.h>

#include <memory>
#include <optional>
#include <string>

namespace zentavo::gui {

class MainFrame;

class ZentavoApp : public wxApp {
public:
    explicit ZentavoApp(std::optional<std::string> project_file);

    bool OnInit() override;

    /// Runs on the GUI thread once the event loop runs: checks the project and opens it.
    void _load_project_file();

    std::optional<std::string> project_file;
    std::unique_ptr<wxLocale> locale;
    MainFrame* frame = nullptr;

    /// Whether start-up failed (the services could not be started); main() then exits 1.
    static bool start_failed();

private:
    void setup_language();
    void show_error(const std::string& message);
};

/// The program: parses the command line, then runs the toolkit with no arguments of its own.
int run_zentavo(int argc, char** argv);

}  // namespace zentavo::gui
