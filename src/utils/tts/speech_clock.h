// The monotonic clock and sleep that speech waits use; tests substitute a clock of their own.
// Threads: the steady clock may be shared by any threads.
#pragma once

#include <chrono>
#include <thread>

namespace zentavo::utils {

class SpeechClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~SpeechClock() = default;
    virtual time_point now() { return std::chrono::steady_clock::now(); }
    virtual void sleep_for(duration how_long) { std::this_thread::sleep_for(how_long); }

    /// The process-wide steady clock.
    static SpeechClock& steady() {
        static SpeechClock clock;
        return clock;
    }
};

}  // namespace zentavo::utils
