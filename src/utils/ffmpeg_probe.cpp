/*
 * Runs "ffmpeg -version" as a child process and keeps the outcome in one atomic value, which the
 * first check_ffmpeg() writes and known_ffmpeg() reads.
 */
#include "utils/ffmpeg_probe.h"

#include <atomic>
#include <mutex>

#include "utils/child_process.h"

namespace zentavo::utils {

bool probe_ffmpeg(std::chrono::milliseconds timeout) {
    // Output is collected by run_process and dropped; a little is enough.
    ProcessResult result = run_process({"ffmpeg", "-version"}, timeout, 4096);
    return result.started && !result.timed_out && result.exit_status == 0;
}

namespace {
enum class Answer : int { unknown, available, missing };
std::atomic<Answer> kept_answer{Answer::unknown};
}  // namespace

bool check_ffmpeg() {
    static std::once_flag once;
    // If the probe throws, call_once leaves the flag unset, so the answer stays unknown and the
    // next call probes again.
    std::call_once(once, [] { kept_answer.store(probe_ffmpeg() ? Answer::available : Answer::missing); });
    return kept_answer.load() == Answer::available;
}

std::optional<bool> known_ffmpeg() {
    switch (kept_answer.load()) {
        case Answer::available: return true;
        case Answer::missing: return false;
        case Answer::unknown: break;
    }
    return std::nullopt;
}

}  // namespace zentavo::utils
