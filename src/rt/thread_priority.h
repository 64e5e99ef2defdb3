#pragma once
// Real-time scheduling for the threads that render or move audio: the device's callback thread,
// the null device's clock thread, the render threads and the sound-card capture thread.

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace zentavo::rt {

/// SCHED_FIFO priority of the audio threads: above every normal thread, below what sound
/// servers give their own (so a server feeding the device is never held up by us).
inline constexpr int AUDIO_THREAD_PRIORITY = 10;

/// Moves a thread to real-time scheduling at AUDIO_THREAD_PRIORITY; false where the system does
/// not allow it (the thread then keeps its normal priority). Safe on the thread itself.
inline bool request_realtime_priority(pthread_t thread) noexcept {
    sched_param param{};
    param.sched_priority = std::clamp(AUDIO_THREAD_PRIORITY, sched_get_priority_min(SCHED_FIFO),
                                      sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

}  // namespace zentavo::rt
