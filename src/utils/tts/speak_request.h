// The one input of the speech worker's speak command, and the small JSON texts that pass between
// the speech manager and the worker (a fixed byte layout: ", " and ": " separators, UTF-8 as is).
// Threads: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo::utils {

struct SpeakRequest {
    std::string text;         ///< the announcement
    std::string engine_name;  ///< registry name; empty = the worker's default choice
    std::string voice_name;   ///< exact voice name; empty = the backend's default voice
    int rate = 0;             ///< whole percent; 0 = the backend's default rate
    int volume = -1;          ///< whole percent; negative = the backend's default volume

    /// One line: {"text": ..., "engine_name": ..., "voice_name": ..., "rate": N, "volume": N}.
    std::string to_json() const;

    /// Reads a JSON object; a missing member keeps its default. rate and volume are whole numbers:
    /// a decimal is truncated toward zero, a text holding a whole number is accepted, and every
    /// value is limited to the int range before it is converted. Raises std::invalid_argument
    /// for empty text, invalid JSON, a non-object or a member of the wrong type.
    static SpeakRequest from_json(std::string_view json_text);

    friend bool operator==(const SpeakRequest&, const SpeakRequest&) = default;
};

/// A JSON string literal: quotation marks, backslashes and control characters escaped, every other
/// character written as itself. Invalid UTF-8 bytes become U+FFFD so that the text stays valid JSON.
std::string json_quote(std::string_view text);

/// One line holding [[a, b], [c, d]] with ", " between elements (the worker's list output).
std::string json_pair_list(const std::vector<std::pair<std::string, std::string>>& pairs);

/// Number of characters (code points) of a UTF-8 text.
std::size_t utf8_length(std::string_view text) noexcept;

}  // namespace zentavo::utils
