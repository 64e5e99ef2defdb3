// Test helper: runs one foundation operation in a fresh process.
//   foundation_probe log LEVEL MODULE MESSAGE   configure (file on, console off), log at INFO and WARNING
//   foundation_probe tr LANGUAGE TEXT            translates TEXT with the catalogues beside the program
//   foundation_probe config                      opens the settings store, prints its path and deck count
//   foundation_probe paths                       prints the settings folder and the log path
#include <cstdio>
#include <string>

#include "config/config_manager.h"
#include "utils/paths.h"
#include "utils/i18n.h"
#include "utils/logger.h"

using namespace zentavo;

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "log" && argc == 5) {
        utils::configure_logging(argv[2], true, false);
        auto& log = utils::get_logger(argv[3]);
        log.info("{}", argv[4]);
        log.warning("{}", argv[4]);
        return 0;
    }
    if (cmd == "tr" && argc == 4) {
        utils::initialize_i18n("zentavo", std::string(argv[2]));
        std::printf("%s\n", utils::_(argv[3]).c_str());
        return 0;
    }
    if (cmd == "config") {
        config::ConfigManager store;
        std::printf("%s\n%d\n", store.config_path().c_str(), store.get_deck_count());
        return 0;
    }
    if (cmd == "paths") {
        std::printf("%s\n%s\n", utils::settings_dir().c_str(), utils::get_log_path().c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: foundation_probe log LEVEL MODULE MESSAGE | tr LANGUAGE TEXT | config | paths\n");
    return 2;
}
