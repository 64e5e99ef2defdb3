// The one lock around the sound library's start and end (Pa_Initialize, Pa_Terminate). The
// library keeps a count of its starts that is not safe to change from two threads at once, and
// the program starts it from more than one: the output devices are listed by a background job
// while a dialog on the GUI thread may open a sound-card input. Every start and end holds this
// lock; nothing else does, so no other lock is ever taken inside it.
#pragma once

#include <mutex>

namespace zentavo::utils {

inline std::mutex& sound_library_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace zentavo::utils
