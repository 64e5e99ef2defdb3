// Shows one of the project properties, sleep timer and sound-card input dialogs modally, as the
// main window would, and prints on standard output one JSON line with what the main window would
// read from it afterwards. Driven from outside over AT-SPI by test_dialogs_demo.py. Not shipped.
//   dialogs_demo props [--interval N] [--duration S] [--threshold DB] [--hysteresis DB] [--hold S]
//   dialogs_demo sleep [--remaining S] [--minutes N] [--action VALUE]
//   dialogs_demo soundcard [--fake-inputs none|twins]   (without: the real sound devices)
//   dialogs_demo effects    the master chain's effects dialog (modeless) over a mixer on the null
//                           device; when it closes, the chain's record as the project stores it
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <wx/app.h>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/mixer.h"
#include "audio/sources/fake_input_backend.h"
#include "config/record.h"
#include "gui/dialogs/effects_dialog.h"
#include "gui/dialogs/project_properties_dialog.h"
#include "gui/dialogs/sleep_timer_dialog.h"
#include "gui/dialogs/sound_card_input_dialog.h"
#include "utils/logger.h"

namespace {

using namespace zentavo;
using nlohmann::json;

void print_result(const json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

std::string result_of(int code) { return code == wxID_OK ? "ok" : "cancel"; }

class DemoApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 2) {
            std::fprintf(stderr, "usage: dialogs_demo props|sleep|soundcard [options]\n");
            return false;
        }
        // Standard output carries only the answer the test reads: log lines go to the log file.
        zentavo::utils::configure_logging("INFO", false, false);
        dialog_ = argv[1].utf8_string();
        for (int i = 2; i + 1 < argc; i += 2) options_[argv[i].utf8_string()] = argv[i + 1].utf8_string();
        // No frame of its own: the dialog is the program's only window.
        CallAfter([this] {
            if (dialog_ == "effects") {
                run_effects();  // ends the program when the dialog closes
                return;
            }
            run();
            ExitMainLoop();
        });
        return true;
    }

    int OnExit() override {
        mixer_.reset();
        engine_.reset();
        return wxApp::OnExit();
    }

private:
    std::optional<std::string> option(const std::string& name) const {
        const auto found = options_.find(name);
        if (found == options_.end()) return std::nullopt;
        return found->second;
    }

    void run() {
        if (dialog_ == "props") {
            run_project_properties();
        } else if (dialog_ == "sleep") {
            run_sleep_timer();
        } else if (dialog_ == "soundcard") {
            run_sound_card_input();
        } else {
            std::fprintf(stderr, "dialogs_demo: unknown dialog '%s'\n", dialog_.c_str());
        }
    }

    void run_project_properties() {
        audio::AudioEngine engine(1024, 48000, audio::DeviceSetting{std::string("null")});
        audio::Mixer mixer(engine, 1);
        if (auto v = option("--interval")) mixer.set_auto_switch_interval(std::stoi(*v));
        if (auto v = option("--duration")) mixer.set_crossfade_duration(std::stod(*v));
        if (auto v = option("--threshold")) mixer.set_level_threshold_db(std::stod(*v));
        if (auto v = option("--hysteresis")) mixer.set_level_hysteresis_db(std::stod(*v));
        if (auto v = option("--hold")) mixer.set_level_hold_time(std::stod(*v));
        const auto before = gui::automation_values_of(mixer);

        gui::ProjectPropertiesDialog dialog(nullptr, before);
        const int code = dialog.ShowModal();
        json line{{"result", result_of(code)}, {"values", nullptr}, {"modified", false}};
        if (code == wxID_OK) {
            const auto v = dialog.get_values();
            line["values"] = {{"auto_switch_interval", v.auto_switch_interval},
                              {"crossfade_enabled", v.crossfade_enabled},
                              {"crossfade_duration", v.crossfade_duration},
                              {"level_switch_enabled", v.level_switch_enabled},
                              {"level_threshold_db", v.level_threshold_db},
                              {"level_hysteresis_db", v.level_hysteresis_db},
                              {"level_hold_time", v.level_hold_time}};
            line["modified"] = !(v == before);
        }
        print_result(line);
    }

    void run_sleep_timer() {
        std::optional<gui::sleep_timer::SleepTimerConfig> config;
        if (auto minutes = option("--minutes"))
            config.emplace(std::stoi(*minutes), option("--action").value_or(gui::sleep_timer::ACTION_STOP_ALL));
        std::optional<double> remaining;
        if (auto v = option("--remaining")) remaining = std::stod(*v);

        gui::SleepTimerDialog dialog(nullptr, config, remaining);
        const int code = dialog.ShowModal();
        const auto chosen = dialog.GetTimerConfig();
        print_result({{"result", result_of(code)},
                      {"timer_cancelled", dialog.WasTimerCancelled()},
                      {"minutes", chosen.minutes()},
                      {"action", chosen.action()},
                      {"seconds", chosen.seconds()}});
    }

    void run_sound_card_input() {
        std::shared_ptr<audio::FakeInputBackend> fake;
        if (auto table = option("--fake-inputs")) {
            fake = std::make_shared<audio::FakeInputBackend>();
            if (*table == "twins") {
                // Two devices of one name, with an output-only device between them.
                fake->host_api_names = {"ALSA"};
                fake->devices = {{{"Twin Mic", 2, 0}}, {{"Speakers", 0, 0}}, {{"Twin Mic", 1, 0}}};
            } else if (*table != "none") {
                std::fprintf(stderr, "dialogs_demo: unknown device table '%s'\n", table->c_str());
                return;
            }
        }
        gui::SoundCardInputDialog dialog(nullptr, fake.get());
        const int code = dialog.ShowModal();
        json line{{"result", result_of(code)}, {"device", nullptr}};
        if (code == wxID_OK) {
            if (auto device = dialog.GetSelectedDevice())
                line["device"] = {{"id", device->id},
                                  {"name", device->name},
                                  {"channels", device->channels},
                                  {"hostapi_name", device->hostapi_name}};
        }
        print_result(line);
    }

    void run_effects() {
        engine_ = std::make_unique<audio::AudioEngine>(1024, 48000, audio::DeviceSetting{std::string("null")});
        mixer_ = std::make_unique<audio::Mixer>(*engine_, 1);
        auto* dialog = new gui::EffectsDialog(nullptr, mixer_->master_effects(), {}, std::nullopt, nullptr, [this] {
            json record = json::object();
            for (const auto& [key, value] : mixer_->get_master_effects_dict()) record[key] = config::value_to_text(value);
            print_result(json{{"master_effects", record}});
            CallAfter([this] { ExitMainLoop(); });
        });
        dialog->Show();
    }

    std::string dialog_;
    std::map<std::string, std::string> options_;
    std::unique_ptr<audio::AudioEngine> engine_;
    std::unique_ptr<audio::Mixer> mixer_;
};

}  // namespace

wxIMPLEMENT_APP(DemoApp);
