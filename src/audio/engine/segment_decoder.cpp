// Reading, down-mixing, resampling and the segmented decode of long files.
#include "audio/engine/segment_decoder.h"

#include "audio/engine/decoded_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentavo::audio::decoding {

namespace {

/// Source frames decoded before a segment of a Checked format and thrown away, and how many of
/// the last of them must equal the previous segment's frames.
constexpr std::int64_t LEAD_IN_FRAMES = 16384;
constexpr std::int64_t SEAM_CHECK_FRAMES = 4096;

/// Channel c's weights into the left and right sums (c >= 2).
std::pair<double, double> downmix_weights(int c) {
    switch (c) {
        case 2: return {0.707, 0.707};
        case 3: return {0.5, 0.5};
        case 4: return {0.707, 0.0};
        case 5: return {0.0, 0.707};
        default: return c % 2 == 0 ? std::pair{0.5, 0.0} : std::pair{0.0, 0.5};
    }
}

/// Stereo frames from `frames` frames of `channels` channels.
void to_stereo(const float* in, std::size_t frames, int channels, float* out) {
    if (channels == 1) {
        for (std::size_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = in[f];
        return;
    }
    if (channels == 2) {
        std::copy(in, in + frames * 2, out);
        return;
    }
    double left_total = 1.0, right_total = 1.0;
    for (int c = 2; c < channels; ++c) {
        const auto [wl, wr] = downmix_weights(c);
        left_total += wl;
        right_total += wr;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = in + f * static_cast<std::size_t>(channels);
        double left = frame[0], right = frame[1];
        for (int c = 2; c < channels; ++c) {
            const auto [wl, wr] = downmix_weights(c);
            left += wl * frame[c];
            right += wr * frame[c];
        }
        out[2 * f] = static_cast<float>(left / left_total);
        out[2 * f + 1] = static_cast<float>(right / right_total);
    }
}

/// Whether the file's samples are whole numbers: libsndfile scales them into floats that are
/// always finite, so a reader of them has no sample to clear.
bool integer_samples(int format) noexcept {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

/// A reader of stereo frames from wherever its file stands, in chunks. Frames that pass through
/// it inside the capture range are also copied there. With `finite_only` (frames that are not
/// resampled), samples that are not finite become 0 as they are read (whole-number samples
/// never are).
class StereoReader {
public:
    StereoReader(SNDFILE* handle, const SourceShape& shape, std::int64_t next, bool finite_only)
        : handle_(handle),
          channels_(shape.channels),
          finite_only_(finite_only && !integer_samples(shape.format)),
          cancelled_(shape.cancelled),
          next_(next),
          end_(shape.frames),
          chunk_(shape.channels == 2 ? 0 : static_cast<std::size_t>(CHUNK_FRAMES) * static_cast<std::size_t>(shape.channels)) {}

    std::int64_t next() const noexcept { return next_; }
    bool failed() const noexcept { return sf_error(handle_) != SF_ERR_NO_ERROR; }

    void capture(std::int64_t from, std::int64_t to, float* into) noexcept {
        capture_from_ = from;
        capture_to_ = to;
        capture_ = into;
    }

    /// Reads up to n (at most CHUNK_FRAMES) frames into out; 0 at the end or on an error.
    std::int64_t read(float* out, std::int64_t n) {
        if (next_ >= end_) return 0;
        if (cancelled_ && *cancelled_ && (*cancelled_)()) return 0;
        const auto want = static_cast<sf_count_t>(std::min({n, CHUNK_FRAMES, end_ - next_}));
        sf_count_t got = 0;
        if (channels_ == 2) {
            got = sf_readf_float(handle_, out, want);  // already stereo: straight into place
            if (got <= 0) return 0;
        } else {
            got = sf_readf_float(handle_, chunk_.data(), want);
            if (got <= 0) return 0;
            to_stereo(chunk_.data(), static_cast<std::size_t>(got), channels_, out);
        }
        if (finite_only_) {
            for (float* sample = out; sample != out + got * 2; ++sample)
                if (!std::isfinite(*sample)) *sample = 0.0f;
        }
        if (capture_) {
            const std::int64_t from = std::max(next_, capture_from_);
            const std::int64_t to = std::min(next_ + got, capture_to_);
            if (from < to)
                std::copy(out + (from - next_) * 2, out + (to - next_) * 2, capture_ + (from - capture_from_) * 2);
        }
        next_ += got;
        return got;
    }

    /// Reads and drops frames until the reader stands at `position`; false when the file ends first.
    bool skip_to(std::int64_t position, std::vector<float>& scratch) {
        scratch.resize(static_cast<std::size_t>(CHUNK_FRAMES) * 2);
        while (next_ < position) {
            if (read(scratch.data(), position - next_) == 0) return false;
        }
        return true;
    }

private:
    SNDFILE* handle_;
    int channels_;
    bool finite_only_;
    const std::function<bool()>* cancelled_;
    std::int64_t next_;
    std::int64_t end_;
    std::vector<float> chunk_;
    std::int64_t capture_from_ = 0, capture_to_ = 0;
    float* capture_ = nullptr;
};

/// The resampling's source position of output frame p, and its two neighbours.
struct Resampling {
    std::int64_t frames = 0;      // source
    std::int64_t new_frames = 0;  // output
    double step = 0.0;

    Resampling(std::int64_t source_frames, std::int64_t output)
        : frames(source_frames),
          new_frames(output),
          step(output > 1 ? static_cast<double>(source_frames - 1) / static_cast<double>(output - 1) : 0.0) {}

    double position(std::int64_t p) const noexcept {
        return p == new_frames - 1 && new_frames > 1 ? static_cast<double>(frames - 1) : static_cast<double>(p) * step;
    }
    std::int64_t first_source(std::int64_t p) const noexcept {
        return std::min<std::int64_t>(static_cast<std::int64_t>(position(p)), frames - 1);
    }
};

/// Makes the output resident a little ahead of the writer, 2 MiB (one huge page) at a time:
/// one call to the system per step instead of a fault per page, and each step is still in the
/// cache when the decode writes it.
/// A decode read while it is written (progress set) leaves its pages to fault as it writes them
/// instead: it runs beside the other files' decodes, and making 2 MiB resident holds the address
/// space's lock through the whole clear, so every other decoder's allocation and thread start
/// waits behind it.
class OutputPrefault {
public:
    OutputPrefault(float* begin, float* end, const DecodeProgress* progress) noexcept
        : next_(begin), end_(progress ? begin : end) {}

    /// Everything before `upto` is resident (or left to fault as it is written).
    void ensure(float* upto) noexcept {
        if (upto <= next_ || next_ >= end_) return;
        constexpr std::uintptr_t kStep = std::uintptr_t(1) << 21;
        const auto boundary = (reinterpret_cast<std::uintptr_t>(upto) + kStep - 1) & ~(kStep - 1);
        float* target = reinterpret_cast<float*>(boundary);
        if (target > end_ || target < upto) target = end_;
        // Where the system cannot do it, the pages fault as they are written.
        next_ = prefault_sample_storage(next_, target) ? target : end_;
    }

private:
    float* next_;
    float* end_;
};

/// Output frames [begin, end) without resampling (output frame = source frame); the reader
/// (one that keeps only finite samples) stands at begin. Returns the frames produced.
std::int64_t copy_range(StereoReader& reader, float* out, std::int64_t begin, std::int64_t end,
                        DecodeProgress* progress) {
    std::int64_t done = begin;
    OutputPrefault prefault(out + begin * 2, out + end * 2, progress);
    while (done < end) {
        prefault.ensure(out + std::min(end, done + CHUNK_FRAMES) * 2);
        const std::int64_t got = reader.read(out + done * 2, end - done);
        if (got == 0) break;
        done += got;
        if (progress) progress->advance(done);
    }
    return done - begin;
}

/// One stereo frame between frames a and b at frac (0..1), in double precision; a sample that
/// comes out non-finite is written as 0. Both channels at once where SSE2 is there (the same
/// operations, so the same result, as one channel at a time).
inline void interpolate_frame(const float* a, const float* b, double frac, float* out) noexcept {
#if defined(__SSE2__)
    const __m128d left_right_a = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a))));
    const __m128d left_right_b = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(b))));
    const __m128d mixed =
        _mm_add_pd(left_right_a, _mm_mul_pd(_mm_sub_pd(left_right_b, left_right_a), _mm_set1_pd(frac)));
    const __m128 value = _mm_cvtpd_ps(mixed);
    // |value| <= FLT_MAX is false for infinities and NaN alike.
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), value);
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_and_ps(value, finite));
#else
    for (std::size_t c = 0; c < 2; ++c) {
        const double from = a[c], to = b[c];
        const float value = static_cast<float>(from + (to - from) * frac);
        out[c] = std::isfinite(value) ? value : 0.0f;
    }
#endif
}

/// Output frames [begin, end) of the linear resampling: new_frames evenly spaced positions from
/// 0 to frames - 1 (both ends included), interpolated in double precision over a sliding window
/// of source frames; a sample that comes out non-finite is written as 0. The reader stands at
/// the first source frame that output frame begin needs.
std::int64_t resample_range(StereoReader& reader, const Resampling& r, float* out, std::int64_t begin,
                            std::int64_t end, DecodeProgress* progress) {
    std::vector<float> window(static_cast<std::size_t>(CHUNK_FRAMES + 1) * 2);
    std::int64_t base = reader.next();  // source index of window frame 0
    std::int64_t have = 0;              // frames in the window
    auto refill = [&]() -> bool {
        if (have > 0) {  // keep the last frame for the interpolation across the seam
            window[0] = window[static_cast<std::size_t>(have - 1) * 2];
            window[1] = window[static_cast<std::size_t>(have - 1) * 2 + 1];
            base += have - 1;
            have = 1;
        }
        const std::int64_t got = reader.read(window.data() + static_cast<std::size_t>(have) * 2, CHUNK_FRAMES);
        have += got;
        return got > 0;
    };
    const std::int64_t last_source = r.frames - 1;
    // Output frames one window can give: CHUNK_FRAMES + 1 source frames, step apart.
    const std::int64_t per_window =
        r.step > 0.0 ? static_cast<std::int64_t>(std::min(static_cast<double>(CHUNK_FRAMES + 1) / r.step + 2.0,
                                                          static_cast<double>(end - begin)))
                     : end - begin;
    OutputPrefault prefault(out + begin * 2, out + end * 2, progress);
    std::int64_t produced = begin;
    while (produced < end) {
        prefault.ensure(out + std::min(end, produced + per_window) * 2);
        const std::int64_t needed = std::min<std::int64_t>(r.first_source(produced) + 1, last_source);
        while (needed >= base + have && refill()) {
        }
        if (needed >= base + have) break;  // the file ended early
        // Every frame from here whose two source frames are in the window, in one run.
        const float* frames = window.data();
        const std::int64_t first = base, limit = base + have;
        for (; produced < end; ++produced) {
            const double position = r.position(produced);
            const std::int64_t i0 = std::min<std::int64_t>(static_cast<std::int64_t>(position), last_source);
            const std::int64_t i1 = std::min<std::int64_t>(i0 + 1, last_source);
            if (i1 >= limit) break;
            interpolate_frame(frames + (i0 - first) * 2, frames + (i1 - first) * 2,
                              position - static_cast<double>(i0), out + produced * 2);
        }
        if (progress) progress->advance(produced);
    }
    return produced - begin;
}

/// Output frames [begin, end), resampled or not; non-finite samples become 0 as they are
/// written, so every output frame is written once and never read back here. `progress` (may be
/// null) is advanced after every chunk, for a range that starts at frame 0.
std::int64_t decode_range(StereoReader& reader, const SourceShape& shape, int target_rate, float* out,
                          std::int64_t out_frames, std::int64_t begin, std::int64_t end,
                          DecodeProgress* progress = nullptr) {
    if (shape.rate == target_rate) return copy_range(reader, out, begin, end, progress);
    return resample_range(reader, Resampling(shape.frames, out_frames), out, begin, end, progress);
}

/// One segment of a segmented decode and what it found.
struct Segment {
    std::int64_t out_begin = 0, out_end = 0;
    std::int64_t source_begin = 0;  // first source frame the segment needs
    std::int64_t next_source = 0;   // the next segment's source_begin (its seam), or the end
    bool ok = false;
    std::vector<float> head;  // Checked formats: the source frames just before source_begin
    std::vector<float> tail;  // Checked formats: the source frames just before next_source
};

void run_segment(Segment& segment, const std::string& path, SNDFILE* own_reader, const SourceShape& shape,
                 int target_rate, float* out, std::int64_t out_frames, bool checked) noexcept {
    try {
        std::unique_ptr<BufferedSndFile> opened;
        SNDFILE* handle = own_reader;
        std::int64_t start = segment.source_begin;
        if (checked) start = std::max<std::int64_t>(0, start - LEAD_IN_FRAMES);
        if (!handle) {
            SF_INFO info{};
            opened = BufferedSndFile::open(path, info);
            if (!opened || info.frames != shape.frames || info.channels != shape.channels ||
                info.samplerate != shape.rate || info.format != shape.format)
                return;
            handle = opened->handle();
            if (start > 0 && sf_seek(handle, static_cast<sf_count_t>(start), SEEK_SET) != start) return;
        } else if (start != 0) {
            return;  // the first reader stands at the start
        }
        StereoReader reader(handle, shape, start, shape.rate == target_rate);
        std::vector<float> scratch;
        if (checked && segment.source_begin > 0) {
            const std::int64_t from = std::max(start, segment.source_begin - SEAM_CHECK_FRAMES);
            segment.head.assign(static_cast<std::size_t>(segment.source_begin - from) * 2, 0.0f);
            reader.capture(from, segment.source_begin, segment.head.data());
            if (!reader.skip_to(segment.source_begin, scratch)) return;
        }
        const bool last = segment.out_end == out_frames;
        if (checked && !last) {
            const std::int64_t from = std::max<std::int64_t>(0, segment.next_source - SEAM_CHECK_FRAMES);
            segment.tail.assign(static_cast<std::size_t>(segment.next_source - from) * 2, 0.0f);
            reader.capture(from, segment.next_source, segment.tail.data());
        }
        const std::int64_t produced =
            decode_range(reader, shape, target_rate, out, out_frames, segment.out_begin, segment.out_end);
        if (produced != segment.out_end - segment.out_begin || reader.failed()) return;
        if (checked && !last && !reader.skip_to(segment.next_source, scratch)) return;
        segment.ok = !reader.failed();
    } catch (...) {
        segment.ok = false;
    }
}

/// Bytes each BufferedSndFile reads from the file at once: small enough to come from the heap,
/// whose pages are already in use, where a larger buffer would be mapped afresh for each reader.
constexpr std::int64_t READ_BUFFER_BYTES = 64 * 1024;

}  // namespace

std::unique_ptr<BufferedSndFile> BufferedSndFile::open(const std::string& path, SF_INFO& info) {
    std::unique_ptr<BufferedSndFile> file(new BufferedSndFile);
    file->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file->fd_ >= 0 && ::fstat(file->fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        file->size_ = static_cast<std::int64_t>(status.st_size);
        file->buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(READ_BUFFER_BYTES));
        SF_VIRTUAL_IO io{&length_of, &seek_to, &read_into, &write_from, &position_of};
        SF_INFO tried{};
        file->handle_ = sf_open_virtual(&io, SFM_READ, &tried, file.get());
        if (file->handle_ != nullptr) {
            info = tried;
            return file;
        }
    }
    if (file->fd_ >= 0) ::close(file->fd_);
    file->fd_ = -1;
    file->buffer_.reset();
    file->handle_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file->handle_ == nullptr) return nullptr;
    return file;
}

BufferedSndFile::~BufferedSndFile() {
    if (handle_ != nullptr) sf_close(handle_);
    if (fd_ >= 0) ::close(fd_);
}

sf_count_t BufferedSndFile::length_of(void* self) { return static_cast<BufferedSndFile*>(self)->size_; }

sf_count_t BufferedSndFile::seek_to(sf_count_t offset, int whence, void* self) {
    auto& file = *static_cast<BufferedSndFile*>(self);
    std::int64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = file.position_; break;
        case SEEK_END: base = file.size_; break;
        default: return -1;
    }
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0) return -1;
    file.position_ = target;
    return static_cast<sf_count_t>(target);
}

sf_count_t BufferedSndFile::read_into(void* out, sf_count_t count, void* self) {
    auto& file = *static_cast<BufferedSndFile*>(self);
    auto* into = static_cast<char*>(out);
    std::int64_t done = 0;
    while (done < count && file.position_ < file.size_) {
        const std::int64_t offset = file.position_ - file.buffer_start_;
        if (offset >= 0 && offset < file.buffer_length_) {
            const std::int64_t n = std::min<std::int64_t>(count - done, file.buffer_length_ - offset);
            std::memcpy(into + done, file.buffer_.get() + offset, static_cast<std::size_t>(n));
            done += n;
            file.position_ += n;
            continue;
        }
        if (count - done >= READ_BUFFER_BYTES) {  // a large read goes straight to its destination
            const ssize_t got = ::pread(file.fd_, into + done, static_cast<std::size_t>(count - done), file.position_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += got;
            file.position_ += got;
            continue;
        }
        const ssize_t got = ::pread(file.fd_, file.buffer_.get(), static_cast<std::size_t>(READ_BUFFER_BYTES), file.position_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        file.buffer_start_ = file.position_;
        file.buffer_length_ = got;
    }
    return static_cast<sf_count_t>(done);
}

sf_count_t BufferedSndFile::write_from(const void*, sf_count_t, void*) { return 0; }

sf_count_t BufferedSndFile::position_of(void* self) { return static_cast<BufferedSndFile*>(self)->position_; }

std::int64_t output_frames(std::int64_t source_frames, int source_rate, int target_rate) {
    if (source_rate == target_rate) return source_frames;
    return static_cast<std::int64_t>(
        std::floor(static_cast<double>(source_frames) * target_rate / static_cast<double>(source_rate)));
}

SegmentSeek segment_seek_of(int format) noexcept {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    bool plain = false;
    switch (sub) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: plain = true; break;
        default: break;
    }
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_CAF:
        case SF_FORMAT_RAW: return plain ? SegmentSeek::Exact : SegmentSeek::None;
        case SF_FORMAT_FLAC: return SegmentSeek::Exact;
        case SF_FORMAT_MPEG: return SegmentSeek::Checked;
        default: return SegmentSeek::None;
    }
}

std::int64_t decode_whole(SNDFILE* reader, const SourceShape& shape, int target_rate, float* out,
                          std::int64_t out_frames) {
    StereoReader stereo(reader, shape, 0, shape.rate == target_rate);
    const std::int64_t produced =
        decode_range(stereo, shape, target_rate, out, out_frames, 0, out_frames, shape.progress);
    if (stereo.failed()) throw std::runtime_error(sf_strerror(reader));
    return produced;
}

bool decode_in_segments(const std::string& path, SNDFILE* first_reader, const SourceShape& shape, int target_rate,
                        float* out, std::int64_t out_frames, int segments) noexcept {
    const SegmentSeek seek = segment_seek_of(shape.format);
    if (seek == SegmentSeek::None || !shape.seekable || segments < 2 || out_frames < segments) return false;
    const bool checked = seek == SegmentSeek::Checked;
    try {
        const bool resample = shape.rate != target_rate;
        const Resampling r(shape.frames, out_frames);
        std::vector<Segment> plan(static_cast<std::size_t>(segments));
        for (int k = 0; k < segments; ++k) {
            Segment& s = plan[static_cast<std::size_t>(k)];
            s.out_begin = out_frames * k / segments;
            s.out_end = out_frames * (k + 1) / segments;
            s.source_begin = resample ? r.first_source(s.out_begin) : s.out_begin;
        }
        for (int k = 0; k < segments; ++k) {
            Segment& s = plan[static_cast<std::size_t>(k)];
            s.next_source = k + 1 < segments ? plan[static_cast<std::size_t>(k) + 1].source_begin : shape.frames;
        }

        std::vector<std::thread> threads;
        threads.reserve(plan.size() - 1);
        std::vector<Segment*> inline_segments;
        for (std::size_t k = 1; k < plan.size(); ++k) {
            Segment* s = &plan[k];
            try {
                threads.emplace_back(
                    [=, &path, &shape] { run_segment(*s, path, nullptr, shape, target_rate, out, out_frames, checked); });
            } catch (...) {
                inline_segments.push_back(s);  // no thread to spare: this one does it
            }
        }
        run_segment(plan[0], path, first_reader, shape, target_rate, out, out_frames, checked);
        for (Segment* s : inline_segments) run_segment(*s, path, nullptr, shape, target_rate, out, out_frames, checked);
        for (auto& thread : threads) thread.join();

        for (std::size_t k = 0; k < plan.size(); ++k) {
            if (!plan[k].ok) return false;
            // The last frames before a seam, decoded by both segments, must be identical.
            if (checked && k + 1 < plan.size()) {
                const auto& tail = plan[k].tail;
                const auto& head = plan[k + 1].head;
                const std::size_t n = std::min(tail.size(), head.size());
                if (n == 0 || std::memcmp(tail.data() + (tail.size() - n), head.data() + (head.size() - n),
                                          n * sizeof(float)) != 0)
                    return false;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace zentavo::audio::decoding
