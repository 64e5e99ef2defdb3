// Render cost of the master bus with decks that play decoded audio: a 20 s stereo file made with
// sox is decoded once by AudioEngine::load_audio_file and published to every deck. For 1, 16 and
// 128 playing decks (mixer mode, looping) the median time of Mixer::render_block over 2048-frame
// blocks at 48 kHz is measured with every effect chain off, and with every built-in effect on in
// each deck's chain and in the master chain: once with the engine's render threads sharing the
// decks, once on an engine without render threads (one thread renders everything), and the ratio
// of the two. The master output is a fake device that only renders when pulled, so this thread
// is the audio thread.
// Beside the wall time of a block (which on a busy machine also holds the time the render threads
// wait for a core) each figure gives the CPU time the block cost over every thread that renders:
// the thread CPU clocks of this thread and of every render thread ("zentavo-render") summed per
// block, as the mean over the timed blocks, in ms per 42.7 ms block.
// Prints "name: value unit" lines.
#include <dirent.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

constexpr int kBlock = 2048;
constexpr int kRate = 48000;
constexpr const char* kEffects[] = {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"};

void set_all_effects(audio::EffectChain& chain, bool on) {
    chain.set_enabled(on);
    for (const char* effect : kEffects) chain.enable_effect(effect, on);
}

/// The CPU clocks of the threads that render: this one (the audio thread) and every render
/// thread of the process, found by name.
std::vector<clockid_t> render_thread_clocks() {
    std::vector<clockid_t> clocks{CLOCK_THREAD_CPUTIME_ID};
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return clocks;
    while (const dirent* entry = ::readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // A thread's CPU clock id, as pthread_getcpuclockid makes it from the kernel thread id.
        if (name == "zentavo-render") clocks.push_back(static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u));
    }
    ::closedir(tasks);
    return clocks;
}

double cpu_seconds(const std::vector<clockid_t>& clocks) {
    double total = 0.0;
    for (const clockid_t clock : clocks) {
        timespec t{};
        if (::clock_gettime(clock, &t) == 0) total += static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    return total;
}

struct BlockCost {
    double wall_us = 0.0;  // median wall time of a block
    double cpu_us = 0.0;   // mean CPU time of a block over every thread that renders
    int threads = 0;       // the threads whose clocks were summed
};

/// Wall and CPU time per rendered block over `blocks` blocks, after a warm-up.
BlockCost time_blocks(audio::Mixer& mixer, int blocks) {
    std::vector<float> out(kBlock * 2);
    for (int i = 0; i < 4; ++i) mixer.render_block(out.data(), kBlock);
    const auto clocks = render_thread_clocks();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(blocks));
    const double cpu_start = cpu_seconds(clocks);
    for (int i = 0; i < blocks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        mixer.render_block(out.data(), kBlock);
        const auto stop = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    const double cpu = cpu_seconds(clocks) - cpu_start;
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], 1e6 * cpu / blocks, static_cast<int>(clocks.size())};
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "zentavo-render-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir.c_str(), 1);
    utils::configure_logging("WARNING", false, true);

    const std::string file = (dir / "music.wav").string();
    const auto made = utils::run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "20",
                                          "pinknoise", "sine", "220-880", "vol", "0.3"},
                                         std::chrono::minutes(1));
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Bench Out"}});
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{}, host);
    const auto decoded = made.exit_status == 0 ? engine.load_audio_file(file) : nullptr;
    if (!decoded) {
        fs::remove_all(dir);
        std::fprintf(stderr, "could not make or decode the test file: %s\n", made.stderr_text.c_str());
        return 1;
    }

    const double period_us = 1e6 * kBlock / kRate;
    const int pool_threads = engine.render_pool().thread_count();
    std::printf("render_block_frames: %d frames at %d Hz (%.1f us)\n", kBlock, kRate, period_us);
    std::printf("render_cores: %d cores, %d render threads besides the audio thread (%s priority)\n",
                audio::RenderPool::default_thread_count() + 1, pool_threads,
                engine.render_pool().realtime_priority() ? "real-time" : "normal");
    // The same work on an engine without render threads: every deck on the calling thread.
    audio::AudioEngine one_thread_engine(kBlock, kRate, audio::DeviceSetting{}, host, nullptr, 0);

    // The cost of a block of `decks` looping decks, every effect on or off; zero when the mix went
    // silent (the decks stopped and the figure would time nothing).
    auto measure = [&](audio::AudioEngine& on, int decks, bool effects) -> BlockCost {
        audio::Mixer mixer(on, decks);
        mixer.set_mode("mixer");
        for (const auto& deck : mixer.deck_snapshot()) {
            deck->load_file(file);
            mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), file, decoded);
            deck->set_loop(true);
            deck->play();
            set_all_effects(*deck->effects(), effects);
        }
        set_all_effects(mixer.master_effects(), effects);
        int playing = 0;
        for (const auto& deck : mixer.deck_snapshot()) playing += deck->is_playing() ? 1 : 0;
        if (playing != decks) {
            std::fprintf(stderr, "only %d of %d decks play\n", playing, decks);
            return {};
        }
        const int blocks = decks >= 128 ? (effects ? 40 : 200) : (effects ? 200 : 1000);
        const BlockCost cost = time_blocks(mixer, blocks);
        std::vector<float> check(kBlock * 2);
        mixer.render_block(check.data(), kBlock);
        float peak = 0.0f;
        for (float v : check) peak = std::max(peak, std::abs(v));
        mixer.cleanup();
        if (peak <= 0.0f) {
            std::fprintf(stderr, "the mix of %d decks went silent\n", decks);
            return {};
        }
        return cost;
    };
    auto print_cost = [&](const std::string& name, const BlockCost& cost) {
        const double us = cost.wall_us;
        std::printf("%s: %.1f us/block\n", name.c_str(), us);
        std::printf("%s_share_of_block: %.4f (%.2f %%)\n", name.c_str(), us / period_us, 100.0 * us / period_us);
        std::printf("%s_cpu_ms_per_block: %.3f ms of CPU per %.1f ms block (mean, %d threads' clocks summed)\n",
                    name.c_str(), cost.cpu_us / 1000.0, period_us / 1000.0, cost.threads);
        std::printf("%s_cpu_share_of_block: %.4f (%.2f %% of one core)\n", name.c_str(), cost.cpu_us / period_us,
                    100.0 * cost.cpu_us / period_us);
    };

    for (int decks : {1, 16, 128}) {
        const std::string base = "render_" + std::to_string(decks) + "_decks_";
        const BlockCost off = measure(engine, decks, false);
        const BlockCost on = measure(engine, decks, true);
        const BlockCost one = measure(one_thread_engine, decks, true);
        if (off.wall_us <= 0.0 || on.wall_us <= 0.0 || one.wall_us <= 0.0) {
            fs::remove_all(dir);
            return 1;
        }
        print_cost(base + "no_effects", off);
        print_cost(base + "all_effects", on);
        print_cost(base + "all_effects_one_thread", one);
        std::printf("%sall_effects_pool_to_one_thread: %.2f x\n", base.c_str(), on.wall_us / one.wall_us);
        std::printf("%sall_effects_cpu_pool_to_one_thread: %.2f x\n", base.c_str(), on.cpu_us / one.cpu_us);
        std::printf("%seffects_cost_ratio: %.1f x\n", base.c_str(), on.wall_us / off.wall_us);
    }
    fs::remove_all(dir);
    return 0;
}
