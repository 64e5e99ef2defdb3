// TTSManager: the one object through which the programs announce things to the operator. Each
// announcement cuts off the one before it. On Linux every announcement runs in a fresh
// vocel_tts_worker child (the speech binding is never loaded into this process); the in-process
// strategy drives the binding on one short-lived thread per announcement.
// Threads: every public operation may be called from any thread. speak() is also safe on the audio
// thread: it only copies the text into a one-slot mailbox under a short lock (no allocation for
// texts up to 1 KiB) and wakes the launcher thread, which stops the previous announcement and
// starts the newest one. Slow work (process start, context and backend creation) never runs
// under the lock that speak() takes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/tts/speech_clock.h"
#include "utils/tts/speech_output.h"

namespace vocel {
class Context;
}

namespace zentavo::utils {

/// An engine the operator can pick: the label shown and the value for configure() and the
/// TTS/tts_engine setting (empty = the best backend).
struct EngineChoice {
    std::string label;
    std::string engine;
    friend bool operator==(const EngineChoice&, const EngineChoice&) = default;
};

/// A voice the operator can pick: its name and its index in decimal (voices are chosen by name).
struct VoiceChoice {
    std::string name;
    std::string index;
    friend bool operator==(const VoiceChoice&, const VoiceChoice&) = default;
};

/// The runtime speech settings, read together (the options dialog takes such a snapshot and
/// restores it through configure() and tts_enabled).
struct SpeechSettings {
    bool tts_enabled = false;
    std::string engine_name;
    std::string voice_name;
    int rate = 0;
    int volume = -1;
};

/// The label of the best-backend engine choice (never translated).
inline constexpr const char* BEST_BACKEND_LABEL = "Vocel best backend";

class TTSManager : public SpeechOutput {
public:
    enum class Strategy {
        Worker,     ///< a vocel_tts_worker child per announcement (Linux)
        InProcess,  ///< the binding in this process, a thread per announcement (other platforms)
    };

    struct Options {
        Strategy strategy = default_strategy();
        /// The worker program; empty = vocel_tts_worker beside the running executable.
        std::filesystem::path worker_path;
        /// Makes the in-process context; empty = a Context over the core's built-in registry.
        std::function<std::shared_ptr<vocel::Context>()> make_context;
        /// Replaces the process-wide availability flag (tests).
        std::optional<bool> vocel_available;
        /// The clock of the in-process waits; null = the steady clock. Must outlive the manager's jobs.
        SpeechClock* clock = nullptr;
    };

    /// Disabled, default settings, nothing native created.
    TTSManager();
    explicit TTSManager(Options options);
    /// Shuts down, then ends the launcher thread (waiting at most 1 s).
    ~TTSManager() override;
    TTSManager(const TTSManager&) = delete;
    TTSManager& operator=(const TTSManager&) = delete;

    /// The public on/off switch for announcements; read by speak() without a lock.
    std::atomic<bool> tts_enabled{false};

    /// Stores the four settings, unchecked; they take effect at the next speak().
    void configure(std::string engine_name = {}, std::string voice_name = {}, int rate = 0, int volume = -1);
    /// tts_enabled and the four settings, read together under the settings lock.
    SpeechSettings settings() const;

    /// Starts an announcement of text with the current settings and returns at once. Nothing
    /// happens when speech is off, the binding is unavailable or the text is empty.
    void speak(const std::string& text) override;
    /// Best-effort stop of the announcement in progress (and of one not yet started).
    void stop();

    /// Engines for the options dialog, best backend first. Synchronous (in-process it creates
    /// every backend of the registry).
    std::vector<EngineChoice> get_available_engines();
    /// Voices of an engine (empty = the best backend). Synchronous; empty with the worker strategy.
    std::vector<VoiceChoice> get_available_voices(const std::string& engine_name = {});

    /// Stops speech and drops the context, backend and process references; waits at most 1 s for
    /// the announcement and reaper threads to end. A later speak() starts afresh.
    void shutdown();

    /// Runs the worker with arguments, waits at most time_limit and reads its standard output as a
    /// JSON list of pairs (empty output = empty list). Any failure is logged at debug level and
    /// gives an empty list.
    std::vector<std::pair<std::string, std::string>> run_worker_json(
        const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit = std::chrono::seconds(5));

    /// The worker program this manager starts.
    std::filesystem::path worker_command() const;
    Strategy strategy() const;

    /// Linux: the worker strategy; elsewhere the in-process one.
    static Strategy default_strategy();
    /// Whether the speech binding can be used, decided once per process; on Linux its native core is
    /// found without being loaded. When false, "vocelette not available - TTS features disabled"
    /// is logged once.
    static bool vocel_available();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zentavo::utils
