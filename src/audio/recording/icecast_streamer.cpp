#include "audio/recording/icecast_streamer.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "audio/recording/icecast_source_client.h"
#include "audio/recording/sample_conversion.h"
#include "utils/child_process.h"
#include "utils/ffmpeg_probe.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

using Clock = std::chrono::steady_clock;

utils::Logger& log() { return utils::get_logger("icecast_streamer"); }

const std::string FFMPEG_MISSING = "FFmpeg not found. Please install FFmpeg.";
const std::string START_FAILED_LEAD = "Failed to start livestream: ";
const std::string CONNECTION_LOST = "Livestream connection lost.";
const std::string MOUNT_IN_USE = "mount point in use";
constexpr std::chrono::seconds MOUNT_RELEASE_WAIT{3};

void block_sigpipe_on_this_thread() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
}

// A write into the encoder: EPIPE instead of a signal when it has gone away.
bool write_to_encoder(utils::ChildProcess& child, const void* data, std::size_t size, int* error_number) {
    errno = 0;
    const bool ok = child.write_stdin(data, size);
    *error_number = ok ? 0 : (errno != 0 ? errno : EPIPE);
    if (!ok && *error_number == EPIPE) {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    return ok;
}

std::vector<std::string> encoder_arguments(const StreamingSettings& c, const StreamCodec& codec, int sample_rate,
                                           int channels) {
    return {"ffmpeg",      "-f",       "s16le", "-ar", std::to_string(sample_rate), "-ac", std::to_string(channels),
            "-i",          "pipe:0",   "-vn",   "-acodec", codec.encoder, "-b:a", std::to_string(c.bitrate) + "k",
            "-f",          codec.container, "-loglevel", c.ffmpeg_loglevel, "pipe:1"};
}

}  // namespace

// One connection: the encoder child, the socket to the server and the thread between them.
struct StreamSession {
    std::unique_ptr<utils::ChildProcess> encoder;
    IcecastSourceRequest request;
    std::unique_ptr<IcecastSourceConnection> connection;  // set once the server has accepted
    std::thread sender;
    std::mutex sender_mutex;  // orders a connection's arrival against the session's end
    std::mutex stdin_mutex;   // held by the writer while it writes into the encoder
    bool connect_taken = false;  // guarded by the streamer's lock: the writer has begun to connect
    std::atomic<bool> connected{false};
    std::atomic<bool> closing{false};  // also cuts a connection attempt short
    std::atomic<bool> failed{false};
    std::atomic<bool> ended{false};
    std::mutex failure_mutex;
    std::string failure;  // the cause of the loss, for the operator
    double close_timeout = 5.0;

    void fail(const std::string& reason) {
        std::lock_guard lock(failure_mutex);
        if (failed.exchange(true)) return;
        failure = reason;
    }
    std::string failure_reason() {
        std::lock_guard lock(failure_mutex);
        return failure;
    }

    // Reaches the server and starts the sender; false (with *error) when it refuses, does not
    // answer in time, or the session ends meanwhile.
    bool connect(std::string* error) {
        auto reached = IcecastSourceConnection::connect(
            request, std::chrono::duration_cast<std::chrono::milliseconds>(IcecastStreamer::CONNECT_TIMEOUT), &closing,
            error);
        if (!reached) return false;
        std::lock_guard lock(sender_mutex);
        if (closing.load()) {
            *error = "cancelled";
            return false;
        }
        connection = std::move(reached);
        sender = std::thread([this] { send_loop(); });
        connected.store(true, std::memory_order_release);
        return true;
    }

    // Moves the encoded stream to the server until the encoder's output ends. A server that takes
    // nothing for STALL_TIMEOUT fails the session; the encoder is drained on so it never stalls.
    // While the encoder has nothing to give, the connection is watched all the same: a server
    // that dropped the source, or stopped reading, is a loss even when no audio comes.
    void send_loop() {
        block_sigpipe_on_this_thread();
        std::vector<char> chunk(16384);
        for (;;) {
            const long n = encoder->read_stdout(chunk.data(), chunk.size(), std::chrono::milliseconds(200));
            if (n > 0) {
                if (closing.load() || failed.load()) continue;
                std::string error;
                if (!connection->send_all(chunk.data(), static_cast<std::size_t>(n), &error,
                                          IcecastStreamer::STALL_TIMEOUT) &&
                    !closing.load()) {
                    log().warning("Livestream send failed: {}", error);
                    fail(error.rfind("the server has taken nothing", 0) == 0 ? "the server has taken nothing for a while"
                                                                              : "the connection to the server failed (" + error + ")");
                }
                continue;
            }
            if (n == 0) {
                if (!closing.load()) fail("the encoder ended");
                break;
            }
            if (errno == ETIMEDOUT || errno == EINTR) {
                if (closing.load() || failed.load()) continue;
                std::string error;
                if (connection->peer_closed(&error)) {
                    log().warning("Livestream dropped by the server: {}", error);
                    fail(error);
                } else if (connection->stalled(IcecastStreamer::STALL_TIMEOUT)) {
                    log().warning("Livestream send failed: the server has taken nothing for a while ({})",
                                  connection->stall_details());
                    fail("the server has taken nothing for a while");
                }
                continue;
            }
            if (!closing.load()) fail("the encoder's output failed");
            break;
        }
    }
};

IcecastStreamer::IcecastStreamer(int sample_rate, int channels, std::optional<StreamingSettings> config)
    : sample_rate_(sample_rate),
      channels_(channels == 1 ? 1 : 2),
      config_(config.value_or(StreamingSettings{}).normalized()) {
    queue_.publish(std::make_shared<BlockQueue>(static_cast<std::size_t>(config_.queue_blocks), false));
    producer_ = queue_.register_reader();
    writer_poll_ms_.store(config_.writer_poll_ms);
}

IcecastStreamer::~IcecastStreamer() {
    stop_streaming(false);
    std::jthread retired;
    {
        std::lock_guard lock(lock_);
        retired = std::move(retired_writer_);
    }
    if (retired.joinable()) retired.join();
}

// --- master-bus thread -----------------------------------------------------------------------------

void IcecastStreamer::write_frames(const float* interleaved, std::size_t frames) noexcept {
    if (!feeding_.load(std::memory_order_acquire) || !interleaved || frames == 0) return;
    {
        const auto queue = producer_.read();
        if (!queue) return;
        while (frames > 0) {
            const std::size_t part = frames < MAX_SLOT_FRAMES ? frames : MAX_SLOT_FRAMES;
            if (!queue->ring.try_push(interleaved, part * 2))
                frames_dropped_.fetch_add(static_cast<std::int64_t>(part), std::memory_order_acq_rel);
            interleaved += part * 2;
            frames -= part;
        }
    }
    wake_writer();
}

void IcecastStreamer::wake_writer() noexcept {
    if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) wake_.release();
}

// --- settings and queries --------------------------------------------------------------------------

void IcecastStreamer::update_config(const StreamingSettings& config) {
    std::lock_guard lock(lock_);
    config_ = config.normalized();
    writer_poll_ms_.store(config_.writer_poll_ms);
    set_queue_capacity_locked(config_.queue_blocks);
}

StreamingSettings IcecastStreamer::config() const {
    std::lock_guard lock(lock_);
    return config_;
}

void IcecastStreamer::set_queue_capacity_locked(int blocks) {
    const auto current = queue_.current();
    if (current && current->ring.capacity() == static_cast<std::size_t>(blocks)) return;
    // The writer finishes the old ring before it takes up the new one.
    queue_.publish(std::make_shared<BlockQueue>(static_cast<std::size_t>(std::max(blocks, 1)), is_streaming()));
}

std::optional<std::string> IcecastStreamer::configuration_error_locked() const {
    if (config_.server.empty()) return std::string("Streaming server is not configured.");
    if (config_.credentials.empty()) return std::string("Streaming credentials are not configured.");
    if (config_.mountpoint == "/")
        return std::string(
            "FFmpeg does not support '/' as an Icecast mountpoint. Please use a real mount path such as '/live' or "
            "connect through a source endpoint that provides one.");
    return std::nullopt;
}

std::optional<std::string> IcecastStreamer::get_configuration_error() const {
    std::lock_guard lock(lock_);
    return configuration_error_locked();
}

bool IcecastStreamer::is_configured() const { return !get_configuration_error().has_value(); }

std::string IcecastStreamer::public_url_locked() const {
    if (config_.server.empty() || config_.mountpoint.empty()) return {};
    return "http://" + config_.server + ":" + std::to_string(config_.port) + config_.mountpoint;
}

std::string IcecastStreamer::get_public_stream_url() const {
    std::lock_guard lock(lock_);
    return public_url_locked();
}

std::string IcecastStreamer::last_error() const {
    std::lock_guard lock(lock_);
    return last_error_;
}

config::Record IcecastStreamer::get_stream_info() const {
    std::lock_guard lock(lock_);
    config::Record info;
    info.set("is_streaming", is_streaming());
    info.set("stream_url", public_url_locked());
    info.set("codec", config_.codec);
    info.set("bitrate", static_cast<std::int64_t>(config_.bitrate));
    info.set("frames_streamed", frames_streamed());
    info.set("frames_dropped", frames_dropped());
    info.set("auto_reconnect", config_.auto_reconnect);
    info.set("reconnect_wait", static_cast<std::int64_t>(config_.reconnect_wait));
    info.set("queue_blocks", static_cast<std::int64_t>(config_.queue_blocks));
    info.set("writer_poll_ms", static_cast<std::int64_t>(config_.writer_poll_ms));
    info.set("ffmpeg_close_timeout", config_.ffmpeg_close_timeout);
    info.set("ffmpeg_loglevel", config_.ffmpeg_loglevel);
    info.set("last_error", last_error_);
    return info;
}

// --- hooks -----------------------------------------------------------------------------------------

void IcecastStreamer::set_on_streaming_started(StartedHook hook) { on_streaming_started_.set(std::move(hook)); }
void IcecastStreamer::set_on_stream_accepted(AcceptedHook hook) { on_stream_accepted_.set(std::move(hook)); }
void IcecastStreamer::set_on_streaming_stopped(StoppedHook hook) { on_streaming_stopped_.set(std::move(hook)); }
void IcecastStreamer::set_on_error(ErrorHook hook) { on_error_.set(std::move(hook)); }
void IcecastStreamer::set_on_stream_failure(FailureHook hook) { on_stream_failure_.set(std::move(hook)); }

void IcecastStreamer::fire(const Notices& notices) {
    for (const Notice& notice : notices) {
        try {
            switch (notice.kind) {
                case Notice::Started:
                    on_streaming_started_.emit(notice.text);
                    on_stream_accepted_.emit(notice.text, notice.back_on_air);
                    break;
                case Notice::Stopped: on_streaming_stopped_.emit(notice.text, notice.frames); break;
                case Notice::Error:
                    on_error_.emit(notice.text);
                    on_stream_failure_.emit(StreamFailureNotice{notice.failure, notice.text, notice.reason});
                    break;
            }
        } catch (const std::exception& e) {
            log().error("Error in a livestream listener: {}", e.what());
        } catch (...) {
            log().error("Error in a livestream listener");
        }
    }
}

void IcecastStreamer::report_error_locked(StreamFailure kind, const std::string& message, const std::string& reason,
                                          Notices& notices) {
    last_error_ = message;
    log().error("{}", message);
    Notice notice{Notice::Error, message, 0};
    notice.failure = kind;
    notice.reason = reason;
    notices.push_back(std::move(notice));
}

// --- start, loss, reconnection, stop --------------------------------------------------------------

bool IcecastStreamer::start_streaming() {
    join_old_writer();
    Notices notices;
    const bool ok = start_attempt(false, notices);
    fire(notices);
    return ok;
}

void IcecastStreamer::join_old_writer() {
    std::jthread retired;
    {
        std::lock_guard lock(lock_);
        retired = std::move(retired_writer_);
    }
    // A stopped writer ends once its encoder is gone; it never runs beside a new one. A listener on
    // that writer itself, which stopped and now starts again, leaves it to end on its own.
    if (retired.joinable() && retired.get_id() == std::this_thread::get_id()) {
        std::lock_guard lock(lock_);
        if (!retired_writer_.joinable()) retired_writer_ = std::move(retired);
        return;
    }
    if (retired.joinable()) retired.join();
}

std::shared_ptr<StreamSession> IcecastStreamer::open_session(const StreamingSettings& config, bool connect_now,
                                                             std::string* error) {
    const StreamCodec* codec = find_stream_codec(config.codec);
    if (!codec) codec = &CODECS[0];
    auto session = std::make_shared<StreamSession>();
    session->close_timeout = config.ffmpeg_close_timeout;
    {
        utils::ChildOptions options;
        options.stdin_mode = utils::ChildStream::Pipe;
        options.stdout_mode = utils::ChildStream::Pipe;
        options.stderr_mode = utils::ChildStream::Null;
        session->encoder =
            utils::ChildProcess::spawn(encoder_arguments(config, *codec, sample_rate_, channels_), options, error);
    }
    if (!session->encoder) return nullptr;
    IcecastSourceRequest& request = session->request;
    request.host = config.server;
    request.port = config.port;
    request.mountpoint = config.mountpoint;
    request.set_credentials(config.credentials);
    request.content_type = codec->content_type;
    request.name = config.name;
    request.description = config.description;
    request.genre = config.genre;
    request.url = config.url;
    request.is_public = config.is_public;
    request.legacy = config.legacy_icecast;
    if (!connect_now) return session;
    {
        std::lock_guard lock(lock_);
        attempt_session_ = session;  // a stop cuts the attempt short
    }
    const bool ok = connect_session(session, error);
    {
        std::lock_guard lock(lock_);
        attempt_session_.reset();
    }
    return ok ? session : nullptr;
}

bool IcecastStreamer::connect_session(const std::shared_ptr<StreamSession>& session, std::string* error) {
    if (session->connect(error)) return true;
    session->encoder->kill();  // it has encoded nothing worth keeping
    end_session(session);
    return false;
}

bool IcecastStreamer::start_attempt(bool from_writer, Notices& notices) {
    std::lock_guard attempt(start_mutex_);
    // The first probe runs "ffmpeg -version", which can take seconds on a loaded machine: the
    // writer waits for it, the owner's thread never does (a child that cannot be spawned tells).
    std::optional<bool> ffmpeg = from_writer ? std::optional<bool>(utils::check_ffmpeg()) : utils::known_ffmpeg();
    StreamingSettings settings;
    std::uint64_t generation = 0;
    const StreamFailure kind = from_writer ? StreamFailure::ReconnectFailed : StreamFailure::StartFailed;
    const auto ffmpeg_missing_locked = [&] {
        report_error_locked(kind, FFMPEG_MISSING, FFMPEG_MISSING, notices);
        if (from_writer) schedule_reconnect_locked();  // tried again after the wait, not at every poll
        return false;
    };
    {
        std::lock_guard lock(lock_);
        if (is_streaming()) return true;
        if (from_writer && manual_stop_) return false;
        if (ffmpeg && !*ffmpeg) return ffmpeg_missing_locked();
        if (auto problem = configuration_error_locked()) {
            report_error_locked(kind, *problem, *problem, notices);
            return false;
        }
        if (!from_writer) manual_stop_ = false;
        settings = config_;
        generation = stop_generation_;
    }

    // Spawning the encoder is quick; reaching the server is not, so a start from the owner's
    // thread leaves it to the writer, and no lock of the streamer is held either way.
    std::string error;
    auto session = open_session(settings, from_writer, &error);
    if (!session && !ffmpeg && !utils::find_program("ffmpeg")) {
        std::lock_guard lock(lock_);
        return ffmpeg_missing_locked();
    }

    // The ring is made resident before the stream takes it, outside the locks and off the
    // master-bus thread, which only writes to it once feeding begins below. A ring that replaces
    // it from now on is made resident as it is made.
    if (session) {
        if (const auto queue = queue_.current()) queue->ring.make_resident();
    }

    std::shared_ptr<StreamSession> discard;
    bool ok = false;
    {
        std::lock_guard lock(lock_);
        if (stop_generation_ != generation) {
            discard = std::move(session);  // a stop came while starting
        } else if (!session) {
            if (from_writer) {
                // A reconnection: tried again after the wait.
                report_error_locked(StreamFailure::ReconnectFailed, START_FAILED_LEAD + error, error, notices);
                schedule_reconnect_locked();
            } else {
                // A start that could not begin ends here; the operator is told and starts again.
                reconnect_pending_ = false;
                report_error_locked(StreamFailure::StartFailed, START_FAILED_LEAD + error, error, notices);
            }
        } else {
            session_ = std::move(session);
            is_streaming_.store(true, std::memory_order_release);
            reconnect_pending_ = false;
            next_reconnect_time_ = {};
            streaming_start_time_ = Clock::now();
            frames_streamed_.store(0);
            frames_dropped_.store(0);
            last_error_.clear();
            set_queue_capacity_locked(config_.queue_blocks);
            // A ring that settings replaced since the one above is resident now too (for the
            // one made resident above this is a quick check of pages that are there).
            if (const auto queue = queue_.current()) queue->ring.make_resident();
            discard_queue_.store(true, std::memory_order_release);
            feeding_.store(session_->connected.load(), std::memory_order_release);
            ensure_writer_locked();
            const std::string url = public_url_locked();
            if (from_writer) {
                // Reconnected: the server has accepted the stream already.
                log().info("Livestream back on air: {}", url);
                Notice notice{Notice::Started, url, 0};
                notice.back_on_air = true;
                notices.push_back(std::move(notice));
            } else {
                // Told once the server has accepted it (the writer connects).
                log().info("Livestream starting: {}", url);
            }
            ok = true;
        }
    }
    if (!from_writer) wake_.release();  // the writer connects at once
    if (discard) end_session(discard);
    return ok;
}

void IcecastStreamer::ensure_writer_locked() {
    if (writer_.joinable() && writer_done_ && !writer_done_->load()) return;  // alive
    if (writer_.joinable()) writer_.join();                                   // ended already
    writer_done_ = std::make_shared<std::atomic<bool>>(false);
    auto done = writer_done_;
    writer_ = std::jthread([this, done](std::stop_token stop) {
        writer_main(stop);
        done->store(true);
    });
}

void IcecastStreamer::schedule_reconnect_locked() {
    if (manual_stop_ || !config_.auto_reconnect) {
        reconnect_pending_ = false;
        return;
    }
    reconnect_pending_ = true;
    next_reconnect_time_ = Clock::now() + std::chrono::seconds(config_.reconnect_wait);
}

bool IcecastStreamer::reconnect_due_locked() const {
    if (manual_stop_ || is_streaming() || !config_.auto_reconnect || !reconnect_pending_) return false;
    if (Clock::now() < next_reconnect_time_) return false;
    return !configuration_error_locked().has_value();  // stays pending until the settings are complete
}

void IcecastStreamer::end_session(const std::shared_ptr<StreamSession>& session) {
    if (!session || session->ended.exchange(true)) return;
    if (session->connected.load()) last_connected_end_.store(Clock::now().time_since_epoch().count());
    session->closing.store(true);
    {
        // After this no sender starts; one that started has its connection ended.
        std::lock_guard lock(session->sender_mutex);
        if (session->connection) session->connection->shutdown();
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(session->close_timeout * 1000.0));
    if (session->encoder) {
        // Polled rather than a timed lock: the wait is short and rare.
        bool locked = session->stdin_mutex.try_lock();
        for (const auto deadline = Clock::now() + timeout; !locked && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            locked = session->stdin_mutex.try_lock();
        }
        if (locked) {
            session->encoder->close_stdin();
            session->stdin_mutex.unlock();
        } else {
            // A write is stuck in the encoder: end it so the write fails.
            session->encoder->kill();
            std::lock_guard stdin_lock(session->stdin_mutex);
            session->encoder->close_stdin();
        }
        if (!session->encoder->wait_for(timeout)) {
            session->encoder->kill();
            session->encoder->wait();
        }
    }
    if (session->sender.joinable()) session->sender.join();
}

std::shared_ptr<StreamSession> IcecastStreamer::connection_lost_locked(const std::string& message,
                                                                      const std::string& reason, Notices& notices) {
    feeding_.store(false, std::memory_order_release);
    is_streaming_.store(false, std::memory_order_release);
    auto session = std::move(session_);
    if (session) session->closing.store(true);  // the failed write that follows is not a second loss
    schedule_reconnect_locked();
    report_error_locked(reconnect_pending_ ? StreamFailure::LostReconnecting : StreamFailure::Lost, message, reason,
                        notices);
    return session;
}

std::shared_ptr<StreamSession> IcecastStreamer::start_failed_locked(const std::string& reason, Notices& notices) {
    feeding_.store(false, std::memory_order_release);
    is_streaming_.store(false, std::memory_order_release);
    auto session = std::move(session_);
    if (session) session->closing.store(true);
    reconnect_pending_ = false;
    next_reconnect_time_ = {};
    report_error_locked(StreamFailure::StartFailed, START_FAILED_LEAD + reason, reason, notices);
    return session;
}

bool IcecastStreamer::stop_streaming(bool notify) {
    std::jthread old_writer;
    std::shared_ptr<std::atomic<bool>> old_done;
    std::shared_ptr<StreamSession> session;
    Notices notices;
    bool was_streaming = false;
    {
        std::lock_guard lock(lock_);
        const bool writer_alive = writer_.joinable() && writer_done_ && !writer_done_->load();
        if (!is_streaming() && !session_ && !reconnect_pending_ && !writer_alive) return false;
        manual_stop_ = true;
        if (attempt_session_) attempt_session_->closing.store(true);  // cuts a reconnection short
        reconnect_pending_ = false;
        next_reconnect_time_ = {};
        ++stop_generation_;
        writer_.request_stop();
        session = std::move(session_);
        was_streaming = is_streaming();
        feeding_.store(false, std::memory_order_release);
        is_streaming_.store(false, std::memory_order_release);
        old_writer = std::move(writer_);
        old_done = writer_done_;
        discard_queue_.store(true, std::memory_order_release);
        if (notify) notices.push_back(Notice{Notice::Stopped, public_url_locked(), frames_streamed()});
        if (was_streaming) log().info("Livestream stopped");
    }
    wake_.release();  // the writer sees its stop at once
    end_session(session);
    fire(notices);
    if (old_writer.joinable() && old_writer.get_id() == std::this_thread::get_id()) {
        // Called by a listener on the writer itself: it ends once the listener returns.
        std::jthread previous;
        {
            std::lock_guard lock(lock_);
            previous = std::move(retired_writer_);
            retired_writer_ = std::move(old_writer);
        }
        if (previous.joinable()) previous.join();
    } else if (old_writer.joinable()) {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (old_done && !old_done->load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!old_done || old_done->load()) {
            old_writer.join();
        } else {
            std::jthread previous;
            {
                std::lock_guard lock(lock_);
                previous = std::move(retired_writer_);
                retired_writer_ = std::move(old_writer);
            }
            if (previous.joinable()) previous.join();
        }
    }
    return was_streaming;
}

// --- writer thread ---------------------------------------------------------------------------------

bool IcecastStreamer::connect_pending_session(const std::stop_token& stop) {
    std::shared_ptr<StreamSession> session;
    {
        std::lock_guard lock(lock_);
        if (stop.stop_requested()) return false;
        if (!session_ || session_->connect_taken || session_->connected.load()) return true;
        session_->connect_taken = true;
        session = session_;
    }
    std::string error;
    bool ok = session->connect(&error);
    // Our own previous source may still hold the mount for a moment (a restart for new settings):
    // asked again for a little while rather than told as taken.
    const auto released_by = Clock::time_point(Clock::duration(last_connected_end_.load())) + MOUNT_RELEASE_WAIT;
    while (!ok && error.rfind(MOUNT_IN_USE, 0) == 0 && Clock::now() < released_by && !session->closing.load() &&
           !stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ok = session->connect(&error);
    }
    Notices notices;
    std::shared_ptr<StreamSession> lost;
    {
        std::lock_guard lock(lock_);
        if (session_ != session) return !stop.stop_requested();  // stopped meanwhile: the stop ends it
        if (ok) {
            streaming_start_time_ = Clock::now();
            discard_queue_.store(true, std::memory_order_release);
            feeding_.store(true, std::memory_order_release);
            const std::string url = public_url_locked();
            log().info("Livestream started: {}", url);
            notices.push_back(Notice{Notice::Started, url, 0});
        } else {
            session->encoder->kill();  // it has encoded nothing worth keeping
            // A refusal, or no answer in time: the start failed and is not tried again.
            lost = start_failed_locked(error, notices);
        }
    }
    if (lost) end_session(lost);
    fire(notices);
    return !stop.stop_requested();
}

void IcecastStreamer::writer_main(std::stop_token stop) {
    block_sigpipe_on_this_thread();
    std::vector<float> block(MAX_SLOT_FRAMES * 2);
    std::vector<unsigned char> pcm(MAX_SLOT_FRAMES * 2 * 2);
    std::shared_ptr<const BlockQueue> queue = queue_.current();
    while (!stop.stop_requested()) {
        // A new ring (capacity changed) is taken up once the old one is empty.
        if (auto latest = queue_.current(); latest != queue && (!queue || queue->ring.empty())) queue = latest;
        if (!queue) break;
        if (discard_queue_.exchange(false, std::memory_order_acq_rel))
            while (queue->ring.try_pop(block.data(), block.size()) >= 0) {
            }
        long floats = queue->ring.try_pop(block.data(), block.size());
        if (floats < 0) {
            // Nothing queued: wait for the master bus to hand over a block, at most one poll period.
            wake_.try_acquire_for(std::chrono::milliseconds(writer_poll_ms_.load()));
            wake_pending_.store(false, std::memory_order_release);
            if (stop.stop_requested()) break;
            floats = queue->ring.try_pop(block.data(), block.size());
        }
        const std::size_t frames = floats > 0 ? static_cast<std::size_t>(floats) / 2 : 0;

        Notices notices;
        std::shared_ptr<StreamSession> lost;
        std::shared_ptr<StreamSession> session;
        bool reconnect = false;
        if (!connect_pending_session(stop)) break;
        {
            std::lock_guard lock(lock_);
            if (stop.stop_requested()) break;
            if (session_ && session_->failed.load() && !session_->closing.load())
                lost = connection_lost_locked(CONNECTION_LOST, session_->failure_reason(), notices);
            if (!is_streaming()) {
                reconnect = reconnect_due_locked();
            } else if (frames > 0 && session_ && session_->connected.load()) {
                if (!session_->encoder || session_->encoder->stdin_fd() < 0)
                    lost = connection_lost_locked("Livestream process is not available.", "the encoder is not running",
                                                  notices);
                else
                    session = session_;
            }
        }
        if (lost) end_session(lost);
        if (reconnect && start_attempt(true, notices)) log().info("Livestream reconnected");
        fire(notices);
        if (!session) continue;  // nothing to write, or not streaming: the block is dropped

        if (channels_ == 1) encode_stream_pcm16_mono(block.data(), frames, pcm.data());
        else encode_stream_pcm16(block.data(), frames * 2, pcm.data());
        const std::size_t bytes = frames * static_cast<std::size_t>(channels_) * 2;
        bool ok = false;
        int error_number = 0;
        {
            // No lock of the streamer is held here: a stop can end a write stuck on a stalled server.
            std::lock_guard stdin_lock(session->stdin_mutex);
            if (session->closing.load()) continue;
            ok = write_to_encoder(*session->encoder, pcm.data(), bytes, &error_number);
        }
        {
            std::lock_guard lock(lock_);
            if (stop.stop_requested() || session_ != session || session->closing.load()) continue;  // stopped meanwhile
            if (ok) {
                frames_streamed_.fetch_add(static_cast<std::int64_t>(frames), std::memory_order_acq_rel);
                continue;
            }
            lost = error_number == EPIPE
                       ? connection_lost_locked(CONNECTION_LOST, "the encoder ended", notices)
                       : connection_lost_locked(std::string("Error during livestreaming: ") + std::strerror(error_number),
                                                std::strerror(error_number), notices);
        }
        end_session(lost);
        fire(notices);
    }
}

}  // namespace zentavo::audio
