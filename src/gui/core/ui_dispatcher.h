// The one road from other threads to the GUI thread. The frame owns the dispatcher; hooks hold a
// Handle (shared state only, never the frame). Once the frame closes the dispatcher, a post does
// nothing, and a call posted earlier that has not run yet is dropped when it arrives.
// Threads: post() from any thread; close() and the posted calls on the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zentavo::gui {

class UiDispatcher {
public:
    using Work = std::function<void()>;
    /// Hands a call to the GUI thread's queue (for the toolkit: the application's CallAfter).
    using Poster = std::function<void(Work)>;

    /// A copyable reference to the dispatcher's state, safe to keep past the frame.
    class Handle {
    public:
        Handle() = default;
        /// Queues the work for the GUI thread unless the dispatcher is closed.
        void post(Work work) const;
        bool is_open() const;

    private:
        friend class UiDispatcher;
        struct State;
        explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    explicit UiDispatcher(Poster poster);
    ~UiDispatcher();  ///< close()
    UiDispatcher(const UiDispatcher&) = delete;
    UiDispatcher& operator=(const UiDispatcher&) = delete;

    Handle handle() const { return Handle(state_); }
    void post(Work work) const { handle().post(std::move(work)); }
    /// After this returns no post reaches the poster and no queued call runs. Waits for a post
    /// that is handing its call over at this moment. Safe to call twice.
    void close();
    bool is_open() const { return handle().is_open(); }

private:
    std::shared_ptr<Handle::State> state_;
};

struct UiDispatcher::Handle::State {
    std::mutex mutex;  // held while a call is handed to the poster, and by close()
    std::atomic<bool> open{true};
    Poster poster;
};

}  // namespace zentavo::gui
