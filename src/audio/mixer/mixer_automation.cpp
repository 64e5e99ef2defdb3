// Automatic mode of the mixer: crossfades (started by the control side, rendered and finished on
// the audio thread), switch intros (decoded off the audio thread, cached by path, overlaid on the
// solo and automatic mixes), the automation thread with timed and level-based switching, and the
// announcement of an automatic switch (an intro, or the deck's name spoken).
// Threads: the audio thread only reads the crossfade counters and the current intro and hands the
// end of a crossfade (hook and announcement) to the event thread. The automation thread waits on
// the engine's clock, so tests drive it with a manual clock. Intro clips are decoded on first use
// by a decode thread of their own; whoever needs the clip waits for it, and every stop ends that
// wait at once (the decode runs on, touching only the loader it co-owns).
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <set>

#include "audio/mixer/mixer.h"
#include "config/constants.h"
#include "utils/logger.h"
#include "utils/tts/speech_output.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("mixer"); }

/// The shortest automation wait and sleep step, in seconds.
constexpr double MIN_SWITCH_WAIT = 0.5;
constexpr double SLEEP_STEP = 0.5;

std::int64_t to_ns(Clock::time_point t) { return t.time_since_epoch().count(); }

Clock::duration seconds_to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool has_source(const Deck& deck) {
    const auto path = deck.file_path();
    return path && !path->empty();
}

}  // namespace

/// The intro in progress: the clip and its play position, replaced as one unit. The audio thread
/// advances the position and marks the end; it never drops the clip itself.
struct Mixer::SwitchIntro {
    std::shared_ptr<const DecodedAudio> audio;
    mutable std::atomic<std::int64_t> position{0};
    mutable std::atomic<bool> finished{false};
};

/// One automation thread with its own stop signal; `done` tells the stopper it has ended.
struct Mixer::AutomationThread {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};

/// Decoded intro clips by path, and the decodes in progress. Shared with the decode threads.
struct Mixer::IntroLoader {
    using Stamp = std::optional<std::filesystem::file_time_type>;
    struct Failure {
        Stamp stamp;  // the file's modification time when it failed (absent: missing)
        bool warned = false;
    };
    std::mutex mutex;
    std::condition_variable_any changed;
    std::map<std::string, std::shared_ptr<const DecodedAudio>> cache;
    std::map<std::string, Failure> failed;
    std::set<std::string> loading;
    int running = 0;
    bool abandoned = false;

    static Stamp stamp_of(const std::string& path) {
        std::error_code ec;
        auto time = std::filesystem::last_write_time(path, ec);
        if (ec) return std::nullopt;
        return time;
    }
};

void Mixer::init_intro_loader() {
    intro_loader_ = std::make_shared<IntroLoader>();
}

void Mixer::abandon_intro_decodes() {
    {
        std::lock_guard lock(intro_loader_->mutex);
        intro_loader_->abandoned = true;
    }
    intro_loader_->changed.notify_all();
}

void Mixer::finish_intro_loader() {
    abandon_intro_decodes();
    auto loader = intro_loader_;
    std::unique_lock lock(loader->mutex);
    if (!loader->changed.wait_for(lock, std::chrono::seconds(1), [&] { return loader->running == 0; })) {
        log().warning("An intro decode did not end within 1 s; it finishes on its own");
    }
}

// --- crossfades -------------------------------------------------------------------------------------

std::optional<Mixer::ActiveChange> Mixer::start_crossfade_locked(int from_position, int to_position) {
    const double duration = crossfade_duration();
    const double total = std::isfinite(duration) ? std::floor(duration * sample_rate_) : 0.0;
    if (!(total >= 1.0)) {
        // A crossfade without samples is an immediate switch.
        crossfade_running_.store(false, std::memory_order_release);
        return set_active_deck_locked(to_position);
    }
    // Counters first: the running flag publishes them to the audio thread. The version ties the
    // positions to the list they were taken from.
    crossfade_running_.store(false, std::memory_order_release);
    crossfade_from_.store(from_position, std::memory_order_relaxed);
    crossfade_to_.store(to_position, std::memory_order_relaxed);
    crossfade_total_.store(static_cast<std::int64_t>(std::min(total, 9.0e18)), std::memory_order_relaxed);
    crossfade_done_.store(0, std::memory_order_relaxed);
    crossfade_version_.store(list_version_, std::memory_order_relaxed);
    crossfade_running_.store(true, std::memory_order_release);
    return std::nullopt;
}

void Mixer::_generate_automatic_mode(float* out, std::size_t frames, const RenderView& view) {
    if (crossfade_running_.load(std::memory_order_acquire) &&
        crossfade_version_.load(std::memory_order_relaxed) == view.version) {
        _generate_crossfade_audio(out, frames, view);
    } else {
        _generate_solo_mode(out, frames, view);
    }
    _mix_switch_intro(out, frames, view);
}

void Mixer::_generate_crossfade_audio(float* out, std::size_t frames, const RenderView& view) {
    const std::int64_t total = crossfade_total_.load(std::memory_order_relaxed);
    const std::int64_t done_before = crossfade_done_.load(std::memory_order_relaxed);
    const std::int64_t done = done_before + static_cast<std::int64_t>(frames);
    crossfade_done_.store(done, std::memory_order_relaxed);
    const double fade_start = total > 0 ? static_cast<double>(done_before) / static_cast<double>(total) : 1.0;
    const double fade_end =
        total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0;

    std::fill(out, out + frames * 2, 0.0f);
    if (!view.decks) return;
    const int count = static_cast<int>(view.decks->size());
    const int from = crossfade_from_.load(std::memory_order_relaxed);
    const int to = crossfade_to_.load(std::memory_order_relaxed);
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
        out[2 * i] = std::tanh(left);
        out[2 * i + 1] = std::tanh(right);
    }
    if (done >= total) _finish_crossfade(view);
}

void Mixer::_finish_crossfade(const RenderView& view) noexcept {
    bool expected = true;
    // A cancel by the deck list may have come first: then nothing changes and no hook fires.
    if (!crossfade_running_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return;
    const int from = crossfade_from_.load(std::memory_order_relaxed);
    const int to = crossfade_to_.load(std::memory_order_relaxed);
    // One attempt, within the list version just rendered: a list change or a manual switch that
    // came in meanwhile wins.
    std::uint64_t state = active_state_.load(std::memory_order_acquire);
    if (active_version(state) != view.version) return;
    if (!active_state_.compare_exchange_strong(state, pack_active(view.version, to), std::memory_order_acq_rel)) return;
    post_event_rt({MixerEvent::Kind::ActiveDeckChange, 0, from, to});
    if (mode_value() == MixerMode::Automatic) post_event_rt({MixerEvent::Kind::AutoSwitchAnnounce, 0, from, to});
}

// --- switch intros -------------------------------------------------------------------------------------

std::shared_ptr<const DecodedAudio> Mixer::load_switch_intro(const Deck& deck, std::stop_token stop) {
    const auto path = deck.intro_file();
    if (!path || path->empty()) return nullptr;
    auto loader = intro_loader_;
    std::unique_lock lock(loader->mutex);
    if (auto it = loader->cache.find(*path); it != loader->cache.end()) return it->second;
    if (auto failure = loader->failed.find(*path); failure != loader->failed.end()) {
        // Tried again only once the file itself has changed (or appeared).
        if (failure->second.stamp == IntroLoader::stamp_of(*path)) return nullptr;
        loader->failed.erase(failure);
    }
    if (loader->abandoned) return nullptr;
    if (!loader->loading.count(*path)) {
        loader->loading.insert(*path);
        ++loader->running;
        std::thread([loader, file = *path, settings = engine_.decode_settings()] {
            auto audio = AudioEngine::decode_audio_file(file, settings);
            {
                std::lock_guard done(loader->mutex);
                loader->loading.erase(file);
                if (audio) {
                    loader->cache[file] = std::move(audio);
                } else {
                    loader->failed[file] = IntroLoader::Failure{IntroLoader::stamp_of(file), false};
                }
                --loader->running;
            }
            loader->changed.notify_all();
        }).detach();
    }
    loader->changed.wait(lock, stop, [&] { return loader->abandoned || !loader->loading.count(*path); });
    if (loader->abandoned || stop.stop_requested()) return nullptr;
    if (auto it = loader->cache.find(*path); it != loader->cache.end()) return it->second;
    if (auto failure = loader->failed.find(*path); failure != loader->failed.end() && !failure->second.warned) {
        failure->second.warned = true;
        lock.unlock();
        log().warning("Failed to load intro file for Deck {}: {}", deck.deck_id(), *path);
    }
    return nullptr;
}

void Mixer::preload_switch_intros() {
    for (const auto& deck : deck_snapshot()) load_switch_intro(*deck, {});
}

bool Mixer::start_switch_intro(Deck& deck, std::stop_token stop) {
    std::shared_ptr<const SwitchIntro> next;
    if (auto audio = load_switch_intro(deck, stop)) {
        auto intro = std::make_shared<SwitchIntro>();
        intro->audio = std::move(audio);
        next = std::move(intro);
    }
    const bool started = next != nullptr;
    current_intro_.publish(std::move(next));
    return started;
}

void Mixer::clear_switch_intros() {
    current_intro_.publish(nullptr);
    std::map<std::string, std::shared_ptr<const DecodedAudio>> cache;
    {
        std::lock_guard lock(intro_loader_->mutex);
        cache.swap(intro_loader_->cache);
        intro_loader_->failed.clear();
    }
}

bool Mixer::switch_intro_active() const {
    const auto intro = current_intro_.current();
    return intro && !intro->finished.load(std::memory_order_acquire);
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

// --- announcements and the level check ---------------------------------------------------------------------

void Mixer::_announce_auto_switch(int position) { announce_auto_switch(position, {}); }

void Mixer::announce_auto_switch(int position, std::stop_token stop) {
    auto deck = get_deck(position);
    if (!deck) return;
    if (start_switch_intro(*deck, stop)) return;
    if (stop.stop_requested()) return;
    if (utils::SpeechOutput* tts = tts_manager()) tts->speak(deck->name());
}

std::optional<int> Mixer::_check_level_switch() {
    const auto now = engine_.clock()->now();
    if (to_ns(now) < level_hold_deadline_ns_.load(std::memory_order_relaxed)) return std::nullopt;
    if (crossfade_running()) return std::nullopt;
    DeckList decks;
    int active;
    {
        std::lock_guard lock(deck_list_mutex_);
        decks = decks_;
        active = active_deck_index();
    }
    const double threshold = level_threshold_db();
    if (active >= 0 && active < static_cast<int>(decks.size()) &&
        decks[static_cast<std::size_t>(active)]->rms_level_db() >= threshold) {
        return std::nullopt;
    }
    const double trigger = threshold + level_hysteresis_db();
    double best = -60.0;
    std::optional<int> target;
    for (int i = 0; i < static_cast<int>(decks.size()); ++i) {
        const Deck& deck = *decks[static_cast<std::size_t>(i)];
        if (i == active || !has_source(deck) || !deck.is_playing()) continue;
        const double level = deck.rms_level_db();
        if (level > trigger && level > best) {
            best = level;
            target = i;
        }
    }
    return target;
}

// --- the automation thread -------------------------------------------------------------------------------------

void Mixer::start_automatic_switching() {
    std::optional<ActiveChange> change;
    {
        std::lock_guard lock(automation_mutex_);
        if (automation_) {
            std::lock_guard state(automation_->mutex);
            if (!automation_->done) return;
            if (automation_->thread.joinable()) automation_->thread.join();
            automation_.reset();
        }
        {
            std::lock_guard list_lock(deck_list_mutex_);
            std::vector<int> sourced;
            for (int i = 0; i < static_cast<int>(decks_.size()); ++i)
                if (has_source(*decks_[static_cast<std::size_t>(i)])) sourced.push_back(i);
            const int active = active_deck_index();
            if (!sourced.empty() && std::find(sourced.begin(), sourced.end(), active) == sourced.end()) {
                change = set_active_deck_locked(sourced.front());
            }
        }
        auto context = std::make_shared<AutomationThread>();
        context->thread = std::thread([this, context] {
            _automatic_switch_loop(context->stop.get_token());
            std::lock_guard state(context->mutex);
            context->done = true;
            context->ended.notify_all();
        });
        automation_ = std::move(context);
    }
    // Outside the automation and deck-list locks: the listener may call back into the mixer.
    if (change) fire_active_deck_change(-1, change->new_position);
}

void Mixer::stop_automatic_switching() {
    std::shared_ptr<AutomationThread> context;
    {
        std::lock_guard lock(automation_mutex_);
        context = std::move(automation_);
    }
    const bool final_stop = cleaned_up_.load();
    if (context) {
        context->stop.request_stop();
        std::unique_lock state(context->mutex);
        const bool ended = final_stop ? (context->ended.wait(state, [&] { return context->done; }), true)
                                      : context->ended.wait_for(state, std::chrono::seconds(1),
                                                                [&] { return context->done; });
        state.unlock();
        if (ended) {
            if (context->thread.joinable()) context->thread.join();
        } else {
            log().warning("Automatic switching did not stop within 1 s");
            std::lock_guard lock(automation_mutex_);
            lingering_automation_.push_back(std::move(context));
        }
    }
    if (final_stop) {
        std::vector<std::shared_ptr<AutomationThread>> lingering;
        {
            std::lock_guard lock(automation_mutex_);
            lingering.swap(lingering_automation_);
        }
        for (auto& thread : lingering)
            if (thread->thread.joinable()) thread->thread.join();
    }
}

bool Mixer::automation_running() const {
    std::lock_guard lock(automation_mutex_);
    if (!automation_) return false;
    std::lock_guard state(automation_->mutex);
    return !automation_->done;
}

void Mixer::_automatic_switch_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            automation_cycle(stop);
        } catch (const std::exception& e) {
            // One failed cycle must not end automatic mode: log it, pause briefly, go on.
            log().error("Error in automatic switching: {}", e.what());
            engine_.clock()->wait_until(engine_.clock()->now() + seconds_to_duration(MIN_SWITCH_WAIT), stop);
        } catch (...) {
            log().error("Error in automatic switching: {}", "unknown error");
            engine_.clock()->wait_until(engine_.clock()->now() + seconds_to_duration(MIN_SWITCH_WAIT), stop);
        }
    }
}

void Mixer::automation_cycle(std::stop_token stop) {
    Clock& clock = *engine_.clock();
    const double interval = static_cast<double>(auto_switch_interval());
    double wait = interval;
    if (crossfade_enabled()) wait = std::max(MIN_SWITCH_WAIT, interval - crossfade_duration());
    // An interval of zero or less (or a broken value) still waits between switches.
    if (!(wait >= MIN_SWITCH_WAIT)) wait = MIN_SWITCH_WAIT;
    wait = std::min(wait, 86400.0);

    const auto end = clock.now() + seconds_to_duration(wait);
    while (true) {
        const auto now = clock.now();
        if (now >= end) break;
        const auto step = std::min(end - now, seconds_to_duration(SLEEP_STEP));
        if (!clock.wait_until(now + step, stop)) return;
        if (stop.stop_requested()) return;
        if (!level_switch_enabled()) continue;
        const auto target = _check_level_switch();
        if (!target) continue;
        if (stop.stop_requested()) return;
        std::optional<ActiveChange> change;
        bool crossfading = false;
        {
            // Checked and started under the deck-list lock, like a manual next_deck.
            std::lock_guard lock(deck_list_mutex_);
            if (crossfade_enabled() && !crossfade_running_.load(std::memory_order_acquire)) {
                change = start_crossfade_locked(active_deck_index(), *target);
                crossfading = !change;
            } else {
                change = set_active_deck_locked(*target);
            }
        }
        if (change) finish_active_change(*change, false);
        if (!crossfading) announce_auto_switch(*target, stop);
        const double hold = level_hold_time();
        level_hold_deadline_ns_.store(
            to_ns(clock.now() + seconds_to_duration(std::isfinite(hold) ? std::clamp(hold, 0.0, 86400.0) : 0.0)),
            std::memory_order_relaxed);
        return;  // a level switch restarts the cycle
    }
    if (stop.stop_requested()) return;
    const bool before = crossfade_running();
    next_deck();
    const bool after = crossfade_running();
    if (!before && !after) announce_auto_switch(active_deck_index(), stop);
}

}  // namespace zentavo::audio
