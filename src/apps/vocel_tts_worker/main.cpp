// vocel_tts_worker: does one speech job in a process of its own and ends.
//   vocel_tts_worker list-engines
//   vocel_tts_worker list-voices [--engine NAME]
//   vocel_tts_worker speak --config '<SpeakRequest JSON>'
// Exit status: 0 on success, 1 on failure (the error on standard error), 2 for a usage error.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "speech_worker.h"
#include "utils/tts/speak_request.h"
#include "worker_termination.h"

namespace {

int print_list(const zentavo::worker::ChoiceList& list) {
    const std::string line = zentavo::utils::json_pair_list(list) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    zentavo::worker::WorkerTermination::instance().install();

    CLI::App app{"Speaks one announcement, or lists the speech engines or voices, through the speech binding."};
    app.name("vocel_tts_worker");
    std::string command, engine, config;
    app.add_option("command", command, "list-engines, list-voices or speak")
        ->required()
        ->check(CLI::IsMember({"list-engines", "list-voices", "speak"}));
    app.add_option("--engine", engine, "engine registry name (list-voices)");
    app.add_option("--config", config, "the SpeakRequest as one JSON text (speak)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }

    try {
        if (command == "list-engines") return print_list(zentavo::worker::list_engines());
        if (command == "list-voices") return print_list(zentavo::worker::list_voices(engine));
        zentavo::worker::speak(config);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
