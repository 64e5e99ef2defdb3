// Shows the options dialog for the window tests. Not shipped.
//   options_demo frame         the real main window, then its Options command; prints
//                              {"closed":true} when the dialog has ended and keeps the main
//                              window open until the program is stopped
//   options_demo dialog        the dialog alone over the settings of $HOME, the program's own
//                              speech manager and the real device list; prints what the main
//                              window would read and which apply operations ran
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/app.h>

#include "audio/engine/audio_engine.h"
#include "config/config_manager.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/theme_manager.h"
#include "utils/ffmpeg_probe.h"
#include "utils/i18n.h"
#include "utils/tts/tts_manager.h"

namespace {

using namespace zentavo;
using nlohmann::json;

void print_line(const json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

/// Records the apply operations the dialog runs.
class RecordingHost : public gui::OptionsHost {
public:
    std::vector<std::string> calls;
    std::optional<std::string> current_project_file() const override { return std::nullopt; }
    void apply_audio_settings(const std::string& old_device) override { calls.push_back("audio:" + old_device); }
    void apply_recorder_settings() override { calls.push_back("recorder"); }
    void apply_streaming_settings() override { calls.push_back("streaming"); }
    void apply_tts_settings() override { calls.push_back("tts"); }
};

class DemoApp : public wxApp {
public:
    bool OnInit() override {
        mode_ = argc > 1 ? argv[1].utf8_string() : "frame";
        utils::initialize_i18n("zentavo", "en");
        CallAfter([this] { run(); });
        return true;
    }

private:
    void run() {
        if (mode_ == "dialog") {
            run_dialog_alone();
            ExitMainLoop();
            return;
        }
        auto* frame = new gui::MainFrame();
        if (!frame->start_error().empty()) {
            std::fprintf(stderr, "options_demo: %s\n", frame->start_error().c_str());
            frame->Destroy();
            ExitMainLoop();
            return;
        }
        frame->Show();
        frame->CallAfter([this, frame] {
            wxCommandEvent event;
            frame->tools()._on_options(event);
            print_line({{"closed", true}});
        });
    }

    void run_dialog_alone() {
        config::ConfigManager config;
        gui::ThemeManager theme(&config);
        utils::TTSManager tts;
        gui::TtsManagerSpeech speech(tts);
        audio::AudioEngine engine(2048, 44100, audio::DeviceSetting{std::string("null")});
        RecordingHost host;
        gui::OptionsSources sources;
        sources.output_devices = [&engine] { return gui::list_output_devices(engine); };
        sources.languages = [] { return utils::get_i18n()->get_available_languages(); };
        sources.ffmpeg_available = utils::check_ffmpeg();  // the dialog alone: no program start to probe at
        gui::OptionsDialog dialog(nullptr, config, &theme, &host, &speech, sources);
        const int code = dialog.ShowModal();
        print_line({{"result", code == wxID_OK ? "ok" : "cancel"},
                    {"applied", dialog.applied_sections()},
                    {"saved", dialog.saved_sections()},
                    {"initial_device", dialog.initial_device()},
                    {"calls", host.calls}});
    }

    std::string mode_;
};

}  // namespace

wxIMPLEMENT_APP(DemoApp);
