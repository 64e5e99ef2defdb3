// One hook of a class: a single, replaceable listener. set() installs it under a small guard;
// emit() copies the listener (a shared reference, no allocation) and calls it after the guard is
// released, so a listener may call back into the class that raised it, or set a new listener.
// The owning class must emit while holding none of its own locks, and its header names the thread
// that emits each hook.
// Threads: set/clear/connected/emit from any non-real-time thread. emit() never runs on the audio
// thread (the owner hands such events to a thread of its own first).
//
//   Signal<int, std::string_view> on_state_change;           // declare (as a member)
//   deck.on_state_change.set([](int id, std::string_view s) { ... });   // set (empty: clear)
//   on_state_change.emit(id, text);                           // emit (no-op without a listener)
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace zentavo::rt {

template <typename... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    /// Replaces the listener; an empty function clears it. A call that is already running keeps
    /// the listener it started with.
    void set(Listener listener) {
        std::shared_ptr<const Listener> next;
        if (listener) next = std::make_shared<const Listener>(std::move(listener));
        std::shared_ptr<const Listener> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(listener_, std::move(next));
        }
        // previous (and what it captured) is destroyed here, outside the guard.
    }

    void clear() { set(Listener{}); }

    bool connected() const {
        std::lock_guard lock(mutex_);
        return listener_ != nullptr;
    }

    /// Calls the listener, if any, outside the guard. Returns whether there was one. A listener
    /// that throws propagates to the caller (owners that must go on catch and log it).
    template <typename... CallArgs>
    bool emit(CallArgs&&... args) const {
        std::shared_ptr<const Listener> listener;
        {
            std::lock_guard lock(mutex_);
            listener = listener_;
        }
        if (!listener) return false;
        (*listener)(std::forward<CallArgs>(args)...);
        return true;
    }

    template <typename... CallArgs>
    bool operator()(CallArgs&&... args) const {
        return emit(std::forward<CallArgs>(args)...);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Listener> listener_;
};

}  // namespace zentavo::rt
