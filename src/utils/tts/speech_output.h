// What the audio engine needs of the speech manager: an announcement that returns at once.
// Threads: speak() may be called from any thread, the audio thread included.
#pragma once

#include <string>

namespace zentavo::utils {

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    /// Starts an announcement that cuts off the previous one; never blocks. Does nothing when speech is off.
    virtual void speak(const std::string& text) = 0;
};

}  // namespace zentavo::utils
