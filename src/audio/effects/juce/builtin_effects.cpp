// The nine built-in effects over juce_dsp. Each keeps JUCE's own processing; only values that
// would make a processor unstable are limited where they reach it (the stored value is kept).
#include "audio/effects/juce/builtin_effect.h"

#include <algorithm>
#include <cmath>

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
        apply();
        return true;
    }
    return false;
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
float stable_feedback(double feedback) { return static_cast<float>(std::clamp(feedback, -0.99, 0.99)); }

// ---------------------------------------------------------------------------------------------
class FilterBand final : public BuiltinEffect {
public:
    FilterBand(BuiltinEffectKind kind, double rate, double cutoff, double q)
        : BuiltinEffect(kind, rate, {{"cutoff_frequency_hz", cutoff}, {"q", q}, {"gain_db", 0.0}}) {
        filter_.prepare(stereo_spec(rate));
        apply();
    }

    void process(float* left, float* right, int frames) noexcept override {
        run_stereo(filter_, left, right, frames);
    }

protected:
    void apply() override {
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
        *filter_.state = *made;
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
        apply();
    }
    void process(float* left, float* right, int frames) noexcept override {
        run_stereo(compressor_, left, right, frames);
    }

protected:
    void apply() override {
        compressor_.setThreshold(static_cast<float>(value("threshold_db")));
        // A ratio below 1 is an expander with a gain that grows without bound (1/0 at 0).
        compressor_.setRatio(static_cast<float>(std::max(value("ratio"), 1.0)));
        compressor_.setAttack(static_cast<float>(std::max(value("attack_ms"), 0.0)));
        compressor_.setRelease(static_cast<float>(std::max(value("release_ms"), 0.0)));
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
        apply();
    }
    void process(float* left, float* right, int frames) noexcept override {
        run_stereo(chorus_, left, right, frames);
    }

protected:
    void apply() override {
        chorus_.setRate(static_cast<float>(value("rate_hz")));
        chorus_.setDepth(static_cast<float>(value("depth")));
        chorus_.setCentreDelay(static_cast<float>(value("centre_delay_ms")));
        chorus_.setFeedback(stable_feedback(value("feedback")));
        chorus_.setMix(static_cast<float>(value("mix")));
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
        apply();
    }
    void process(float* left, float* right, int frames) noexcept override { reverb_.processStereo(left, right, frames); }

protected:
    void apply() override {
        juce::Reverb::Parameters p;
        // The comb filters' feedback passes 1 for a room size above 1, and the damping filter's
        // pole leaves the unit circle outside 0..1.
        p.roomSize = static_cast<float>(std::clamp(value("room_size"), 0.0, 1.0));
        p.damping = static_cast<float>(std::clamp(value("damping"), 0.0, 1.0));
        p.wetLevel = static_cast<float>(value("wet_level"));
        p.dryLevel = static_cast<float>(value("dry_level"));
        p.width = static_cast<float>(value("width"));
        p.freezeMode = 0.0f;
        reverb_.setParameters(p);
    }

private:
    juce::Reverb reverb_;
};

// ---------------------------------------------------------------------------------------------
/// Delay line with feedback and a dry/wet mix: d = delayed(w), w = x + feedback * d,
/// y = (1 - mix) * x + mix * d, where w is delayed by delay_seconds.
class DelayEffect final : public BuiltinEffect {
public:
    /// The delay line holds this much at first and grows (on the setting thread) for longer times.
    static constexpr double initial_capacity_seconds = 2.0;
    static constexpr double max_capacity_seconds = 30.0;

    explicit DelayEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Delay, rate, {{"delay_seconds", 0.3}, {"feedback", 0.3}, {"mix", 0.3}}) {
        line_.prepare(stereo_spec(rate));
        capacity_ = static_cast<int>(std::ceil(initial_capacity_seconds * rate)) + 2;
        line_.setMaximumDelayInSamples(capacity_);
        apply();
    }

    void process(float* left, float* right, int frames) noexcept override {
        float* channels[2] = {left, right};
        const float mix = mix_;
        const float dry = 1.0f - mix;
        for (int ch = 0; ch < 2; ++ch) {
            float* data = channels[ch];
            for (int i = 0; i < frames; ++i) {
                const float x = data[i];
                // The read pointer moves with every pop; below one sample the line would read
                // the slot about to be written, so the input stands in for it.
                const float delayed = line_.popSample(ch, std::max(delay_samples_, 1.0f));
                const float d = delay_samples_ >= 1.0f ? delayed : x;
                line_.pushSample(ch, x + feedback_ * d);
                data[i] = dry * x + mix * d;
            }
        }
    }

protected:
    void apply() override {
        const double wanted = std::max(value("delay_seconds"), 0.0) * sample_rate_;
        const int needed = static_cast<int>(std::ceil(std::min(wanted, max_capacity_seconds * sample_rate_))) + 2;
        if (needed > capacity_) {
            capacity_ = needed;
            line_.setMaximumDelayInSamples(capacity_);  // allocates; runs on the setting thread
        }
        delay_samples_ = static_cast<float>(std::min(wanted, static_cast<double>(capacity_ - 2)));
        feedback_ = stable_feedback(value("feedback"));
        mix_ = static_cast<float>(value("mix"));
    }

private:
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line_;
    int capacity_ = 0;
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
        apply();
    }
    void process(float* left, float* right, int frames) noexcept override {
        run_stereo(limiter_, left, right, frames);
    }

protected:
    void apply() override {
        limiter_.setThreshold(static_cast<float>(value("threshold_db")));
        limiter_.setRelease(static_cast<float>(std::max(value("release_ms"), 0.0)));
    }

private:
    juce::dsp::Limiter<float> limiter_;
};

// ---------------------------------------------------------------------------------------------
class GainEffect final : public BuiltinEffect {
public:
    explicit GainEffect(double rate) : BuiltinEffect(BuiltinEffectKind::Gain, rate, {{"gain_db", 0.0}}) {
        gain_.prepare(stereo_spec(rate));
        gain_.setRampDurationSeconds(0.0);
        apply();
    }
    void process(float* left, float* right, int frames) noexcept override {
        run_stereo(gain_, left, right, frames);
    }

protected:
    void apply() override { gain_.setGainDecibels(static_cast<float>(value("gain_db"))); }

private:
    juce::dsp::Gain<float> gain_;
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
