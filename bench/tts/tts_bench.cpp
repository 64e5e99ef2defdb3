// Speech manager figures, printed as "name: value unit" lines:
//   speak_caller_*     what speak() costs the calling thread (short and long texts, 200 calls each,
//                      while the launcher is busy starting workers); it must not grow with the text
//   speak_to_capture_* time from speak() to the announcement's line in the private speech server's
//                      capture log (needs ZENTAVO_TEST_SPEECH_CAPTURE and SPEECHD_ADDRESS), with
//                      `spd-say -w` doing the same trip beside it and the ratio of the two
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "utils/child_process.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"

using namespace zentavo::utils;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Milliseconds until needle shows in the file, or -1 after 10 s.
double wait_for_line(const std::filesystem::path& file, const std::string& needle, Clock::time_point start) {
    while (Clock::now() - start < std::chrono::seconds(10)) {
        if (slurp(file).find(needle) != std::string::npos)
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

TTSManager::Options options() {
    TTSManager::Options o;
    o.worker_path = std::filesystem::path(ZENTAVO_BIN_DIR) / "vocel_tts_worker";
    o.vocel_available = true;
    return o;
}

void caller_cost(const char* name, const std::string& text) {
    TTSManager manager(options());
    manager.tts_enabled = true;
    std::vector<double> micros;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        manager.speak(text);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("speak_caller_%s_p50: %.2f us\n", name, percentile(micros, 0.5));
    std::printf("speak_caller_%s_p99: %.2f us\n", name, percentile(micros, 0.99));
    std::printf("speak_caller_%s_max: %.2f us\n", name, percentile(micros, 1.0));
    manager.shutdown();
}

}  // namespace

int main() {
    const char* capture = std::getenv("ZENTAVO_TEST_SPEECH_CAPTURE");
    const bool have_server = capture && std::getenv("SPEECHD_ADDRESS");
    // Never reach the user's or the system's speech server.
    if (!have_server) setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/speechd.sock", 1);
    char home[] = "/tmp/zentavo-tts-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    configure_logging("WARNING", false, false);

    caller_cost("short", "Deck 2");
    caller_cost("long", std::string(900, 'x'));

    if (!have_server) {
        std::printf("# speak_to_capture: skipped, no private speech server (scripts/services/speechd.sh)\n");
    } else {
        TTSManager manager(options());
        manager.tts_enabled = true;
        std::vector<double> manager_ms, peer_ms;
        const auto spd_say = find_program("spd-say");
        for (int i = 0; i < 20; ++i) {
            const std::string text = "bench " + std::to_string(::getpid()) + " " + std::to_string(i);
            const auto start = Clock::now();
            manager.speak(text);
            if (double ms = wait_for_line(capture, "text=" + text + " ", start); ms >= 0) manager_ms.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker end
            if (spd_say) {
                const std::string peer_text = "peer " + text;
                const auto peer_start = Clock::now();
                run_process({spd_say->string(), "-w", "--", peer_text}, std::chrono::seconds(10));
                if (double ms = wait_for_line(capture, "text=" + peer_text + " ", peer_start); ms >= 0)
                    peer_ms.push_back(ms);
            }
        }
        if (!manager_ms.empty()) {
            std::printf("speak_to_capture_median: %.1f ms\n", percentile(manager_ms, 0.5));
            std::printf("speak_to_capture_p90: %.1f ms\n", percentile(manager_ms, 0.9));
        }
        if (!peer_ms.empty()) {
            std::printf("spd_say_to_capture_median: %.1f ms\n", percentile(peer_ms, 0.5));
            if (!manager_ms.empty())
                std::printf("speak_to_capture_ratio_vs_spd_say: %.2f x\n",
                            percentile(manager_ms, 0.5) / percentile(peer_ms, 0.5));
        }
        manager.shutdown();
    }
    std::filesystem::remove_all(home);
    return 0;
}
