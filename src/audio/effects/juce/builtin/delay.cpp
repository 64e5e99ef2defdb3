// The delay.
#include "audio/effects/juce/builtin/delay.h"
#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/dsp_math.h"
#include "rt/prefault.h"

#include <sys/mman.h>

namespace zentavo::audio {
namespace builtin {
namespace {

/// Delay line with feedback and a dry/wet mix: d = delayed(w), w = x + feedback * d,
/// y = (1 - mix) * x + mix * d, where w is delayed by delay_seconds (linear interpolation).
/// The line's storage is reserved for the longest delay at construction but touched only once
/// the delay is first switched on (a chain whose delay stays off never holds a line in memory),
/// and then only the part in use: the pages of a longer line are made resident on the control
/// side when a longer time is set, before the audio thread takes it.
class DelayEffect final : public BuiltinEffect {
public:
    static constexpr double initial_seconds = 2.0;
    static constexpr double max_capacity_seconds = 30.0;

    explicit DelayEffect(double rate)
        : BuiltinEffect(EffectType::delay, rate) {
        capacity_ = static_cast<std::size_t>(std::ceil(max_capacity_seconds * std::max(rate, 1.0))) + 2;
        for (auto& line : lines_) {
            // Mapped, not taken from the heap: the operating system hands out zero pages as they
            // are first used. (calloc may instead clear heap memory that a freed decode left,
            // writing and keeping the whole capacity of every line.)
            void* data = ::mmap(nullptr, capacity_ * sizeof(float), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED) throw std::bad_alloc();
            line = MappedLine(static_cast<float*>(data), capacity_);
        }
        length_ = std::min(capacity_, static_cast<std::size_t>(std::ceil(initial_seconds * std::max(rate, 1.0))) + 2);
        initial_length_ = length_;
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        float* channels[2] = {left, right};
        const float mix = mix_;
        const float dry = 1.0f - mix;
        const float delay = delay_samples_;
        const auto whole = static_cast<std::size_t>(delay);
        const float fraction = delay - static_cast<float>(whole);
        const std::size_t length = length_;
        const float feedback = feedback_;
        std::size_t write = write_;
        for (int ch = 0; ch < 2; ++ch) {
            float* data = channels[ch];
            float* line = lines_[static_cast<std::size_t>(ch)].get();
            write = write_;
            if (delay >= 1.0f) {
                // The read position a trails the write position by `whole` samples and b by one
                // more; both step with it, wrapping at the line's end.
                std::size_t a = (write + length - whole) % length;
                for (int i = 0; i < frames; ++i) {
#if defined(__SSE2__)
                    if (whole >= 4 && a >= 1) {
                        // Four samples at a time up to the next wrap of a position: each reads
                        // slots written at least four samples before it and writes slots read at
                        // least four samples later, so the four are independent (the same
                        // operations).
                        const std::size_t room =
                            std::min({length - write, length - a, static_cast<std::size_t>(frames - i)});
                        const __m128 fractions = _mm_set1_ps(fraction), feedbacks = _mm_set1_ps(feedback);
                        const __m128 drys = _mm_set1_ps(dry), mixes = _mm_set1_ps(mix);
                        std::size_t k = 0;
#if ZENTAVO_WIDE_REGISTERS
                        if (wide_registers && whole >= 8)  // eight apart, as the four above
                            k = run_wide(data + i, line + write, line + a, room, fraction, feedback, dry, mix);
#endif
                        for (; k + 4 <= room; k += 4) {
                            const __m128 x = _mm_loadu_ps(data + i + k);
                            const __m128 first = _mm_loadu_ps(line + a + k);
                            const __m128 second = _mm_loadu_ps(line + a + k - 1);
                            const __m128 d = _mm_add_ps(first, _mm_mul_ps(fractions, _mm_sub_ps(second, first)));
                            _mm_storeu_ps(line + write + k, _mm_add_ps(x, _mm_mul_ps(feedbacks, d)));
                            _mm_storeu_ps(data + i + k, _mm_add_ps(_mm_mul_ps(drys, x), _mm_mul_ps(mixes, d)));
                        }
                        if (k > 0) {
                            i += static_cast<int>(k) - 1;  // the loop steps the last one
                            write += k;
                            a += k;
                            if (write == length) write = 0;
                            if (a == length) a = 0;
                            continue;
                        }
                    }
#endif
                    const std::size_t b = a == 0 ? length - 1 : a - 1;
                    const float x = data[i];
                    const float d = line[a] + fraction * (line[b] - line[a]);
                    line[write] = x + feedback * d;
                    data[i] = dry * x + mix * d;
                    write = write + 1 == length ? 0 : write + 1;
                    a = a + 1 == length ? 0 : a + 1;
                }
            } else {
                for (int i = 0; i < frames; ++i) {
                    const float x = data[i];  // below one sample the input stands in for the delayed value
                    line[write] = x + feedback * x;
                    data[i] = dry * x + mix * x;
                    write = write + 1 == length ? 0 : write + 1;
                }
            }
        }
        write_ = write;
    }
#if ZENTAVO_WIDE_REGISTERS
    /// The four-at-a-time loop eight at a time over the first multiple of eight of `room`
    /// samples (the same operations); returns the samples done. x: the input and output, w: the
    /// slots written, r: the slots read (r[-1] the second of each pair).
    ZENTAVO_WIDE static std::size_t run_wide(float* x, float* w, const float* r, std::size_t room, float fraction,
                                             float feedback, float dry, float mix) noexcept {
        const __m256 fractions = _mm256_set1_ps(fraction), feedbacks = _mm256_set1_ps(feedback);
        const __m256 drys = _mm256_set1_ps(dry), mixes = _mm256_set1_ps(mix);
        std::size_t k = 0;
        for (; k + 8 <= room; k += 8) {
            // The line's older part is rarely in the cache: ask for it a little ahead.
            if ((k & 15) == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(r + k + 512), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(w + k + 512), _MM_HINT_T0);
            }
            const __m256 in = _mm256_loadu_ps(x + k);
            const __m256 first = _mm256_loadu_ps(r + k);
            const __m256 second = _mm256_loadu_ps(r + k - 1);
            const __m256 d = _mm256_add_ps(first, _mm256_mul_ps(fractions, _mm256_sub_ps(second, first)));
            _mm256_storeu_ps(w + k, _mm256_add_ps(in, _mm256_mul_ps(feedbacks, d)));
            _mm256_storeu_ps(x + k, _mm256_add_ps(_mm256_mul_ps(drys, in), _mm256_mul_ps(mixes, d)));
        }
        return k;
    }
#endif
    DspValues compute() const override {
        const double wanted = std::max(value("delay_seconds"), 0.0) * sample_rate_;
        return {std::min(wanted, static_cast<double>(capacity_ - 2)), stable_feedback(value("feedback")), value("mix")};
    }
    void make_resident(const DspValues& v) override {
        // The part of the line the audio side will use for these values: the mapping already
        // holds zeros, and one call to the system costs far less than a fault per page.
        const auto needed = static_cast<std::size_t>(std::ceil(v[0])) + 2;  // as apply() grows the line
        const std::size_t used = std::min(capacity_, std::max(initial_length_, needed));
        if (used <= resident_) return;
        for (auto& line : lines_) rt::prefault_for_writing(line.get() + resident_, (used - resident_) * sizeof(float));
        resident_ = used;
    }
    void apply(const DspValues& v) noexcept override {
        delay_samples_ = static_cast<float>(v[0]);
        const auto needed = static_cast<std::size_t>(std::ceil(v[0])) + 2;
        if (needed > length_) {
            // The line grows into storage that holds zeros: unrolled so the history stays in order.
            for (auto& line : lines_) {
                float* data = line.get();
                std::rotate(data, data + write_, data + length_);
            }
            write_ = length_;
            length_ = std::min(needed, capacity_);
        }
        feedback_ = static_cast<float>(v[1]);
        mix_ = static_cast<float>(v[2]);
    }

private:
    /// One channel's line, unmapped with the effect.
    class MappedLine {
    public:
        MappedLine() = default;
        MappedLine(float* data, std::size_t size) noexcept : data_(data), size_(size) {}
        MappedLine(const MappedLine&) = delete;
        MappedLine& operator=(const MappedLine&) = delete;
        MappedLine& operator=(MappedLine&& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            return *this;
        }
        ~MappedLine() {
            if (data_) ::munmap(data_, size_ * sizeof(float));
        }
        float* get() const noexcept { return data_; }

    private:
        float* data_ = nullptr;
        std::size_t size_ = 0;
    };
    std::array<MappedLine, 2> lines_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;  // audio side, after construction
    std::size_t initial_length_ = 0;
    std::size_t resident_ = 0;  // control side: how much of each line is resident
    std::size_t write_ = 0;
    float delay_samples_ = 0.0f;
    float feedback_ = 0.0f;
    float mix_ = 0.0f;
};

}  // namespace

std::unique_ptr<BuiltinEffect> make_delay(double sample_rate) { return std::make_unique<DelayEffect>(sample_rate); }

}  // namespace builtin

}  // namespace zentavo::audio
