// The gain stage.
#include "audio/effects/juce/builtin/gain.h"
#include "audio/effects/juce/builtin/common.h"
#include "rt/gain_ramp.h"

namespace zentavo::audio {
namespace builtin {
namespace {

/// A moved gain ramps over rt::GAIN_RAMP_SECONDS; one set before the effect first runs, or
/// restored (settle), applies at once.
class GainEffect final : public BuiltinEffect {
public:
    explicit GainEffect(double rate) : BuiltinEffect(EffectType::gain, rate) {
        gain_.prepare(stereo_spec(rate));
        gain_.setRampDurationSeconds(rt::GAIN_RAMP_SECONDS);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        // Steady at unity, the stage would multiply every sample by 1: nothing to do.
        if (gain_.isSmoothing() || gain_.getGainLinear() != 1.0f) run_stereo(gain_, left, right, frames);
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

std::unique_ptr<BuiltinEffect> make_gain(double sample_rate) { return std::make_unique<GainEffect>(sample_rate); }

}  // namespace builtin

}  // namespace zentavo::audio
