// The shared state behind a TTSManager. The launcher, announcement-job and reaper threads each
// hold a shared_ptr to it, so a thread that outlives its manager touches only state it co-owns.
// Threads: `lock` guards the settings, the mailbox, the sequence numbers and the references; it
// is only ever held for copies, never across a process start, a backend call or a log line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "utils/child_process.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"
#include "vocel/core.h"

namespace zentavo::utils {

/// The four settings as one immutable value, so that speak() copies them without allocating.
struct SpeakSettings {
    std::string engine_name;
    std::string voice_name;
    int rate = 0;
    int volume = -1;
};

/// One announcement as the launcher hands it on.
struct SpeechJob {
    std::string text;
    std::shared_ptr<const SpeakSettings> settings;
    std::uint64_t sequence = 0;
};

/// A backend together with the context that made it; the backend is freed first.
struct HeldBackend {
    std::shared_ptr<vocel::Context> context;
    std::unique_ptr<vocel::Backend> backend;
    vocel::BackendFeatures features;
};

/// Counts the detached threads that still run, so that shutdown can wait for them a bounded time.
class ThreadCount {
public:
    void started() {
        std::lock_guard guard(mutex_);
        ++count_;
    }
    void ended() {
        std::lock_guard guard(mutex_);
        --count_;
        if (count_ == 0) idle_.notify_all();
    }
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex_);
        return idle_.wait_for(guard, limit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

struct TTSManager::State {
    explicit State(Options opts);

    Options options;
    Logger& log;
    bool available = false;
    SpeechClock* clock = nullptr;

    mutable std::mutex lock;
    std::shared_ptr<const SpeakSettings> settings;
    std::shared_ptr<const SpeakSettings> retired_settings;  // freed by the launcher, never by speak()
    std::uint64_t request_sequence = 0;   // the latest speak()
    std::uint64_t cancelled_sequence = 0; // requests up to this one were stopped before they ran
    bool has_pending = false;
    std::string pending_text;  // capacity reserved up front
    std::shared_ptr<const SpeakSettings> pending_settings;
    bool quit = false;
    std::condition_variable wake;
    std::shared_ptr<ChildProcess> active_process;
    std::shared_ptr<HeldBackend> active_backend;

    std::recursive_mutex backend_lock;  // serialises calls into an announcing backend
    std::mutex context_lock;            // guards context; held while backends are created
    std::shared_ptr<vocel::Context> context;

    ThreadCount jobs;          // announcement jobs and reapers
    ThreadCount launcher_run;  // the launcher thread

    // Launcher
    static void run_launcher(std::shared_ptr<State> self);
    void start_job(const std::shared_ptr<State>& self, SpeechJob job);
    /// Stops the announcement in progress (the worker, then the backend); the mailbox is untouched.
    void stop_active();

    // Worker strategy
    void speak_with_worker(const std::shared_ptr<State>& self, const SpeechJob& job);
    std::filesystem::path worker_command() const;

    // In-process strategy
    std::shared_ptr<vocel::Context> get_context();
    /// Null when there is no context; lookup and creation errors pass to the caller.
    std::shared_ptr<HeldBackend> create_backend(const std::string& engine_name);
    void do_speak(const SpeechJob& job);
    std::vector<EngineChoice> list_engines_in_process();
    std::vector<VoiceChoice> list_voices_in_process(const std::string& engine_name);
};

/// Reads the child's standard error to its end, reaps it and logs the outcome at debug level.
void log_worker_result(std::shared_ptr<ChildProcess> process, Logger& log);

}  // namespace zentavo::utils
