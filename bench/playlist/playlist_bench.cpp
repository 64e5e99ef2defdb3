// Reading a 100,000-line extended playlist (50,000 "#EXTINF" lines, 45,000 relative paths, 5,000
// URLs), once as UTF-8 and once with one Latin-1 byte so the whole file falls back. The existence
// check is a lookup in an in-memory set, so the figure is the reader's own cost. Median of rounds;
// prints "name: value unit" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "gui/core/m3u_format.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    constexpr int kLines = 100000;
    constexpr int kRounds = 9;
    std::string text = "#EXTM3U\n";
    std::unordered_set<std::string> present;
    for (int i = 1; i < kLines / 2; ++i) {
        text += "#EXTINF:-1,Track " + std::to_string(i) + "\n";
        if (i % 10 == 0) {
            text += "https://radio.example/stream/" + std::to_string(i) + "\n";
        } else {
            const std::string rel = "music/album " + std::to_string(i / 100) + "/track " + std::to_string(i) + ".mp3";
            text += rel + "\n";
            if (i % 2 == 0) present.insert((fs::path("/playlists") / rel).lexically_normal().string());
        }
    }
    const std::string latin1 = text + "caf\xE9.mp3\n";
    const auto exists = [&](const fs::path& p) { return present.count(p.string()) != 0; };

    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"utf8", &text}, {"latin1", &latin1}}) {
        std::vector<double> times;
        std::size_t entries = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            const auto result = zentavo::gui::parse_playlist_text(zentavo::gui::decode_playlist_bytes(*bytes), "/playlists", exists);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            entries = result.size();
        }
        std::sort(times.begin(), times.end());
        std::printf("playlist_parse_%s_100000_lines: %.1f ms (%zu entries, %.2f MB)\n", name, times[kRounds / 2], entries,
                    static_cast<double>(bytes->size()) / 1e6);
    }
    return 0;
}
