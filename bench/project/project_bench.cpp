// Project save and load for 128 decks, each with a loaded file and a full effect record (every
// built-in effect on, every parameter written), plus the master chain and the mixer record. The
// records come from a real Mixer (Mixer::to_dict, Deck::to_dict, EffectChain::to_dict). Times:
// building the records, ProjectManager::save_project (atomic, with fsync), load_project, and
// applying the loaded records back to 128 decks and chains. Median of several rounds.
// Runs in a temporary HOME; prints "name: value unit" lines.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/mixer.h"
#include "config/project_manager.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

// The printed figure names spell out 128 themselves, so a change here has to be carried into those
// strings too. The %03d in the track names keeps them equally wide up to 1000 decks.
constexpr int kDecks = 128;
constexpr int kRounds = 7;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Takes its own copy, so sorting leaves the caller's round order alone. The vector must not be
// empty; with seven rounds the result is element 3 of the sorted times, a real measurement and not
// an average.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void enable_everything(audio::EffectChain& chain) {
    chain.set_enabled(true);
    for (const char* effect : {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"})
        chain.enable_effect(effect, true);
}

// Each deck adds one entry to decks and one to deck_effects in the same pass, so equal indexes
// mean the same deck. The apply step in main relies on that pairing.
config::ProjectData build_project(audio::Mixer& mixer) {
    config::ProjectData data;
    data.mixer = mixer.to_dict();
    for (const auto& deck : mixer.deck_snapshot()) {
        data.decks.push_back(deck->to_dict());
        data.deck_effects.push_back(deck->get_effects_dict());
    }
    data.master_effects = mixer.get_master_effects_dict();
    return data;
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "zentavo-project-bench-XXXXXX").string();
    const fs::path home = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home.c_str(), 1);
    utils::configure_logging("WARNING", true, false);

    // One short track, linked under 128 names so every deck holds a file of its own.
    const fs::path music = home / "music";
    // The folder must exist before sox runs, as sox does not create missing parent folders for its
    // output.
    fs::create_directories(music);
    const fs::path track = music / "track000.wav";
    const auto made = utils::run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", track.string(), "synth",
                                          "1", "sine", "440"},
                                         std::chrono::minutes(1));
    if (made.exit_status != 0) {
        std::fprintf(stderr, "sox failed: %s\n", made.stderr_text.c_str());
        return 1;
    }
    // Starts at 1 because track000.wav is the original that the links point to. Hard links give
    // distinct paths while the audio takes up disk space once.
    for (int d = 1; d < kDecks; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "track%03d.wav", d);
        fs::create_hard_link(track, music / name);
    }

    audio::AudioEngine engine(2048, 48000, std::string("null"));
    audio::Mixer mixer(engine, kDecks);
    int index = 0;
    for (const auto& deck : mixer.deck_snapshot()) {
        char name[32];
        std::snprintf(name, sizeof name, "track%03d.wav", index++);
        deck->load_file((music / name).string());
        // index was already advanced when the name was built, so track000 sees 1 and does not
        // loop, while track001 sees 2 and does. Half of the records thus carry each loop setting.
        deck->set_loop(index % 2 == 0);
        enable_everything(*deck->effects());
    }
    enable_everything(mixer.master_effects());

    std::vector<double> build_ms, save_ms, load_ms, apply_ms;
    const fs::path path = home / "big.ztvo";
    // Declared outside the loop because the figures and the exit status below use the last round's
    // result.
    config::ProjectData loaded;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const config::ProjectData data = build_project(mixer);
        build_ms.push_back(ms_since(start));

        start = Clock::now();
        // Every round writes the same path, so from the second round on the save replaces an
        // existing file.
        config::ProjectManager::save_project(path, data);
        save_ms.push_back(ms_since(start));

        start = Clock::now();
        loaded = config::ProjectManager::load_project(path);
        load_ms.push_back(ms_since(start));

        start = Clock::now();
        // Records go back into the mixer they were built from, so the next round builds its
        // records from the restored state. Taking the snapshot counts towards the apply time.
        const auto decks = mixer.deck_snapshot();
        for (std::size_t d = 0; d < decks.size() && d < loaded.decks.size(); ++d) {
            decks[d]->from_dict(loaded.decks[d]);
            decks[d]->load_effects_dict(loaded.deck_effects[d]);
        }
        // The master record is optional in the loaded data and is dereferenced only when present.
        if (loaded.master_effects) mixer.load_master_effects_dict(*loaded.master_effects);
        apply_ms.push_back(ms_since(start));
    }

    // The first deck stands for the rest, since all of them had the same effects enabled.
    std::size_t effect_keys = loaded.deck_effects.empty() ? 0 : loaded.deck_effects.front().size();
    std::printf("project_decks: %d decks\n", kDecks);
    std::printf("project_effect_keys_per_deck: %zu keys\n", effect_keys);
    // A kB here is 1024 bytes. The size has to be read before the temporary folder is removed.
    std::printf("project_file_size: %.1f kB\n", fs::file_size(path) / 1024.0);
    std::printf("project_build_records_128_decks: %.2f ms\n", median(build_ms));
    std::printf("project_save_128_decks: %.2f ms (atomic, with fsync)\n", median(save_ms));
    std::printf("project_load_128_decks: %.2f ms\n", median(load_ms));
    std::printf("project_apply_records_128_decks: %.2f ms\n", median(apply_ms));
    std::printf("project_loaded_decks: %zu decks\n", loaded.decks.size());

    mixer.cleanup();
    std::error_code ec;
    // The error_code overload does not throw on a failed delete, so leftover files cannot change
    // the exit status.
    fs::remove_all(home, ec);
    // Succeeds only when the last load returned 128 deck records; 127 would give 1. Only the count
    // is compared, not the contents.
    return loaded.decks.size() == static_cast<std::size_t>(kDecks) ? 0 : 1;
}
