// One built-in effect of an effect chain (filter band, compressor, chorus, reverb, delay,
// limiter or gain stage) computed as JUCE's DSP processors compute it, with its parameters kept
// as doubles.
// Threads: set() and the getters run on the control side (GUI or main thread, serialised by the
// chain's lock); process() runs on the audio thread. The two never share a lock: set() works out
// what the DSP needs (filter coefficients included) and publishes it through a sequence-numbered
// mailbox of atomics, which process() picks up at the start of its next block. Nothing on the
// audio path allocates, waits or touches a value the control side is writing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/builtin_effects.h"

namespace zentavo::audio {

using config::EffectType;

/// Largest block a built-in effect or plug-in is handed at once; callers split longer blocks.
inline constexpr int EFFECT_MAX_BLOCK_FRAMES = 4096;

/// Most decks whose effects BuiltinEffect::process_together steps side by side.
inline constexpr int EFFECT_GROUP_DECKS = 4;

/// The channel rows of a group of decks for BuiltinEffect::process_together: deck k's rows are
/// left[k] and right[k] for k below count. Every slot holds rows of the block's length, those
/// past count zeros that the unused lanes read (and may overwrite with zeros).
struct EffectGroupRows {
    std::array<float*, EFFECT_GROUP_DECKS> left{};
    std::array<float*, EFFECT_GROUP_DECKS> right{};
    int count = 0;
};

class BuiltinEffect {
public:
    using Parameter = std::pair<std::string, double>;

    /// Makes the effect with its parameters and their defaults as config/builtin_effects.h
    /// declares them, prepared for stereo blocks of up to EFFECT_MAX_BLOCK_FRAMES frames at the
    /// given rate.
    static std::unique_ptr<BuiltinEffect> make(EffectType type, double sample_rate);

    virtual ~BuiltinEffect() = default;

    EffectType type() const { return type_; }

    /// The parameters in their fixed order, with their current values (control side).
    const std::vector<Parameter>& parameters() const { return parameters_; }
    bool has(std::string_view name) const;
    std::optional<double> get(std::string_view name) const;

    /// Stores a value (kept exactly as given) and publishes what the DSP needs for it; the
    /// audio thread applies it before its next block. Returns true when the stored value
    /// changed. Unknown names and non-finite values change nothing and return false.
    bool set(std::string_view name, double value);

    /// Publishes the current settings once more, to be taken at once (no ramp) by the next
    /// block: for settings restored rather than moved.
    void settle();

    /// Makes resident what process() will write (the delay's line), before the effect first runs:
    /// the chain calls it before a board that switches the effect on is published. From then on
    /// each setting is made ready the same way before it is published, so the audio thread never
    /// takes a page fault on the effect's storage. Does nothing after the first call.
    void prepare();

    /// Processes two channel rows of `frames` samples in place (frames <= EFFECT_MAX_BLOCK_FRAMES),
    /// after taking up settings published since the last block. Never resets the effect's state.
    void process(float* left, float* right, int frames) noexcept;

    static bool is_filter_band(EffectType type) noexcept;
    /// process() on three filter bands (eq_low, eq_mid or eq_high, each its own object) in turn,
    /// worked in one pass over the rows: the same samples, in less time. A compressor given
    /// (type compressor) is processed after them in the same pass.
    static void process_filter_bands(BuiltinEffect& first, BuiltinEffect& second, BuiltinEffect& third,
                                     float* left, float* right, int frames,
                                     BuiltinEffect* compressor = nullptr) noexcept;

    /// Whether process_together and process_filter_bands_together step the decks of a group side
    /// by side on this processor; without, a caller gains nothing over process() on each deck.
    static bool steps_groups() noexcept;
    /// process() on effects[k] over deck k's rows, for every deck of `rows` (the effects are of
    /// one type, each its own object): the compressor's and the limiter's envelopes of the decks
    /// run side by side in one register, the other types one deck after the other. The same
    /// samples as process() on each in turn.
    static void process_together(BuiltinEffect* const* effects, const EffectGroupRows& rows, int frames) noexcept;
    /// process_filter_bands(firsts[k], seconds[k], thirds[k], ..., compressors ? compressors[k] :
    /// nullptr) for every deck k of `rows`, the decks side by side in one pass.
    static void process_filter_bands_together(BuiltinEffect* const* firsts, BuiltinEffect* const* seconds,
                                              BuiltinEffect* const* thirds, BuiltinEffect* const* compressors,
                                              const EffectGroupRows& rows, int frames) noexcept;

protected:
    /// What the DSP needs of the settings: up to eight numbers, laid out by each effect.
    using DspValues = std::array<double, 8>;

    /// The parameters of `type` at their defaults.
    BuiltinEffect(EffectType type, double sample_rate);

    /// Control side: works out the DSP values from the stored parameters (may allocate).
    virtual DspValues compute() const = 0;
    /// Audio side: hands DSP values to the processors (never allocates).
    virtual void apply(const DspValues& values) noexcept = 0;
    virtual void process_block(float* left, float* right, int frames) noexcept = 0;
    /// Audio side: ends any ramp toward the settings just applied (effects that ramp override it).
    virtual void jump() noexcept {}
    /// Control side, once prepared: makes the storage that these DSP values will use resident
    /// (effects with storage that grows override it).
    virtual void make_resident(const DspValues&) {}

    /// Applies the current parameters at once; only while no audio thread runs (construction).
    void apply_now() { apply(compute()); }
    double value(std::string_view name) const { return get(name).value_or(0.0); }

    EffectType type_;
    double sample_rate_;
    std::vector<Parameter> parameters_;

private:
    /// Audio side: applies settings published since the last block.
    void take_settings() noexcept;
    void publish(const DspValues& values) noexcept;
    /// publish(), after make_resident() once the effect is prepared.
    void publish_ready(const DspValues& values);
    bool take_published(DspValues& values) noexcept;

    // Sequence lock: odd while the control side writes; the audio side retries at its next block.
    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<double>, 8> mailbox_{};
    std::atomic<bool> jump_requested_{false};  // set by settle(), taken with the next settings
    bool prepared_ = false;  // control side
    std::uint64_t applied_sequence_ = 0;  // audio side only
};

}  // namespace zentavo::audio
