/*
 * Writes audio fixtures by running sox or ffmpeg as a child process. Each maker assembles an
 * argument list, puts the caller's arguments where the tool reads them, and leaves the verdict to
 * one shared check with a time limit.
 */
#include "support/audio_fixtures.h"

#include <chrono>

#include "utils/child_process.h"

namespace zentavo::test {

namespace fs = std::filesystem;

namespace {
// A zero exit status alone is not enough: the file must also exist at the path afterwards.
bool made(const std::vector<std::string>& argv, const fs::path& path, std::chrono::seconds limit) {
    const auto result = utils::run_process(argv, limit);
    return result.started && result.exit_status == 0 && fs::exists(path);
}
}  // namespace

bool make_sox_wav(const fs::path& path, const std::vector<std::string>& synth_args, int rate, int channels) {
    std::vector<std::string> argv = {"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "32",
                                     "-e", "floating-point", path.string(), "synth"};
    argv.insert(argv.end(), synth_args.begin(), synth_args.end());
    return made(argv, path, std::chrono::seconds(30));
}

bool make_lavfi_audio(const fs::path& path, const std::string& source, const std::vector<std::string>& output_args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    // ffmpeg applies options to the next file named, so these go after the input and before the
    // output path.
    argv.insert(argv.end(), output_args.begin(), output_args.end());
    argv.push_back(path.string());
    return made(argv, path, std::chrono::seconds(60));
}

}  // namespace zentavo::test
