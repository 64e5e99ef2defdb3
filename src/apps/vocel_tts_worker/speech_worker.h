// The commands of vocel_tts_worker: list the usable engines, list an engine's voices, speak one
// SpeakRequest. Each command loads the speech binding when it starts (a Context), not before.
// Threads: the main thread runs one command; the termination thread may stop its backend.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/tts/speak_request.h"
#include "vocel/core.h"

namespace zentavo::worker {

using ChoiceList = std::vector<std::pair<std::string, std::string>>;

/// [label, engine] pairs; at most the default choice on Linux. Raises when the binding cannot load.
ChoiceList list_engines();
/// [voice name, index] pairs; empty on any failure once the binding is loaded. On Linux an empty
/// engine name gives the empty list without loading the binding.
ChoiceList list_voices(const std::string& engine_name);
/// Speaks one request and waits until it has been spoken. Raises with the error text on failure.
void speak(const std::string& config);

/// The backend for an engine name: by registry name, or on Linux for an empty name the first of
/// Orca, Spiel and Speech Dispatcher that can be created (elsewhere the registry's best).
std::unique_ptr<vocel::Backend> create_backend(vocel::Context& context, const std::string& engine_name);
/// Every registered backend's name in index order, joined by ", ".
std::string registry_snapshot(vocel::Context& context);
/// The Linux fallback through spd-say; false when it does not apply. Raises when spd-say fails.
bool speak_with_speech_dispatcher(const utils::SpeakRequest& request);

}  // namespace zentavo::worker
