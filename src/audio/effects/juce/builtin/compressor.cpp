// The compressor.
#include "audio/effects/juce/builtin/compressor.h"
#include "audio/effects/juce/builtin/block_compressor.h"

namespace zentavo::audio {
namespace builtin {
namespace {

// Wraps a BlockCompressor as a built-in effect and lets the compressors of several decks run in
// one call. Settings pass through compute(), which limits them, then apply(), which hands them to
// the stage as floats. Audio reaches that same stage through process_block or, from outside the
// class, through stage().
class CompressorEffect final : public BuiltinEffect {
public:
    explicit CompressorEffect(double rate)
        : BuiltinEffect(EffectType::compressor, rate) {
        compressor_.prepare(rate);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        compressor_.process(left, right, frames);
    }
    // The order here is the one apply() reads by index. A stored ratio of 0.5 leaves as 1 and an
    // attack of -5 as 0, while the threshold passes unlimited.
    DspValues compute() const override {
        // A ratio below 1 is an expander with a gain that grows without bound (1/0 at 0).
        return {value("threshold_db"), std::max(value("ratio"), 1.0), std::max(value("attack_ms"), 0.0),
                std::max(value("release_ms"), 0.0)};
    }
    void apply(const DspValues& v) noexcept override {
        compressor_.set(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                        static_cast<float>(v[3]));
    }

public:
    BlockCompressor& stage() noexcept { return compressor_; }

private:
    BlockCompressor compressor_;
};

}  // namespace

std::unique_ptr<BuiltinEffect> make_compressor(double sample_rate) { return std::make_unique<CompressorEffect>(sample_rate); }

BlockCompressor& compressor_stage(BuiltinEffect& compressor) noexcept {
    // The cast is unchecked, so an effect of another class here is undefined behaviour.
    return static_cast<CompressorEffect&>(compressor).stage();
}

void process_compressors_together(BuiltinEffect* const* compressors, const EffectGroupRows& rows, int frames) noexcept {
#if ZENTAVO_WIDE_REGISTERS
    // Entries from rows.count on stay null; a count above EFFECT_GROUP_DECKS would write past the
    // array.
    BlockCompressor* stages[EFFECT_GROUP_DECKS] = {};
    for (int k = 0; k < rows.count; ++k) stages[k] = &compressor_stage(*compressors[k]);
    BlockCompressor::process_together(stages, rows, frames);
#else
    for (int k = 0; k < rows.count; ++k) compressor_stage(*compressors[k]).process(rows.left[k], rows.right[k], frames);
#endif
}

}  // namespace builtin

}  // namespace zentavo::audio
