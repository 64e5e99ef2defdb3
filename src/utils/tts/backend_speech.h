// The steps of one announcement through a speech backend, shared by the in-process speech manager
// and the speech worker: rate and volume, voice choice, announcing, waiting for the end.
// Threads: the caller serialises calls into one Backend (vocel::Backend does not lock).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/tts/speech_clock.h"
#include "vocel/core.h"

namespace zentavo::utils {

/// A backend can announce when it can speak or output text.
bool can_announce(const vocel::BackendFeatures& features) noexcept;

/// Sets the backend's rate (rate != 0) and volume (volume >= 0) where it supports them, each
/// percent / 100 limited to 0.0..1.0.
void apply_rate_and_volume(vocel::Backend& backend, const vocel::BackendFeatures& features, int rate, int volume);

/// The first voice whose name equals voice_name exactly; none for an empty name, for a backend that
/// cannot count, name and set voices, or when no voice has that name. A VocelError from refreshing
/// the voices is ignored; other errors pass to the caller.
std::optional<std::size_t> find_voice_index(vocel::Backend& backend, const vocel::BackendFeatures& features,
                                            const std::string& voice_name);

/// Every voice as (name, index in decimal), after a refresh whose VocelError is ignored; empty for a
/// backend that cannot count or name its voices.
std::vector<std::pair<std::string, std::string>> list_voice_choices(vocel::Backend& backend,
                                                                    const vocel::BackendFeatures& features);

/// Hands the text over: output when the backend has braille and output, else speak, else output.
/// False (nothing sent) when it can do neither.
bool announce_text(vocel::Backend& backend, const vocel::BackendFeatures& features, const std::string& text,
                   bool interrupt);

enum class SpeechWaitEnd { Finished, TimedOut };

/// Holds the caller until an announcement has been spoken. With a speaking query: read it every
/// 50 ms for at most 60 s; the wait ends when it reads false after having read true, or after 2 s
/// without ever reading true; a VocelError from the query ends it at once. Without the query:
/// sleep 0.08 s per character, at least 1 s and at most 10 s.
/// read_speaking is called for each reading (the caller takes its backend lock inside it).
SpeechWaitEnd wait_for_speech_end(bool supports_is_speaking, std::string_view text,
                                  const std::function<bool()>& read_speaking, SpeechClock& clock);

}  // namespace zentavo::utils
