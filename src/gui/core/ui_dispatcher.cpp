#include "gui/core/ui_dispatcher.h"

namespace zentavo::gui {

void UiDispatcher::Handle::post(Work work) const {
    if (!state_ || !work) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->open.load(std::memory_order_acquire)) return;
    state_->poster([state = state_, work = std::move(work)]() {
        // Runs on the GUI thread, where close() also runs: a closed dispatcher drops the call.
        if (state->open.load(std::memory_order_acquire)) work();
    });
}

bool UiDispatcher::Handle::is_open() const { return state_ && state_->open.load(std::memory_order_acquire); }

UiDispatcher::UiDispatcher(Poster poster) : state_(std::make_shared<Handle::State>()) {
    state_->poster = std::move(poster);
}

UiDispatcher::~UiDispatcher() { close(); }

void UiDispatcher::close() {
    std::lock_guard lock(state_->mutex);
    state_->open.store(false, std::memory_order_release);
    state_->poster = nullptr;
}

}  // namespace zentavo::gui
