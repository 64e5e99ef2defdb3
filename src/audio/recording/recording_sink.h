// Where a recording's samples go: a WAV file written through libsndfile, or an FFmpeg encoder
// child fed with 16-bit PCM on its standard input.
// Threads: one thread at a time (the recorder's writer thread, or the owner while it starts or
// stops a recording); the encoder's standard error is read by a thread of the sink itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording/recording_failure.h"
#include "config/constants.h"

namespace zentavo::audio {

class RecordingSink {
public:
    /// Failed and BrokenPipe both end the recording: nothing more is written to the sink.
    enum class WriteResult { Ok, Failed, BrokenPipe };

    virtual ~RecordingSink() = default;
    /// Converts and writes a block of frames × channels samples; on Failed, *error holds why.
    /// About once a second of audio it also checks that the file is still where it was made.
    virtual WriteResult write(const float* samples, std::size_t frames, std::string* error) = 0;
    /// Finishes the file: completes the WAV header, or closes the encoder's input and waits for it
    /// (killing it after the time-out). After a failed write the file is made whole for what it
    /// holds: a WAV file ends on a whole frame with its sizes completed, a FLAC stream that its
    /// encoder could not finish gets its length. Returns an error text, empty on success.
    virtual std::string finish() = 0;
    /// Why the recording ended, once a write failed or broke and finish() has run.
    virtual RecordingFailure failure() const = 0;
    /// Whether a broken encoder has left its reason (its last standard-error lines) behind.
    virtual std::string failure_details() { return {}; }
    /// The encoder's exit status once finish() has reaped it; empty for a file written directly.
    virtual std::optional<int> exit_status() const { return std::nullopt; }

    const std::filesystem::path& path() const { return path_; }
    /// The device and inode of the file made for the recording, for still_there().
    void set_file_identity(unsigned long long device, unsigned long long inode);

protected:
    /// Remembers which file `path_` names now (device and inode), for still_there().
    void remember_file(int fd);
    /// Whether `path_` still names the file the sink made (false once it or its folder is gone).
    bool still_there() const;
    /// The failure a file that is no longer where it was made means.
    RecordingFailure gone_failure() const;
    /// The failure an error number of a write means for this file.
    RecordingFailure failure_from_errno(int error_number) const;
    /// Whether the disk that holds the file has no room left for the owner.
    bool disk_full() const;

    std::filesystem::path path_;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
    bool identity_known_ = false;
};

/// Creates `path` exclusively; when it exists, tries "stem_1.ext", "stem_2.ext", ... so that no
/// file is ever replaced. Returns the open descriptor (close-on-exec) and sets *chosen, or -1 with
/// *error set.
int create_unique_file(const std::filesystem::path& path, std::filesystem::path* chosen, std::string* error);

/// Opens a WAV (RF64 past 4 GiB) recording at 16, 24 or 32 bits; null with *error on failure.
std::unique_ptr<RecordingSink> open_wav_sink(const std::filesystem::path& path, int sample_rate, int channels,
                                             int bit_depth, std::string* error);

/// Starts the FFmpeg encoder for `format` writing to `path`; null with *error on failure.
std::unique_ptr<RecordingSink> open_encoder_sink(const std::filesystem::path& path,
                                                 const config::RecordingFormat& format, int sample_rate,
                                                 int channels, int bitrate, std::string* error);

/// The encoder's argument vector (without the program lookup).
std::vector<std::string> encoder_arguments(const config::RecordingFormat& format, int sample_rate, int channels,
                                           int bitrate, const std::filesystem::path& output);

}  // namespace zentavo::audio
