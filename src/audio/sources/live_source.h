// The interface shared by the live deck sources: internet streams and sound-card inputs.
// Threads: start/stop from the GUI or main thread; get_audio_data() from the audio thread
// (non-blocking apart from a short buffer lock, no allocation); on_error fires on the source's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace zentavo::audio {

class LiveSource {
public:
    virtual ~LiveSource() = default;

    /// Starts delivering audio; false (with the cause logged and reported through on_error) on failure.
    virtual bool start() = 0;
    /// Stops and releases the device or child; returns within about a second.
    virtual void stop() = 0;

    /// Fills exactly `frames` interleaved stereo frames, silence where nothing is buffered.
    /// Returns false when the source can give nothing at all (for example no FFmpeg), leaving out untouched.
    virtual bool get_audio_data(float* out, std::size_t frames) noexcept = 0;

    virtual bool is_running() const = 0;

    /// Sets the error hook (called with the error text on the source's own thread).
    void set_on_error(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(hook_mutex_);
        on_error_ = std::move(hook);
    }

protected:
    void fire_error(const std::string& message) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(hook_mutex_);
            hook = on_error_;
        }
        if (hook) hook(message);
    }

private:
    std::mutex hook_mutex_;
    std::function<void(const std::string&)> on_error_;
};

}  // namespace zentavo::audio
