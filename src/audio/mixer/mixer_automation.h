// Automatic mode of the mixer: the automation values, the crossfade counters (started here under
// the mixer's deck-list lock, rendered and ended by the mixer's renderer), switch intros (decoded
// off the audio thread on first use, cached by path, published for the renderer to overlay), the
// automation thread with timed and level-based switching, and the announcement of an automatic
// switch (an intro, or the deck's name spoken).
// Threads: the values from any thread; start, stop and intro loading from control threads (the
// caller of set_mode, the event thread, the automation thread itself); crossfade() and the intro
// snapshot are read by render threads. The automation thread waits on the engine's clock, so tests
// drive it with a manual clock. Intro clips are decoded by a decode thread of their own; whoever
// needs a clip waits for it, and every stop ends that wait at once (the decode runs on, touching
// only the loader it co-owns). A clip that fails is warned once until its file changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio/mixer/control_thread.h"
#include "rt/snapshot.h"
#include "config/defaults.h"

namespace zentavo::audio {

class AudioEngine;
class Deck;
struct DecodedAudio;
class Mixer;

class MixerAutomation {
public:
    /// What automatic switching changes in the mixer's core, each under its deck-list lock.
    class Core {
    public:
        /// The deck list and the active position, taken together.
        virtual std::vector<std::shared_ptr<Deck>> automation_decks(int& active) const = 0;
        /// Makes the first deck with a source active unless the active deck has one; the new
        /// position (its hook not fired yet), or absent when nothing changed.
        virtual std::optional<int> automation_activate_sourced_deck() = 0;
        /// A level switch to a position: a crossfade when enabled and none runs, otherwise at once
        /// (its hook fired). True when a crossfade started.
        virtual bool automation_level_switch(int target) = 0;
        /// Fires the mixer's on_active_deck_change.
        virtual void automation_active_deck_changed(int old_position, int new_position) = 0;
        /// The timed switch: next_deck as the automation makes it (no restart of the timing).
        /// True when the switch was announced already (a crossfade without samples).
        virtual bool automation_timed_switch() = 0;

    protected:
        ~Core() = default;
    };

    /// The crossfade in progress, as the renderer reads it. `state` publishes the rest: its bit 0
    /// says it runs, the bits above count the starts. The renderer takes the other fields between
    /// two reads of `state` and trusts them only when both agree, so a start or a cancel that
    /// comes while it reads never mixes two crossfades' decks in one block. The version ties the
    /// positions to the deck list they were taken from.
    struct Crossfade {
        static constexpr std::uint32_t RUNNING = 1;
        std::atomic<std::uint32_t> state{0};
        std::atomic<int> from{0};
        std::atomic<int> to{0};
        std::atomic<std::uint32_t> version{0};
        std::atomic<std::int64_t> total{0};
        std::atomic<std::int64_t> done{0};
    };

    /// The intro in progress: the clip and its play position, replaced as one unit. The audio
    /// thread advances the position and marks the end; it never drops the clip itself.
    struct SwitchIntro {
        std::shared_ptr<const DecodedAudio> audio;
        mutable std::atomic<std::int64_t> position{0};
        mutable std::atomic<bool> finished{false};
    };
    using IntroSnapshot = rt::Snapshot<SwitchIntro, 16>;

    /// The mixer answers the deck queries of its public interface (get_deck, next_deck, ...);
    /// `core` takes the changes that need its deck-list lock.
    MixerAutomation(Mixer& mixer, Core& core);
    /// Waits at most 1 s for running intro decodes; one that takes longer ends on its own.
    ~MixerAutomation();
    MixerAutomation(const MixerAutomation&) = delete;
    MixerAutomation& operator=(const MixerAutomation&) = delete;

    // --- values (non-finite values are refused: the current one stays) ------------------------------
    int auto_switch_interval() const noexcept { return auto_switch_interval_.load(std::memory_order_relaxed); }
    void set_auto_switch_interval(int seconds) noexcept { auto_switch_interval_.store(seconds); }
    bool crossfade_enabled() const noexcept { return crossfade_enabled_.load(std::memory_order_relaxed); }
    void set_crossfade_enabled(bool enabled) noexcept { crossfade_enabled_.store(enabled); }
    double crossfade_duration() const noexcept { return crossfade_duration_.load(std::memory_order_relaxed); }
    void set_crossfade_duration(double seconds) noexcept { store_finite(crossfade_duration_, seconds); }
    bool level_switch_enabled() const noexcept { return level_switch_enabled_.load(std::memory_order_relaxed); }
    void set_level_switch_enabled(bool enabled) noexcept { level_switch_enabled_.store(enabled); }
    double level_threshold_db() const noexcept { return level_threshold_db_.load(std::memory_order_relaxed); }
    void set_level_threshold_db(double db) noexcept { store_finite(level_threshold_db_, db); }
    double level_hysteresis_db() const noexcept { return level_hysteresis_db_.load(std::memory_order_relaxed); }
    void set_level_hysteresis_db(double db) noexcept { store_finite(level_hysteresis_db_, db); }
    double level_hold_time() const noexcept { return level_hold_time_.load(std::memory_order_relaxed); }
    void set_level_hold_time(double seconds) noexcept { store_finite(level_hold_time_, seconds); }

    // --- crossfades ------------------------------------------------------------------------------------
    /// Starts a crossfade between two positions of the deck list of `list_version` (the mixer's
    /// deck-list lock held). False when the crossfade would have no samples: the caller switches
    /// at once instead.
    bool start_crossfade(int from_position, int to_position, std::uint32_t list_version) noexcept;
    /// Ends a crossfade without a switch (a deck-list change).
    void cancel_crossfade() noexcept { crossfade_.state.fetch_and(~Crossfade::RUNNING, std::memory_order_seq_cst); }
    bool crossfade_running() const noexcept {
        return (crossfade_.state.load(std::memory_order_acquire) & Crossfade::RUNNING) != 0;
    }
    /// The counters the renderer advances and ends.
    Crossfade& crossfade() noexcept { return crossfade_; }

    // --- switch intros ------------------------------------------------------------------------------------
    /// Starts the deck's intro clip (waiting for its decode unless stopped); false without one.
    bool start_switch_intro(Deck& deck, std::stop_token stop = {});
    /// True while a switch intro plays (or waits for a solo or automatic mix).
    bool switch_intro_active() const;
    /// Decodes the intro clips of all decks that are not cached yet, on the calling thread.
    void preload_switch_intros();
    /// Every wait for an intro decode returns at once from now on (the decode itself runs on).
    void abandon_intro_decodes();
    /// Forgets the current intro, the decoded clips and the failures.
    void clear_switch_intros();
    /// A reader of the current intro for one render thread (taken off the audio thread).
    IntroSnapshot::Reader register_intro_reader() { return current_intro_.register_reader(); }
    /// Frees intros no renderer holds any more.
    void collect() { current_intro_.collect(); }

    // --- switching ------------------------------------------------------------------------------------------
    /// Starts the automation thread (making a deck with a source active first) unless it runs.
    void start();
    /// Stops the automation thread: at most 1 s, or until it ends for the final stop.
    void stop(bool final_stop);
    bool running() const;
    /// Target position of a level switch, or absent.
    std::optional<int> check_level_switch();
    /// Starts the deck's switch intro, or speaks its name when it has none.
    void announce_auto_switch(int position, std::stop_token stop);
    /// The operator changed the active deck: the timing of the cycle starts again from now, as
    /// after a level switch, so the chosen deck plays a whole wait before the next timed switch.
    void restart_cycle() noexcept;

private:
    struct IntroLoader;

    static void store_finite(std::atomic<double>& field, double value) noexcept;
    std::shared_ptr<const DecodedAudio> load_switch_intro(const Deck& deck, std::stop_token stop);
    void switch_loop(std::stop_token stop);
    void cycle(std::stop_token stop);

    Mixer& mixer_;
    Core& core_;
    AudioEngine& engine_;
    const int sample_rate_;

    std::atomic<int> auto_switch_interval_{config::defaults::SWITCH_INTERVAL};
    std::atomic<bool> crossfade_enabled_{config::defaults::CROSSFADE_ENABLED};
    std::atomic<double> crossfade_duration_{config::defaults::CROSSFADE_DURATION};
    std::atomic<bool> level_switch_enabled_{config::defaults::LEVEL_SWITCH_ENABLED};
    std::atomic<double> level_threshold_db_{config::defaults::LEVEL_THRESHOLD_DB};
    std::atomic<double> level_hysteresis_db_{config::defaults::LEVEL_HYSTERESIS_DB};
    std::atomic<double> level_hold_time_{config::defaults::LEVEL_HOLD_TIME};
    std::atomic<std::int64_t> level_hold_deadline_ns_{INT64_MIN};
    std::atomic<std::int64_t> cycle_restart_ns_{INT64_MIN};  // the last hand switch, on the engine's clock

    Crossfade crossfade_;
    IntroSnapshot current_intro_;
    std::shared_ptr<IntroLoader> intro_loader_;

    mutable std::mutex mutex_;  // the automation thread handles
    std::shared_ptr<ControlThread> thread_;
    ControlThread::Lingering lingering_;
};

}  // namespace zentavo::audio
