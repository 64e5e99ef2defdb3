// The one road of the engine's events to the window: hooks on any thread push events into one
// queue, and the GUI thread applies them in the order they were pushed, through one consumer.
// A push from another thread wakes the GUI thread through the dispatcher (one drain per batch);
// an event the GUI thread raises itself through a command (a recording it starts or stops, a
// mode it sets) may be applied before the raising call returns, after everything queued before
// it, so that the command's own later texts come after the event's. A command's refresh of the
// views (which reads the current state, so no queued event need come before it) may be applied
// at once ahead of what is queued.
// Once closed (or once the dispatcher is closed) nothing is applied any more, queued events
// included. Hooks keep a Sink (the shared state only), never the stream or the window.
// Threads: Sink::push from any thread except the audio thread (the engine hands the audio
// thread's events to its event thread first); construction, close() and the consumer on the GUI
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "gui/core/engine_event.h"
#include "gui/core/ui_dispatcher.h"

namespace zentavo::gui {

class EngineEventStream {
public:
    using Consumer = std::function<void(const EngineEvent& event)>;

    /// How an event pushed on the GUI thread is applied. From any other thread it is posted.
    enum class Delivery {
        Posted,  ///< when the dispatcher runs the drain (after the current command)
        AtOnce,  ///< before push returns, after the events queued before it
        Now,     ///< before push returns, ahead of the events still queued (a refresh of the views)
    };

    /// A copyable handle for hooks, safe to keep and use after the stream is gone.
    class Sink {
    public:
        Sink() = default;
        /// Queues the event unless the stream is closed, and sees that it is applied.
        void push(EngineEvent event, Delivery delivery = Delivery::Posted) const;

    private:
        friend class EngineEventStream;
        struct State;
        explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}
        static void drain(const std::shared_ptr<State>& state, std::size_t count);
        static void apply(const std::shared_ptr<State>& state, const EngineEvent& event);
        std::shared_ptr<State> state_;
    };

    /// `gui_thread` is the thread the dispatcher's calls run on (the constructing one by default).
    EngineEventStream(UiDispatcher::Handle ui, Consumer consumer,
                      std::thread::id gui_thread = std::this_thread::get_id());
    ~EngineEventStream();  ///< close()
    EngineEventStream(const EngineEventStream&) = delete;
    EngineEventStream& operator=(const EngineEventStream&) = delete;

    Sink sink() const { return Sink(state_); }
    void push(EngineEvent event, Delivery delivery = Delivery::Posted) const {
        sink().push(std::move(event), delivery);
    }
    /// Drops the queued events and the consumer; after this returns no event is applied. Safe to
    /// call twice and from inside the consumer.
    void close();

private:
    std::shared_ptr<Sink::State> state_;
};

}  // namespace zentavo::gui
