// Whether the ffmpeg program can be run.
// Threads: safe from any thread; the first call of check_ffmpeg() runs the probe, later calls
// return the kept answer (waiting while the first call still runs); known_ffmpeg() never waits.
#pragma once

#include <chrono>
#include <optional>

namespace zentavo::utils {

/// Time allowed for "ffmpeg -version" before it counts as not runnable. It only guards against
/// a program that never ends: on a loaded machine the answer can take seconds, and a short
/// limit there reports a working FFmpeg as missing.
inline constexpr std::chrono::seconds FFMPEG_PROBE_TIMEOUT{120};

/// True when "ffmpeg -version" (found on PATH) exits with status 0. The answer of the first
/// call is kept for the life of the process.
bool check_ffmpeg();

/// The kept answer of check_ffmpeg() once its probe has ended; nothing before that (the probe
/// not started yet, or still running). Never waits and never starts the probe.
std::optional<bool> known_ffmpeg();

/// Runs the probe now, with a time limit; a program that does not end in time is killed and
/// counts as not runnable. Its output is discarded.
bool probe_ffmpeg(std::chrono::milliseconds timeout = FFMPEG_PROBE_TIMEOUT);

}  // namespace zentavo::utils
