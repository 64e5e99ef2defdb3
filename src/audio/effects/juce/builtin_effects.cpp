// The nine built-in effects over juce_dsp. Each keeps JUCE's own processing; only values that
// would make a processor unstable are limited where they reach it (the stored value is kept).
#include "audio/effects/juce/builtin_effect.h"
#include "rt/gain_ramp.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace zentavo::audio {

bool BuiltinEffect::has(std::string_view name) const {
    return std::any_of(parameters_.begin(), parameters_.end(), [&](const Parameter& p) { return p.first == name; });
}

std::optional<double> BuiltinEffect::get(std::string_view name) const {
    for (const auto& [key, v] : parameters_)
        if (key == name) return v;
    return std::nullopt;
}

bool BuiltinEffect::set(std::string_view name, double new_value) {
    if (!std::isfinite(new_value)) return false;
    for (auto& [key, v] : parameters_) {
        if (key != name) continue;
        if (v == new_value) return false;
        v = new_value;
        publish(compute());
        return true;
    }
    return false;
}

void BuiltinEffect::settle() {
    jump_requested_.store(true, std::memory_order_relaxed);
    publish(compute());
}

void BuiltinEffect::publish(const DspValues& values) noexcept {
    const std::uint64_t start = sequence_.load(std::memory_order_relaxed);
    sequence_.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < values.size(); ++i) mailbox_[i].store(values[i], std::memory_order_relaxed);
    sequence_.store(start + 2, std::memory_order_release);
}

bool BuiltinEffect::take_published(DspValues& values) noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before == applied_sequence_ || (before & 1) != 0) return false;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = mailbox_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) return false;  // torn: taken at the next block
    applied_sequence_ = before;
    return true;
}

void BuiltinEffect::process(float* left, float* right, int frames) noexcept {
    DspValues values;
    if (take_published(values)) {
        apply(values);
        if (jump_requested_.exchange(false, std::memory_order_relaxed)) jump();
    }
    process_block(left, right, frames);
}

namespace {

using juce::dsp::AudioBlock;
using juce::dsp::ProcessContextReplacing;
using juce::dsp::ProcessSpec;

ProcessSpec stereo_spec(double sample_rate) {
    return ProcessSpec{sample_rate, static_cast<juce::uint32>(EFFECT_MAX_BLOCK_FRAMES), 2};
}

/// Runs a juce_dsp processor over two channel rows (the block refers to the local pointer array).
template <typename Processor> void run_stereo(Processor& processor, float* left, float* right, int frames) noexcept {
    float* channels[2] = {left, right};
    AudioBlock<float> block(channels, 2, static_cast<std::size_t>(frames));
    processor.process(ProcessContextReplacing<float>(block));
}

/// A feedback of magnitude 1 or more makes a recirculating delay grow without bound.
double stable_feedback(double feedback) { return std::clamp(feedback, -0.99, 0.99); }

// ---------------------------------------------------------------------------------------------
class FilterBand final : public BuiltinEffect {
public:
    FilterBand(BuiltinEffectKind kind, double rate, double cutoff, double q)
        : BuiltinEffect(kind, rate, {{"cutoff_frequency_hz", cutoff}, {"q", q}, {"gain_db", 0.0}}) {
        filter_.prepare(stereo_spec(rate));
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(filter_, left, right, frames);
    }

    DspValues compute() const override {
        // Keep the cutoff inside (0, Nyquist) and q positive, or the design turns into NaN.
        const double nyquist = sample_rate_ / 2.0;
        const double cutoff = std::clamp(value("cutoff_frequency_hz"), 1.0, nyquist * 0.999);
        const double q = std::max(value("q"), 1e-3);
        const float gain = juce::Decibels::decibelsToGain(static_cast<float>(value("gain_db")), -300.0f);
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        Coefficients::Ptr made;
        switch (kind_) {
        case BuiltinEffectKind::LowShelf:
            made = Coefficients::makeLowShelf(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        case BuiltinEffectKind::HighShelf:
            made = Coefficients::makeHighShelf(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        default:
            made = Coefficients::makePeakFilter(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        }
        DspValues out{};
        const int count = std::min(made->coefficients.size(), static_cast<int>(out.size()));
        for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = made->coefficients[i];
        return out;
    }

    void apply(const DspValues& values) noexcept override {
        // Every band is second order: the coefficient array keeps its size, so it is written in place.
        auto& coefficients = filter_.state->coefficients;
        const int count = std::min(coefficients.size(), static_cast<int>(values.size()));
        float* raw = coefficients.getRawDataPointer();
        for (int i = 0; i < count; ++i) raw[i] = static_cast<float>(values[static_cast<std::size_t>(i)]);
    }

private:
    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> filter_;
};

// ---------------------------------------------------------------------------------------------
class CompressorEffect final : public BuiltinEffect {
public:
    explicit CompressorEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Compressor, rate,
                        {{"threshold_db", -20.0}, {"ratio", 4.0}, {"attack_ms", 5.0}, {"release_ms", 50.0}}) {
        compressor_.prepare(stereo_spec(rate));
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(compressor_, left, right, frames);
    }
    DspValues compute() const override {
        // A ratio below 1 is an expander with a gain that grows without bound (1/0 at 0).
        return {value("threshold_db"), std::max(value("ratio"), 1.0), std::max(value("attack_ms"), 0.0),
                std::max(value("release_ms"), 0.0)};
    }
    void apply(const DspValues& v) noexcept override {
        compressor_.setThreshold(static_cast<float>(v[0]));
        compressor_.setRatio(static_cast<float>(v[1]));
        compressor_.setAttack(static_cast<float>(v[2]));
        compressor_.setRelease(static_cast<float>(v[3]));
    }

private:
    juce::dsp::Compressor<float> compressor_;
};

// ---------------------------------------------------------------------------------------------
class ChorusEffect final : public BuiltinEffect {
public:
    explicit ChorusEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Chorus, rate,
                        {{"rate_hz", 1.0}, {"depth", 0.25}, {"centre_delay_ms", 7.0}, {"feedback", 0.0}, {"mix", 0.5}}) {
        chorus_.prepare(stereo_spec(rate));
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(chorus_, left, right, frames);
    }
    DspValues compute() const override {
        return {value("rate_hz"), value("depth"), value("centre_delay_ms"), stable_feedback(value("feedback")),
                value("mix")};
    }
    void apply(const DspValues& v) noexcept override {
        chorus_.setRate(static_cast<float>(v[0]));
        chorus_.setDepth(static_cast<float>(v[1]));
        chorus_.setCentreDelay(static_cast<float>(v[2]));
        chorus_.setFeedback(static_cast<float>(v[3]));
        chorus_.setMix(static_cast<float>(v[4]));
    }

private:
    juce::dsp::Chorus<float> chorus_;
};

// ---------------------------------------------------------------------------------------------
class ReverbEffect final : public BuiltinEffect {
public:
    explicit ReverbEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Reverb, rate,
                        {{"room_size", 0.5}, {"damping", 0.5}, {"wet_level", 0.33}, {"dry_level", 0.7}, {"width", 1.0}}) {
        reverb_.setSampleRate(rate);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        reverb_.processStereo(left, right, frames);
    }
    DspValues compute() const override {
        // The comb filters' feedback passes 1 for a room size above 1, and the damping filter's
        // pole leaves the unit circle outside 0..1.
        return {std::clamp(value("room_size"), 0.0, 1.0), std::clamp(value("damping"), 0.0, 1.0), value("wet_level"),
                value("dry_level"), value("width")};
    }
    void apply(const DspValues& v) noexcept override {
        juce::Reverb::Parameters p;
        p.roomSize = static_cast<float>(v[0]);
        p.damping = static_cast<float>(v[1]);
        p.wetLevel = static_cast<float>(v[2]);
        p.dryLevel = static_cast<float>(v[3]);
        p.width = static_cast<float>(v[4]);
        p.freezeMode = 0.0f;
        reverb_.setParameters(p);
    }

private:
    juce::Reverb reverb_;
};

// ---------------------------------------------------------------------------------------------
/// Delay line with feedback and a dry/wet mix: d = delayed(w), w = x + feedback * d,
/// y = (1 - mix) * x + mix * d, where w is delayed by delay_seconds (linear interpolation).
/// The line's storage is reserved for the longest delay at construction but only the part in use
/// is touched: the pages of a longer line are first written when a longer time is set.
class DelayEffect final : public BuiltinEffect {
public:
    static constexpr double initial_seconds = 2.0;
    static constexpr double max_capacity_seconds = 30.0;

    explicit DelayEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Delay, rate, {{"delay_seconds", 0.3}, {"feedback", 0.3}, {"mix", 0.3}}) {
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
        for (auto& line : lines_) std::fill(line.get(), line.get() + length_, 0.0f);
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
        std::size_t write = write_;
        for (int ch = 0; ch < 2; ++ch) {
            float* data = channels[ch];
            float* line = lines_[static_cast<std::size_t>(ch)].get();
            write = write_;
            for (int i = 0; i < frames; ++i) {
                const float x = data[i];
                float d = x;  // below one sample the input stands in for the delayed value
                if (delay >= 1.0f) {
                    const std::size_t a = (write + length_ - whole) % length_;
                    const std::size_t b = (a + length_ - 1) % length_;
                    d = line[a] + fraction * (line[b] - line[a]);
                }
                line[write] = x + feedback_ * d;
                data[i] = dry * x + mix * d;
                write = write + 1 == length_ ? 0 : write + 1;
            }
        }
        write_ = write;
    }
    DspValues compute() const override {
        const double wanted = std::max(value("delay_seconds"), 0.0) * sample_rate_;
        return {std::min(wanted, static_cast<double>(capacity_ - 2)), stable_feedback(value("feedback")), value("mix")};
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
    std::size_t length_ = 0;
    std::size_t write_ = 0;
    float delay_samples_ = 0.0f;
    float feedback_ = 0.0f;
    float mix_ = 0.0f;
};

// ---------------------------------------------------------------------------------------------
class LimiterEffect final : public BuiltinEffect {
public:
    explicit LimiterEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Limiter, rate, {{"threshold_db", -1.0}, {"release_ms", 50.0}}) {
        limiter_.prepare(stereo_spec(rate));
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(limiter_, left, right, frames);
    }
    DspValues compute() const override { return {value("threshold_db"), std::max(value("release_ms"), 0.0)}; }
    void apply(const DspValues& v) noexcept override {
        limiter_.setThreshold(static_cast<float>(v[0]));
        limiter_.setRelease(static_cast<float>(v[1]));
    }

private:
    juce::dsp::Limiter<float> limiter_;
};

// ---------------------------------------------------------------------------------------------
/// A moved gain ramps over rt::GAIN_RAMP_SECONDS; one set before the effect first runs, or
/// restored (settle), applies at once.
class GainEffect final : public BuiltinEffect {
public:
    explicit GainEffect(double rate) : BuiltinEffect(BuiltinEffectKind::Gain, rate, {{"gain_db", 0.0}}) {
        gain_.prepare(stereo_spec(rate));
        gain_.setRampDurationSeconds(rt::GAIN_RAMP_SECONDS);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(gain_, left, right, frames);
        running_ = true;
    }
    DspValues compute() const override { return {value("gain_db")}; }
    void apply(const DspValues& v) noexcept override {
        gain_.setGainDecibels(static_cast<float>(v[0]));
        if (!running_) jump();
    }
    void jump() noexcept override { gain_.reset(); }

private:
    juce::dsp::Gain<float> gain_;
    bool running_ = false;  // audio side: a block has been processed
};

}  // namespace

std::unique_ptr<BuiltinEffect> BuiltinEffect::make(BuiltinEffectKind kind, double sample_rate) {
    switch (kind) {
    case BuiltinEffectKind::LowShelf: return std::make_unique<FilterBand>(kind, sample_rate, 200.0, 0.707);
    case BuiltinEffectKind::Peak: return std::make_unique<FilterBand>(kind, sample_rate, 1000.0, 1.0);
    case BuiltinEffectKind::HighShelf: return std::make_unique<FilterBand>(kind, sample_rate, 8000.0, 0.707);
    case BuiltinEffectKind::Compressor: return std::make_unique<CompressorEffect>(sample_rate);
    case BuiltinEffectKind::Chorus: return std::make_unique<ChorusEffect>(sample_rate);
    case BuiltinEffectKind::Reverb: return std::make_unique<ReverbEffect>(sample_rate);
    case BuiltinEffectKind::Delay: return std::make_unique<DelayEffect>(sample_rate);
    case BuiltinEffectKind::Limiter: return std::make_unique<LimiterEffect>(sample_rate);
    case BuiltinEffectKind::Gain: return std::make_unique<GainEffect>(sample_rate);
    }
    return nullptr;
}

}  // namespace zentavo::audio
