#include "audio/recording/icecast_streamer.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "audio/recording/icecast_source_client.h"
#include "audio/recording/sample_conversion.h"
#include "audio/recording/stream_block_queue.h"
#include "utils/child_process.h"
#include "utils/ffmpeg_probe.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

using Clock = std::chrono::steady_clock;

utils::Logger& log() { return utils::get_logger("icecast_streamer"); }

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
    std::unique_ptr<IcecastSourceConnection> connection;
    std::thread sender;
    std::mutex stdin_mutex;  // held by the writer while it writes into the encoder
    std::atomic<bool> closing{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> ended{false};
    std::mutex failure_mutex;
    std::string failure;
    double close_timeout = 5.0;

    void fail(const std::string& message) {
        std::lock_guard lock(failure_mutex);
        if (failed.exchange(true)) return;
        failure = message;
    }
    std::string failure_message() {
        std::lock_guard lock(failure_mutex);
        return failure;
    }

    // Moves the encoded stream to the server until the encoder's output ends.
    void send_loop() {
        block_sigpipe_on_this_thread();
        std::vector<char> chunk(16384);
        for (;;) {
            const long n = encoder->read_stdout(chunk.data(), chunk.size(), std::chrono::milliseconds(200));
            if (n > 0) {
                if (closing.load() || failed.load()) continue;  // drained so the encoder never stalls
                std::string error;
                if (!connection->send_all(chunk.data(), static_cast<std::size_t>(n), &error) && !closing.load())
                    fail("Livestream connection lost.");
                continue;
            }
            if (n == 0) {
                if (!closing.load()) fail("Livestream connection lost.");
                break;
            }
            if (errno == ETIMEDOUT || errno == EINTR) continue;
            if (!closing.load()) fail("Livestream connection lost.");
            break;
        }
    }
};

IcecastStreamer::IcecastStreamer(int sample_rate, int channels, std::optional<StreamingSettings> config)
    : sample_rate_(sample_rate), channels_(channels), config_(config.value_or(StreamingSettings{}).normalized()) {
    queue_ = std::make_unique<StreamBlockQueue>(static_cast<std::size_t>(config_.queue_blocks), MAX_SLOT_FRAMES);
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
    if (!is_streaming_.load(std::memory_order_acquire) || !interleaved) return;
    while (frames > 0) {
        const std::size_t part = frames < MAX_SLOT_FRAMES ? frames : MAX_SLOT_FRAMES;
        const std::size_t dropped = queue_->push(interleaved, part);
        if (dropped) frames_dropped_.fetch_add(static_cast<std::int64_t>(dropped), std::memory_order_acq_rel);
        interleaved += part * 2;
        frames -= part;
    }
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
    queue_->set_capacity(static_cast<std::size_t>(blocks));
}

std::optional<std::string> IcecastStreamer::get_configuration_error() const {
    std::lock_guard lock(lock_);
    if (config_.server.empty()) return std::string("Streaming server is not configured.");
    if (config_.credentials.empty()) return std::string("Streaming credentials are not configured.");
    if (config_.mountpoint == "/")
        return std::string(
            "FFmpeg does not support '/' as an Icecast mountpoint. Please use a real mount path such as '/live' or "
            "connect through a source endpoint that provides one.");
    return std::nullopt;
}

bool IcecastStreamer::is_configured() const { return !get_configuration_error().has_value(); }

std::string IcecastStreamer::get_public_stream_url() const {
    std::lock_guard lock(lock_);
    if (config_.server.empty() || config_.mountpoint.empty()) return {};
    return "http://" + config_.server + ":" + std::to_string(config_.port) + config_.mountpoint;
}

std::string IcecastStreamer::last_error() const {
    std::lock_guard lock(lock_);
    return last_error_;
}

config::Record IcecastStreamer::get_stream_info() const {
    std::lock_guard lock(lock_);
    config::Record info;
    info.set("is_streaming", is_streaming());
    info.set("stream_url", get_public_stream_url());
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

void IcecastStreamer::set_on_streaming_started(StartedHook hook) {
    std::lock_guard lock(lock_);
    on_streaming_started_ = std::move(hook);
}

void IcecastStreamer::set_on_streaming_stopped(StoppedHook hook) {
    std::lock_guard lock(lock_);
    on_streaming_stopped_ = std::move(hook);
}

void IcecastStreamer::set_on_error(ErrorHook hook) {
    std::lock_guard lock(lock_);
    on_error_ = std::move(hook);
}

void IcecastStreamer::report_error_locked(const std::string& message) {
    last_error_ = message;
    log().error("{}", message);
    if (on_error_) {
        auto hook = on_error_;
        hook(message);
    }
}

// --- start, loss, reconnection, stop --------------------------------------------------------------

bool IcecastStreamer::start_streaming() {
    join_old_writer();
    std::lock_guard lock(lock_);
    return start_streaming_locked(false);
}

void IcecastStreamer::join_old_writer() {
    std::jthread retired;
    {
        std::lock_guard lock(lock_);
        retired = std::move(retired_writer_);
    }
    // A stopped writer ends once its encoder is gone; it never runs beside a new one.
    if (retired.joinable()) retired.join();
}

bool IcecastStreamer::start_streaming_locked(bool from_writer) {
    if (is_streaming()) return true;
    if (!utils::check_ffmpeg()) {
        report_error_locked("FFmpeg not found. Please install FFmpeg.");
        return false;
    }
    if (auto problem = get_configuration_error()) {
        report_error_locked(*problem);
        return false;
    }

    const StreamCodec* codec = find_stream_codec(config_.codec);
    if (!codec) codec = &CODECS[0];
    auto session = std::make_shared<StreamSession>();
    session->close_timeout = config_.ffmpeg_close_timeout;
    std::string error;
    {
        utils::ChildOptions options;
        options.stdin_mode = utils::ChildStream::Pipe;
        options.stdout_mode = utils::ChildStream::Pipe;
        options.stderr_mode = utils::ChildStream::Null;
        session->encoder =
            utils::ChildProcess::spawn(encoder_arguments(config_, *codec, sample_rate_, channels_), options, &error);
    }
    if (session->encoder) {
        IcecastSourceRequest request;
        request.host = config_.server;
        request.port = config_.port;
        request.mountpoint = config_.mountpoint;
        request.set_credentials(config_.credentials);
        request.content_type = codec->content_type;
        request.name = config_.name;
        request.description = config_.description;
        request.genre = config_.genre;
        request.url = config_.url;
        request.is_public = config_.is_public;
        request.legacy = config_.legacy_icecast;
        session->connection = IcecastSourceConnection::connect(
            request, std::chrono::duration_cast<std::chrono::milliseconds>(CONNECT_TIMEOUT), &cancel_connect_, &error);
    }
    if (!session->encoder || !session->connection) {
        if (session->encoder) {
            session->encoder->kill();  // it has encoded nothing worth keeping
            end_session(session);
        }
        if (from_writer && cancel_connect_.load()) return false;  // a stop cut the attempt short
        report_error_locked("Failed to start livestream: " + error);
        return false;
    }
    // The server has accepted the stream: only now is it reported as started.
    StreamSession* raw = session.get();
    session->sender = std::thread([raw] { raw->send_loop(); });
    session_ = std::move(session);

    is_streaming_.store(true, std::memory_order_release);
    manual_stop_ = false;
    reconnect_pending_ = false;
    next_reconnect_time_ = {};
    streaming_start_time_ = Clock::now();
    frames_streamed_.store(0);
    frames_dropped_.store(0);
    last_error_.clear();
    set_queue_capacity_locked(config_.queue_blocks);
    queue_->clear();
    if (!from_writer && !(writer_.joinable() && writer_done_ && !writer_done_->load())) {
        if (writer_.joinable()) writer_.join();  // ended already
        writer_done_ = std::make_shared<std::atomic<bool>>(false);
        auto done = writer_done_;
        writer_ = std::jthread([this, done](std::stop_token stop) {
            writer_main(stop);
            done->store(true);
        });
    }
    const std::string url = get_public_stream_url();
    log().info("Livestream started: {}", url);
    if (on_streaming_started_) {
        auto hook = on_streaming_started_;
        hook(url);
    }
    return true;
}

void IcecastStreamer::end_session(const std::shared_ptr<StreamSession>& session) {
    if (!session || session->ended.exchange(true)) return;
    session->closing.store(true);
    if (session->connection) session->connection->shutdown();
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

void IcecastStreamer::handle_connection_loss_locked(const std::string& message) {
    is_streaming_.store(false, std::memory_order_release);
    if (session_) {
        end_session(session_);
        session_.reset();
    }
    report_error_locked(message);
    if (!manual_stop_ && config_.auto_reconnect) {
        reconnect_pending_ = true;
        next_reconnect_time_ = Clock::now() + std::chrono::seconds(config_.reconnect_wait);
    } else {
        reconnect_pending_ = false;
    }
}

void IcecastStreamer::try_reconnect_if_needed_locked() {
    if (manual_stop_ || is_streaming() || !config_.auto_reconnect || !reconnect_pending_) return;
    if (Clock::now() < next_reconnect_time_) return;
    if (get_configuration_error()) return;
    if (start_streaming_locked(true)) {
        reconnect_pending_ = false;
        return;
    }
    // Tried again after the wait, not at every poll.
    if (!manual_stop_ && reconnect_pending_)
        next_reconnect_time_ = Clock::now() + std::chrono::seconds(config_.reconnect_wait);
}

bool IcecastStreamer::stop_streaming(bool notify) {
    cancel_connect_.store(true);  // cuts a reconnection attempt short
    std::jthread old_writer;
    std::shared_ptr<std::atomic<bool>> old_done;
    bool was_streaming = false;
    {
        std::lock_guard lock(lock_);
        cancel_connect_.store(false);
        const bool writer_alive = writer_.joinable() && writer_done_ && !writer_done_->load();
        if (!is_streaming() && !session_ && !reconnect_pending_ && !writer_alive) return false;
        manual_stop_ = true;
        reconnect_pending_ = false;
        next_reconnect_time_ = {};
        writer_.request_stop();
        if (session_) {
            end_session(session_);
            session_.reset();
        }
        was_streaming = is_streaming();
        is_streaming_.store(false, std::memory_order_release);
        old_writer = std::move(writer_);
        old_done = writer_done_;
        queue_->clear();
        if (notify && on_streaming_stopped_) {
            auto hook = on_streaming_stopped_;
            hook(get_public_stream_url(), frames_streamed());
        }
        if (was_streaming) log().info("Livestream stopped");
    }
    if (old_writer.joinable()) {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (old_done && !old_done->load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!old_done || old_done->load()) {
            old_writer.join();
        } else {
            std::lock_guard lock(lock_);
            if (retired_writer_.joinable()) {
                retired_writer_.join();
            }
            retired_writer_ = std::move(old_writer);
        }
    }
    return was_streaming;
}

// --- writer thread ---------------------------------------------------------------------------------

void IcecastStreamer::writer_main(std::stop_token stop) {
    block_sigpipe_on_this_thread();
    std::vector<float> block = queue_->make_buffer();
    std::vector<unsigned char> pcm(MAX_SLOT_FRAMES * 2 * 2);
    while (!stop.stop_requested()) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(writer_poll_ms_.load());
        std::size_t frames = 0;
        while (!stop.stop_requested() && (frames = queue_->pop(block)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (stop.stop_requested()) break;

        std::shared_ptr<StreamSession> session;
        {
            std::lock_guard lock(lock_);
            if (stop.stop_requested()) break;
            if (session_ && session_->failed.load() && !session_->closing.load())
                handle_connection_loss_locked(session_->failure_message());
            if (frames == 0) {
                try_reconnect_if_needed_locked();
                continue;
            }
            if (!is_streaming()) {
                try_reconnect_if_needed_locked();
                if (!is_streaming()) continue;  // the block is dropped
            }
            if (!session_ || !session_->encoder || session_->encoder->stdin_fd() < 0) {
                handle_connection_loss_locked("Livestream process is not available.");
                continue;
            }
            session = session_;
        }

        const std::size_t samples = frames * static_cast<std::size_t>(channels_ > 0 ? 2 : 2);
        encode_stream_pcm16(block.data(), samples, pcm.data());
        bool ok = false;
        int error_number = 0;
        {
            // The streamer's lock is not held here: a stop can end a write stuck on a stalled server.
            std::lock_guard stdin_lock(session->stdin_mutex);
            if (session->closing.load()) continue;
            ok = write_to_encoder(*session->encoder, pcm.data(), samples * 2, &error_number);
        }
        std::lock_guard lock(lock_);
        if (stop.stop_requested() || session_ != session || session->closing.load()) continue;  // stopped meanwhile
        if (ok) {
            frames_streamed_.fetch_add(static_cast<std::int64_t>(frames), std::memory_order_acq_rel);
        } else if (error_number == EPIPE) {
            handle_connection_loss_locked("Livestream connection lost.");
        } else {
            handle_connection_loss_locked(std::string("Error during livestreaming: ") + std::strerror(error_number));
        }
    }
}

}  // namespace zentavo::audio
