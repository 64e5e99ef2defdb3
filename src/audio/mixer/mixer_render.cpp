// The render path of the mixer: one block of the master bus per call, on the audio thread.
// Nothing here allocates, waits on a lock, does I/O or calls a hook directly; hooks are posted to
// the mixer's event thread and log lines go through the real-time log queue.
// Every mode first runs the render step (render_decks): each playing deck renders into its own
// block, on the audio thread or, when enough decks run effect chains, shared out with the
// engine's render threads, in groups of decks whose effect chains run side by side
// (EffectChain::process_together). The mode then adds, feeds and posts the deck blocks on the audio
// thread in its own deck order, so the result is the same whichever threads rendered.
// Automatic mode crossfades between two decks with the counters MixerAutomation starts; solo and
// automatic mode overlay its switch intro. In multiroom mode the routing's render thread renders
// through make_routing_renderer into the routing table it holds.
// Each entry point flushes subnormal values to zero for its block (rt/denormals.h): a decaying
// tail would otherwise make a silent deck cost many times a playing one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "audio/engine/audio_engine.h"
#include "audio/engine/soft_clip.h"
#include "audio/mixer/mixer.h"
#include "rt/denormals.h"
#include "utils/logger.h"

#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"

namespace zentavo::audio {

namespace {

constexpr float METER_NEW_WEIGHT = 0.3f;
constexpr float METER_OLD_WEIGHT = 0.7f;
constexpr float METER_DECAY = 0.8f;
constexpr float METER_FLOOR_LINEAR = 1e-6f;
constexpr float METER_FLOOR_DB = -60.0f;
/// Decks with a running effect chain needed before a block is shared with the render threads;
/// below it the wake-up would cost more than it saves.
constexpr std::size_t MIN_PARALLEL_CHAINS = 2;

/// What the render threads need to render one deck of the current block.
struct DeckRenderJob {
    Mixer* mixer;
    const std::vector<std::shared_ptr<Deck>>* decks;
    std::size_t frames;
    std::size_t group;  // decks per item
};


float level_to_db(float level) noexcept {
    if (!(level > METER_FLOOR_LINEAR)) return METER_FLOOR_DB;
    return std::max(METER_FLOOR_DB, 20.0f * std::log10(level));
}

/// Text form of PortAudio's stream callback flags, into a caller's buffer.
std::string_view status_text(unsigned long flags, char* buffer, std::size_t size) noexcept {
    static constexpr struct {
        unsigned long bit;
        const char* text;
    } names[] = {{0x1, "input underflow"},
                 {0x2, "input overflow"},
                 {0x4, "output underflow"},
                 {0x8, "output overflow"},
                 {0x10, "priming output"}};
    std::size_t used = 0;
    auto append = [&](std::string_view part) {
        if (used && used + 2 < size) {
            buffer[used++] = ',';
            buffer[used++] = ' ';
        }
        const std::size_t take = std::min(part.size(), size - used);
        std::memcpy(buffer + used, part.data(), take);
        used += take;
    };
    unsigned long known = 0;
    for (const auto& name : names) {
        if (flags & name.bit) append(name.text);
        known |= name.bit;
    }
    if (flags & ~known) {
        char hex[32];
        auto result = fmt::format_to_n(hex, sizeof hex, "0x{:x}", flags & ~known);
        append(std::string_view(hex, std::min(result.size, sizeof hex)));
    }
    return std::string_view(buffer, used);
}

}  // namespace

// --- the callback -------------------------------------------------------------------------------

void Mixer::_audio_callback(float* output, std::size_t frames, const CallbackTimeInfo& time,
                            CallbackStatus status_flags) noexcept {
    (void)time;
    if (status_flags || underflow_burst_blocks_) report_status_rt(status_flags);
    render_block(output, frames);
}

RenderCallback Mixer::render_callback() {
    return [this](float* output, std::size_t frames, const CallbackTimeInfo& time, CallbackStatus status) {
        _audio_callback(output, frames, time, status);
    };
}

void Mixer::report_status_rt(CallbackStatus status_flags) noexcept {
    const double now =
        std::chrono::duration<double>(engine_.clock()->now().time_since_epoch()).count();
    // Underflows a second or less apart are one burst: one line with its count and length once a
    // second has passed without one, not a line a block.
    constexpr double burst_gap = 1.0;
    if (underflow_burst_blocks_ && now - underflow_burst_last_ > burst_gap) {
        rt_log_->log_rt_fmt(utils::LogLevel::Warning, "Audio output underflow: {} block(s) in {:.1f} s",
                            underflow_burst_blocks_, underflow_burst_last_ - underflow_burst_first_);
        underflow_burst_blocks_ = 0;
    }
    if (status_flags & CALLBACK_OUTPUT_UNDERFLOW) {
        if (underflow_burst_blocks_ == 0) underflow_burst_first_ = now;
        underflow_burst_last_ = now;
        ++underflow_burst_blocks_;
    }
    status_flags &= ~static_cast<CallbackStatus>(CALLBACK_OUTPUT_UNDERFLOW);
    if (!status_flags) return;
    if (now - last_status_report_ < 1.0) {
        ++suppressed_statuses_;
        return;
    }
    char buffer[128];
    const std::string_view text = status_text(status_flags, buffer, sizeof buffer);
    if (suppressed_statuses_ == 0) {
        rt_log_->log_rt_fmt(utils::LogLevel::Warning, "Audio callback status: {}", text);
    } else {
        rt_log_->log_rt_fmt(utils::LogLevel::Warning, "Audio callback status: {} (occurred {}x)", text,
                            suppressed_statuses_ + 1);
    }
    last_status_report_ = now;
    suppressed_statuses_ = 0;
}

Mixer::RenderPins Mixer::pin_render_view(const RenderReaders& readers) const noexcept {
    RenderPins pins;
    // The active position is read before the list: a position of a newer version than the pinned
    // list is never used, the list's own position is taken instead.
    const std::uint64_t active = active_state_.load(std::memory_order_acquire);
    pins.state = readers.state.read();
    pins.recorders = readers.recorders.read();
    if (const RenderState* state = pins.state.get()) {
        pins.view.decks = &state->decks;
        pins.view.version = state->version;
        pins.view.active = active_version(active) == state->version ? active_position(active) : state->active;
    }
    pins.view.recorders = pins.recorders.get();
    pins.view.readers = &readers;
    return pins;
}

void Mixer::render_block(float* output, std::size_t frames) noexcept {
    if (!output || frames == 0) return;
    const rt::ScopedFlushDenormals flush;  // for the render threads too: they take this thread's state
    const RenderPins pins = pin_render_view(master_readers_);
    const std::size_t chunk = static_cast<std::size_t>(block_size_);
    for (std::size_t done = 0; done < frames; done += chunk) {
        render_chunk(output + done * 2, std::min(chunk, frames - done), pins.view);
    }
}

void Mixer::render_chunk(float* output, std::size_t frames, const RenderView& view) noexcept {
    try {
        _generate_audio(output, frames, view);
        master_gain_.set_target(static_cast<float>(master_volume()));
        rt::apply_gain(output, frames, master_gain_);
        master_effects_->process(output, frames);
        _handle_master_capture_output(output, frames);
    } catch (const std::exception& e) {
        rt_log_->log_rt_fmt(utils::LogLevel::Error, "Error in audio callback: {}", e.what());
        std::fill(output, output + frames * 2, 0.0f);
    } catch (...) {
        rt_log_->log_rt(utils::LogLevel::Error, "Error in audio callback: unknown error");
        std::fill(output, output + frames * 2, 0.0f);
    }
}

void Mixer::_start_playback() { engine_.start_stream(render_callback()); }

void Mixer::_stop_global_playback() { engine_.stop_stream(); }

// --- the mode mixes ------------------------------------------------------------------------------

void Mixer::_generate_audio(float* out, std::size_t frames, const RenderView& view) {
    switch (mode_value()) {
        case MixerMode::Mixer: _generate_mixer_mode(out, frames, view); return;
        case MixerMode::Solo:
            _generate_solo_mode(out, frames, view);
            _mix_switch_intro(out, frames, view);
            return;
        case MixerMode::Automatic: _generate_automatic_mode(out, frames, view); return;
        case MixerMode::Multiroom:
            // With physical outputs the routing's render thread renders every deck; the master
            // output (if anything still runs it) gives silence rather than advancing the decks a
            // second time.
            if (engine_.is_null_output_device()) {
                _generate_multiroom_master(out, frames, view);
            } else {
                std::fill(out, out + frames * 2, 0.0f);
            }
            return;
        case MixerMode::Other: std::fill(out, out + frames * 2, 0.0f); return;
    }
}

void Mixer::_generate_mixer_mode(float* out, std::size_t frames, const RenderView& view) {
    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    render_decks(view, frames);
    for (const auto& deck : *view.decks) {
        if (!deck->render_result_rt().rendered) continue;
        const float* block = take_deck_block(view, *deck, frames);
        if (!block) continue;
        for (std::size_t i = 0; i < frames * 2; ++i) out[i] += block[i];
    }
    const float* sum = out;
    AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, out);  // tanh of the sum
}

void Mixer::_generate_solo_mode(float* out, std::size_t frames, const RenderView& view) {
    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    render_decks(view, frames);
    const Deck* rendered = nullptr;
    if (view.active >= 0 && view.active < static_cast<int>(view.decks->size())) {
        Deck& deck = *(*view.decks)[static_cast<std::size_t>(view.active)];
        if (deck.render_result_rt().rendered) {
            if (const float* block = take_deck_block(view, deck, frames)) std::copy(block, block + frames * 2, out);
            rendered = &deck;
        }
    }
    _advance_non_audible_decks(frames, view, rendered);
}

void Mixer::_advance_non_audible_decks(std::size_t frames, const RenderView& view, const Deck* rendered) {
    for (const auto& deck : *view.decks) {
        if (deck.get() == rendered) continue;
        if (deck->render_result_rt().rendered) {
            take_deck_block(view, *deck, frames);
        } else {
            _decay_deck_rms(*deck);
        }
    }
}

// --- automatic mode: crossfades and switch intros ----------------------------------------------

void Mixer::_generate_automatic_mode(float* out, std::size_t frames, const RenderView& view) {
    if ((automation_.crossfade().state.load(std::memory_order_acquire) & MixerAutomation::Crossfade::RUNNING) &&
        automation_.crossfade().version.load(std::memory_order_relaxed) == view.version) {
        _generate_crossfade_audio(out, frames, view);
    } else {
        _generate_solo_mode(out, frames, view);
    }
    _mix_switch_intro(out, frames, view);
}

void Mixer::_generate_crossfade_audio(float* out, std::size_t frames, const RenderView& view) {
    MixerAutomation::Crossfade& crossfade = automation_.crossfade();
    const std::uint32_t state = crossfade.state.load(std::memory_order_acquire);
    const std::int64_t total = crossfade.total.load(std::memory_order_relaxed);
    const std::int64_t done_before = crossfade.done.load(std::memory_order_relaxed);
    const int from = crossfade.from.load(std::memory_order_relaxed);
    const int to = crossfade.to.load(std::memory_order_relaxed);
    const std::uint32_t version = crossfade.version.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!(state & MixerAutomation::Crossfade::RUNNING) || crossfade.state.load(std::memory_order_relaxed) != state ||
        version != view.version) {
        // Started again, or cancelled, while it was read: this block plays as if none ran.
        _generate_solo_mode(out, frames, view);
        return;
    }
    const std::int64_t done = done_before + static_cast<std::int64_t>(frames);
    // Only the count it read: a crossfade started since begins at its own start.
    std::int64_t expected = done_before;
    crossfade.done.compare_exchange_strong(expected, done, std::memory_order_relaxed);
    const double fade_start = total > 0 ? static_cast<double>(done_before) / static_cast<double>(total) : 1.0;
    const double fade_end =
        total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0;

    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    const int count = static_cast<int>(view.decks->size());
    Deck* from_deck = from >= 0 && from < count ? (*view.decks)[static_cast<std::size_t>(from)].get() : nullptr;
    Deck* to_deck = to >= 0 && to < count ? (*view.decks)[static_cast<std::size_t>(to)].get() : nullptr;

    render_decks(view, frames);
    // Every deck rendered into its own block, so the from and to blocks stay apart.
    const float* from_block = nullptr;
    const float* to_block = nullptr;
    if (from_deck && from_deck->render_result_rt().rendered) from_block = take_deck_block(view, *from_deck, frames);
    if (to_deck && to_deck != from_deck && to_deck->render_result_rt().rendered)
        to_block = take_deck_block(view, *to_deck, frames);
    for (const auto& deck : *view.decks) {
        if (deck.get() == from_deck || deck.get() == to_deck) continue;
        if (deck->render_result_rt().rendered) {
            take_deck_block(view, *deck, frames);
        } else {
            _decay_deck_rms(*deck);
        }
    }

    // Linear gains from fade_start to fade_end, both ends included.
    const double step = frames > 1 ? (fade_end - fade_start) / static_cast<double>(frames - 1) : 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double gain = i + 1 == frames && frames > 1 ? fade_end : fade_start + step * static_cast<double>(i);
        const float g = static_cast<float>(gain);
        const float keep = static_cast<float>(1.0 - gain);
        float left = 0.0f, right = 0.0f;
        if (from_block) {
            left += from_block[2 * i] * keep;
            right += from_block[2 * i + 1] * keep;
        }
        if (to_block) {
            left += to_block[2 * i] * g;
            right += to_block[2 * i + 1] * g;
        }
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    soft_clip(out, frames * 2);
    if (done >= total) _finish_crossfade(view, state, from, to);
}

void Mixer::_finish_crossfade(const RenderView& view, std::uint32_t state, int from, int to) noexcept {
    MixerAutomation::Crossfade& crossfade = automation_.crossfade();
    std::uint32_t expected = state;
    // A cancel by the deck list, or a new crossfade, may have come first: then nothing changes
    // and no hook fires.
    if (!crossfade.state.compare_exchange_strong(expected, state & ~MixerAutomation::Crossfade::RUNNING,
                                                 std::memory_order_acq_rel))
        return;
    // One attempt, within the list version just rendered: a list change or a manual switch that
    // came in meanwhile wins.
    std::uint64_t active = active_state_.load(std::memory_order_acquire);
    if (active_version(active) != view.version) return;
    if (!active_state_.compare_exchange_strong(active, pack_active(view.version, to), std::memory_order_acq_rel)) return;
    post_event_rt({MixerEvent::Kind::ActiveDeckChange, 0, from, to});
    if (mode_value() == MixerMode::Automatic) post_event_rt({MixerEvent::Kind::AutoSwitchAnnounce, 0, from, to});
}

void Mixer::_mix_switch_intro(float* out, std::size_t frames, const RenderView& view) noexcept {
    if (!view.readers) return;
    const auto intro = view.readers->intro.read();
    if (!intro || !intro->audio || intro->finished.load(std::memory_order_acquire) || intro_buffer_.size() < frames * 2) {
        return;
    }
    const DecodedAudio& audio = *intro->audio;
    const std::int64_t length = std::min<std::int64_t>(audio.frames, static_cast<std::int64_t>(audio.samples.size() / 2));
    const std::int64_t position = intro->position.load(std::memory_order_relaxed);
    if (position >= length) {
        intro->finished.store(true, std::memory_order_release);
        return;
    }
    const auto want = static_cast<std::int64_t>(frames);
    const std::int64_t take = std::min(want, length - position);
    float* block = intro_buffer_.data();
    std::copy(audio.samples.data() + position * 2, audio.samples.data() + (position + take) * 2, block);
    std::fill(block + take * 2, block + frames * 2, 0.0f);
    if (take < want) {
        intro->finished.store(true, std::memory_order_release);
    } else {
        intro->position.store(position + take, std::memory_order_relaxed);
    }
    const float* blocks[2] = {out, block};
    AudioEngine::mix_audio(std::span<const float* const>(blocks, 2), frames, out);
}

// --- multiroom ------------------------------------------------------------------------------------

MultiroomRouting::BlockRenderer Mixer::make_routing_renderer() {
    auto readers = std::make_shared<RenderReaders>(make_render_readers());
    MultiroomRouting::BlockRenderer renderer;
    renderer.render = [this, readers](std::size_t frames, const RoutingTable& table) {
        const rt::ScopedFlushDenormals flush;
        const RenderPins pins = pin_render_view(*readers);
        _render_multiroom_block(frames, pins.view, table);
    };
    renderer.master = [this](float* block, std::size_t frames) {
        const rt::ScopedFlushDenormals flush;
        _handle_virtual_master_output(block, frames);
    };
    return renderer;
}

void Mixer::_render_multiroom_block(std::size_t frames, const RenderView& view, const RoutingTable& table) {
    const std::size_t samples = frames * 2;
    std::fill(table.virtual_sum.begin(), table.virtual_sum.begin() + samples, 0.0f);
    for (auto& mix : table.slot_mix) std::fill(mix.begin(), mix.begin() + samples, 0.0f);
    if (view.decks) {
        render_decks(view, frames);
        sum_deck_blocks(view, frames, table.virtual_sum.data(), &table);
    }
    for (auto& mix : table.slot_mix) {
        const float* sum = mix.data();
        AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, mix.data());
    }
    const float* sum = table.virtual_sum.data();
    AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, table.virtual_sum.data());
}

void Mixer::_handle_virtual_master_output(float* block, std::size_t frames) noexcept {
    virtual_master_gain_.set_target(static_cast<float>(master_volume()));
    rt::apply_gain(block, frames, virtual_master_gain_);
    try {
        master_effects_->process(block, frames);
    } catch (...) {
        std::fill(block, block + frames * 2, 0.0f);
    }
    _handle_master_capture_output(block, frames);
}

void Mixer::sum_deck_blocks(const RenderView& view, std::size_t frames, float* sum, const RoutingTable* table) noexcept {
    const std::size_t samples = frames * 2;
    for (const auto& deck : *view.decks) {
        if (!deck->render_result_rt().rendered) {
            _decay_deck_rms(*deck);
            continue;
        }
        const float* block = take_deck_block(view, *deck, frames);
        if (!block) continue;  // silence
        for (std::size_t i = 0; i < samples; ++i) sum[i] += block[i];
        const int slot = table ? table->slot_of(deck->deck_id()) : -1;
        if (slot < 0) continue;
        float* mix = table->slot_mix[static_cast<std::size_t>(slot)].data();
        for (std::size_t i = 0; i < samples; ++i) mix[i] += block[i];
    }
}

void Mixer::_generate_multiroom_master(float* out, std::size_t frames, const RenderView& view) {
    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    render_decks(view, frames);
    sum_deck_blocks(view, frames, out, nullptr);
    const float* sum = out;
    AudioEngine::mix_audio(std::span<const float* const>(&sum, 1), frames, out);
}

// --- the render step -------------------------------------------------------------------------------

void Mixer::render_deck_task(void* context, std::size_t index, bool on_pool_thread) noexcept {
    const auto& job = *static_cast<const DeckRenderJob*>(context);
    const std::size_t begin = index * job.group;
    job.mixer->render_deck_group(*job.decks, begin, std::min(begin + job.group, job.decks->size()), job.frames,
                                 on_pool_thread);
}

void Mixer::render_decks(const RenderView& view, std::size_t frames) noexcept {
    if (!view.decks) return;
    const DeckList& decks = *view.decks;
    std::size_t chains = 0;
    for (const auto& deck : decks) {
        if (!deck->is_playing()) continue;
        const EffectChain* chain = deck->effects();
        if (chain && chain->enabled() && chain->board_size() > 0) ++chains;
    }
    RenderPool& pool = engine_.render_pool();
    const bool shared = chains >= MIN_PARALLEL_CHAINS && pool.thread_count() > 0;
    // Decks go in groups whose effect chains run side by side, as large as leaves every thread
    // that renders a group of its own.
    const std::size_t threads = shared ? static_cast<std::size_t>(pool.thread_count()) + 1 : 1;
    const std::size_t group = std::clamp<std::size_t>(chains / threads, 1, EffectChain::GROUP_DECKS);
    const std::size_t items = (decks.size() + group - 1) / group;
    DeckRenderJob job{this, &decks, frames, group};
    if (shared) {
        pool.run(&render_deck_task, &job, items, (chains + group - 1) / group - 1);
        // Live sources are left for this thread: their buffers are shared with reader threads.
        for (const auto& deck : decks)
            if (deck->render_result_rt().deferred) render_deck_step(*deck, frames, false);
    } else {
        for (std::size_t i = 0; i < items; ++i) render_deck_task(&job, i, false);
    }
}

void Mixer::render_deck_group(const DeckList& decks, std::size_t begin, std::size_t end, std::size_t frames,
                              bool on_pool_thread) noexcept {
    PendingChains pending;
    for (std::size_t i = begin; i < end; ++i) render_deck_step(*decks[i], frames, on_pool_thread, &pending);
    if (pending.count == 0) return;
    EffectChain::process_together(pending.chains, pending.blocks, pending.count, frames);
    for (std::size_t i = 0; i < pending.count; ++i) _update_deck_rms(*pending.decks[i], pending.blocks[i], frames);
}

void Mixer::render_deck_step(Deck& deck, std::size_t frames, bool on_pool_thread, PendingChains* pending) noexcept {
    Deck::RenderResult& result = deck.render_result_rt();
    result = Deck::RenderResult{};
    if (!deck.is_playing()) {
        // Silent now: when it plays again its gains start where they are set, not where they were.
        deck.left_gain_rt().unprime();
        deck.right_gain_rt().unprime();
        return;
    }
    if (on_pool_thread && deck.is_stream()) {
        result.deferred = true;
        return;
    }
    result.rendered = true;
    result.block = _get_deck_audio(deck, frames, pending);
}

const float* Mixer::take_deck_block(const RenderView& view, Deck& deck, std::size_t frames) noexcept {
    const Deck::RenderResult& result = deck.render_result_rt();
    if (result.ended) {
        if (result.old_state != result.new_state) {
            post_event_rt({MixerEvent::Kind::DeckStateChange, deck.deck_id(), static_cast<int>(result.old_state),
                           static_cast<int>(result.new_state)});
        }
        post_event_rt({MixerEvent::Kind::PlaybackEnd, deck.deck_id(), 0, 0});
    }
    if (result.block) DeckRecorders::feed_rt(view.recorders, deck.deck_id(), result.block, frames);
    return result.block;
}

// --- one deck --------------------------------------------------------------------------------------

const float* Mixer::_get_deck_audio(Deck& deck, std::size_t frames, PendingChains* pending) noexcept {
    float* block = deck.render_buffer_rt();
    try {
        DeckRead read = deck.is_stream() ? read_live_block_rt(deck, block, frames) : DeckRead::NoLiveSource;
        if (read == DeckRead::NoLiveSource) read = read_file_block_rt(deck, block, frames);
        switch (read) {
            case DeckRead::Audio: process_deck_block_rt(deck, block, frames, pending); return block;
            case DeckRead::Ended: _decay_deck_rms(deck); return nullptr;
            case DeckRead::Silence:
            case DeckRead::NoLiveSource: break;
        }
        _decay_deck_rms(deck);
        std::fill(block, block + frames * 2, 0.0f);
        return block;
    } catch (const std::exception& e) {
        rt_log_->log_rt_fmt(utils::LogLevel::Error, "Error getting deck audio: {}", e.what());
        return nullptr;
    } catch (...) {
        rt_log_->log_rt(utils::LogLevel::Error, "Error getting deck audio: unknown error");
        return nullptr;
    }
}

Mixer::DeckRead Mixer::read_live_block_rt(Deck& deck, float* block, std::size_t frames) {
    const auto source = deck.live_source_rt();
    if (!source || !source->source) return DeckRead::NoLiveSource;
    if (source->source->has_ended()) {
        // An on-demand stream that has played through ends like a file, but posts its hooks at once.
        DeckState old_state{}, new_state{};
        if (deck.stop_at_end_rt(old_state, new_state)) {
            if (old_state != new_state) {
                post_event_rt({MixerEvent::Kind::DeckStateChange, deck.deck_id(), static_cast<int>(old_state),
                               static_cast<int>(new_state)});
            }
            post_event_rt({MixerEvent::Kind::PlaybackEnd, deck.deck_id(), 0, 0});
        }
        return DeckRead::Ended;
    }
    return source->source->get_audio_data(block, frames) ? DeckRead::Audio : DeckRead::Silence;
}

Mixer::DeckRead Mixer::read_file_block_rt(Deck& deck, float* block, std::size_t frames) noexcept {
    const auto entry = deck.cache_entry_rt();
    if (!entry || entry->generation != deck.source_generation() || (entry->frames > 0 && !entry->samples)) {
        // Not decoded yet (or a stale decode): silence, the position holds.
        return DeckRead::Silence;
    }
    const std::int64_t length = entry->frames;
    const std::int64_t position = deck.position();
    std::int64_t start = position;
    if (start >= length) {
        if (!deck.loop()) {
            record_end_of_file_rt(deck);
            return DeckRead::Ended;
        }
        if (length == 0) return DeckRead::Silence;  // a looping file without frames
        start = 0;
    }
    if (entry->progress &&
        entry->progress->frames() < std::min(length, start + static_cast<std::int64_t>(frames))) {
        return DeckRead::Silence;  // not decoded this far yet: the position holds
    }
    const std::int64_t next =
        copy_file_frames_rt(entry->samples, length, start, static_cast<std::int64_t>(frames), deck.loop(), block);
    deck.advance_position_rt(position, next);
    return DeckRead::Audio;
}

std::int64_t Mixer::copy_file_frames_rt(const float* audio, std::int64_t length, std::int64_t start,
                                        std::int64_t count, bool loop, float* block) noexcept {
    const std::int64_t end = start + count;
    if (end <= length) {
        std::copy(audio + start * 2, audio + end * 2, block);
        return end;
    }
    if (loop) {
        std::int64_t written = 0;
        std::int64_t index = start;
        while (written < count) {
            const std::int64_t take = std::min(count - written, length - index);
            std::copy(audio + index * 2, audio + (index + take) * 2, block + written * 2);
            written += take;
            index += take;
            if (index >= length) index = 0;
        }
        return (start + count) % length;
    }
    const std::int64_t take = length - start;
    std::copy(audio + start * 2, audio + length * 2, block);
    std::fill(block + take * 2, block + count * 2, 0.0f);
    return length;
}

void Mixer::record_end_of_file_rt(Deck& deck) noexcept {
    // The hooks are posted by the mix, in its deck order (take_deck_block).
    Deck::RenderResult& result = deck.render_result_rt();
    DeckState old_state{}, new_state{};
    if (deck.stop_at_end_rt(old_state, new_state)) {
        result.ended = true;
        result.old_state = old_state;
        result.new_state = new_state;
    }
}

void Mixer::process_deck_block_rt(Deck& deck, float* block, std::size_t frames, PendingChains* pending) noexcept {
    const auto [left, right] = deck.get_left_right_volumes();
    rt::GainRamp& left_gain = deck.left_gain_rt();
    rt::GainRamp& right_gain = deck.right_gain_rt();
    left_gain.set_target(left);
    right_gain.set_target(right);
    rt::apply_stereo_gain(block, frames, left_gain, right_gain);
    EffectChain* chain = deck.effects();
    if (chain && pending && pending->count < EffectChain::GROUP_DECKS) {
        // The group runs the chain and then the meter (render_deck_group).
        pending->decks[pending->count] = &deck;
        pending->chains[pending->count] = chain;
        pending->blocks[pending->count] = block;
        ++pending->count;
        return;
    }
    if (chain) chain->process(block, frames);
    _update_deck_rms(deck, block, frames);
}

void Mixer::_update_deck_rms(Deck& deck, const float* block, std::size_t frames) noexcept {
    const std::size_t samples = frames * 2;
    // Sixteen running sums instead of one: a single sum is a chain of dependent additions that
    // the compiler may not reorder, and for 128 decks it took half of the render without effects.
    // Each lane adds at most a few hundred squares of samples, well within a float's precision.
    constexpr std::size_t LANES = 16;
    float lanes[LANES] = {};
    std::size_t i = 0;
    for (; i + LANES <= samples; i += LANES)
        for (std::size_t k = 0; k < LANES; ++k) lanes[k] += block[i + k] * block[i + k];
    double sum = 0.0;
    for (; i < samples; ++i) sum += static_cast<double>(block[i]) * block[i];
    for (const float lane : lanes) sum += lane;
    const float rms = samples ? static_cast<float>(std::sqrt(sum / static_cast<double>(samples))) : 0.0f;
    float level = METER_NEW_WEIGHT * rms + METER_OLD_WEIGHT * deck.rms_level();
    if (!std::isfinite(level)) level = 0.0f;
    deck.set_meter_rt(level, level_to_db(level));
}

void Mixer::_decay_deck_rms(Deck& deck) noexcept {
    const float level = METER_DECAY * deck.rms_level();
    deck.set_meter_rt(level, level_to_db(level));
}

// --- captures ------------------------------------------------------------------------------------------

void Mixer::_handle_master_capture_output(const float* block, std::size_t frames) noexcept {
    // Both feeds only copy the block into a preallocated ring and never raise.
    if (Recorder* master = recorder()) {
        if (master->is_recording()) {
            master->write_frames(block, frames);
        } else {
            master->buffer_frames(block, frames);
        }
    }
    if (IcecastStreamer* live = streamer()) live->write_frames(block, frames);
}

}  // namespace zentavo::audio
