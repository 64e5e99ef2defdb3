/*
 * Switches decks automatically from one control thread and plays or speaks an announcement for the
 * new deck. A cycle sleeps in short steps until its wait is over, looking between steps for a
 * level-based switch; either way the switch itself is made by Core, and an announcement follows
 * only when no crossfade is involved. Intro clips are decoded on detached threads that share a
 * reference-counted loader with this object, so they can outlive it. Crossfade parameters and
 * timing marks pass between threads as atomics, while mutex_ guards only the control thread's
 * handle.
 */
#include "audio/mixer/mixer_automation.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/mixer.h"
#include "utils/logger.h"
#include "utils/tts/speech_output.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("mixer"); }

/// The shortest automation wait and sleep step, in seconds.
constexpr double MIN_SWITCH_WAIT = 0.5;
constexpr double SLEEP_STEP = 0.5;

// Yields the raw tick count of Clock, so a time point can sit in an atomic integer; cycle()
// rebuilds it with Clock::duration without loss.
std::int64_t to_ns(Clock::time_point t) { return t.time_since_epoch().count(); }

// Truncates to whole clock ticks. Callers bound the value first, because a NaN or a huge double
// has no valid integer tick count.
Clock::duration seconds_to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool has_source(const Deck& deck) {
    const auto path = deck.file_path();
    return path && !path->empty();
}

}  // namespace

/// Decoded intro clips by path, and the decodes in progress. Shared with the decode threads.
struct MixerAutomation::IntroLoader {
    using Stamp = std::optional<std::filesystem::file_time_type>;
    struct Failure {
        Stamp stamp;  // the file's modification time when it failed (absent: missing)
        bool warned = false;
    };
    std::mutex mutex;
    // The _any variant is needed because load_switch_intro waits with a stop token.
    std::condition_variable_any changed;
    std::map<std::string, std::shared_ptr<const DecodedAudio>> cache;
    std::map<std::string, Failure> failed;
    std::set<std::string> loading;
    int running = 0;
    // Once set, no new decode starts and waiting callers give up; clips already cached are still
    // handed out.
    bool abandoned = false;

    static Stamp stamp_of(const std::string& path) {
        std::error_code ec;
        auto time = std::filesystem::last_write_time(path, ec);
        // A missing file gives an empty stamp. Two empty stamps compare equal, so the path stays
        // failed until the file appears.
        if (ec) return std::nullopt;
        return time;
    }
};

MixerAutomation::MixerAutomation(Mixer& mixer, Core& core)
    : mixer_(mixer),
      core_(core),
      engine_(mixer.audio_engine()),
      sample_rate_(mixer.audio_engine().sample_rate()),
      intro_loader_(std::make_shared<IntroLoader>()) {}

// Waits at most one second for running decodes. A slower one is harmless to this object's memory,
// since its thread holds its own reference to the loader and never uses this.
MixerAutomation::~MixerAutomation() {
    abandon_intro_decodes();
    auto loader = intro_loader_;
    std::unique_lock lock(loader->mutex);
    if (!loader->changed.wait_for(lock, std::chrono::seconds(1), [&] { return loader->running == 0; })) {
        log().warning("An intro decode did not end within 1 s; it finishes on its own");
    }
}

// NaN and infinity are dropped and the earlier value stays in place.
void MixerAutomation::store_finite(std::atomic<double>& field, double value) noexcept {
    if (std::isfinite(value)) field.store(value, std::memory_order_relaxed);
}

void MixerAutomation::abandon_intro_decodes() {
    {
        // Setting the flag under the mutex keeps a waiter from missing it between testing its
        // condition and going to sleep.
        std::lock_guard lock(intro_loader_->mutex);
        intro_loader_->abandoned = true;
    }
    intro_loader_->changed.notify_all();
}

// --- crossfades -------------------------------------------------------------------------------------

bool MixerAutomation::start_crossfade(int from_position, int to_position, std::uint32_t list_version) noexcept {
    const double duration = crossfade_duration();
    const double total = std::isfinite(duration) ? std::floor(duration * sample_rate_) : 0.0;
    // Stopped, and a new count: a renderer still reading the last crossfade's fields sees the
    // change when it reads the state again. (One writer: the deck-list lock is held.)
    const std::uint32_t next = (crossfade_.state.load(std::memory_order_relaxed) | Crossfade::RUNNING) + 1;
    // Setting RUNNING before adding 1 makes the carry clear it and raise the count. With RUNNING
    // as bit 0, state 5 becomes 6 here and 7 once started; a stopped 6 becomes 8.
    crossfade_.state.store(next, std::memory_order_relaxed);
    // Keeps the field writes below from becoming visible ahead of the stopped state.
    std::atomic_thread_fence(std::memory_order_release);
    // A crossfade without samples is an immediate switch.
    if (!(total >= 1.0)) return false;
    crossfade_.from.store(from_position, std::memory_order_relaxed);
    crossfade_.to.store(to_position, std::memory_order_relaxed);
    // The cap stays below the 64-bit signed maximum of about 9.22e18, so the cast is defined.
    crossfade_.total.store(static_cast<std::int64_t>(std::min(total, 9.0e18)), std::memory_order_relaxed);
    crossfade_.done.store(0, std::memory_order_relaxed);
    crossfade_.version.store(list_version, std::memory_order_relaxed);
    // The release store comes last: a reader that acquires this state also sees all the fields
    // written above.
    crossfade_.state.store(next | Crossfade::RUNNING, std::memory_order_release);
    return true;
}

// --- switch intros -------------------------------------------------------------------------------------

std::shared_ptr<const DecodedAudio> MixerAutomation::load_switch_intro(const Deck& deck, std::stop_token stop) {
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
        // Registered before the lock is released, so a second caller for this path waits instead
        // of starting another decode.
        loader->loading.insert(*path);
        ++loader->running;
        // The thread captures the loader and copies of its inputs, not this, and decodes without
        // holding the mutex.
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
    // The wait releases the mutex, which lets the decode thread store its result.
    loader->changed.wait(lock, stop, [&] { return loader->abandoned || !loader->loading.count(*path); });
    if (loader->abandoned || stop.stop_requested()) return nullptr;
    if (auto it = loader->cache.find(*path); it != loader->cache.end()) return it->second;
    // The warned flag limits the log to one warning per recorded failure; a changed file creates a
    // new record and may warn again.
    if (auto failure = loader->failed.find(*path); failure != loader->failed.end() && !failure->second.warned) {
        failure->second.warned = true;
        lock.unlock();
        log().warning("Failed to load intro file for Deck {}: {}", deck.deck_id(), *path);
    }
    return nullptr;
}

// Decks are handled one after another, each waiting for its decode. The empty stop token can't
// interrupt this; abandon_intro_decodes() can.
void MixerAutomation::preload_switch_intros() {
    for (const auto& deck : mixer_.deck_snapshot()) load_switch_intro(*deck, {});
}

bool MixerAutomation::start_switch_intro(Deck& deck, std::stop_token stop) {
    std::shared_ptr<const SwitchIntro> next;
    if (auto audio = load_switch_intro(deck, stop)) {
        auto intro = std::make_shared<SwitchIntro>();
        intro->audio = std::move(audio);
        next = std::move(intro);
    }
    const bool started = next != nullptr;
    // Published even when null, so a deck without an intro also replaces the previous deck's clip.
    current_intro_.publish(std::move(next));
    return started;
}

void MixerAutomation::clear_switch_intros() {
    current_intro_.publish(nullptr);
    // The clips are swapped into this local map so that they are released after the mutex is
    // unlocked. Decodes in progress are not cancelled and still store their result.
    std::map<std::string, std::shared_ptr<const DecodedAudio>> cache;
    {
        std::lock_guard lock(intro_loader_->mutex);
        cache.swap(intro_loader_->cache);
        intro_loader_->failed.clear();
    }
}

bool MixerAutomation::switch_intro_active() const {
    const auto intro = current_intro_.current();
    return intro && !intro->finished.load(std::memory_order_acquire);
}

// --- announcements and the level check ---------------------------------------------------------------------

void MixerAutomation::announce_auto_switch(int position, std::stop_token stop) {
    auto deck = mixer_.get_deck(position);
    if (!deck) return;
    if (start_switch_intro(*deck, stop)) return;
    // A false result above can also mean the wait was stopped; without this check the deck name
    // would be spoken during shutdown.
    if (stop.stop_requested()) return;
    if (utils::SpeechOutput* tts = mixer_.tts_manager()) tts->speak(deck->name());
}

// Picks the loudest playing deck once the active one falls below the threshold. With a threshold
// of -40 dB and hysteresis of 6 dB, an active deck at -45 gives way to one at -30 but not to one
// at -36, as the trigger is -34. An active index out of range counts as no active deck, so the
// first test is skipped.
std::optional<int> MixerAutomation::check_level_switch() {
    const auto now = engine_.clock()->now();
    if (to_ns(now) < level_hold_deadline_ns_.load(std::memory_order_relaxed)) return std::nullopt;
    if (crossfade_running()) return std::nullopt;
    int active = 0;
    const auto decks = core_.automation_decks(active);
    const double threshold = level_threshold_db();
    if (active >= 0 && active < static_cast<int>(decks.size()) &&
        decks[static_cast<std::size_t>(active)]->rms_level_db() >= threshold) {
        return std::nullopt;
    }
    const double trigger = threshold + level_hysteresis_db();
    // Also a floor: a deck at -60 dB or lower is not chosen, however low the trigger. On equal
    // levels the lower index wins.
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

void MixerAutomation::restart_cycle() noexcept {
    cycle_restart_ns_.store(to_ns(engine_.clock()->now()), std::memory_order_relaxed);
}

void MixerAutomation::start() {
    std::optional<int> activated;
    {
        std::lock_guard lock(mutex_);
        if (thread_) {
            // A live thread makes start() a no-op. One that has ended is joined before a new one
            // replaces it.
            if (thread_->running()) return;
            thread_->join();
            thread_.reset();
        }
        activated = core_.automation_activate_sourced_deck();
        thread_ = ControlThread::launch([this](std::stop_token stop) { switch_loop(stop); });
    }
    // Outside the automation and deck-list locks: the listener may call back into the mixer.
    if (activated) core_.automation_active_deck_changed(-1, *activated);
}

// The handle is moved out under the lock but waited for outside it, so running() and start()
// aren't blocked meanwhile. A final stop also joins threads that earlier stops left lingering.
void MixerAutomation::stop(bool final_stop) {
    std::shared_ptr<ControlThread> context;
    {
        std::lock_guard lock(mutex_);
        context = std::move(thread_);
    }
    if (!lingering_.stop(std::move(context), final_stop)) log().warning("Automatic switching did not stop within 1 s");
    if (final_stop) lingering_.join_all();
}

bool MixerAutomation::running() const {
    std::lock_guard lock(mutex_);
    return thread_ && thread_->running();
}

void MixerAutomation::switch_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            cycle(stop);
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

// One wait and at most one switch. With crossfades on, the wait is shortened by their length: a 10
// s interval and a 3 s crossfade wait 7 s, while a 2 s interval gives -1 and is raised to 0.5 s.
void MixerAutomation::cycle(std::stop_token stop) {
    Clock& clock = *engine_.clock();
    const double interval = static_cast<double>(auto_switch_interval());
    double wait = interval;
    if (crossfade_enabled()) wait = std::max(MIN_SWITCH_WAIT, interval - crossfade_duration());
    // An interval of zero or less (or a broken value) still waits between switches.
    if (!(wait >= MIN_SWITCH_WAIT)) wait = MIN_SWITCH_WAIT;
    wait = std::min(wait, 86400.0);

    auto start = clock.now();
    auto end = start + seconds_to_duration(wait);
    while (true) {
        // A hand switch since the cycle began: the whole wait runs again from that switch.
        const std::int64_t restarted = cycle_restart_ns_.load(std::memory_order_relaxed);
        if (restarted > to_ns(start)) {
            start = Clock::time_point(Clock::duration(restarted));
            end = start + seconds_to_duration(wait);
        }
        const auto now = clock.now();
        if (now >= end) break;
        // Short steps bound how late a hand switch or a level change is noticed; the last step is
        // cut to end exactly on time.
        const auto step = std::min(end - now, seconds_to_duration(SLEEP_STEP));
        if (!clock.wait_until(now + step, stop)) return;
        if (stop.stop_requested()) return;
        if (!level_switch_enabled()) continue;
        const auto target = check_level_switch();
        if (!target) continue;
        if (stop.stop_requested()) return;
        // Checked and started under the deck-list lock, like a manual next_deck.
        const bool crossfading = core_.automation_level_switch(*target);
        if (!crossfading) announce_auto_switch(*target, stop);
        // The hold runs from after the announcement and blocks further level switches, not timed
        // ones. A non-finite value means no hold.
        const double hold = level_hold_time();
        level_hold_deadline_ns_.store(
            to_ns(clock.now() + seconds_to_duration(std::isfinite(hold) ? std::clamp(hold, 0.0, 86400.0) : 0.0)),
            std::memory_order_relaxed);
        return;  // a level switch restarts the cycle
    }
    if (stop.stop_requested()) return;
    // Sampled on both sides of the switch, so a crossfade that was already running or has just
    // begun suppresses the announcement.
    const bool before = crossfade_running();
    const bool announced = core_.automation_timed_switch();
    const bool after = crossfade_running();
    if (!before && !after && !announced) announce_auto_switch(mixer_.active_deck_index(), stop);
}

}  // namespace zentavo::audio
