// The interface shared by the live deck sources: internet streams and sound-card inputs.
// Threads: start/stop from the GUI or main thread; get_audio_data() from the audio thread
// (non-blocking apart from a short buffer lock, no allocation); on_error fires on the source's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rt/signal.h"

namespace zentavo::audio {

/// An error hook that a source's own threads can hold on to after the source object is gone.
class ErrorHookSlot {
public:
    /// The hook gets the message and whether the source has given up with it (it delivers
    /// nothing more until it is loaded again).
    void set(std::function<void(const std::string&, bool gave_up)> hook) { signal_.set(std::move(hook)); }
    /// Calls the hook with no lock held; an exception thrown by the hook is swallowed.
    void fire(const std::string& message, bool gave_up = false) const {
        try {
            signal_.emit(message, gave_up);
        } catch (...) {
        }
    }

private:
    rt::Signal<const std::string&, bool> signal_;
};

class LiveSource {
public:
    virtual ~LiveSource() = default;

    /// Starts delivering audio; false (with the cause logged and reported through on_error) on failure.
    virtual bool start() = 0;
    /// Stops and releases the device or child; returns within about a second.
    virtual void stop() = 0;
    /// Stops without waiting: a source whose own threads end it (a stream's reader ends its
    /// child) returns at once; the others stop as stop() does. For a caller that must not wait,
    /// such as the window unloading or replacing a deck.
    virtual void stop_soon() { stop(); }

    /// Fills exactly `frames` interleaved stereo frames, silence where nothing is buffered.
    /// Returns false when the source can give nothing at all (for example no FFmpeg), leaving out untouched.
    virtual bool get_audio_data(float* out, std::size_t frames) noexcept = 0;

    virtual bool is_running() const = 0;

    /// Whether the source has come to an end of its own (an on-demand file played through).
    virtual bool has_ended() const { return false; }
    /// Whether the source has given up after errors (it delivers nothing more until it is loaded again).
    virtual bool has_failed() const { return false; }
    /// Whether a source with an end (an on-demand file) starts again at it.
    virtual void set_loop(bool) {}

    /// Sets the error hook (called with the error text on the source's own thread).
    void set_on_error(std::function<void(const std::string&)> hook) {
        if (!hook) {
            error_hook_->set(nullptr);
            return;
        }
        error_hook_->set([hook = std::move(hook)](const std::string& message, bool) { hook(message); });
    }
    /// The same, also told whether the source has given up with this error.
    void set_on_error_with_give_up(std::function<void(const std::string&, bool gave_up)> hook) { error_hook_->set(std::move(hook)); }

protected:
    void fire_error(const std::string& message, bool gave_up = false) { error_hook_->fire(message, gave_up); }
    /// The hook slot, shared with background threads that may outlive a stop's join limit.
    std::shared_ptr<ErrorHookSlot> error_hook_slot() const { return error_hook_; }

private:
    std::shared_ptr<ErrorHookSlot> error_hook_ = std::make_shared<ErrorHookSlot>();
};

}  // namespace zentavo::audio
