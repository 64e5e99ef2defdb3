// One deck's or the master output's effect chain.
// Threads: process() runs on the audio thread (or the multiroom render thread); every other
// call comes from the GUI or main thread. on_change fires on the thread that made the change.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "config/record.h"

namespace zentavo::audio {

class EffectChain {
public:
    explicit EffectChain(double sample_rate = 48000.0, std::string name = {});
    ~EffectChain();

    /// Runs the chain in place over `frames` interleaved stereo frames. A disabled or empty chain
    /// leaves the block untouched. Never allocates, never resets effect state.
    void process(float* interleaved, std::size_t frames) noexcept;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void set_enabled(bool enabled);

    const std::string& name() const { return name_; }
    double sample_rate() const { return sample_rate_; }

    config::EffectChainRecord to_dict() const;
    /// Replaces every setting from a record; returns an error text (empty on success).
    std::string from_dict(const config::EffectChainRecord& record);

    void set_on_change(std::function<void(EffectChain&)> hook);

private:
    void notify_change();

    double sample_rate_;
    std::string name_;
    std::atomic<bool> enabled_{false};
    mutable std::mutex mutex_;
    std::mutex hook_mutex_;
    std::function<void(EffectChain&)> on_change_;
};

}  // namespace zentavo::audio
