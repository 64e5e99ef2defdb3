// The dropped calls below still hold a pointer to the freed window (that is the point); GCC
// cannot see that they never use it.
#pragma GCC diagnostic ignored "-Wuse-after-free"
#include "gui/core/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zentavo::gui;

namespace {

/// Stands in for the toolkit's queue: calls posted from any thread, run by the "GUI" thread.
struct FakeGuiQueue {
    std::mutex mutex;
    std::deque<UiDispatcher::Work> calls;
    void post(UiDispatcher::Work work) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(work));
    }
    std::size_t run_all() {
        std::deque<UiDispatcher::Work> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(calls);
        }
        for (auto& call : batch) call();
        return batch.size();
    }
};

/// A window stand-in that is freed at close, as the frame is.
struct FakeWindow {
    int updates = 0;
};

}  // namespace

TEST(UiDispatcher, PostsRunWhileOpenAndAreDroppedAfterClose) {
    auto queue = std::make_shared<FakeGuiQueue>();
    auto window = std::make_unique<FakeWindow>();
    auto dispatcher = std::make_unique<UiDispatcher>([queue](UiDispatcher::Work w) { queue->post(std::move(w)); });
    FakeWindow* target = window.get();
    const UiDispatcher::Handle handle = dispatcher->handle();

    handle.post([target] { ++target->updates; });
    EXPECT_EQ(queue->run_all(), 1u);
    EXPECT_EQ(window->updates, 1);

    // A call queued before the close arrives after it: it must not touch the window.
    handle.post([target] { ++target->updates; });
    dispatcher->close();
    window.reset();
    dispatcher.reset();
    EXPECT_EQ(queue->run_all(), 1u);  // run, but dropped inside

    // Posts after close never reach the queue.
    handle.post([target] { ++target->updates; });
    EXPECT_EQ(queue->run_all(), 0u);
    EXPECT_FALSE(handle.is_open());
    UiDispatcher::Handle().post([] {});  // an empty handle is harmless
}

// Hooks fire from other threads while the window closes and after it is gone; under the address
// sanitizer a stale call into the freed window would be reported.
TEST(UiDispatcher, HooksFromOtherThreadsAfterCloseDoNothing) {
    auto queue = std::make_shared<FakeGuiQueue>();
    auto window = std::make_unique<FakeWindow>();
    auto dispatcher = std::make_unique<UiDispatcher>([queue](UiDispatcher::Work w) { queue->post(std::move(w)); });
    FakeWindow* target = window.get();
    const UiDispatcher::Handle handle = dispatcher->handle();

    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([handle, target, &stop, &posted] {
            while (!stop.load()) {
                handle.post([target] { ++target->updates; });
                posted.fetch_add(1);
            }
        });
    }
    while (posted.load() < 1000) std::this_thread::yield();
    queue->run_all();
    EXPECT_GT(window->updates, 0);

    dispatcher->close();
    window.reset();
    dispatcher.reset();
    const int before = posted.load();
    while (posted.load() < before + 1000) std::this_thread::yield();
    stop.store(true);
    threads.clear();
    queue->run_all();  // everything left is dropped without touching the freed window
    SUCCEED();
}
