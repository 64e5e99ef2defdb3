// Tears down decks taken out of the mixer's list on a thread of its own, so stopping a stream
// reader or a deck recording never holds up the window or the audio.
// Threads: submit and wait from the GUI thread; the work runs on the worker, one job at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zentavo::gui {

class DeckTeardown {
public:
    DeckTeardown();
    /// Finishes every queued job, then ends the worker.
    ~DeckTeardown();
    DeckTeardown(const DeckTeardown&) = delete;
    DeckTeardown& operator=(const DeckTeardown&) = delete;

    void submit(std::function<void()> job);
    /// Returns once every job submitted so far has finished.
    void wait_idle();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    std::jthread worker_;
};

}  // namespace zentavo::gui
