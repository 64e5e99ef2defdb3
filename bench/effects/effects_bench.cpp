// Prints "name: value unit" lines: microseconds per 2048-frame stereo block at 48 kHz for each
// built-in effect alone, the full chain (every effect on), and 16 and 128 full chains.
// Usage: effects_bench [seconds-per-figure]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/effects/effect_chain.h"

using zentavo::audio::EffectChain;

namespace {

constexpr std::size_t FRAMES = 2048;
constexpr double RATE = 48000.0;
const char* const EFFECTS[] = {"eq", "compressor", "chorus", "reverb", "delay", "limiter", "gain"};

std::vector<float> noise() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(FRAMES * 2);
    for (auto& v : out) v = dist(gen);
    return out;
}

/// Microseconds per block for the whole set of chains (one block through each chain).
double time_chains(std::vector<std::unique_ptr<EffectChain>>& chains, double seconds) {
    const auto source = noise();
    std::vector<float> block = source;
    for (int i = 0; i < 5; ++i)
        for (auto& chain : chains) chain->process(block.data(), FRAMES);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    long rounds = 0;
    double elapsed = 0.0;
    do {
        for (auto& chain : chains) {
            block = source;
            chain->process(block.data(), FRAMES);
        }
        ++rounds;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e6 / static_cast<double>(rounds);
}

std::vector<std::unique_ptr<EffectChain>> make_chains(std::size_t count, const std::vector<std::string>& effects) {
    std::vector<std::unique_ptr<EffectChain>> chains;
    for (std::size_t i = 0; i < count; ++i) {
        auto chain = std::make_unique<EffectChain>(RATE);
        chain->set_enabled(true);
        for (const auto& effect : effects) chain->enable_effect(effect, true);
        chains.push_back(std::move(chain));
    }
    return chains;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    std::printf("block: %zu frames stereo at %.0f Hz (%.1f us of audio)\n", FRAMES, RATE, FRAMES / RATE * 1e6);
    for (const char* effect : EFFECTS) {
        auto chains = make_chains(1, {effect});
        std::printf("%s: %.1f us/block\n", effect, time_chains(chains, seconds));
    }
    const std::vector<std::string> all(std::begin(EFFECTS), std::end(EFFECTS));
    auto disabled = make_chains(1, all);
    disabled[0]->set_enabled(false);
    std::printf("disabled_chain: %.3f us/block\n", time_chains(disabled, seconds));
    for (const std::size_t count : {std::size_t{1}, std::size_t{16}, std::size_t{128}}) {
        auto chains = make_chains(count, all);
        std::printf("full_chain_x%zu: %.1f us/block\n", count, time_chains(chains, seconds));
    }
    return 0;
}
