// What a benchmark's child process cost as the measuring process sees it: the wall time from
// spawning it to reaping it and the CPU time (user and system, over all its threads) that the
// kernel adds to this process's children when it is reaped. A program of ours and a peer
// program timed this way are timed alike, each from its exec to its exit.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/child_process.h"

namespace zentavo::bench {

/// CPU seconds (user and system) of every child reaped so far.
inline double reaped_children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ChildCost {
    utils::ProcessResult result;
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;
    bool ok() const { return result.exit_status == 0; }
};

/// Runs argv to its end (one child at a time: the CPU is the difference over this one reap).
inline ChildCost run_timed(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                           std::size_t max_output = 1 << 20) {
    ChildCost cost;
    const double cpu_before = reaped_children_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    cost.result = utils::run_process(argv, timeout, max_output);
    cost.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_seconds = reaped_children_cpu_seconds() - cpu_before;
    return cost;
}

}  // namespace zentavo::bench
