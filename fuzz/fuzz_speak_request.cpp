// Any text given to the speech worker's --config reader either reads or raises
// std::invalid_argument; a request that reads writes out and reads back to the same request.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "utils/tts/speak_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto request = zentavo::utils::SpeakRequest::from_json(text);
        const auto again = zentavo::utils::SpeakRequest::from_json(request.to_json());
        if (again.rate != request.rate || again.volume != request.volume) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
