// The engine's events on their way to the window: pushed from several threads (one fed by an
// audio thread through a real-time queue, as the mixer's event thread is), applied on the GUI
// thread in the order of each source, at once for the GUI thread's own commands, and never after
// the stream or the dispatcher has closed. The hooks of a real session feed the same stream.
#include "gui/core/engine_event_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/engine/engine_clock.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"
#include "config/constants.h"
#include "gui/core/service_hooks.h"
#include "rt/mpsc_queue.h"
#include "rt/wake_signal.h"
#include "session/session.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

using namespace zentavo;
using namespace zentavo::gui;
using namespace std::chrono_literals;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

/// A GUI thread of its own: runs the calls posted to it, in order, until destroyed.
class GuiThread {
public:
    GuiThread() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~GuiThread() {
        thread_.request_stop();
        wake_.notify_all();
    }
    void post(UiDispatcher::Work work) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(work));
        }
        wake_.notify_all();
    }
    /// Runs the call on the GUI thread and waits for it (and for what was posted before it).
    void run_and_wait(const std::function<void()>& call) {
        std::promise<void> done;
        post([&] {
            call();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (calls_.empty()) {
                wake_.wait(lock);
                continue;
            }
            UiDispatcher::Work call = std::move(calls_.front());
            calls_.pop_front();
            lock.unlock();
            call();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<UiDispatcher::Work> calls_;
    std::jthread thread_;
};

/// What the consumer saw: which source an event came from, its number there, and the thread.
struct Applied {
    std::string source;
    int number = 0;
    std::thread::id thread;
};

Applied describe(const EngineEvent& event) {
    Applied a;
    a.thread = std::this_thread::get_id();
    if (const auto* e = std::get_if<DeckPlaybackEnded>(&event)) a = {"event thread", e->deck_id, a.thread};
    if (const auto* e = std::get_if<ActiveDeckChanged>(&event)) a = {"event thread", e->deck_id, a.thread};
    if (const auto* e = std::get_if<StreamingError>(&event)) a = {"writer", std::stoi(e->message), a.thread};
    if (const auto* e = std::get_if<RoutingError>(&event)) a = {"routing", std::stoi(e->message), a.thread};
    if (const auto* e = std::get_if<ModeChanged>(&event)) a = {"mode " + e->new_mode, 0, a.thread};
    if (const auto* e = std::get_if<StreamingStarted>(&event)) a = {"stream " + e->stream_url, 0, a.thread};
    if (const auto* e = std::get_if<DeckChanged>(&event)) a = {"deck " + std::to_string(e->deck_id), 0, a.thread};
    if (std::holds_alternative<RecordingStarted>(event)) a.source = "recording";
    return a;
}

/// The window stand-in: a log of applied events, read by the test after the GUI thread ran.
struct Window {
    std::mutex mutex;
    std::vector<Applied> applied;
    void apply(const EngineEvent& event) {
        std::lock_guard lock(mutex);
        applied.push_back(describe(event));
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return applied.size();
    }
    std::vector<std::string> sources() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& a : applied) out.push_back(a.source);
        return out;
    }
};

struct Rig {
    GuiThread gui;
    std::unique_ptr<Window> window = std::make_unique<Window>();
    std::unique_ptr<UiDispatcher> dispatcher =
        std::make_unique<UiDispatcher>([this](UiDispatcher::Work work) { gui.post(std::move(work)); });
    std::unique_ptr<EngineEventStream> stream = std::make_unique<EngineEventStream>(
        dispatcher->handle(), [w = window.get()](const EngineEvent& e) { w->apply(e); }, gui.id());
    ~Rig() {
        if (window) close_window();
    }
    /// The frame's close on the GUI thread: the dispatcher and the stream close, the window goes.
    void close_window() {
        gui.run_and_wait([this] {
            dispatcher->close();
            stream->close();
            window.reset();
        });
    }
};

/// The audio thread's side of the mixer's event hand-off: a trivially copyable item.
struct RtEvent {
    int number;
};

}  // namespace

TEST(EngineEventStream, EventsFromSeveralThreadsArriveOnTheGuiThreadInOrderPerSource) {
    Rig rig;
    const EngineEventStream::Sink sink = rig.stream->sink();
    constexpr int kEach = 2000;

    // As in the mixer: the audio thread only try_pushes into a bounded queue and wakes the event
    // thread, which fires the hooks (here: pushes the window's events).
    rt::BoundedMpscQueue<RtEvent, 256> rt_queue;
    rt::WakeSignal rt_wake;
    std::atomic<bool> audio_done{false};
    std::jthread event_thread([&](std::stop_token stop) {
        int seen = 0;
        while (seen < kEach && !stop.stop_requested()) {
            RtEvent item{};
            if (!rt_queue.try_pop(item)) {
                rt_wake.wait_for(1ms);
                continue;
            }
            if (item.number % 2 == 0)
                sink.push(DeckPlaybackEnded{item.number});
            else
                sink.push(ActiveDeckChanged{item.number - 1, item.number, item.number});
            ++seen;
        }
    });
    std::jthread audio_thread([&] {
        for (int i = 0; i < kEach;) {
            if (rt_queue.try_push(RtEvent{i})) {
                ++i;
                rt_wake.notify();
            } else {
                std::this_thread::yield();  // the real audio thread drops the event instead
            }
        }
        audio_done = true;
    });
    std::jthread writer([&] {
        for (int i = 0; i < kEach; ++i) sink.push(StreamingError{std::to_string(i)});
    });
    std::jthread routing([&] {
        for (int i = 0; i < kEach; ++i) sink.push(RoutingError{std::to_string(i)});
    });

    ASSERT_TRUE(test::eventually([&] { return rig.window->count() == 3u * kEach; }, 60s));
    std::map<std::string, int> next;
    {
        std::lock_guard lock(rig.window->mutex);
        for (const Applied& a : rig.window->applied) {
            ASSERT_EQ(a.thread, rig.gui.id()) << a.source;
            ASSERT_EQ(a.number, next[a.source]) << a.source;  // none lost, none reordered
            ++next[a.source];
        }
    }
    EXPECT_EQ(next.size(), 3u);
    EXPECT_TRUE(audio_done.load());
}

TEST(EngineEventStream, GuiThreadCommandsApplyTheirEventsAtOnceAfterWhatWasQueued) {
    Rig rig;
    const EngineEventStream::Sink sink = rig.stream->sink();
    using Delivery = EngineEventStream::Delivery;
    std::vector<std::string> at_return, after_batch;
    rig.gui.run_and_wait([&] {
        sink.push(StreamingStarted{"a"});                // posted: after this command
        sink.push(ModeChanged{"solo", "mixer"}, Delivery::AtOnce);
        at_return = rig.window->sources();               // both, in the order they were pushed
        sink.push(StreamingStarted{"b"});                // posted again
    });
    rig.gui.run_and_wait([&] { after_batch = rig.window->sources(); });
    EXPECT_EQ(at_return, (std::vector<std::string>{"stream a", "mode mixer"}));
    EXPECT_EQ(after_batch, (std::vector<std::string>{"stream a", "mode mixer", "stream b"}));

    // From another thread an at-once event is posted like any other.
    std::thread::id applied_on;
    std::jthread([&] { sink.push(ModeChanged{"mixer", "solo"}, Delivery::AtOnce); }).join();
    ASSERT_TRUE(test::eventually([&] { return rig.window->count() == 4u; }, 10s));
    {
        std::lock_guard lock(rig.window->mutex);
        applied_on = rig.window->applied.back().thread;
    }
    EXPECT_EQ(applied_on, rig.gui.id());

    // A consumer that raises another event while applying one (a command in a handler): the
    // second follows the first; neither is lost.
    Window nested;
    EngineEventStream::Sink nested_sink;
    EngineEventStream nested_stream(
        rig.dispatcher->handle(),
        [&](const EngineEvent& e) {
            nested.apply(e);
            if (std::holds_alternative<RecordingStarted>(e)) nested_sink.push(ModeChanged{"solo", "automatic"}, Delivery::AtOnce);
        },
        rig.gui.id());
    nested_sink = nested_stream.sink();
    rig.gui.run_and_wait([&] { nested_sink.push(RecordingStarted{"/r.wav"}, Delivery::AtOnce); });
    EXPECT_EQ(nested.sources(), (std::vector<std::string>{"recording", "mode automatic"}));

    // A command's refresh of the views goes ahead of what is still queued; from another thread
    // it is posted like any other.
    std::vector<std::string> refreshed;
    rig.gui.run_and_wait([&] {
        sink.push(StreamingStarted{"c"});
        sink.push(DeckChanged{3}, Delivery::Now);
        refreshed = rig.window->sources();
    });
    std::jthread([&] { sink.push(DeckChanged{4}, Delivery::Now); }).join();
    ASSERT_TRUE(test::eventually([&] { return rig.window->count() == 7u; }, 10s));
    const std::vector<std::string> all = rig.window->sources();
    EXPECT_EQ(std::vector<std::string>(refreshed.begin() + 4, refreshed.end()), (std::vector<std::string>{"deck 3"}));
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
              (std::vector<std::string>{"deck 3", "stream c", "deck 4"}));
}

// Under the address sanitizer a call into the freed window would be reported.
TEST(EngineEventStream, NothingIsAppliedAfterTheWindowCloses) {
    Rig rig;
    const EngineEventStream::Sink sink = rig.stream->sink();
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                sink.push(RoutingError{std::to_string(t)});
                sink.push(StreamingError{std::to_string(t)}, EngineEventStream::Delivery::AtOnce);
                pushed.fetch_add(1);
                std::this_thread::sleep_for(50us);  // a busy engine, not a flood the GUI cannot follow
            }
        });
    }
    ASSERT_TRUE(test::eventually([&] { return rig.window->count() > 100; }, 10s));
    rig.close_window();  // events are still queued and drains still posted at this moment
    const int at_close = pushed.load();
    ASSERT_TRUE(test::eventually([&] { return pushed.load() > at_close + 1000; }, 10s));
    stop = true;
    threads.clear();
    rig.gui.run_and_wait([] {});  // every drain posted so far has run (and done nothing)
    sink.push(RoutingError{"0"});
    rig.gui.run_and_wait([] {});

    // A consumer may close the stream while it applies an event: the events after it are dropped.
    Window window;
    EngineEventStream* self = nullptr;
    UiDispatcher dispatcher([&](UiDispatcher::Work work) { rig.gui.post(std::move(work)); });
    EngineEventStream stream(
        dispatcher.handle(),
        [&](const EngineEvent& e) {
            window.apply(e);
            self->close();
        },
        rig.gui.id());
    self = &stream;
    rig.gui.run_and_wait([&] {
        stream.push(RoutingError{"1"});
        stream.push(RoutingError{"2"});
    });
    rig.gui.run_and_wait([] {});
    EXPECT_EQ(window.count(), 1u);

    // A closed dispatcher alone also stops them (the frame closes it first).
    Window later;
    UiDispatcher closed([&](UiDispatcher::Work work) { rig.gui.post(std::move(work)); });
    EngineEventStream other(closed.handle(), [&](const EngineEvent& e) { later.apply(e); }, rig.gui.id());
    closed.close();
    rig.gui.run_and_wait([&] { other.push(ModeChanged{"solo", "mixer"}, EngineEventStream::Delivery::AtOnce); });
    other.push(RoutingError{"3"});
    rig.gui.run_and_wait([] {});
    EXPECT_EQ(later.count(), 0u);
}

// The session's own hooks feed the stream: a mode set on the GUI thread is applied before
// set_mode returns, an active-deck change carries the new deck's id and follows the command, and
// once the hooks are cleared nothing more arrives.
TEST(EngineEventStream, TheSessionsHooksFeedTheStreamUntilCleared) {
    test::TempDir dir{"engine-events"};
    std::ofstream(dir.path / "config.ini", std::ios::binary)
        << "[Audio]\nsample_rate = 48000\nbuffer_size = 2048\n\n[General]\ndeck_count = 3\n";
    session::SessionOptions options;
    options.config_path = dir.path / "config.ini";
    options.audio_host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Fake Out"}});
    options.clock = std::make_shared<audio::ManualClock>();
    session::Session session(std::move(options));

    Rig rig;
    std::vector<std::string> at_return;
    std::vector<int> active_ids;
    rig.gui.run_and_wait([&] {
        install_service_hooks(session, rig.stream->sink());
        session.mixer().set_mode(config::MODE_SOLO);
        at_return = rig.window->sources();
        session.mixer().set_active_deck(2, false);
        EXPECT_EQ(rig.window->count(), 1u);  // the active-deck change follows the command
    });
    rig.gui.run_and_wait([] {});
    const int deck_two = session.mixer().deck_id_at(2);
    EXPECT_EQ(at_return, (std::vector<std::string>{std::string("mode ") + config::MODE_SOLO}));
    {
        std::lock_guard lock(rig.window->mutex);
        ASSERT_EQ(rig.window->applied.size(), 2u);
        EXPECT_EQ(rig.window->applied[1].source, "event thread");
        EXPECT_EQ(rig.window->applied[1].number, deck_two);
    }

    rig.gui.run_and_wait([&] {
        clear_service_hooks(session);
        session.mixer().set_mode(config::MODE_MIXER);
        session.mixer().set_active_deck(0, false);
    });
    rig.gui.run_and_wait([] {});
    EXPECT_EQ(rig.window->count(), 2u);
    session.shutdown();
}
