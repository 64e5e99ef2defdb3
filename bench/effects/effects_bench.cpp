// Prints "name: value unit" lines: microseconds per 2048-frame stereo block at 48 kHz for each
// built-in effect alone (and per chain of 128 chains of it), the full chain (every effect on), and 16
// and 128 full chains, and 4 and 128 run together as the render runs a group of decks (and four
// chains of the bands, compressor and limiter, alone and together, with the ratio); and the full
// chain, the compressor and the limiter in silence after a loud passage (its tails decay into subnormal values), as it runs
// plain and as the render path runs it (subnormal values flushed to zero), with their ratio.
// Every figure is CPU time of this thread (CLOCK_THREAD_CPUTIME_ID), so that on a shared machine
// the time the thread waits for a core is not counted as the effect's cost.
// Usage: effects_bench [seconds-per-figure]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/effects/effect_chain.h"
#include "rt/denormals.h"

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

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// CPU microseconds per block for the whole set of chains (one block through each chain).
double time_chains(std::vector<std::unique_ptr<EffectChain>>& chains, double seconds,
                   const std::vector<float>& source = noise()) {
    std::vector<float> block = source;
    for (int i = 0; i < 5; ++i)
        for (auto& chain : chains) chain->process(block.data(), FRAMES);
    const double start = thread_cpu_seconds();
    long rounds = 0;
    double elapsed = 0.0;
    do {
        for (auto& chain : chains) {
            block = source;
            chain->process(block.data(), FRAMES);
        }
        ++rounds;
        elapsed = thread_cpu_seconds() - start;
    } while (elapsed < seconds);
    return elapsed * 1e6 / static_cast<double>(rounds);
}

/// time_chains with the chains run together, a group of decks at a time (as the render runs them).
double time_chains_together(std::vector<std::unique_ptr<EffectChain>>& chains, double seconds) {
    const std::vector<float> source = noise();
    std::vector<std::vector<float>> blocks(chains.size(), source);
    std::vector<float*> rows;
    std::vector<EffectChain*> running;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        rows.push_back(blocks[i].data());
        running.push_back(chains[i].get());
    }
    for (int i = 0; i < 5; ++i) EffectChain::process_together(running.data(), rows.data(), running.size(), FRAMES);
    const double start = thread_cpu_seconds();
    long rounds = 0;
    double elapsed = 0.0;
    do {
        for (auto& block : blocks) std::copy(source.begin(), source.end(), block.begin());
        EffectChain::process_together(running.data(), rows.data(), running.size(), FRAMES);
        ++rounds;
        elapsed = thread_cpu_seconds() - start;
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

/// Microseconds per silent block of a chain after 2 s of noise and 3 s of silence.
double time_silent_tail(const std::vector<std::string>& effects, bool flushed, double seconds) {
    std::optional<zentavo::rt::ScopedFlushDenormals> flush;
    if (flushed) flush.emplace();
    auto chains = make_chains(1, effects);
    EffectChain& chain = *chains.front();
    const auto loud = noise();
    std::vector<float> block;
    const auto blocks_of = [](double s) { return static_cast<long>(s * RATE / FRAMES); };
    for (long i = 0; i < blocks_of(2.0); ++i) {
        block = loud;
        chain.process(block.data(), FRAMES);
    }
    const std::vector<float> silence(FRAMES * 2, 0.0f);
    for (long i = 0; i < blocks_of(3.0); ++i) {
        block = silence;
        chain.process(block.data(), FRAMES);
    }
    return time_chains(chains, seconds, silence);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    std::printf("block: %zu frames stereo at %.0f Hz (%.1f us of audio)\n", FRAMES, RATE, FRAMES / RATE * 1e6);
    for (const char* effect : EFFECTS) {
        auto chains = make_chains(1, {effect});
        std::printf("%s: %.1f us/block\n", effect, time_chains(chains, seconds));
    }
    // Each effect alone in 128 chains, whose state no longer fits the core's own caches (as in
    // the render with 128 decks), per chain.
    for (const char* effect : EFFECTS) {
        auto chains = make_chains(128, {effect});
        std::printf("%s_in_128_chains: %.1f us/block per chain\n", effect, time_chains(chains, seconds) / 128.0);
    }
    const std::vector<std::string> all(std::begin(EFFECTS), std::end(EFFECTS));
    auto disabled = make_chains(1, all);
    disabled[0]->set_enabled(false);
    std::printf("disabled_chain: %.3f us/block\n", time_chains(disabled, seconds));
    for (const std::size_t count : {std::size_t{1}, std::size_t{16}, std::size_t{128}}) {
        auto chains = make_chains(count, all);
        std::printf("full_chain_x%zu: %.1f us/block\n", count, time_chains(chains, seconds));
    }
    // The same chains run a group of decks at a time, each group's effects side by side; and the
    // effects whose recursions a group steps together (the bands, compressor and limiter) alone.
    for (const std::size_t count : {std::size_t{4}, std::size_t{128}}) {
        auto chains = make_chains(count, all);
        std::printf("full_chain_x%zu_together: %.1f us/block\n", count, time_chains_together(chains, seconds));
    }
    {
        const std::vector<std::string> stepped = {"eq", "compressor", "limiter"};
        auto chains = make_chains(4, stepped);
        const double alone = time_chains(chains, seconds);
        const double together = time_chains_together(chains, seconds);
        std::printf("eq_compressor_limiter_x4: %.1f us/block\n", alone);
        std::printf("eq_compressor_limiter_x4_together: %.1f us/block\n", together);
        std::printf("eq_compressor_limiter_x4_together_to_alone: %.2f x\n", together / alone);
    }
    for (const auto& [name, effects] : {std::pair{"compressor", std::vector<std::string>{"compressor"}},
                                        std::pair{"limiter", std::vector<std::string>{"limiter"}},
                                        std::pair{"full_chain", all}}) {
        const double plain_tail = time_silent_tail(effects, false, seconds);
        const double flushed_tail = time_silent_tail(effects, true, seconds);
        std::printf("%s_silent_tail_plain: %.1f us/block\n", name, plain_tail);
        std::printf("%s_silent_tail_flushed: %.1f us/block\n", name, flushed_tail);
        std::printf("%s_silent_tail_flushed_to_plain: %.2f x\n", name, flushed_tail / plain_tail);
    }
    return 0;
}
