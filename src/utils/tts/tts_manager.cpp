/*
 * Lets callers request announcements without waiting for them to be spoken. speak() leaves the
 * newest text in a one-entry mailbox; a launcher thread takes it, stops what is still active and
 * starts either a worker process or an in-process job thread. Sequence numbers decide what is
 * outdated: speak() raises request_sequence and stop() copies it to cancelled_sequence. The
 * threads are detached and share ownership of State, so it outlives the manager when they run
 * late. State's lock guards the mailbox, the settings and the active items; slow work happens
 * after it is released.
 */
#include "utils/tts/tts_manager.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/tts/speak_request.h"
#include "utils/tts/tts_manager_state.h"
#include "vocel/native_api.h"

namespace zentavo::utils {

namespace {

// Bytes reserved in both the mailbox and the launcher's buffer; assign() reuses that room, so a
// text up to this size is copied under the lock without allocating.
constexpr std::size_t MAILBOX_CAPACITY = 1024;
constexpr std::size_t MAX_WORKER_STDERR = 64 * 1024;
constexpr auto THREAD_WAIT_LIMIT = std::chrono::seconds(1);

Logger& manager_log() { return get_logger("tts_manager"); }

bool detect_vocel_available() {
#ifdef __linux__
    // Found without being loaded: the core's file in the binding's native folder.
    try {
        const auto dir = vocel::detail::find_native_dir();
        std::error_code ec;
        return dir && std::filesystem::is_regular_file(*dir / "libvocel.so", ec);
    } catch (...) {
        return false;
    }
#else
    try {
        vocel::detail::native();
        return true;
    } catch (...) {
        return false;
    }
#endif
}

std::string strip(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// ---- shared state -------------------------------------------------------------------------------

TTSManager::State::State(Options opts)
    : options(std::move(opts)), log(manager_log()), settings(std::make_shared<const SpeakSettings>()) {
    available = options.vocel_available ? *options.vocel_available : TTSManager::vocel_available();
    clock = options.clock ? options.clock : &SpeechClock::steady();
    pending_text.reserve(MAILBOX_CAPACITY);
}

// Takes its State by value so that the reference lasts as long as the thread. Requests that arrive
// while a round is busy collapse into one: after speak() with A, B and C the next round reads just
// C and the latest sequence number, and A and B are not spoken.
void TTSManager::State::run_launcher(std::shared_ptr<State> self) {
    SpeechJob job;
    job.text.reserve(MAILBOX_CAPACITY);
    for (;;) {
        std::shared_ptr<const SpeakSettings> retired;
        {
            std::unique_lock guard(self->lock);
            self->wake.wait(guard, [&] { return self->has_pending || self->quit; });
            // Tested before the mailbox is read, so a pending request is abandoned when the
            // manager is being destroyed.
            if (self->quit) break;
            job.text.assign(self->pending_text);
            job.settings = std::move(self->pending_settings);
            job.sequence = self->request_sequence;
            self->has_pending = false;
            retired = std::move(self->retired_settings);
        }
        retired.reset();
        try {
            self->stop_active();
            if (self->options.strategy == Strategy::Worker)
                self->speak_with_worker(self, job);
            else
                self->start_job(self, job);
        } catch (const std::exception& e) {
            self->log.error("TTS speak error: {}", e.what());
        } catch (...) {
        }
        // Without this the launcher would keep old settings alive while it sleeps.
        job.settings.reset();
    }
    self->launcher_run.ended();
}

void TTSManager::State::start_job(const std::shared_ptr<State>& self, SpeechJob job) {
    // Counted before the thread exists, so that wait_idle() in shutdown() cannot miss a job that
    // is just starting; the catch takes the count back when no thread could be made.
    jobs.started();
    try {
        std::thread([self, job = std::move(job)] {
            self->do_speak(job);
            self->jobs.ended();
        }).detach();
    } catch (...) {
        jobs.ended();
        throw;
    }
}

// Both items are taken under the lock but acted on after it, so a slow stop does not delay
// speak(). The process is moved out, so a later call does not signal it again. backend_lock is
// then taken by itself, in turn with the job's own announcing and speaking calls.
void TTSManager::State::stop_active() {
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<HeldBackend> backend;
    {
        std::lock_guard guard(lock);
        process = std::move(active_process);
        backend = active_backend;  // stays recorded; only its job clears it
    }
    if (process) {
        try {
            // send_signal never reaches a reaped child, so a reused PID is never hit.
            if (process->running()) process->terminate();
        } catch (const std::exception& e) {
            log.warning("TTS worker stop error: {}", e.what());
        }
    }
    if (!backend) return;
    std::lock_guard guard(backend_lock);
    try {
        if (backend->features.supports_stop) backend->backend->stop();
    } catch (const std::exception& e) {
        log.warning("TTS stop error: {}", e.what());
    }
}

// ---- worker strategy ----------------------------------------------------------------------------

std::filesystem::path TTSManager::State::worker_command() const {
    if (!options.worker_path.empty()) return options.worker_path;
#ifdef _WIN32
    return executable_dir() / "vocel_tts_worker.exe";
#else
    return executable_dir() / "vocel_tts_worker";
#endif
}

// Starts the worker and returns without waiting for the speech; a second thread collects the
// result. Errors are logged here and not passed on.
void TTSManager::State::speak_with_worker(const std::shared_ptr<State>& self, const SpeechJob& job) {
    try {
        SpeakRequest request;
        request.text = job.text;
        request.engine_name = job.settings->engine_name;
        request.voice_name = job.settings->voice_name;
        request.rate = job.settings->rate;
        request.volume = job.settings->volume;

        ChildOptions child_options;
        child_options.stdin_mode = ChildStream::Inherit;
        child_options.stdout_mode = ChildStream::Null;
        child_options.stderr_mode = ChildStream::Pipe;
        std::string error;
        std::shared_ptr<ChildProcess> child =
            ChildProcess::spawn({worker_command().string(), "speak", "--config", request.to_json()}, child_options, &error);
        if (!child) throw std::runtime_error(error);

        bool cancelled;
        {
            // A newer speak() need not be tested here: this runs on the launcher thread, whose
            // next round calls stop_active() and terminates the recorded child.
            std::lock_guard guard(lock);
            cancelled = job.sequence <= cancelled_sequence;  // a stop() came while it started
            if (!cancelled) active_process = child;
        }
        // The cancelled child still goes to the thread below, which waits for its exit status.
        if (cancelled) child->terminate();

        jobs.started();
        try {
            std::thread([self, child] {
                log_worker_result(child, self->log);
                self->jobs.ended();
            }).detach();
        } catch (...) {
            jobs.ended();
            throw;
        }
    } catch (const std::exception& e) {
        log.error("TTS worker speak error: {}", e.what());
    }
}

void log_worker_result(std::shared_ptr<ChildProcess> process, Logger& log) {
    std::string text;
    std::string failure;
    const int fd = process->stderr_fd();
    char buffer[4096];
    // Reads to the end before waiting for the exit, because a child blocked on a full pipe would
    // not exit. For the same reason output past the limit is still read but not kept: with 65000
    // bytes stored, a block of 4096 adds the last 536.
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        if (text.size() < MAX_WORKER_STDERR)
            text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), MAX_WORKER_STDERR - text.size()));
    }
    process->close_stderr();
    // Poll rather than block, so that a stop() can still signal the child meanwhile.
    std::optional<int> status;
    while (!(status = process->wait_for(std::chrono::seconds(1)))) {
    }
    // Examined after the wait, so that the child's exit is collected even when reading failed.
    if (!failure.empty()) {
        log.debug("TTS worker result could not be read: {}", failure);
        return;
    }
    const std::string message = strip(text);
    // An empty message is not logged whatever the status, which keeps a worker ended by
    // terminate() quiet unless it wrote something.
    if (*status != 0 && !message.empty())
        log.debug("TTS worker failed with exit code {}: {}", *status, message);
    else if (!message.empty())
        log.debug("TTS worker stderr: {}", message);
}

// ---- public operations --------------------------------------------------------------------------

TTSManager::Strategy TTSManager::default_strategy() {
#ifdef __linux__
    return Strategy::Worker;
#else
    return Strategy::InProcess;
#endif
}

bool TTSManager::vocel_available() {
    // Evaluated on the first call and then kept for the life of the process, so the warning
    // appears at most once and a later installation is noticed after a restart.
    static const bool available = [] {
        const bool found = detect_vocel_available();
        if (!found) manager_log().warning("vocelette not available - TTS features disabled");
        return found;
    }();
    return available;
}

TTSManager::TTSManager() : TTSManager(Options{}) {}

TTSManager::TTSManager(Options options) : state_(std::make_shared<State>(std::move(options))) {
    state_->launcher_run.started();
    try {
        std::thread(&State::run_launcher, state_).detach();
    } catch (...) {
        state_->launcher_run.ended();
        throw;
    }
}

// shutdown() silences speech and waits for the jobs, then quit ends the launcher. quit is set
// under the lock so that the launcher cannot test it and fall asleep between the change and the
// notification. If the last wait runs out, the launcher finishes later on its own reference to
// State.
TTSManager::~TTSManager() {
    shutdown();
    {
        std::lock_guard guard(state_->lock);
        state_->quit = true;
    }
    state_->wake.notify_all();
    state_->launcher_run.wait_idle(THREAD_WAIT_LIMIT);
}

// Applies from the next speak() on; a request already in the mailbox keeps the settings it was
// given. With S1 current, setting S2 retires S1; setting S3 then retires S2 and drops S1, unless
// the launcher has taken S1 before. The dropped reference is released after the lock.
void TTSManager::configure(std::string engine_name, std::string voice_name, int rate, int volume) {
    auto next = std::make_shared<const SpeakSettings>(SpeakSettings{std::move(engine_name), std::move(voice_name), rate, volume});
    std::shared_ptr<const SpeakSettings> dropped;
    {
        std::lock_guard guard(state_->lock);
        dropped = std::move(state_->retired_settings);
        state_->retired_settings = std::move(state_->settings);
        state_->settings = std::move(next);
    }
}

SpeechSettings TTSManager::settings() const {
    std::lock_guard guard(state_->lock);
    const SpeakSettings& s = *state_->settings;
    return SpeechSettings{tts_enabled.load(), s.engine_name, s.voice_name, s.rate, s.volume};
}

void TTSManager::speak(const std::string& text) {
    // An empty text returns before the sequence is raised, so it does not cut off the current
    // announcement.
    if (!tts_enabled.load() || !state_->available || text.empty()) return;
    {
        std::lock_guard guard(state_->lock);
        state_->pending_text.assign(text);
        state_->pending_settings = state_->settings;
        ++state_->request_sequence;
        state_->has_pending = true;
    }
    state_->wake.notify_one();
}

void TTSManager::stop() {
    std::shared_ptr<const SpeakSettings> dropped;
    {
        std::lock_guard guard(state_->lock);
        // With request_sequence at 5, jobs up to 5 count as cancelled and the next speak(), number
        // 6, runs normally. Emptying the mailbox covers a request that the launcher has not taken
        // yet.
        state_->cancelled_sequence = state_->request_sequence;
        state_->has_pending = false;
        dropped = std::move(state_->pending_settings);
    }
    state_->stop_active();
}

// References are moved out under their locks and released outside them, the backend before the
// context. Getting context_lock can take as long as a backend creation in progress. The launcher
// is left running, so a later speak() is still taken up and an in-process job then creates a new
// context.
void TTSManager::shutdown() {
    stop();
    std::shared_ptr<HeldBackend> backend;
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<vocel::Context> context;
    {
        std::lock_guard guard(state_->lock);
        backend = std::move(state_->active_backend);
        process = std::move(state_->active_process);
    }
    {
        std::lock_guard guard(state_->context_lock);
        context = std::move(state_->context);
    }
    backend.reset();
    process.reset();
    context.reset();
    state_->jobs.wait_idle(THREAD_WAIT_LIMIT);
}

std::vector<EngineChoice> TTSManager::get_available_engines() {
    if (state_->options.strategy == Strategy::Worker) {
        if (!state_->available) return {};
        return {EngineChoice{BEST_BACKEND_LABEL, ""}};
    }
    return state_->list_engines_in_process();
}

std::vector<VoiceChoice> TTSManager::get_available_voices(const std::string& engine_name) {
    if (!state_->available || state_->options.strategy == Strategy::Worker) return {};
    return state_->list_voices_in_process(engine_name);
}

// A failure is logged and answered with an empty list, so callers cannot tell it from a worker
// that reported nothing.
std::vector<std::pair<std::string, std::string>> TTSManager::run_worker_json(const std::vector<std::string>& arguments,
                                                                              std::chrono::milliseconds time_limit) {
    std::vector<std::string> argv{worker_command().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
        const ProcessResult result = run_process(argv, time_limit);
        if (!result.started) throw std::runtime_error(result.error);
        if (result.timed_out) throw std::runtime_error("timed out");
        if (result.exit_status != 0)
            throw std::runtime_error("exit code " + std::to_string(result.exit_status) + ": " + strip(result.stderr_text));
        std::vector<std::pair<std::string, std::string>> pairs;
        // Blank output counts as an empty list, since the JSON parser would reject it.
        if (strip(result.stdout_text).empty()) return pairs;
        const auto list = nlohmann::json::parse(result.stdout_text);
        if (!list.is_array()) throw std::runtime_error("not a JSON list");
        for (const auto& entry : list) {
            // Accepts the layout of json_pair_list(), such as [["a", "0"]]; one bad entry discards
            // the pairs already read.
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
                throw std::runtime_error("not a list of pairs");
            pairs.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
        }
        return pairs;
    } catch (const std::exception& e) {
        state_->log.debug("Vocel worker command failed: {}", e.what());
        return {};
    }
}

std::filesystem::path TTSManager::worker_command() const { return state_->worker_command(); }

TTSManager::Strategy TTSManager::strategy() const { return state_->options.strategy; }

}  // namespace zentavo::utils
