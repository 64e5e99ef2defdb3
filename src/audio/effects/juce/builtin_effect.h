// One built-in effect of an effect chain (filter band, compressor, chorus, reverb, delay,
// limiter or gain stage) over the JUCE DSP processors, with its parameters kept as doubles.
// Threads: set() and the getters run on the GUI thread under the chain's lock; process() runs on
// the audio thread under the same lock. Nothing here allocates after construction, except that a
// longer delay time grows the delay line inside set().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo::audio {

enum class BuiltinEffectKind { LowShelf, Peak, HighShelf, Compressor, Chorus, Reverb, Delay, Limiter, Gain };

/// Largest block a built-in effect or plug-in is handed at once; callers split longer blocks.
inline constexpr int EFFECT_MAX_BLOCK_FRAMES = 4096;

class BuiltinEffect {
public:
    using Parameter = std::pair<std::string, double>;

    /// Makes the effect with its default parameters, prepared for stereo blocks of up to
    /// EFFECT_MAX_BLOCK_FRAMES frames at the given rate.
    static std::unique_ptr<BuiltinEffect> make(BuiltinEffectKind kind, double sample_rate);

    virtual ~BuiltinEffect() = default;

    BuiltinEffectKind kind() const { return kind_; }

    /// The parameters in their fixed order, with their current values.
    const std::vector<Parameter>& parameters() const { return parameters_; }
    bool has(std::string_view name) const;
    std::optional<double> get(std::string_view name) const;

    /// Stores a value (kept exactly as given) and hands the DSP a value it stays stable with.
    /// Returns true when the stored value changed. Unknown names and non-finite values change
    /// nothing and return false.
    bool set(std::string_view name, double value);

    /// Processes two channel rows of `frames` samples in place (frames <= EFFECT_MAX_BLOCK_FRAMES).
    /// Never resets the effect's state.
    virtual void process(float* left, float* right, int frames) noexcept = 0;

protected:
    BuiltinEffect(BuiltinEffectKind kind, double sample_rate, std::vector<Parameter> defaults)
        : kind_(kind), sample_rate_(sample_rate), parameters_(std::move(defaults)) {}

    /// Pushes the stored values into the DSP object.
    virtual void apply() = 0;
    double value(std::string_view name) const { return get(name).value_or(0.0); }

    BuiltinEffectKind kind_;
    double sample_rate_;
    std::vector<Parameter> parameters_;
};

}  // namespace zentavo::audio
