#include "audio/effects/effect_chain.h"

#include "utils/logger.h"

namespace zentavo::audio {

EffectChain::EffectChain(double sample_rate, std::string name) : sample_rate_(sample_rate), name_(std::move(name)) {}

EffectChain::~EffectChain() = default;

void EffectChain::process(float*, std::size_t) noexcept {
    // No effect runs yet: an empty chain returns the block untouched.
}

void EffectChain::set_enabled(bool enabled) {
    if (enabled_.exchange(enabled) != enabled) notify_change();
}

config::EffectChainRecord EffectChain::to_dict() const {
    config::EffectChainRecord record;
    record.set("enabled", enabled());
    return record;
}

std::string EffectChain::from_dict(const config::EffectChainRecord& record) {
    enabled_.store(record.get_bool("enabled").value_or(false));
    return {};
}

void EffectChain::set_on_change(std::function<void(EffectChain&)> hook) {
    std::lock_guard lock(hook_mutex_);
    on_change_ = std::move(hook);
}

void EffectChain::notify_change() {
    std::function<void(EffectChain&)> hook;
    {
        std::lock_guard lock(hook_mutex_);
        hook = on_change_;
    }
    if (!hook) return;
    try {
        hook(*this);
    } catch (const std::exception& e) {
        utils::get_logger("effects").error("Error in effect-chain change callback: {}", e.what());
    }
}

}  // namespace zentavo::audio
