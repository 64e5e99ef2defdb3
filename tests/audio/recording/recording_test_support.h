// Helpers of the recorder and streamer tests: a private HOME for the log, temporary folders,
// generated blocks, WAV reading and child-process look-ups.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/logger.h"
#include "support/child_processes.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace recording_test {

namespace fs = std::filesystem;

using zentavo::test::make_temp_dir;

struct TempDir : zentavo::test::TempDir {
    TempDir() : zentavo::test::TempDir("rec") {}
};

using zentavo::test::slurp;

/// The first four bytes of a file.
inline std::string slurp_head(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    return std::string(head, 4);
}

/// Frames × 2 samples of a sine at `hz` (both channels), starting at frame `start`.
inline std::vector<float> sine_block(std::size_t frames, std::size_t start = 0, double hz = 440.0, int rate = 48000) {
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(start + i) / rate));
        block[2 * i] = v;
        block[2 * i + 1] = v;
    }
    return block;
}

/// The bytes of a RIFF/RF64 file's "data" chunk.
inline std::string wav_data(const std::string& file) {
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const std::string id = file.substr(pos, 4);
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[pos + 4 + i])) << (8 * i);
        if (id == "data") {
            const std::size_t length = size == 0xFFFFFFFFu ? file.size() - pos - 8 : size;
            return file.substr(pos + 8, length);
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

using zentavo::test::child_pids;

/// Whether the command line of this process or of one of its children contains `text`. (Other
/// processes on the machine, such as other tests feeding the same server, are not ours to judge.)
inline bool own_command_lines_contain(const std::string& text) {
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (pid != self && ppid != self) continue;
        if (slurp(entry.path() / "cmdline").find(text) != std::string::npos) return true;
    }
    return false;
}

/// The log file of this test process (its HOME is private).
inline std::string log_text() {
    zentavo::utils::flush_logging();
    return slurp(zentavo::utils::get_log_path());
}

inline const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace recording_test
