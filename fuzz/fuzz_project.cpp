// Any file given to the project loader either loads or raises ProjectError; a loaded project saves.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/project_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process and reused for every input. The process id in the name keeps fuzzers
    // that run side by side from overwriting each other's input file.
    static const std::filesystem::path folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("zentavo-fuzz-project-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    const auto path = folder / "input.ztvo";
    {
        // The inner scope closes the stream, so the bytes are flushed before the loader opens the
        // path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        // Only ProjectError counts as a normal refusal; another exception type leaves the function
        // and ends the run.
        const auto project = zentavo::config::ProjectManager::load_project(path);
        (void)zentavo::config::ProjectManager::project_text(project);
    } catch (const zentavo::config::ProjectError&) {
    }
    return 0;
}
