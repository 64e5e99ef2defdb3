// Decoding a mixer's file decks for an offline render that starts before the decodes end: every
// file decodes on a thread of its own from its start, its audio is published to its deck as soon
// as it is sized, and the renderer waits (wait_for_next_block) until every deck has the frames
// the next block needs. The blocks come out as they do after Mixer::preload_all_decks; only the render
// overlaps the decoding. For a rig that pulls the blocks itself, never a sound device: a deck
// whose decode is behind plays silence while its position holds.
// Threads: made, waited on and destroyed on the rig's thread (the one that renders); the decodes
// run on threads of their own, joined by finish() or the destructor (which cancels them first),
// either of which comes before the mixer goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentavo::audio {

class Deck;
class DecodeProgress;
class Mixer;

class OfflinePreload {
public:
    /// Starts decoding every file deck of the mixer that has no current decode.
    explicit OfflinePreload(Mixer& mixer);
    ~OfflinePreload();
    OfflinePreload(const OfflinePreload&) = delete;
    OfflinePreload& operator=(const OfflinePreload&) = delete;

    /// Waits until every deck's decode has written the frames that the deck's next block of
    /// `frames` frames reads from where the deck stands now (a deck moved by a seek reads from
    /// there; one at the end of a looping file from its start), or has ended, whatever it gave
    /// (0 frames: until every decode has published its audio). False when a decode ended short of
    /// them (a file that ended early: its deck now ends where its frames do; or one that failed).
    bool wait_for_next_block(std::int64_t frames) const;
    /// Waits for every decode to end; the ids of the decks whose files did not decode (a deck
    /// whose decode failed after it had started playing is marked as failed).
    std::vector<int> finish();

private:
    struct Job {
        std::shared_ptr<Deck> deck;
        std::int64_t generation = 0;
        std::string path;
        std::shared_ptr<DecodeProgress> progress;
        std::atomic<bool> started{false};
        std::thread thread;
    };
    void decode(Job& job) noexcept;

    Mixer& mixer_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::atomic<bool> stop_{false};
};

}  // namespace zentavo::audio
