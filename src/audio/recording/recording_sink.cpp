/*
 * Writes float samples to a recording file through one of two sinks: one converts them to PCM for
 * libsndfile, the other pipes 16-bit PCM to an ffmpeg child. The open functions claim a fresh file
 * name, then build the sink, which compares the file's device and inode during the recording to
 * notice that it has gone. A write that fails or breaks latches that state, so later writes do
 * nothing, and finish() closes and repairs the file. The encoder sink also runs a thread that
 * collects standard error, which finish() joins before using the text to explain the end.
 */
#include "audio/recording/recording_sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <sndfile.h>

#include "audio/recording/flac_stream_length.h"
#include "audio/recording/recorder.h"
#include "audio/recording/sample_conversion.h"
#include "utils/child_process.h"

namespace zentavo::audio {

namespace fs = std::filesystem;

namespace {

constexpr double HEADER_UPDATE_SECONDS = Recorder::HEADER_UPDATE_SECONDS;
constexpr std::chrono::seconds ENCODER_CLOSE_TIMEOUT = Recorder::ENCODER_CLOSE_TIMEOUT;
constexpr std::size_t STDERR_TAIL_BYTES = 2048;
constexpr std::size_t STDERR_LINES = 3;  // of the encoder's own words in a failure's details

// Writes to a pipe with SIGPIPE held back on this thread, so a reader that has gone away gives
// EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken back out.
bool write_without_sigpipe(utils::ChildProcess& child, const void* data, std::size_t size, int* error_number) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // The mask belongs to the calling thread alone, so SIGPIPE handling in the rest of the process
    // is untouched.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    errno = 0;
    const bool ok = child.write_stdin(data, size);
    *error_number = ok ? 0 : errno;
    if (!ok && *error_number == EPIPE) {
        const timespec zero{0, 0};
        // The zero time-out makes this a poll that ends once no SIGPIPE is pending. It has to run
        // before the old mask returns, because a signal still pending would be delivered at that
        // moment.
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

// Ends a sink's recording with `failure`: it is kept for failure() and its words go to the writer.
RecordingSink::WriteResult fail(bool& failed, RecordingFailure& kept, RecordingFailure failure, std::string* error) {
    // The caller's own flag and failure are passed by reference, so both sinks latch their state
    // the same way; `error` must not be null.
    failed = true;
    kept = std::move(failure);
    *error = kept.detail;
    return RecordingSink::WriteResult::Failed;
}

// Owns the libsndfile handle, which in turn owns the descriptor. fd_ serves for fstat, seeking and
// truncating, and is no longer valid once sf_close has run.
class WavSink final : public RecordingSink {
public:
    WavSink(SNDFILE* file, int fd, fs::path path, int sample_rate, int channels, int bytes_per_sample)
        : file_(file), fd_(fd), channels_(channels), bytes_per_sample_(bytes_per_sample),
          header_update_frames_(static_cast<std::uint64_t>(sample_rate * HEADER_UPDATE_SECONDS)) {
        // Set in the body because path_ belongs to the base class and cannot appear in this
        // class's initialiser list.
        path_ = std::move(path);
        remember_file(fd_);
    }
    ~WavSink() override {
        // finish() sets file_ to null after closing, so this closes only a sink that was never
        // finished.
        if (file_) sf_close(file_);
    }

    WriteResult write(const float* samples, std::size_t frames, std::string* error) override {
        if (failed_) return WriteResult::Failed;
        const std::size_t count = frames * static_cast<std::size_t>(channels_);
        // Sized in bytes of the file's own format: 512 stereo frames at 24 bits need 512 × 2 × 3 =
        // 3072 bytes.
        buffer_.resize(count * static_cast<std::size_t>(bytes_per_sample_));
        const std::size_t bytes = encode_recording_pcm(samples, count, bytes_per_sample_, buffer_.data());
        errno = 0;
        // The raw call stores the bytes unconverted, so they must already match the subtype the
        // file was opened with. errno is cleared before it and copied right after a short write,
        // so a stale or later error is not taken for the cause.
        const sf_count_t written = sf_write_raw(file_, buffer_.data(), static_cast<sf_count_t>(bytes));
        if (written != static_cast<sf_count_t>(bytes)) {
            const int error_number = errno;
            // Earlier blocks were written whole, so the bytes taken from this block are enough for
            // finish() to find a torn last frame.
            partial_bytes_ = written > 0 ? static_cast<std::uint64_t>(written) : 0;
            return fail(failed_, failure_, failure_from_errno(error_number), error);
        }
        frames_since_update_ += frames;
        // Checked per block, so the interval rounds up to a block boundary: with a threshold of
        // 44100 frames and blocks of 1024, it is reached after 44 blocks, at 45056 frames.
        if (frames_since_update_ >= header_update_frames_) {
            frames_since_update_ = 0;
            // A deleted file can still be written through its open descriptor without an error, so
            // a successful write does not show that the recording still has a name on disk.
            if (!still_there()) return fail(failed_, failure_, gone_failure(), error);
            // Keeps the header's sizes current, so a crash leaves a readable file.
            sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        }
        return WriteResult::Ok;
    }

    std::string finish() override {
        if (!file_) return {};
        // A block the disk took only in part: the file ends on the last whole frame, so its
        // sizes (completed by the close) count whole frames only.
        const std::uint64_t frame_bytes = static_cast<std::uint64_t>(channels_) * static_cast<std::uint64_t>(bytes_per_sample_);
        if (failed_ && frame_bytes > 0 && partial_bytes_ % frame_bytes != 0) {
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            if (end > 0) {
                // With 24-bit stereo a frame is 6 bytes; if 1000 bytes of the block were stored,
                // 1000 % 6 = 4 bytes are cut off. The seek afterwards is needed because ftruncate
                // leaves the descriptor's position beyond the new end.
                const off_t keep = end - static_cast<off_t>(partial_bytes_ % frame_bytes);
                if (::ftruncate(fd_, keep) == 0) ::lseek(fd_, keep, SEEK_SET);
            }
        }
        const int status = sf_close(file_);
        file_ = nullptr;
        // A close error after a failed write is dropped, as failure() already holds the first
        // cause.
        if (status != 0 && !failed_) return sf_error_number(status);
        return {};
    }

    RecordingFailure failure() const override { return failure_; }

private:
    SNDFILE* file_;
    const int fd_;  // owned by file_
    const int channels_;
    const int bytes_per_sample_;
    const std::uint64_t header_update_frames_;
    std::uint64_t frames_since_update_ = 0;
    std::vector<unsigned char> buffer_;
    bool failed_ = false;
    std::uint64_t partial_bytes_ = 0;
    RecordingFailure failure_;
};

// Keeps two kinds of ending apart. failed_ means the reason was known at the write; broken_ means
// the child stopped taking input, and finish() works out why once the child has exited and its
// last words are complete.
class EncoderSink final : public RecordingSink {
public:
    /// The file's identity (set_file_identity) is given by the opener, which made the file.
    EncoderSink(std::unique_ptr<utils::ChildProcess> child, fs::path path, int sample_rate, int channels, bool flac)
        : child_(std::move(child)), channels_(channels), flac_(flac),
          check_frames_(static_cast<std::uint64_t>(sample_rate * HEADER_UPDATE_SECONDS)) {
        path_ = std::move(path);
        const int fd = child_->stderr_fd();
        // Started in the body, not the initialiser list, because the thread uses stderr_mutex_ and
        // stderr_tail_, which are declared after stderr_reader_ and would not exist yet. Draining
        // the pipe also keeps the encoder from blocking on a full one.
        if (fd >= 0) stderr_reader_ = std::thread([this, fd] { read_stderr(fd); });
    }
    // Destroying a std::thread that is still joinable terminates the process, so the reader must
    // be joined here if the owner never called finish(). This can block for the encoder's close
    // time-out.
    ~EncoderSink() override { finish(); }

    WriteResult write(const float* samples, std::size_t frames, std::string* error) override {
        if (failed_) return WriteResult::Failed;
        if (broken_) return WriteResult::BrokenPipe;
        frames_since_check_ += frames;
        if (frames_since_check_ >= check_frames_) {
            frames_since_check_ = 0;
            if (!still_there()) return fail(failed_, failure_, gone_failure(), error);
        }
        const std::size_t count = frames * static_cast<std::size_t>(channels_);
        buffer_.resize(count * 2);
        encode_stream_pcm16_clipped(samples, count);
        int error_number = 0;
        if (write_without_sigpipe(*child_, buffer_.data(), buffer_.size(), &error_number)) return WriteResult::Ok;
        // *error is left alone here, since the reason is not known until finish() has collected
        // the exit status and standard error.
        if (error_number == EPIPE || child_->stdin_fd() < 0) {
            broken_ = true;
            return WriteResult::BrokenPipe;
        }
        return fail(failed_, failure_, {RecordingFailure::Kind::EncoderEnded, std::strerror(error_number)}, error);
    }

    std::string finish() override {
        if (finished_) return {};
        finished_ = true;
        std::string error;
        // Must come before the wait: end of input is what tells ffmpeg to complete the file and
        // exit, so waiting first would just run into the time-out.
        child_->close_stdin();
        auto status = child_->wait_for(ENCODER_CLOSE_TIMEOUT);
        if (!status) {
            error = "the encoder did not finish within " + std::to_string(ENCODER_CLOSE_TIMEOUT.count()) + " s";
            child_->kill();
            // Reaps the killed child, so `status` is filled on both paths before it is read below.
            status = child_->wait();
        }
        // With the child gone its end of the pipe is closed, so the reader meets end of file and
        // returns. After the join the tail is complete, which ended_failure() relies on.
        if (stderr_reader_.joinable()) stderr_reader_.join();
        exit_status_ = *status;
        if (broken_ || failed_ || *exit_status_ != 0) {
            // Runs after exit_status_ is set, because the details it gathers begin with that
            // status. A failure already kept by write() is not replaced.
            if (broken_ && !failed_) failure_ = ended_failure();
            // The encoder writes a FLAC stream's length only when it ends normally.
            if (flac_ && still_there()) {
                std::string repair_error;
                if (!complete_flac_stream_length(path_, &repair_error)) {
                    if (!error.empty()) error += "; ";
                    error += "the FLAC stream could not be given its length: " + repair_error;
                }
            }
        }
        return error;
    }

    RecordingFailure failure() const override { return failure_; }

    std::string failure_details() override {
        // The encoder's last few lines of its own, without its banner and progress lines.
        std::vector<std::string> lines;
        {
            std::lock_guard lock(stderr_mutex_);
            std::string line;
            // The added newline flushes a last line that has no ending. Carriage returns also end
            // a line, since ffmpeg redraws its progress with them.
            for (char c : stderr_tail_ + "\n") {
                if (c != '\r' && c != '\n') {
                    line += c;
                    continue;
                }
                while (!line.empty() && line.front() == ' ') line.erase(0, 1);
                while (!line.empty() && line.back() == ' ') line.pop_back();
                if (!line.empty() && line.rfind("size=", 0) != 0) lines.push_back(line);
                line.clear();
            }
        }
        std::string out = exit_status_ ? "exit status " + std::to_string(*exit_status_) : std::string("running");
        // Five kept lines a to e and exit status 1 give first = 2 and the text "exit status 1: c /
        // d / e".
        const std::size_t first = lines.size() > STDERR_LINES ? lines.size() - STDERR_LINES : 0;
        for (std::size_t i = first; i < lines.size(); ++i) out += (i == first ? ": " : " / ") + lines[i];
        return out;
    }

    std::optional<int> exit_status() const override { return exit_status_; }

private:
    // 16-bit for the encoder: the recording conversion (clip, × 32767, truncate).
    void encode_stream_pcm16_clipped(const float* samples, std::size_t count) {
        unsigned char* out = buffer_.data();
        for (std::size_t i = 0; i < count; ++i) {
            // Going through an unsigned type makes the byte split plain, low byte first as the
            // "s16le" input argument requires: -2 becomes 0xFFFE and is stored as FE FF.
            const auto v = static_cast<std::uint16_t>(recording_sample_16(samples[i]));
            out[2 * i] = static_cast<unsigned char>(v & 0xFF);
            out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
    }

    void read_stderr(int fd) {
        char chunk[512];
        for (;;) {
            // Reads without holding the lock, so failure_details() is not held up while the
            // encoder is silent.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(stderr_mutex_);
            stderr_tail_.append(chunk, static_cast<std::size_t>(n));
            // Drops the oldest text first: 2000 bytes plus a chunk of 512 make 2512, so 464 are
            // erased and the latest 2048 stay.
            if (stderr_tail_.size() > STDERR_TAIL_BYTES)
                stderr_tail_.erase(0, stderr_tail_.size() - STDERR_TAIL_BYTES);
        }
    }

    // Why an encoder that took no more input ended: its last words name a full disk, or the disk
    // has no room, or the file is gone; otherwise it ended for a reason of its own.
    RecordingFailure ended_failure() {
        bool no_space = false;
        {
            // The lock is confined to this block because failure_details() takes the same
            // non-recursive mutex; calling it with the lock held would deadlock.
            std::lock_guard lock(stderr_mutex_);
            no_space = stderr_tail_.find("No space left on device") != std::string::npos ||
                       stderr_tail_.find("Disk quota exceeded") != std::string::npos;
        }
        const std::string details = failure_details();
        if (no_space || disk_full()) return {RecordingFailure::Kind::DiskFull, details};
        if (!still_there()) return {RecordingFailure::Kind::FolderGone, details};
        return {RecordingFailure::Kind::EncoderEnded, details};
    }

    std::unique_ptr<utils::ChildProcess> child_;
    const int channels_;
    const bool flac_;
    const std::uint64_t check_frames_;
    std::uint64_t frames_since_check_ = 0;
    bool broken_ = false;
    bool failed_ = false;
    RecordingFailure failure_;
    std::vector<unsigned char> buffer_;
    std::thread stderr_reader_;
    std::mutex stderr_mutex_;
    std::string stderr_tail_;
    bool finished_ = false;
    std::optional<int> exit_status_;
};

}  // namespace

void RecordingSink::remember_file(int fd) {
    struct stat st {};
    // If fstat fails, the identity stays unknown and still_there() tests only that the path
    // exists.
    if (fd >= 0 && ::fstat(fd, &st) == 0) set_file_identity(st.st_dev, st.st_ino);
}

void RecordingSink::set_file_identity(unsigned long long device, unsigned long long inode) {
    device_ = device;
    inode_ = inode;
    identity_known_ = true;
}

bool RecordingSink::still_there() const {
    struct stat st {};
    // Only a missing name or folder counts as gone. Another stat error, such as a denied
    // permission, proves nothing, so the recording goes on.
    if (::stat(path_.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    // A different file under the same name has another inode or device and counts as gone too.
    return !identity_known_ || (st.st_dev == device_ && st.st_ino == inode_);
}

bool RecordingSink::disk_full() const {
    struct statvfs fs_info {};
    // Asks the folder, so the answer does not depend on the file still existing; a bare file name
    // has an empty parent and means the current folder. A failed query counts as not full.
    if (::statvfs(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), &fs_info) != 0) return false;
    // Less than one block of the file system left counts as full.
    return fs_info.f_bavail == 0;
}

RecordingFailure RecordingSink::gone_failure() const {
    return {RecordingFailure::Kind::FolderGone, "no longer there: " + path_.string()};
}

RecordingFailure RecordingSink::failure_from_errno(int error_number) const {
    // The order decides the kind: an explicit space or quota error wins, then a vanished file,
    // then a full disk when no error number was left. EIO on a file still in place ends as
    // WriteError.
    if (error_number == ENOSPC || error_number == EDQUOT) return {RecordingFailure::Kind::DiskFull, std::strerror(error_number)};
    if (!still_there()) return {RecordingFailure::Kind::FolderGone, error_number ? std::strerror(error_number) : "no longer there"};
    if (error_number == 0 && disk_full()) return {RecordingFailure::Kind::DiskFull, std::strerror(ENOSPC)};
    return {RecordingFailure::Kind::WriteError, error_number ? std::strerror(error_number) : "the write failed"};
}

int create_unique_file(const fs::path& path, fs::path* chosen, std::string* error) {
    const fs::path dir = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    for (int i = 0; i < 100000; ++i) {
        const fs::path candidate = i == 0 ? path : dir / (stem + "_" + std::to_string(i) + ext);
        // O_EXCL makes the test and the creation one step, so two recorders asking for the same
        // name cannot both get it. If "a.wav" exists, the next try is "a_1.wav".
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *chosen = candidate;
            return fd;
        }
        // Any error but a taken name, such as a missing folder, would meet the next candidate as
        // well, so the search stops.
        if (errno != EEXIST) {
            *error = "cannot create " + candidate.string() + ": " + std::strerror(errno);
            return -1;
        }
    }
    *error = "no free file name for " + path.string();
    return -1;
}

std::unique_ptr<RecordingSink> open_wav_sink(const fs::path& path, int sample_rate, int channels, int bit_depth,
                                             std::string* error) {
    int subtype = 0;
    // The arguments are checked before the file is created, so a refused request leaves no empty
    // file behind.
    switch (bit_depth) {
        case 16: subtype = SF_FORMAT_PCM_16; break;
        case 24: subtype = SF_FORMAT_PCM_24; break;
        case 32: subtype = SF_FORMAT_PCM_32; break;
        default:
            *error = "unsupported bit depth " + std::to_string(bit_depth) + " (16, 24 or 32)";
            return nullptr;
    }
    if (sample_rate <= 0 || channels <= 0) {
        *error = "invalid sample rate or channel count";
        return nullptr;
    }
    fs::path chosen;
    const int fd = create_unique_file(path, &chosen, error);
    if (fd < 0) return nullptr;
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_RF64 | subtype;
    // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close; the sink must not
    // close it again.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        *error = sf_strerror(nullptr);
        ::close(fd);
        std::error_code ec;
        fs::remove(chosen, ec);
        return nullptr;
    }
    // A plain RIFF WAVE file unless the recording outgrows 4 GiB.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return std::make_unique<WavSink>(file, fd, chosen, sample_rate, channels, bit_depth / 8);
}

std::vector<std::string> encoder_arguments(const config::RecordingFormat& format, int sample_rate, int channels,
                                           int bitrate, const fs::path& output) {
    // ffmpeg applies options to the file named next, so the raw sample format, rate and channels
    // must precede "-i". "-y" is needed because the output already exists as the empty file that
    // reserved its name.
    std::vector<std::string> argv{"ffmpeg", "-y", "-f", "s16le", "-ar", std::to_string(sample_rate), "-ac",
                                  std::to_string(channels), "-i", "pipe:0", "-acodec", format.codec ? format.codec : ""};
    if (format.uses_bitrate) {
        argv.emplace_back("-b:a");
        argv.push_back(std::to_string(bitrate) + "k");
    }
    for (const char* option : format.ffmpeg_options) argv.emplace_back(option);
    argv.push_back(output.string());
    return argv;
}

std::unique_ptr<RecordingSink> open_encoder_sink(const fs::path& path, const config::RecordingFormat& format,
                                                 int sample_rate, int channels, int bitrate, std::string* error) {
    // The name is taken exclusively first; the encoder then writes into our own empty file.
    fs::path chosen;
    // An absolute path begins with a slash, so ffmpeg cannot take a file name with a leading dash
    // for an option.
    const int fd = create_unique_file(fs::absolute(path), &chosen, error);
    if (fd < 0) return nullptr;
    struct stat made {};
    // Taken while the descriptor is open, so it describes the very file created here and not
    // whatever the name may point to later.
    const bool made_known = ::fstat(fd, &made) == 0;
    ::close(fd);
    utils::ChildOptions options;
    options.stdin_mode = utils::ChildStream::Pipe;
    options.stdout_mode = utils::ChildStream::Null;
    options.stderr_mode = utils::ChildStream::Pipe;
    auto child = utils::ChildProcess::spawn(encoder_arguments(format, sample_rate, channels, bitrate, chosen),
                                            options, error);
    if (!child) {
        std::error_code ec;
        // Removes the empty file that held the name; the error_code overload keeps a failed
        // removal from throwing.
        fs::remove(chosen, ec);
        return nullptr;
    }
    auto sink = std::make_unique<EncoderSink>(std::move(child), chosen, sample_rate, channels,
                                              format.codec && std::strcmp(format.codec, "flac") == 0);
    if (made_known) sink->set_file_identity(made.st_dev, made.st_ino);
    return sink;
}

}  // namespace zentavo::audio
