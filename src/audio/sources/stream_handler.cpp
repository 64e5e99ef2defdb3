#include "audio/sources/stream_handler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "audio/sources/live_frame_fifo.h"
#include "audio/sources/url_redaction.h"
#include "utils/child_process.h"
#include "utils/ffmpeg_probe.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

using Clock = std::chrono::steady_clock;

utils::Logger& logger() {
    static utils::Logger& named = utils::get_logger("stream_handler");  // looked up once: the lookup allocates
    return named;
}

/// Whether a program runs; probed once per program name for the life of the process.
bool program_available(const std::string& program) {
    if (program == "ffmpeg") return utils::check_ffmpeg();
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard lock(mutex);
    auto found = known.find(program);
    if (found != known.end()) return found->second;
    auto result = utils::run_process({program, "-version"}, std::chrono::seconds(10), 4096);
    const bool ok = result.started && !result.timed_out && result.exit_status == 0;
    known.emplace(program, ok);
    return ok;
}

}  // namespace

config::Record StreamStatus::to_record() const {
    config::Record record;
    record.set("url", url);
    record.set("connected", connected);
    record.set("running", running);
    record.set("buffer_samples", static_cast<std::int64_t>(buffer_samples));
    record.set("buffer_seconds", buffer_seconds);
    return record;
}

/// State shared by the handler and its reader thread; the thread holds it for as long as it runs.
struct StreamHandler::Shared {
    Shared(std::string url_in, int rate, std::string program_in, std::shared_ptr<ErrorHookSlot> error_slot)
        : url(std::move(url_in)),
          redacted_url(redact_url_userinfo(url)),
          sample_rate(rate),
          program(std::move(program_in)),
          fifo(static_cast<std::size_t>(std::max(rate, 0)) * FIFO_SECONDS, READ_BYTES / 4,
               LiveFrameFifo::TrimRule::KeepNewestChunk),
          on_error(std::move(error_slot)) {}

    const std::string url;
    const std::string redacted_url;
    const int sample_rate;
    const std::string program;

    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> ffmpeg_missing{false};
    std::atomic<bool> auto_reconnect{true};
    std::atomic<int> reconnect_wait{5};
    std::atomic<int> max_reconnect_attempts{5};
    std::atomic<int> spawns{0};
    std::atomic<bool> loop{false};
    std::atomic<bool> ended{false};   // an on-demand file was read to its end
    std::atomic<bool> failed{false};  // the reader gave up after errors

    LiveFrameFifo fifo;

    std::shared_ptr<ErrorHookSlot> on_error;
    rt::Signal<> on_connected;
    rt::Signal<> on_disconnected;

    void fire(rt::Signal<> Shared::*member) {
        try {
            (this->*member).emit();
        } catch (...) {
        }
    }
};

/// One reader thread's stop signal and completion flag; a new start gets a new Run.
struct StreamHandler::Run {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool done = false;

    bool stop_requested() {
        std::lock_guard lock(mutex);
        return stop;
    }
    /// Waits up to `limit` (a stop ends the wait at once). False when stopped.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [this] { return stop; });
        return !stop;
    }
    /// Waits up to `seconds` (a stop ends the wait at once). False when stopped.
    bool wait(int seconds) {
        std::unique_lock lock(mutex);
        if (seconds > 0) cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop; });
        return !stop;
    }
    void request_stop() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    bool wait_done(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [this] { return done; });
    }
};

namespace {

/// The process-wide turns for starting children (MAX_CONCURRENT_STARTS at a time).
class StartTurns {
public:
    /// Waits for a turn; false when the run was stopped meanwhile.
    bool acquire(StreamHandler::Run& run) {
        std::unique_lock lock(mutex_);
        while (free_ <= 0) {
            if (run.stop_requested()) return false;
            freed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        --free_;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_ = StreamHandler::MAX_CONCURRENT_STARTS;
};

StartTurns& start_turns() {
    // Never destroyed: a reader that a stop no longer waits for may still give its turn back
    // while the program exits.
    static StartTurns* turns = new StartTurns;
    return *turns;
}

/// One child's turn: given back when its first audio arrives or when it ends, whichever is first.
class StartTurn {
public:
    StartTurn() = default;
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;
    ~StartTurn() { release(); }
    bool acquire(StreamHandler::Run& run) {
        held_ = start_turns().acquire(run);
        return held_;
    }
    void release() {
        if (held_) start_turns().release();
        held_ = false;
    }

private:
    bool held_ = false;
};

/// How one child's output ended.
struct ChildOutcome {
    std::size_t bytes = 0;
    double seconds = 0.0;
    int exit_status = 0;
    bool stopped = false;
    bool silent = false;     // no audio for NO_AUDIO_SECONDS
    bool on_demand = false;  // delivered well ahead of real time
};

void end_child(utils::ChildProcess& child) {
    try {
        child.terminate_and_wait(std::chrono::milliseconds(1500));
    } catch (...) {
    }
}

/// Reads the child's output into the FIFO until it ends, fails or the run is stopped.
ChildOutcome read_ffmpeg_output(StreamHandler::Shared& shared, StreamHandler::Run& run, utils::ChildProcess& child,
                                std::vector<unsigned char>& bytes, std::vector<float>& frames, StartTurn& turn) {
    ChildOutcome outcome;
    const auto started = Clock::now();
    auto finish = [&] {
        outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    };
    if (child.stdout_fd() < 0) {
        finish();
        return outcome;
    }
    auto last_audio = started;
    // The lead over real time is counted from the first audio, not from the start of the child:
    // on a busy machine FFmpeg may take seconds to start and probe, and a short file read through
    // after that must still count as delivered ahead of real time (else its end looks like a drop).
    std::optional<Clock::time_point> first_audio;
    const double rate = shared.sample_rate > 0 ? static_cast<double>(shared.sample_rate) : 1.0;
    const std::size_t bound = shared.fifo.bound_frames();
    while (shared.running.load() && !run.stop_requested()) {
        std::size_t got = 0;
        bool ended = false;
        bool failed = false;
        std::string failure;
        while (got < bytes.size()) {
            const long n = child.read_stdout(bytes.data() + got, bytes.size() - got, std::chrono::milliseconds(200));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                last_audio = Clock::now();
                if (!first_audio) first_audio = last_audio;
                turn.release();  // started: the next handler may start its child
            } else if (n == 0) {
                ended = true;
                break;
            } else if (errno == ETIMEDOUT) {
                if (run.stop_requested() || !shared.running.load()) {
                    outcome.stopped = true;
                    break;
                }
                if (Clock::now() - last_audio >= std::chrono::seconds(StreamHandler::NO_AUDIO_SECONDS)) {
                    outcome.silent = true;
                    break;
                }
            } else {
                failed = true;
                failure = std::strerror(errno);
                break;
            }
        }
        if (outcome.stopped || outcome.silent) break;
        if (got > 0) {
            if (got % 4 != 0) {
                failed = true;
                failure = "incomplete frame at the end of the output";
            } else {
                const std::size_t samples = got / 2;
                for (std::size_t i = 0; i < samples; ++i) {
                    const auto value =
                        static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                  static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
                    frames[i] = static_cast<float>(value) / 32768.0f;
                }
                const std::size_t count = samples / 2;
                const double delivered = static_cast<double>(outcome.bytes / 4 + count) / rate;
                const double elapsed = std::chrono::duration<double>(Clock::now() - *first_audio).count();
                if (delivered > elapsed + StreamHandler::ON_DEMAND_LEAD_SECONDS) outcome.on_demand = true;
                // An on-demand file waits for room rather than losing its oldest audio; the wait
                // is not silence of the source, so the watchdog starts again after it.
                while (outcome.on_demand && shared.fifo.frames() + count > bound && shared.running.load() &&
                       run.wait_for(std::chrono::milliseconds(20))) {
                }
                last_audio = Clock::now();
                shared.fifo.push(frames.data(), count);
                outcome.bytes += got;
            }
        }
        if (failed) {
            if (shared.running.load() && !run.stop_requested())
                logger().error("Error reading FFmpeg output: {}", failure);
            break;
        }
        if (ended) break;
    }
    finish();
    if (outcome.stopped || run.stop_requested()) {
        outcome.stopped = true;
        end_child(child);
    } else if (outcome.silent) {
        end_child(child);
        outcome.exit_status = child.poll().value_or(-1);
    } else {
        auto status = child.wait_for(std::chrono::milliseconds(500));
        if (!status) {
            end_child(child);
            status = child.poll();
        }
        outcome.exit_status = status.value_or(-1);
    }
    shared.connected.store(false);
    return outcome;
}

void reader_loop(std::shared_ptr<StreamHandler::Shared> shared_ptr, std::shared_ptr<StreamHandler::Run> run_ptr) {
    auto& shared = *shared_ptr;
    auto& run = *run_ptr;
    std::vector<unsigned char> bytes(StreamHandler::READ_BYTES);
    std::vector<float> frames(StreamHandler::READ_BYTES / 2);
    int failed_starts = 0;

    // A failed start: counts towards the limit; false when the reader is to end. `always_report`:
    // the failure is reported as "Failed to start stream" whether or not the reader goes on. The
    // last report of a reader that gives up says so, and the handler shows it before the report.
    auto after_failed_start = [&](const std::string& reason, bool always_report) {
        ++failed_starts;
        const bool exhausted = failed_starts >= shared.max_reconnect_attempts.load();
        const bool gives_up = exhausted || !shared.auto_reconnect.load();
        if (gives_up) shared.failed.store(true);
        if (always_report) shared.on_error->fire("Failed to start stream: " + reason, gives_up && !exhausted);
        if (exhausted) {
            shared.on_error->fire("Max reconnect attempts reached", true);
            return false;
        }
        if (gives_up) {
            if (!always_report) shared.on_error->fire("Failed to start stream: " + reason, true);
            return false;
        }
        return run.wait(shared.reconnect_wait.load());
    };

    while (shared.running.load() && !run.stop_requested()) {
        std::unique_ptr<utils::ChildProcess> child;
        StartTurn turn;
        try {
            if (shared.connected.load()) shared.connected.store(false);
            if (!turn.acquire(run)) break;
            std::string error;
            utils::ChildOptions options;
            options.stdin_mode = utils::ChildStream::Null;
            options.stdout_mode = utils::ChildStream::Pipe;
            options.stderr_mode = utils::ChildStream::Null;
            child = utils::ChildProcess::spawn(
                StreamHandler::ffmpeg_arguments(shared.program, shared.url, shared.sample_rate), options, &error);
            if (!child) {
                logger().error("Failed to start FFmpeg: {}", error);
                turn.release();
                if (!after_failed_start(error, true)) break;
                continue;
            }
            shared.spawns.fetch_add(1);
            shared.connected.store(true);
            shared.fire(&StreamHandler::Shared::on_connected);

            const ChildOutcome outcome = read_ffmpeg_output(shared, run, *child, bytes, frames, turn);
            child.reset();
            turn.release();
            if (outcome.stopped) break;

            if (outcome.silent) {
                const std::string reason =
                    fmt::format("no audio for {} seconds", StreamHandler::NO_AUDIO_SECONDS);
                logger().warning("Stream {} sent {}, restarting it", shared.redacted_url, reason);
                if (!after_failed_start(reason, false)) break;
                continue;
            }
            // An on-demand file that was read through to its end has ended, not failed.
            if (outcome.on_demand && outcome.exit_status == 0) {
                failed_starts = 0;
                if (shared.loop.load()) {
                    logger().info("Stream file ended, starting it again: {}", shared.redacted_url);
                    continue;
                }
                logger().info("Stream file ended: {}", shared.redacted_url);
                shared.ended.store(true);
                break;
            }

            // FFmpeg gives up at once on a refused connection or an error page: such an end is a
            // failed start, so the attempt limit and the wait apply instead of an endless respawn.
            if (outcome.bytes == 0 || outcome.seconds < StreamHandler::EARLY_EXIT_SECONDS) {
                const std::string reason =
                    outcome.bytes == 0
                        ? fmt::format("FFmpeg exited with status {} before any audio arrived", outcome.exit_status)
                        : fmt::format("FFmpeg exited with status {} within a second of starting", outcome.exit_status);
                logger().warning("Stream {} ended early: {}", shared.redacted_url, reason);
                if (!after_failed_start(reason, false)) break;
                continue;
            }
            failed_starts = 0;
            logger().info("Stream output ended, reconnecting: {}", shared.redacted_url);
        } catch (const std::exception& e) {
            turn.release();
            logger().error("Stream error: {}", e.what());
            shared.connected.store(false);
            if (child) end_child(*child);
            child.reset();
            shared.fire(&StreamHandler::Shared::on_disconnected);
            if (!shared.auto_reconnect.load()) {
                // Without reconnection the reader ends here: the deck must not wait on it.
                if (shared.running.load() && !run.stop_requested()) {
                    shared.failed.store(true);
                    shared.on_error->fire(std::string("Stream error: ") + e.what(), true);
                }
                break;
            }
            if (!run.wait(shared.reconnect_wait.load())) break;
        }
    }
    shared.connected.store(false);
    run.finish();
}

}  // namespace

StreamHandler::StreamHandler(std::string url, int sample_rate, std::string ffmpeg_program)
    : url_(std::move(url)), sample_rate_(sample_rate), program_(std::move(ffmpeg_program)) {
    shared_ = std::make_shared<Shared>(url_, sample_rate_, program_, error_hook_slot());
}

StreamHandler::~StreamHandler() { stop(); }

std::vector<std::string> StreamHandler::ffmpeg_arguments(const std::string& program, const std::string& url,
                                                         int sample_rate) {
    return {program, "-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5",
            "-i", url, "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-ar", std::to_string(sample_rate),
            "-loglevel", "error", "-"};
}

bool StreamHandler::start() {
    if (!program_available(program_)) {
        shared_->ffmpeg_missing.store(true);
        fire_error("FFmpeg not found. Please install FFmpeg.");
        return false;
    }
    shared_->ffmpeg_missing.store(false);
    if (shared_->running.load()) return true;
    // A reader left over from a stop whose join ran out keeps its own stop signal set.
    if (reader_.joinable()) reader_.detach();
    shared_->running.store(true);
    shared_->ended.store(false);
    shared_->failed.store(false);
    run_ = std::make_shared<Run>();
    logger().info("Starting stream: {}", shared_->redacted_url);
    reader_ = std::thread(reader_loop, shared_, run_);
    return true;
}

void StreamHandler::stop_soon() {
    shared_->running.store(false);
    if (run_) run_->request_stop();
    // The reader ends its child itself and then its thread; it holds the shared state and its run.
    if (reader_.joinable()) reader_.detach();
    run_.reset();
    shared_->connected.store(false);
}

void StreamHandler::stop() {
    shared_->running.store(false);
    if (run_) run_->request_stop();
    // The reader ends its child itself (it polls the stop signal between reads of at most 200 ms).
    if (reader_.joinable()) {
        if (run_->wait_done(STOP_WAIT)) {
            reader_.join();
        } else {
            logger().warning("Stream reader did not end in time: {}", shared_->redacted_url);
            reader_.detach();
        }
    }
    run_.reset();
    shared_->connected.store(false);
}

bool StreamHandler::get_audio_data(float* out, std::size_t frames) noexcept {
    if (out == nullptr) return false;
    if (shared_->ffmpeg_missing.load(std::memory_order_relaxed)) return false;
    const std::size_t copied = shared_->fifo.pop(out, frames);
    if (copied < frames) std::memset(out + copied * 2, 0, (frames - copied) * 2 * sizeof(float));
    return true;
}

bool StreamHandler::is_running() const { return shared_->running.load(); }
bool StreamHandler::has_ended() const { return shared_->ended.load() && shared_->fifo.frames() == 0; }
bool StreamHandler::has_failed() const { return shared_->failed.load(); }
void StreamHandler::set_loop(bool loop) { shared_->loop.store(loop); }
bool StreamHandler::is_connected() const { return shared_->connected.load(); }
bool StreamHandler::has_data() const { return shared_->fifo.chunks() > 0; }
void StreamHandler::clear_buffer() { shared_->fifo.clear(); }

void StreamHandler::set_reconnect_settings(bool auto_reconnect, int reconnect_wait, int max_reconnect_attempts) {
    shared_->auto_reconnect.store(auto_reconnect);
    shared_->reconnect_wait.store(reconnect_wait);
    shared_->max_reconnect_attempts.store(max_reconnect_attempts);
}

bool StreamHandler::auto_reconnect() const { return shared_->auto_reconnect.load(); }
int StreamHandler::reconnect_wait() const { return shared_->reconnect_wait.load(); }
int StreamHandler::max_reconnect_attempts() const { return shared_->max_reconnect_attempts.load(); }
int StreamHandler::spawn_count() const { return shared_->spawns.load(); }

StreamStatus StreamHandler::get_status() const {
    StreamStatus status;
    status.url = url_;
    status.connected = is_connected();
    status.running = is_running();
    status.buffer_samples = shared_->fifo.frames();
    status.buffer_seconds =
        sample_rate_ == 0 ? 0.0 : static_cast<double>(status.buffer_samples) / static_cast<double>(sample_rate_);
    return status;
}

void StreamHandler::set_on_connected(std::function<void()> hook) { shared_->on_connected.set(std::move(hook)); }
void StreamHandler::set_on_disconnected(std::function<void()> hook) { shared_->on_disconnected.set(std::move(hook)); }

}  // namespace zentavo::audio
