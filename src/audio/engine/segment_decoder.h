// The libsndfile part of whole-file decoding: reading a file as stereo float frames (down-mixed
// by the weight table), linear resampling to the engine rate, and decoding a long file in
// segments on several threads, each with a reader of its own, into one result array.
// Resampling is stateless (every output frame is computed from its own index), so a segment
// gives exactly the frames the one-thread decode gives for the same range.
// Threads: every call runs on the caller's thread; decode_in_segments starts and joins threads
// of its own. Nothing here keeps state between calls.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentavo::audio {
class DecodeProgress;
}

namespace zentavo::audio::decoding {

/// Frames read at once, per reader.
inline constexpr std::int64_t CHUNK_FRAMES = 16384;

/// An open libsndfile reader of a file that reads through a buffer of its own: the decoders ask
/// for a few bytes at a time (an MPEG decoder two reads for every frame), which would otherwise
/// cost a system call each. Where libsndfile cannot read the file that way (a format it tells
/// by the file name), it opens the path itself. Decodes exactly what sf_open of the path gives.
class BufferedSndFile {
public:
    /// Null when neither way opens the file (sf_strerror(nullptr) then says why).
    static std::unique_ptr<BufferedSndFile> open(const std::string& path, SF_INFO& info);
    ~BufferedSndFile();
    BufferedSndFile(const BufferedSndFile&) = delete;
    BufferedSndFile& operator=(const BufferedSndFile&) = delete;

    SNDFILE* handle() const noexcept { return handle_; }

private:
    BufferedSndFile() = default;
    static sf_count_t length_of(void* self);
    static sf_count_t seek_to(sf_count_t offset, int whence, void* self);
    static sf_count_t read_into(void* out, sf_count_t count, void* self);
    static sf_count_t write_from(const void* in, sf_count_t count, void* self);
    static sf_count_t position_of(void* self);

    SNDFILE* handle_ = nullptr;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::int64_t buffer_start_ = 0;  ///< file offset of buffer_[0]
    std::int64_t buffer_length_ = 0;
};

/// What the decode needs to know about an open file.
struct SourceShape {
    std::int64_t frames = 0;  ///< source frames as the file reports them
    int channels = 0;
    int rate = 0;
    int format = 0;  ///< SF_FORMAT_* of the file
    bool seekable = false;
    /// Asked before every chunk; true makes every reader stop as if the file had ended (the
    /// caller then sees a short or failed decode and checks the same function).
    const std::function<bool()>* cancelled = nullptr;
    /// decode_whole advances it after every chunk it writes (the segments of decode_in_segments
    /// do not: they finish out of order).
    DecodeProgress* progress = nullptr;
};

/// Output frames for `source_frames` at `source_rate` resampled to `target_rate`: the integer
/// part of frames x target / source (the frames themselves without resampling).
std::int64_t output_frames(std::int64_t source_frames, int source_rate, int target_rate);

/// How a format seeks: Exact (uncompressed PCM in a plain container, FLAC), Checked (MPEG audio:
/// decoded with a lead-in before each segment, whose last frames must equal the previous
/// segment's; otherwise the file is decoded on one thread), or None (every other format, Ogg
/// Vorbis and Opus, ADPCM and the like: one thread always).
enum class SegmentSeek { None, Exact, Checked };
SegmentSeek segment_seek_of(int format) noexcept;

/// Decodes the whole file from an open reader that stands at its start, on this thread, into
/// out (room for out_frames stereo frames). Returns the output frames produced: fewer when the
/// file ends early. Samples that are not finite become 0. Throws std::runtime_error with
/// libsndfile's text when the reader reports an error.
std::int64_t decode_whole(SNDFILE* reader, const SourceShape& shape, int target_rate, float* out,
                          std::int64_t out_frames);

/// Decodes the file in `segments` pieces at once, into out (out_frames frames), each piece by a
/// thread with its own reader of `path`; `first_reader` (standing at the start) serves the first
/// piece. True when every piece came out whole and, for Checked formats, every seam matched;
/// false otherwise, and the caller then decodes the file again with decode_whole. Never throws.
bool decode_in_segments(const std::string& path, SNDFILE* first_reader, const SourceShape& shape, int target_rate,
                        float* out, std::int64_t out_frames, int segments) noexcept;

}  // namespace zentavo::audio::decoding
