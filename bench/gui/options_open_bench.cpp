// The time to open the options dialog of the real main window: built with its six pages, sized,
// shown and drawn, then destroyed, RUNS times (default 20), on the null output device. Prints
// "name: value unit" lines. Without a display it runs itself inside scripts/gui-session.sh (a
// virtual display, a private HOME and speech server of its own).
//   options_open_bench [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>

#include "gui/dialogs/options_dialog.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/theme_manager.h"
#include "utils/i18n.h"

namespace {

using namespace zentavo;

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        if (argc > 1) runs_ = std::max(1, std::atoi(argv[1].utf8_string().c_str()));
        utils::initialize_i18n("zentavo", "en");
        CallAfter([this] { run(); });
        return true;
    }
    int OnExit() override { return status_; }

private:
    void run() {
        auto* frame = new gui::MainFrame();
        if (!frame->start_error().empty()) {
            std::fprintf(stderr, "options_open_bench: %s\n", frame->start_error().c_str());
            frame->Destroy();
            status_ = 1;
            ExitMainLoop();
            return;
        }
        frame->Show();
        frame->CallAfter([this, frame] {
            measure(*frame);
            frame->Close(true);
        });
    }

    /// The bench only opens the dialog: its host puts nothing into effect.
    struct OpenOnlyHost : gui::OptionsHost {
        std::optional<std::string> current_project_file() const override { return std::nullopt; }
        void apply_audio_settings(const std::string&) override {}
        void apply_recorder_settings() override {}
        void apply_streaming_settings() override {}
        void apply_tts_settings() override {}
    };

    void measure(gui::MainFrame& frame) {
        std::vector<double> times;
        OpenOnlyHost host;
        for (int i = 0; i < runs_; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto* dialog = new gui::OptionsDialog(&frame, frame.config_manager(), &frame.theme_manager(), host,
                                                  frame.tts_manager(), frame.mixer_port(), frame.tools().background_work());
            dialog->Show();
            dialog->Update();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            dialog->Destroy();
            while (Pending()) Dispatch();
            ProcessIdle();
        }
        const double first = times.front();  // includes the one FFmpeg probe of the run
        std::sort(times.begin(), times.end());
        std::printf("options_dialog_open_median: %.1f ms\n", times[times.size() / 2]);
        std::printf("options_dialog_open_first: %.1f ms\n", first);
        std::printf("options_dialog_open_max: %.1f ms\n", times.back());
        std::printf("options_dialog_open_runs: %d\n", runs_);
        std::fflush(stdout);
    }

    int runs_ = 20;
    int status_ = 0;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::string self = "/proc/self/exe";
        char path[4096];
        const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
        if (n <= 0) return 1;
        path[n] = '\0';
        std::string script = std::string(ZENTAVO_SOURCE_DIR) + "/scripts/gui-session.sh";
        std::vector<char*> args{const_cast<char*>("bash"), script.data(), path};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("bash", args.data());
        std::perror("options_open_bench: bash");
        return 1;
    }
    return wxEntry(argc, argv);
}
