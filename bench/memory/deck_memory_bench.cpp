// Decoded audio held by the mixer for 64 decks that play 8 distinct 30 s files (each file on 8
// decks), decoded the way a project load decodes them (preload_all_decks): the bytes of distinct
// decoded buffers the decks hold, one copy per file beside it, and the growth of the process's
// resident memory over the load beside the decoded bytes (what the decode costs above its output).
// Prints "name: value unit" lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"
#include "utils/child_process.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

constexpr int kBlock = 2048;
constexpr int kRate = 48000;
constexpr int kFiles = 8;
constexpr int kDecks = 64;
constexpr int kSeconds = 30;

// Takes the second field of statm, the resident size in pages; the first is read only to get past
// it. With 4096-byte pages, 25,600 pages come to 104.9 MB, as a megabyte here is a million bytes.
// If the file cannot be read, the result is 0.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace

int main() {
    // The process id keeps runs that overlap out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("zentavo-deck-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = (dir / ("file" + std::to_string(i) + ".wav")).string();
        // Each file gets its own pitch, from 220 Hz to 605 Hz, so no two have the same content.
        // They are written at 44.1 kHz while the engine runs at 48 kHz, so the decode includes a
        // change of rate.
        const auto made = utils::run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                              std::to_string(kSeconds), "sine", std::to_string(220 + 55 * i), "vol",
                                              "0.3"},
                                             std::chrono::seconds(60));
        if (!made.started || made.exit_status != 0) {
            std::fprintf(stderr, "could not make %s: %s\n", path.c_str(), made.stderr_text.c_str());
            fs::remove_all(dir);
            return 1;
        }
        files.push_back(path);
    }

    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Bench Out"}});
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{}, host);
    // Taken after the files and the engine are made but before the mixer, so the growth also
    // includes the mixer and its decks, not just the audio.
    const double resident_before = resident_mb();
    double held_mb = 0.0;
    std::size_t distinct = 0;
    double seconds = 0.0;
    {
        audio::Mixer mixer(engine, kDecks);
        const auto decks = mixer.deck_snapshot();
        // Deals the files out in turn: decks 0, 8, 16 and on to 56 all get file 0.
        for (int i = 0; i < kDecks; ++i) decks[static_cast<std::size_t>(i)]->load_file(files[static_cast<std::size_t>(i % kFiles)]);
        const auto start = std::chrono::steady_clock::now();
        mixer.preload_all_decks();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Tells buffers apart by address, not by content. Decks that share one decoded copy add
        // one entry, while equal audio decoded twice counts as two.
        std::set<const audio::DecodedAudio*> buffers;
        for (const auto& deck : decks) {
            const auto entry = deck->cache_entry();
            // A single deck without audio would make every ratio below wrong, so the run ends with
            // an error instead.
            if (!entry || !entry->audio) {
                std::fprintf(stderr, "deck %d was not decoded\n", deck->deck_id());
                fs::remove_all(dir);
                return 1;
            }
            // insert() reports true only the first time an address is seen, so a shared buffer is
            // added once. The capacity is used, not the size, because spare room in the vector
            // takes up memory too.
            if (buffers.insert(entry->audio.get()).second)
                held_mb += static_cast<double>(entry->audio->samples.capacity() * sizeof(float)) / 1e6;
        }
        distinct = buffers.size();
        // The yardstick is 8 files x 30 s x 48,000 frames x 2 channels x 4 bytes = 92.2 MB. It
        // uses the engine's rate because the samples are held after conversion. A ratio near 1
        // means one copy per file; a copy for every deck would give about 8.
        const double one_copy_mb = kFiles * static_cast<double>(kSeconds) * kRate * 2 * sizeof(float) / 1e6;
        std::printf("deck_memory_setup: %d decks, %d distinct %d s files (44.1 kHz, decoded to %d Hz)\n", kDecks,
                    kFiles, kSeconds, kRate);
        std::printf("deck_memory_decoded_buffers: %zu buffers\n", distinct);
        std::printf("deck_memory_decoded_held: %.1f MB\n", held_mb);
        std::printf("deck_memory_one_copy_per_file: %.1f MB\n", one_copy_mb);
        std::printf("deck_memory_held_to_one_copy: %.2f x\n", held_mb / one_copy_mb);
        // Read while the decks still hold their buffers; after cleanup() the figure could no
        // longer be set beside the decoded bytes.
        const double growth_mb = resident_mb() - resident_before;
        std::printf("deck_memory_resident_growth: %.1f MB (decoded bytes held %.1f MB)\n", growth_mb, held_mb);
        std::printf("deck_memory_resident_growth_to_decoded_held: %.2f x\n", growth_mb / held_mb);
        std::printf("deck_memory_preload_time: %.3f s\n", seconds);
        mixer.cleanup();
    }
    fs::remove_all(dir);
    return distinct == 0 ? 1 : 0;
}
