#include "utils/ffmpeg_probe.h"

#include <mutex>

#include "utils/child_process.h"

namespace zentavo::utils {

bool probe_ffmpeg(std::chrono::milliseconds timeout) {
    // Output is collected by run_process and dropped; a little is enough.
    ProcessResult result = run_process({"ffmpeg", "-version"}, timeout, 4096);
    return result.started && !result.timed_out && result.exit_status == 0;
}

bool check_ffmpeg() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = probe_ffmpeg(); });
    return available;
}

}  // namespace zentavo::utils
