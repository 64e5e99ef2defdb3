/*
 * Moves interleaved stereo float blocks from a real-time producer through a lock-free ring to
 * either a pre-roll queue or a file sink. push_block() fills the ring, and drain_ring_locked()
 * empties it under io_mutex_, on the writer thread or on the thread that starts, stops or flushes.
 * Whether sink_ is set when a block is popped decides where it goes. Where both locks are needed,
 * control_mutex_ is taken before io_mutex_. Hooks fire after the recorder's locks are released,
 * and a failed sink is first moved out of sink_ so that it can be finished without holding up the
 * drain.
 */
#include "audio/recording/recorder.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/recording/recording_sink.h"
#include "config/constants.h"
#include "utils/ffmpeg_probe.h"
#include "utils/file_names.h"
#include "utils/logger.h"
#include "utils/plain_text.h"

namespace zentavo::audio {

namespace fs = std::filesystem;

namespace {

constexpr int MIN_BITRATE = 64;
constexpr int MAX_BITRATE = 320;
// Bounds the memory of the pre-roll: 120 s of stereo floats at 48000 Hz is 48000 x 120 x 2 x 4
// bytes, about 46 MB.
constexpr double MAX_PRE_ROLL_SECONDS = 120.0;
// The writer also wakes this often without a block, to report drops and notice a stop.
constexpr auto WRITER_IDLE_WAIT = std::chrono::milliseconds(250);

utils::Logger& log() { return utils::get_logger("recorder"); }

// Keeps format_ on a key found in the format table: an unknown key turns into "wav" here instead
// of failing later at the start.
std::string valid_format(const std::string& format) {
    return config::find_recording_format(format) ? format : std::string("wav");
}

// Infinity, NaN and negative lengths become 0, which means no pre-roll; 200 becomes 120. The
// finite check comes first because NaN would pass through the comparisons.
double clamp_pre_roll(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return 0.0;
    return std::min(seconds, MAX_PRE_ROLL_SECONDS);
}

// The file asked for, with the format's extension (kept when its lower-case form already matches).
fs::path with_extension(fs::path file, const std::string& extension) {
    // With ".wav" wanted, "TAKE.WAV" keeps its spelling, while "take.mp3" and "take" both become
    // "take.wav".
    if (utils::lower(file.extension().string()) != extension) file.replace_extension(extension);
    return file;
}

}  // namespace

// The writer thread starts as the last step of the body, because writer_main() uses the ring and
// the read buffer at once.
Recorder::Recorder(int sample_rate, int channels, int bit_depth, std::string format, int bitrate,
                   double pre_roll_seconds)
    : sample_rate_(sample_rate),
      channels_(channels),
      bit_depth_(bit_depth),
      format_(valid_format(format)),
      bitrate_(std::clamp(bitrate, MIN_BITRATE, MAX_BITRATE)),
      pre_roll_seconds_(clamp_pre_roll(pre_roll_seconds)) {
    // The fallback rate only sizes the ring; sample_rate_ keeps the value that was passed in.
    const double rate = sample_rate_ > 0 ? sample_rate_ : 44100;
    // Four seconds of stereo at 44100 Hz is 352800 floats. At very low rates the lower bound below
    // takes over: 4000 Hz gives only 32000, less than the 32769 floats that one full block and its
    // header need, so such a block could never be handed over.
    const auto samples = static_cast<std::size_t>(rate * RING_SECONDS * 2.0);
    ring_ = std::make_unique<rt::SpscRing<float>>(std::max(samples, MAX_BLOCK_FRAMES * 2 + 1) + 1024);
    read_buffer_.resize(MAX_BLOCK_FRAMES * 2);
    writer_ = std::jthread([this](std::stop_token stop) { writer_main(stop); });
}

// The recording is stopped while the writer still runs; an exception from a hook or the sink must
// not leave a destructor, hence the catch.
Recorder::~Recorder() {
    try {
        stop_recording();
    } catch (...) {
    }
    writer_.request_stop();
    // Wakes a sleeping writer so that it sees the stop request now and not at the end of its idle
    // wait. The join then comes before any member the thread uses is destroyed.
    wake_.release();
    if (writer_.joinable()) writer_.join();
}

// --- audio thread ----------------------------------------------------------------------------------

void Recorder::push_block(const float* interleaved, std::size_t frames) noexcept {
    while (frames > 0) {
        // A call with 40000 frames goes in as blocks of 16384, 16384 and 7232, each with its own
        // header, so the reader never meets a block larger than read_buffer_.
        const std::size_t part = std::min(frames, MAX_BLOCK_FRAMES);
        // Header and samples go in together or not at all (this thread is the only producer, so
        // the room checked here only grows).
        if (ring_->write_available() >= part * 2 + 1) {
            const auto count = static_cast<std::uint32_t>(part);
            float header;
            // The bits of the count are copied, not converted to a float value; pop_block_locked()
            // copies them back the same way.
            std::memcpy(&header, &count, sizeof header);
            ring_->write(&header, 1);
            ring_->write(interleaved, part * 2);
        } else {
            // Only this part is lost; other parts of the same call may still go in. The audio
            // thread just counts, and the writer does the logging.
            dropped_frames_.fetch_add(static_cast<std::int64_t>(part), std::memory_order_relaxed);
        }
        interleaved += part * 2;
        frames -= part;
    }
    // Only the push that turns the flag from false to true releases the semaphore, so a run of
    // blocks during one drain does not pile up a token for each.
    if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) wake_.release();
}

void Recorder::write_frames(const float* interleaved, std::size_t frames) noexcept {
    if (interleaved && frames > 0) push_block(interleaved, frames);
}

void Recorder::buffer_frames(const float* interleaved, std::size_t frames) noexcept {
    if (interleaved && frames > 0) push_block(interleaved, frames);
}

// --- writer thread ---------------------------------------------------------------------------------

void Recorder::writer_main(std::stop_token stop) {
    // Writes to a dead encoder give EPIPE rather than a process-ending signal.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    std::int64_t reported_drops = 0;
    while (!stop.stop_requested()) {
        // The counter is a running total, so the difference is logged: totals of 500 and then 800
        // give warnings for 500 and 300 frames.
        if (const auto drops = dropped_frames_.load(std::memory_order_relaxed); drops != reported_drops) {
            log().warning("Recording lost {} frames: the writer fell behind", drops - reported_drops);
            reported_drops = drops;
        }
        std::unique_ptr<RecordingSink> failed;
        {
            std::lock_guard io(io_mutex_);
            if (!drain_ring_locked()) {
                // The sink leaves and the flag drops under the same lock, so no other drain can
                // write to the failed sink. The slow finishing waits until the lock is released.
                failed = std::move(sink_);
                is_recording_.store(false, std::memory_order_release);
            }
        }
        if (failed) {
            finish_after_failure(std::move(failed));
            // Goes straight back to draining, since blocks behind the failed one may still be in
            // the ring; without a sink they become pre-roll.
            continue;
        }
        if (ring_->read_available() == 0) {
            wake_.try_acquire_for(WRITER_IDLE_WAIT);
            // Cleared after the wait and before the next drain. A block pushed before this store
            // finds the flag set and sends no token, but the coming drain picks it up; one pushed
            // later wakes the writer again.
            wake_pending_.store(false, std::memory_order_release);
        }
    }
}

// A block may be taken in two steps. Once its header is popped, the count stays in
// pending_block_frames_, so the next call, on whichever thread holds io_mutex_, goes on with the
// samples and does not read a sample as a header.
std::size_t Recorder::pop_block_locked() {
    if (pending_block_frames_ == 0) {
        float header;
        if (!ring_->try_pop(header)) return 0;
        std::uint32_t count;
        std::memcpy(&count, &header, sizeof count);
        // The limit matches the size of read_buffer_, 16384 x 2 floats, so the read below cannot
        // run past its end.
        pending_block_frames_ = std::min<std::size_t>(count, MAX_BLOCK_FRAMES);
        if (pending_block_frames_ == 0) return 0;
    }
    // The samples follow their header at once; should they not be visible yet, the next drain takes them.
    if (ring_->read_available() < pending_block_frames_ * 2) return 0;
    const std::size_t frames = pending_block_frames_;
    ring_->read(read_buffer_.data(), frames * 2);
    pending_block_frames_ = 0;
    return frames;
}

// Runs until no whole block is left. False means that a sink write failed: that block is not moved
// to the pre-roll, later ones stay in the ring, and the caller must detach sink_ before draining
// again. Without a sink the result is always true.
bool Recorder::drain_ring_locked() {
    for (;;) {
        const std::size_t frames = pop_block_locked();
        if (frames == 0) return true;
        if (sink_) {
            if (!write_to_sink_locked(read_buffer_.data(), frames)) return false;
        } else {
            add_to_pre_roll_locked(read_buffer_.data(), frames);
        }
    }
}

bool Recorder::write_to_sink_locked(const float* samples, std::size_t frames) {
    std::string error;
    switch (sink_->write(samples, frames, &error)) {
        case RecordingSink::WriteResult::Ok:
            // Counts whole blocks after a successful write, so the total reported for a failed
            // recording leaves out the block that failed.
            frames_recorded_.fetch_add(static_cast<std::int64_t>(frames), std::memory_order_acq_rel);
            return true;
        case RecordingSink::WriteResult::BrokenPipe:
        case RecordingSink::WriteResult::Failed:
            // The recording stops here; what the block's failure means is told once the sink is finished.
            return false;
    }
    return true;
}

// Called with io_mutex_ released, by the writer, flush() or stop_recording(), whichever found the
// failure. The caller hands over ownership, which is why only one of them can report a given sink.
void Recorder::finish_after_failure(std::unique_ptr<RecordingSink> sink) {
    // The sink is out of the recorder and is_recording is false: blocks from now on go to the
    // pre-roll. Finishing the file (reaping the encoder) happens without the recorder's locks.
    const std::string error = sink->finish();
    // Failure and path are copied out before the sink is destroyed, as the log line and the hook
    // below still need them.
    const RecordingFailure failure = sink->failure();
    const std::string file = sink->path().string();
    sink.reset();
    const std::int64_t frames = frames_recorded_.load(std::memory_order_acquire);
    {
        std::lock_guard control(control_mutex_);
        // A new recording may have started while the old file was being finished. Comparing paths
        // keeps this cleanup from erasing the path and start time of a recording to another file.
        if (output_file_ && *output_file_ == file) {
            output_file_.reset();
            recording_start_time_.reset();
        }
    }
    log().error("Recording stopped: {} ({}){}: {}, {} frames", recording_failure_reason(failure.kind),
                failure.detail, error.empty() ? std::string() : "; " + error, file, frames);
    fire_failed(file, frames, failure);
}

void Recorder::add_to_pre_roll_locked(const float* samples, std::size_t frames) {
    if (!pre_roll_enabled_.load(std::memory_order_acquire)) return;
    const std::uint64_t capacity = pre_roll_capacity_frames(pre_roll_seconds_.load(std::memory_order_acquire));
    // With no room at all the block is not stored; whatever is left from an earlier, longer
    // setting is dropped too.
    if (capacity == 0) {
        if (!pre_roll_.empty()) clear_pre_roll_locked();
        return;
    }
    try {
        PreRollBlock block;
        // Reusing a trimmed block keeps its vector's storage, so once the pre-roll is full, blocks
        // of a steady size need no new sample memory.
        if (!spare_blocks_.empty()) {
            block = std::move(spare_blocks_.back());
            spare_blocks_.pop_back();
        }
        block.samples.assign(samples, samples + frames * 2);
        block.frames = frames;
        pre_roll_.push_back(std::move(block));
        // Raised only after the block is in the queue. If an allocation throws, the block is lost
        // but the count still matches pre_roll_, and the writer thread carries on.
        pre_roll_frame_count_ += frames;
    } catch (const std::exception& e) {
        log().error("Error buffering frames: {}", e.what());
    }
    trim_pre_roll_locked();
}

// Drops whole blocks from the oldest end until the rest fits. At 48000 Hz and 1 s the capacity is
// 48000 frames: 47 blocks of 1024 make 48128, so one goes and 47104 remain. A single block above
// the capacity is dropped as well.
void Recorder::trim_pre_roll_locked() {
    const std::uint64_t capacity = pre_roll_capacity_frames(pre_roll_seconds_.load(std::memory_order_acquire));
    while (pre_roll_frame_count_ > capacity && !pre_roll_.empty()) {
        pre_roll_frame_count_ -= pre_roll_.front().frames;
        // Up to eight emptied slots are kept for reuse; beyond that the memory is released with
        // the block.
        if (spare_blocks_.size() < 8) spare_blocks_.push_back(std::move(pre_roll_.front()));
        pre_roll_.pop_front();
    }
    // A copy of the count for get_pre_roll_buffer_fill(), which reads it without taking io_mutex_.
    pre_roll_frames_published_.store(pre_roll_frame_count_, std::memory_order_release);
}

void Recorder::clear_pre_roll_locked() {
    pre_roll_.clear();
    pre_roll_frame_count_ = 0;
    pre_roll_frames_published_.store(0, std::memory_order_release);
}

// The fraction is cut off, so 44100 Hz x 30 s gives 1323000 frames. A zero or negative rate or
// length gives 0, which callers treat as no pre-roll.
std::uint64_t Recorder::pre_roll_capacity_frames(double seconds) const {
    const double product = static_cast<double>(sample_rate_) * seconds;
    return product > 0.0 ? static_cast<std::uint64_t>(product) : 0;
}

// Drains on the calling thread instead of waiting for the writer, and handles a failed sink just
// as writer_main() does.
void Recorder::flush() {
    std::unique_ptr<RecordingSink> failed;
    {
        std::lock_guard io(io_mutex_);
        if (!drain_ring_locked()) {
            failed = std::move(sink_);
            is_recording_.store(false, std::memory_order_release);
        }
    }
    if (failed) finish_after_failure(std::move(failed));
}

// --- owner thread ----------------------------------------------------------------------------------

bool Recorder::start_recording(std::optional<fs::path> output_file, std::optional<fs::path> output_directory) {
    std::unique_lock control(control_mutex_);
    if (is_recording()) return false;
    {
        // A sink that the writer has just detached is still being finished; wait for that.
        std::lock_guard io(io_mutex_);
        if (sink_) return false;
    }

    const config::RecordingFormat* row = config::find_recording_format(format_);
    if (!row) row = &config::RECORDING_FORMATS[0];
    if (!row->native && !utils::check_ffmpeg()) {
        log().info("FFmpeg not available, falling back to WAV format");
        // The fallback is stored, so get_recording_info() reports WAV and later starts use it
        // until set_format() is called.
        format_ = "wav";
        row = config::find_recording_format("wav");
    }
    const std::string extension = row->extension;

    std::unique_ptr<RecordingSink> sink;
    try {
        fs::path file;
        if (output_file) {
            file = with_extension(*output_file, extension);
        } else {
            // The table's extension begins with a dot, which substr(1) removes for the name
            // generator. A directory is used only when no explicit file was given.
            file = utils::generate_recording_filename(extension.substr(1), "recording");
            if (output_directory) file = *output_directory / file;
        }
        if (file.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (ec) throw std::runtime_error("cannot create folder " + file.parent_path().string() + ": " + ec.message());
        }
        std::string error;
        if (row->native) {
            // set_bit_depth() accepts any number, so the check happens here, and only for native
            // formats; the encoder branch does not use the bit depth.
            if (bit_depth_ != 16 && bit_depth_ != 24 && bit_depth_ != 32)
                throw std::runtime_error(fmt::format("unsupported bit depth {} (16, 24 or 32)", bit_depth_));
            sink = open_wav_sink(file, sample_rate_, channels_, bit_depth_, &error);
        } else {
            sink = open_encoder_sink(file, *row, sample_rate_, channels_, bitrate_, &error);
        }
        // Joins the other failures of this block: the catch below logs them, releases the lock and
        // fires the error hook once.
        if (!sink) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        log().error("Error starting recording: {}", e.what());
        control.unlock();
        fire_error(std::string("Failed to start recording: ") + e.what());
        return false;
    }

    const std::string path = sink->path().string();
    std::unique_ptr<RecordingSink> failed;
    {
        std::lock_guard io(io_mutex_);
        // What came before this moment belongs to the pre-roll, everything after to the file.
        drain_ring_locked();
        frames_recorded_.store(0, std::memory_order_release);
        sink_ = std::move(sink);
        std::size_t written = 0;
        bool broken = false;
        // The buffered blocks go in oldest first while io_mutex_ keeps the writer out, so newer
        // blocks wait in the ring and follow in order.
        for (const PreRollBlock& block : pre_roll_) {
            std::string error;
            const auto result = sink_->write(block.samples.data(), block.frames, &error);
            if (result == RecordingSink::WriteResult::Ok) {
                frames_recorded_.fetch_add(static_cast<std::int64_t>(block.frames), std::memory_order_acq_rel);
                ++written;
                continue;
            }
            broken = true;
            log().error("Error writing pre-roll buffer: {}", result == RecordingSink::WriteResult::BrokenPipe
                                                                 ? std::string("broken pipe")
                                                                 : error);
            break;
        }
        // The pre-roll is emptied only if all of it was written. If the third of five blocks
        // fails, written is 2 and all five stay for the next attempt.
        if (written == pre_roll_.size()) clear_pre_roll_locked();
        if (broken) {
            failed = std::move(sink_);
        } else {
            output_file_ = path;
            // The clock starts after the pre-roll is written, so the duration leaves it out while
            // frames_recorded_ includes it: a full 30 s pre-roll at 44100 Hz shows up to 1323000
            // frames at a duration near zero.
            recording_start_time_ = std::chrono::steady_clock::now();
            // Set last, so a thread that sees true through is_recording() also finds the sink,
            // path and start time in place.
            is_recording_.store(true, std::memory_order_release);
        }
    }
    if (failed) {
        // Runs without io_mutex_, so the writer can keep draining into the pre-roll while the file
        // is closed.
        failed->finish();
        const RecordingFailure failure = failed->failure();
        const std::string reason = recording_failure_reason(failure.kind);
        log().error("Error starting recording: {} ({})", reason, failure.detail);
        control.unlock();
        fire_error("Failed to start recording: " + reason);
        return false;
    }
    log().info("Recording started: {}", path);
    control.unlock();
    fire_started(path);
    return true;
}

bool Recorder::stop_recording() {
    std::unique_lock control(control_mutex_);
    if (!is_recording()) return false;
    std::unique_ptr<RecordingSink> sink;
    bool broken = false;
    {
        std::lock_guard io(io_mutex_);
        // Every block handed over before the stop still goes into the file.
        broken = !drain_ring_locked();
        sink = std::move(sink_);
        is_recording_.store(false, std::memory_order_release);
    }
    // The writer may have detached a failed sink between the check above and the lock. It then
    // reports the failure itself, and nothing is left to stop.
    if (!sink) return false;
    if (broken) {
        // The last blocks found the recording failed: told as a failure, not as a stop.
        control.unlock();
        finish_after_failure(std::move(sink));
        return true;
    }
    const std::string file = sink->path().string();
    const std::int64_t frames = frames_recorded_.load(std::memory_order_acquire);
    const std::string error = sink->finish();
    const bool encoder = config::find_recording_format(format_) && !config::find_recording_format(format_)->native;
    // A bad exit status is only logged; whether the stop counts as failed depends on the error
    // text from finish().
    if (const auto status = sink->exit_status(); status && *status != 0) {
        log().error("FFmpeg ended with an error ({})", sink->failure_details());
    }
    output_file_.reset();
    recording_start_time_.reset();
    if (!error.empty()) {
        // A closing error from an encoder is logged and the stop is still announced as normal. For
        // a native file it fires the error hook in place of the stopped hook and returns false.
        if (encoder) {
            log().error("Error closing FFmpeg: {}", error);
        } else {
            log().error("Error stopping recording: {}", error);
            control.unlock();
            fire_error("Failed to stop recording: " + error);
            return false;
        }
    }
    sink.reset();
    log().info("Recording stopped: {} ({} frames)", file, frames);
    control.unlock();
    fire_stopped(file, frames);
    return true;
}

// A change during a recording is ignored because the sink was opened with the old values, and
// get_recording_info() should go on describing that file. The same holds for the bitrate and bit
// depth setters.
void Recorder::set_format(const std::string& format) {
    std::lock_guard control(control_mutex_);
    if (is_recording()) return;
    format_ = valid_format(format);
}

void Recorder::set_bitrate(int kbps) {
    std::lock_guard control(control_mutex_);
    if (is_recording()) return;
    bitrate_ = std::clamp(kbps, MIN_BITRATE, MAX_BITRATE);
}

void Recorder::set_bit_depth(int bit_depth) {
    std::lock_guard control(control_mutex_);
    if (is_recording()) return;
    bit_depth_ = bit_depth;
}

// Takes io_mutex_, since the writer works on the pre-roll under it, and so also works during a
// recording. A shorter length above zero trims the stored blocks when the next one arrives.
void Recorder::set_pre_roll_seconds(double seconds) {
    const double value = clamp_pre_roll(seconds);
    std::lock_guard io(io_mutex_);
    pre_roll_seconds_.store(value, std::memory_order_release);
    if (value == 0.0) clear_pre_roll_locked();
}

double Recorder::get_pre_roll_seconds() const { return pre_roll_seconds_.load(std::memory_order_acquire); }

void Recorder::set_pre_roll_enabled(bool enabled) {
    std::lock_guard io(io_mutex_);
    pre_roll_enabled_.store(enabled, std::memory_order_release);
    if (!enabled) clear_pre_roll_locked();
}

double Recorder::get_pre_roll_buffer_fill() const {
    const std::uint64_t capacity = pre_roll_capacity_frames(get_pre_roll_seconds());
    if (capacity == 0) return 0.0;
    const double fill = static_cast<double>(pre_roll_frames_published_.load(std::memory_order_acquire)) /
                        static_cast<double>(capacity);
    // Just after the length was shortened the stored count can exceed the new capacity, so the
    // ratio is capped.
    return std::min(fill, 1.0);
}

// Without FFmpeg only the native rows are offered, in table order.
std::vector<std::string> Recorder::get_available_formats() const {
    const bool ffmpeg = utils::check_ffmpeg();
    std::vector<std::string> keys;
    for (const auto& row : config::RECORDING_FORMATS)
        if (ffmpeg || row.native) keys.emplace_back(row.key);
    return keys;
}

double Recorder::get_recording_duration() const {
    std::lock_guard control(control_mutex_);
    if (!is_recording() || !recording_start_time_) return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *recording_start_time_).count();
}

// One lock over the whole snapshot keeps settings and path consistent with each other.
// get_recording_duration() locks control_mutex_ again, which works only because the mutex is
// recursive.
config::Record Recorder::get_recording_info() const {
    std::lock_guard control(control_mutex_);
    config::Record info;
    info.set("is_recording", is_recording());
    info.set("output_file", output_file_ ? config::Value(*output_file_) : config::Value(config::NoneValue{}));
    info.set("format", format_);
    info.set("sample_rate", static_cast<std::int64_t>(sample_rate_));
    info.set("channels", static_cast<std::int64_t>(channels_));
    info.set("bit_depth", static_cast<std::int64_t>(bit_depth_));
    info.set("bitrate", static_cast<std::int64_t>(bitrate_));
    info.set("duration", get_recording_duration());
    info.set("frames_recorded", frames_recorded());
    info.set("pre_roll_seconds", get_pre_roll_seconds());
    info.set("pre_roll_buffer_fill", get_pre_roll_buffer_fill());
    return info;
}

std::string Recorder::format_duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // Fractions of a second are cut off: 3725.9 becomes 3725 and prints as 01:02:05. Hours are not
    // wrapped, so 360000 s prints as 100:00:00.
    const auto total = static_cast<long long>(seconds);
    return fmt::format("{:02d}:{:02d}:{:02d}", total / 3600, (total / 60) % 60, total % 60);
}

std::string Recorder::format_duration() const { return format_duration(get_recording_duration()); }

int Recorder::bit_depth() const {
    std::lock_guard control(control_mutex_);
    return bit_depth_;
}

std::string Recorder::format() const {
    std::lock_guard control(control_mutex_);
    return format_;
}

int Recorder::bitrate() const {
    std::lock_guard control(control_mutex_);
    return bitrate_;
}

// Returns a copy made under the lock, because start and stop can replace the string. It is empty
// while no recording holds a file.
std::optional<std::string> Recorder::output_file() const {
    std::lock_guard control(control_mutex_);
    return output_file_;
}

// --- hooks -----------------------------------------------------------------------------------------

void Recorder::set_on_recording_started(StartedHook hook) { on_recording_started_.set(std::move(hook)); }
void Recorder::set_on_recording_stopped(StoppedHook hook) { on_recording_stopped_.set(std::move(hook)); }
void Recorder::set_on_error(ErrorHook hook) { on_error_.set(std::move(hook)); }
void Recorder::set_on_recording_failed(FailedHook hook) { on_recording_failed_.set(std::move(hook)); }

// The emitters run listeners on the calling thread, so call them only after releasing
// control_mutex_ and io_mutex_. A failure found by writer_main() therefore reaches its listener on
// the writer thread, which drains nothing until the listener returns.
void Recorder::fire_started(const std::string& file) { on_recording_started_.emit(file); }
void Recorder::fire_stopped(const std::string& file, std::int64_t frames) { on_recording_stopped_.emit(file, frames); }
void Recorder::fire_error(const std::string& message) { on_error_.emit(message); }
void Recorder::fire_failed(const std::string& file, std::int64_t frames, const RecordingFailure& failure) {
    on_recording_failed_.emit(file, frames, failure);
}

}  // namespace zentavo::audio
