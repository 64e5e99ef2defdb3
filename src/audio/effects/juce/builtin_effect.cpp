// The part of a built-in effect that every effect shares: its parameters, the mailbox between the
// control side and the audio thread, and the making of each kind (each in builtin/).
#include "audio/effects/juce/builtin_effect.h"
#include "audio/effects/juce/builtin/chorus.h"
#include "audio/effects/juce/builtin/compressor.h"
#include "audio/effects/juce/builtin/delay.h"
#include "audio/effects/juce/builtin/filter_band.h"
#include "audio/effects/juce/builtin/gain.h"
#include "audio/effects/juce/builtin/limiter.h"
#include "audio/effects/juce/builtin/reverb.h"
#include "audio/effects/juce/dsp_math.h"

#include <algorithm>
#include <cmath>

namespace zentavo::audio {

// Keeps an effect's settings as named doubles and carries them to the audio thread as eight
// computed numbers. A changed value goes through set(), compute() and publish() into the mailbox;
// process() collects it in take_settings() and hands it to apply() before working the block. Only
// the newest set survives, so several changes between two blocks are applied as one. The sequence
// number tells the reader whether the mailbox holds something new and whole, which relies on there
// being one writer at a time.
BuiltinEffect::BuiltinEffect(EffectType type, double sample_rate) : type_(type), sample_rate_(sample_rate) {
    for (const config::EffectParamSpec& p : config::effect_spec(type).params) parameters_.emplace_back(p.param, p.default_value);
}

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
        // Setting the value already held publishes nothing, so the return value also tells whether
        // the mailbox was written.
        if (v == new_value) return false;
        // Stored before compute(), which works from the stored parameters.
        v = new_value;
        publish_ready(compute());
        return true;
    }
    return false;
}

void BuiltinEffect::settle() {
    // Raised before publishing: the release store that ends publish() makes the flag visible to a
    // block that takes these values, so they are not applied without the jump.
    jump_requested_.store(true, std::memory_order_relaxed);
    publish_ready(compute());
}

void BuiltinEffect::prepare() {
    if (prepared_) return;
    prepared_ = true;
    make_resident(compute());
}

void BuiltinEffect::publish_ready(const DspValues& values) {
    // Storage comes first, because the audio thread may take the values as soon as they are
    // published.
    if (prepared_) make_resident(values);
    publish(values);
}

void BuiltinEffect::publish(const DspValues& values) noexcept {
    const std::uint64_t start = sequence_.load(std::memory_order_relaxed);
    // An odd number marks a write in progress: from 4 it goes to 5 here and to 6 once all values
    // are in.
    sequence_.store(start + 1, std::memory_order_relaxed);
    // Keeps the odd number ahead of the values, so a reader that picks up a new value also sees
    // the sequence changed when it checks again.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < values.size(); ++i) mailbox_[i].store(values[i], std::memory_order_relaxed);
    sequence_.store(start + 2, std::memory_order_release);
}

bool BuiltinEffect::take_published(DspValues& values) noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    // Both counters start at 0, so nothing is taken before the first publish.
    if (before == applied_sequence_ || (before & 1) != 0) return false;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = mailbox_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The values may be a mix here; applied_sequence_ stays as it was, so the next block tries
    // again.
    if (sequence_.load(std::memory_order_relaxed) != before) return false;  // torn: taken at the next block
    applied_sequence_ = before;
    return true;
}

void BuiltinEffect::take_settings() noexcept {
    DspValues values;
    if (take_published(values)) {
        apply(values);
        if (jump_requested_.exchange(false, std::memory_order_relaxed)) jump();
    }
}

void BuiltinEffect::process(float* left, float* right, int frames) noexcept {
    take_settings();
    process_block(left, right, frames);
}

bool BuiltinEffect::steps_groups() noexcept {
#if ZENTAVO_WIDE_REGISTERS
    return wide_registers;
#else
    return false;
#endif
}

void BuiltinEffect::process_together(BuiltinEffect* const* effects, const EffectGroupRows& rows, int frames) noexcept {
    // With a count of 0, effects[0] is not read and the loop below does nothing.
    const EffectType type = rows.count > 0 ? effects[0]->type() : EffectType::gain;
    if (steps_groups() && (type == EffectType::compressor || type == EffectType::limiter)) {
        // The grouped paths bypass process(), so pending settings are taken up here.
        for (int k = 0; k < rows.count; ++k) effects[k]->take_settings();
        if (type == EffectType::compressor) builtin::process_compressors_together(effects, rows, frames);
        else builtin::process_limiters_together(effects, rows, frames);
        return;
    }
    for (int k = 0; k < rows.count; ++k) effects[k]->process(rows.left[k], rows.right[k], frames);
}

std::unique_ptr<BuiltinEffect> BuiltinEffect::make(EffectType type, double sample_rate) {
    switch (type) {
    case EffectType::eq_low:
    case EffectType::eq_mid:
    case EffectType::eq_high: return builtin::make_filter_band(type, sample_rate);
    case EffectType::compressor: return builtin::make_compressor(sample_rate);
    case EffectType::chorus: return builtin::make_chorus(sample_rate);
    case EffectType::reverb: return builtin::make_reverb(sample_rate);
    case EffectType::delay: return builtin::make_delay(sample_rate);
    case EffectType::limiter: return builtin::make_limiter(sample_rate);
    case EffectType::gain: return builtin::make_gain(sample_rate);
    }
    return nullptr;
}

}  // namespace zentavo::audio
