// Prints "name: value unit" lines: logging, INI parsing and writing (and the parse time of one
// section of 10,000 and of 100,000 keys), project save and load. Runs in a temporary HOME so the
// real log is not touched.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "config/ini_document.h"
#include "config/project_manager.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int main() {
    std::string tmpl = (fs::temp_directory_path() / "zentavo-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the writable buffer of
    // tmpl.
    const fs::path home = mkdtemp(tmpl.data());
    // Set before logging is configured, so that the log goes under the temporary home.
    setenv("HOME", home.c_str(), 1);
    utils::configure_logging("INFO", true, false);

    {
        constexpr int kThreads = 8, kPerThread = 25000;
        // The clock covers starting and joining the threads as well as the 200,000 records.
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                auto& log = utils::get_logger("bench");
                for (int i = 0; i < kPerThread; ++i) log.info("thread {} record {} of the benchmark", t, i);
            });
        for (auto& th : threads) th.join();
        const double s = seconds_since(start);
        std::printf("log_records_per_second_8_threads: %.0f records/s\n", kThreads * kPerThread / s);
        // The time one thread spends per record, not the inverse of the total rate: if the run
        // takes 2 s, the rate is 100,000 records/s, but each thread made 25,000 calls in those 2
        // s, so 80 us per call.
        std::printf("log_record_latency: %.2f us\n", s * 1e6 * kThreads / (kThreads * kPerThread));
    }

    {
        config::IniDocument doc;
        for (int s = 0; s < 500; ++s)
            for (int k = 0; k < 100; ++k)
                doc.set("Section" + std::to_string(s), "key_" + std::to_string(k), std::string(90, 'v'));
        const std::string text = doc.serialize();
        auto start = Clock::now();
        constexpr int kRounds = 5;
        for (int i = 0; i < kRounds; ++i) (void)config::IniDocument::parse(text).serialize();
        // The text counts once per round although it is both parsed and written: 5 MB of text
        // makes 25 MB over five rounds, and 0.5 s for them gives 50 MB/s.
        const double mb = text.size() * kRounds / 1e6;
        std::printf("ini_parse_and_write: %.1f MB/s\n", mb / seconds_since(start));
    }

    {
        // One section of N keys: linear parsing takes about ten times as long for ten times the keys.
        auto parse_ms = [](int keys) {
            std::string text = "[Big]\n";
            for (int k = 0; k < keys; ++k) text += "key_" + std::to_string(k) + " = value " + std::to_string(k) + "\n";
            // The fastest of five rounds is kept, which damps disturbance by other work. The huge
            // start value makes the first round replace it.
            double best = 1e300;
            for (int round = 0; round < 5; ++round) {
                auto start = Clock::now();
                const auto doc = config::IniDocument::parse(text);
                best = std::min(best, seconds_since(start) * 1e3);
                // Runs after the time is taken, so it costs the figure nothing. A parse that lost
                // or merged keys aborts the bench instead of printing a time for less work.
                if (doc.find_section("Big")->entries.size() != static_cast<std::size_t>(keys)) std::abort();
            }
            return best;
        };
        // Side by side: the same keys put into a hash set, which shows how the memory of this
        // machine alone scales from 10,000 to 100,000 entries (caches; load from other work).
        auto hash_set_ms = [](int keys) {
            double best = 1e300;
            for (int round = 0; round < 5; ++round) {
                auto start = Clock::now();
                // A new set each round, so its growth from empty is timed too, along with building
                // the key strings.
                std::unordered_set<std::string> set;
                for (int k = 0; k < keys; ++k) set.insert("key_" + std::to_string(k));
                best = std::min(best, seconds_since(start) * 1e3);
                if (set.size() != static_cast<std::size_t>(keys)) std::abort();
            }
            return best;
        };
        const double small = parse_ms(10000);
        const double large = parse_ms(100000);
        std::printf("ini_parse_10000_keys: %.2f ms\n", small);
        std::printf("ini_parse_100000_keys: %.2f ms\n", large);
        // A ratio near 10 means linear parsing, near 100 quadratic. A value somewhat above 10 is
        // to be read beside the hash set's ratio, which carries the same growth in memory.
        std::printf("ini_parse_ratio_100000_to_10000: %.1f x\n", large / small);
        std::printf("hash_set_ratio_100000_to_10000: %.1f x (the same keys into a hash set)\n",
                    hash_set_ms(100000) / hash_set_ms(10000));
    }

    {
        // Each pass adds one deck and one effect chain, so the two lists stay equally long and
        // entry d of one goes with entry d of the other.
        config::ProjectData data;
        for (int d = 0; d < 128; ++d) {
            config::DeckRecord deck;
            deck.set("name", std::string("Deck ") + std::to_string(d + 1));
            deck.set("file", std::string("music/track") + std::to_string(d) + ".wav");
            deck.set("volume", 0.8);
            deck.set("balance", 0.0);
            deck.set("mute", false);
            deck.set("loop", false);
            data.decks.push_back(deck);
            config::EffectChainRecord chain;
            chain.set("enabled", true);
            for (int slot = 0; slot < 4; ++slot) {
                std::string params = "{";
                // Four slots of 300 parameters give 1200 per deck and 153,600 in the project. Each
                // entry leaves a trailing comma, so the closing "end" entry is needed to keep the
                // text valid JSON.
                for (int p = 0; p < 300; ++p) params += "\"param_" + std::to_string(p) + "\": 0.5, ";
                params += "\"end\": 1.0}";
                chain.set("vst_" + std::to_string(slot) + "_params", params);
            }
            data.deck_effects.push_back(chain);
        }
        const fs::path path = home / "big.ztvo";
        auto start = Clock::now();
        config::ProjectManager::save_project(path, data);
        std::printf("project_save_128_decks: %.1f ms (%.1f MB, with fsync)\n", seconds_since(start) * 1e3,
                    fs::file_size(path) / 1e6);
        // Restarted after the save's line is printed, so neither the printing nor the file size
        // query counts as loading. The file was written a moment ago, so the read probably comes
        // from the page cache and not from the disk.
        start = Clock::now();
        auto loaded = config::ProjectManager::load_project(path);
        std::printf("project_load_128_decks: %.1f ms\n", seconds_since(start) * 1e3);
    }
    std::error_code ec;
    // Removes the project file with everything else under the temporary home; a failure is ignored
    // and the exit status stays 0.
    fs::remove_all(home, ec);
    return 0;
}
