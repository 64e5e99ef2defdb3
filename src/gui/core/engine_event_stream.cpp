#include "gui/core/engine_event_stream.h"

#include <deque>
#include <exception>
#include <mutex>

#include "utils/logger.h"

namespace zentavo::gui {

struct EngineEventStream::Sink::State {
    std::mutex mutex;  // guards the fields below; never held while the consumer runs
    std::deque<EngineEvent> queue;
    bool open = true;
    bool drain_posted = false;  // a drain is on its way through the dispatcher
    std::shared_ptr<const Consumer> consumer;
    UiDispatcher::Handle ui;
    std::thread::id gui_thread;
};

/// Applies at most `count` queued events in order, one at a time; on the GUI thread. Events
/// pushed meanwhile wait for a drain of their own, so a flood from other threads never keeps the
/// GUI thread here. A consumer that pushes again (or a nested event loop that drains) continues
/// the same queue.
void EngineEventStream::Sink::drain(const std::shared_ptr<State>& state, std::size_t count) {
    for (; count > 0; --count) {
        EngineEvent event;
        std::shared_ptr<const Consumer> consumer;
        {
            std::lock_guard lock(state->mutex);
            if (!state->open || state->queue.empty()) return;
            event = std::move(state->queue.front());
            state->queue.pop_front();
            consumer = state->consumer;
        }
        if (!consumer || !state->ui.is_open()) return;
        try {
            (*consumer)(event);
        } catch (const std::exception& e) {
            utils::get_logger("engine_events").error("Error while showing an engine event: {}", e.what());
        }
    }
}

/// Applies one event that was never queued; on the GUI thread.
void EngineEventStream::Sink::apply(const std::shared_ptr<State>& state, const EngineEvent& event) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->open) return;
        state->queue.push_front(event);
    }
    drain(state, 1);
}

void EngineEventStream::Sink::push(EngineEvent event, Delivery delivery) const {
    if (!state_) return;
    const bool on_gui_thread = std::this_thread::get_id() == state_->gui_thread;
    if (delivery == Delivery::Now && on_gui_thread) {
        apply(state_, event);
        return;
    }
    const bool at_once = delivery != Delivery::Posted && on_gui_thread;
    std::size_t queued = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->open) return;
        state_->queue.push_back(std::move(event));
        queued = state_->queue.size();
        if (!at_once) {
            if (state_->drain_posted) return;
            state_->drain_posted = true;
        }
    }
    if (at_once) {
        drain(state_, queued);  // everything queued before it, then the event itself
        return;
    }
    state_->ui.post([state = state_] {
        std::size_t batch = 0;
        {
            std::lock_guard lock(state->mutex);
            state->drain_posted = false;  // events pushed from now on post a drain of their own
            batch = state->queue.size();
        }
        drain(state, batch);
    });
}

EngineEventStream::EngineEventStream(UiDispatcher::Handle ui, Consumer consumer, std::thread::id gui_thread)
    : state_(std::make_shared<Sink::State>()) {
    state_->ui = std::move(ui);
    if (consumer) state_->consumer = std::make_shared<const Consumer>(std::move(consumer));
    state_->gui_thread = gui_thread;
}

EngineEventStream::~EngineEventStream() { close(); }

void EngineEventStream::close() {
    std::deque<EngineEvent> dropped;
    std::shared_ptr<const Consumer> consumer;
    {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
        dropped.swap(state_->queue);
        consumer = std::move(state_->consumer);
    }
    // The consumer (and what it holds) goes here, outside the guard; a call running it keeps
    // its own reference until it returns.
}

}  // namespace zentavo::gui
