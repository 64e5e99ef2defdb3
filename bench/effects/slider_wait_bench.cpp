// How long a slider move of the effects dialog waits before the chain holds the new value, while
// 16 looping decks render every built-in effect (and the master chain all of them too) on the null
// output device. The move is the dialog's own call (apply_slider); "held" means the chain reads
// the new value back. Prints "name: value unit" lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/decoded_audio.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/core/effects_page.h"

using namespace zentavo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The deck count doubles as the number of the master chain in the moves below: 0 to 15 name decks,
// 16 the master.
constexpr int kDecks = 16;
constexpr int kMoves = 3000;
constexpr int kRate = 48000;
// 1024 frames at 48000 Hz last about 21.3 ms, the block period against which the printed waits can
// be read.
constexpr int kBlock = 1024;

void enable_everything(audio::EffectChain& chain) {
    chain.set_enabled(true);
    for (const auto& section : gui::EFFECT_SECTIONS) chain.enable_effect(section.effect, true);
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is fraction
// times size, cut to a whole number and capped at the last element: of 3000 values 0.5 picks index
// 1500, 0.99 picks 2970, and 1.0 would give 3000 and is capped to 2999, the maximum.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::min<double>(values.size() - 1, fraction * values.size()));
    return values[index];
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("zentavo-slider-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Declared before the mixer, which is built on it, so it is also destroyed after the mixer.
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{std::string("null")});
    audio::Mixer mixer(engine, kDecks);

    // Ten seconds of noise per deck, published as its decoded file, looping.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int i = 0; i < kDecks; ++i) {
        const auto deck = mixer.get_deck(i);
        const fs::path path = folder / ("deck" + std::to_string(i) + ".wav");
        std::ofstream(path) << "x";  // the deck checks only that its file exists
        deck->load_file(path.string());
        auto audio = std::make_shared<audio::DecodedAudio>();
        // 480,000 frames, which makes 960,000 interleaved floats for each deck.
        audio->frames = 10 * kRate;
        audio->samples.resize(static_cast<std::size_t>(audio->frames) * 2);
        for (float& sample : audio->samples) sample = noise(random);
        audio->sample_rate = kRate;
        // The generation is read after load_file, so it belongs to the load these samples are
        // handed in for. The file itself holds one letter and no audio.
        mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), path.string(), audio);
        deck->set_loop(true);
        enable_everything(*deck->effects());
        deck->play();
    }
    enable_everything(mixer.master_effects());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // rendering is under way
    // A level above -59 dB shows that the noise is passing through deck 0. Without this check the
    // waits could be measured on idle chains.
    if (mixer.get_deck(0)->rms_level_db() <= -59.0f) {
        std::fprintf(stderr, "slider_wait_bench: the decks are not rendering\n");
        return 1;
    }

    std::vector<double> waits, held;
    waits.reserve(kMoves);
    held.reserve(kMoves);
    // Both ends of this distribution are inclusive, hence the size less one; the range below
    // likewise includes kDecks.
    std::uniform_int_distribution<std::size_t> pick_slider(0, gui::EFFECT_SLIDERS.size() - 1);
    std::uniform_int_distribution<int> pick_chain(0, kDecks);
    for (int move = 0; move < kMoves; ++move) {
        const auto& spec = gui::EFFECT_SLIDERS[pick_slider(random)];
        const int which = pick_chain(random);
        audio::EffectChain& chain = which == kDecks ? mixer.master_effects() : *mixer.get_deck(which)->effects();
        const int current = gui::read_slider_position(chain, spec).value_or(spec.min);
        // One step up, or back to the minimum from the maximum. The target has to differ from the
        // current position, or the loop below could end on the old value and measure nothing.
        const int target = current == spec.max ? spec.min : current + 1;
        const auto start = Clock::now();
        gui::apply_slider(chain, spec, target);
        // Splits the move in two: waits covers the call alone, held runs from the same start until
        // the value reads back and so includes the call.
        const auto returned = Clock::now();
        while (gui::read_slider_position(chain, spec) != target) std::this_thread::yield();
        const auto done = Clock::now();
        waits.push_back(std::chrono::duration<double, std::micro>(returned - start).count());
        held.push_back(std::chrono::duration<double, std::micro>(done - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a slider dragged quickly
    }
    double mean = 0;
    for (double w : held) mean += w;
    mean /= static_cast<double>(held.size());
    std::printf("decks_rendering_all_effects: %d decks (+ master), %d-frame blocks at %d Hz\n", kDecks, kBlock, kRate);
    std::printf("slider_move_until_held_mean: %.1f us\n", mean);
    std::printf("slider_move_until_held_p50: %.1f us\n", percentile(held, 0.5));
    std::printf("slider_move_until_held_p99: %.1f us\n", percentile(held, 0.99));
    std::printf("slider_move_until_held_max: %.1f us\n", percentile(held, 1.0));
    std::printf("slider_move_call_p99: %.1f us\n", percentile(waits, 0.99));
    // Read before cleanup, while the decks still play, as evidence that the load lasted to the end
    // of the measurement.
    std::printf("deck_level_while_measuring: %.1f dB\n", mixer.get_deck(0)->rms_level_db());
    std::fflush(stdout);
    mixer.cleanup();
    std::error_code ec;
    // With an error code passed, a failed removal does not throw once the figures are out.
    fs::remove_all(folder, ec);
    return 0;
}
