// Background decoding of deck files, owned by the program: a small bounded pool of worker threads
// that decode a deck's file and publish it to the mixer when the deck still holds the same source
// generation. The readiness test before play never decodes itself: a start waits (pending) for
// the decode of the current generation that runs, or that it queues when none has run.
// Threads: start(), wait_for() and stop() from the GUI thread; the workers decode and publish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentavo::audio {
class Deck;
class Mixer;
}  // namespace zentavo::audio

namespace zentavo::gui {

class DecodeTasks {
public:
    /// Called on a worker thread when a decode has ended (published or not).
    using Finished = std::function<void(int deck_id, std::int64_t generation, bool published)>;

    DecodeTasks(audio::Mixer& mixer, std::size_t workers = 2);
    ~DecodeTasks();  ///< stop()
    DecodeTasks(const DecodeTasks&) = delete;
    DecodeTasks& operator=(const DecodeTasks&) = delete;

    void set_on_finished(Finished hook);
    /// Queues a decode of the deck's current file and generation; false for a deck without a
    /// local file, or once stopped. A decode of the same generation already queued is not repeated.
    bool start(const std::shared_ptr<audio::Deck>& deck);
    /// Whether a decode of this deck's given generation is queued or running.
    bool pending(int deck_id, std::int64_t generation) const;
    enum class Outcome { None, Published, Failed };
    /// Waits until no decode of that generation is queued or running; tells how the last decode
    /// of that generation ended (None when there was none).
    Outcome wait_for(int deck_id, std::int64_t generation);
    /// Drops queued decodes, cancels running ones and joins the workers. A decode whose deck gets a
    /// new source meanwhile (reload, unload, removal) is cancelled as well: its FFmpeg child is
    /// killed and reaped within about 50 ms and it publishes nothing.
    void stop();

private:
    struct Job {
        std::shared_ptr<audio::Deck> deck;
        int deck_id;
        std::int64_t generation;
        std::string path;
    };
    using Key = std::pair<int, std::int64_t>;
    void worker_main(std::stop_token stop);

    audio::Mixer& mixer_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Job> queue_;
    std::map<Key, int> pending_;  // queued or running, per deck and generation
    std::map<Key, bool> finished_;  // how the last decode of a generation ended (published)
    Finished on_finished_;
    bool stopped_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace zentavo::gui
