// One playback channel of the mixer: a source (local file, internet stream or sound-card input),
// the transport, the gains, the loop flag, the play position, an intro clip, a preferred output
// device, its effect chain and its level meter.
// Threads: loads, transport, gains and records come from the GUI or main thread; the mixer's
// decode publishing takes the deck lock from a decode thread; the renderer (one audio thread at a
// time, which may hand the deck's block to one of the engine's render threads) reads the atomics
// below and calls only the *_rt members; a live source's error hook runs on
// the source's own thread and stores the state without the deck lock. Live sources are started and
// stopped outside the deck lock. on_state_change fires on the thread that changed the state (the
// mixer's event thread for the end of a file), on_playback_end on the mixer's event thread; both
// are called with no deck or mixer lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/effects/effect_chain.h"
#include "config/deck_settings.h"
#include "rt/gain_ramp.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "audio/sources/live_source.h"
#include "config/constants.h"
#include "config/record.h"

namespace zentavo::audio {

struct DecodedAudio;
class DecodeProgress;

/// One published decode as the renderer plays it: the audio and the source generation it belongs
/// to, always replaced together.
struct DeckAudioCacheEntry {
    std::shared_ptr<const DecodedAudio> audio;
    const float* samples = nullptr;  // interleaved stereo
    std::int64_t frames = 0;
    std::int64_t generation = 0;
    /// Set for audio still being decoded (an offline render's, OfflinePreload): only its first
    /// progress->frames() frames are written; a block that needs more plays silence and the
    /// position holds, as before a decode. Null for a whole decode.
    std::shared_ptr<const DecodeProgress> progress;
};

/// The live source as the renderer sees it (one published unit).
struct LiveSourceHolder {
    std::shared_ptr<LiveSource> source;
};

enum class DeckState : std::uint8_t { Empty, Loaded, Playing, Paused, Error };

/// The state's text ("empty", "loaded", "playing", "paused", "error").
std::string_view deck_state_text(DeckState state) noexcept;
/// The state for a text; empty for an unknown text.
std::optional<DeckState> deck_state_from_text(std::string_view text) noexcept;

/// Makes the two kinds of live source. The program uses the internet-stream and sound-card
/// sources; tests may install their own makers (set_live_source_factory).
struct LiveSourceFactory {
    std::function<std::shared_ptr<LiveSource>(const std::string& url, int sample_rate)> make_stream;
    std::function<std::shared_ptr<LiveSource>(int device_index, const std::string& device_name, int sample_rate,
                                              int block_size)>
        make_soundcard_input;
};

/// Replaces the process-wide live-source makers; an empty member keeps the built-in maker.
void set_live_source_factory(LiveSourceFactory factory);
/// The built-in makers (the internet-stream and sound-card sources).
LiveSourceFactory default_live_source_factory();

class Deck {
public:
    using StateChangeHook = std::function<void(int deck_id, std::string_view old_state, std::string_view new_state)>;
    using PlaybackEndHook = std::function<void(int deck_id)>;

    /// Only the mixer makes decks. `block_size` sizes the render scratch buffer.
    Deck(int deck_id, int sample_rate, int block_size);
    ~Deck();
    Deck(const Deck&) = delete;
    Deck& operator=(const Deck&) = delete;

    // --- identity and display -------------------------------------------------------------
    int deck_id() const noexcept { return deck_id_; }
    std::string name() const;
    void set_name(std::string name);

    // --- state ------------------------------------------------------------------------------
    DeckState state_value() const noexcept { return state_.load(std::memory_order_acquire); }
    std::string_view state() const noexcept { return deck_state_text(state_value()); }
    /// Stores the state; when it changed, calls on_state_change (its errors are logged).
    void _set_state(DeckState state);
    void _set_state(std::string_view state_text);

    // --- source -------------------------------------------------------------------------------
    /// Loads a URL ("http://", "https://") as an internet stream, or an existing local file
    /// (checked only; the mixer publishes the decoded audio). False with the state "error" on failure.
    bool load_file(const std::string& path);
    /// Opens a sound-card input as the source.
    bool load_soundcard_input(int device_index, const std::string& device_name);
    /// Drops the source (the intro clip stays); state "empty".
    void unload();
    std::int64_t source_generation() const noexcept { return source_generation_.load(std::memory_order_acquire); }

    std::optional<std::string> file_path() const;
    bool is_stream() const noexcept { return is_stream_.load(std::memory_order_acquire); }
    bool is_soundcard_input() const noexcept { return is_soundcard_input_.load(std::memory_order_acquire); }
    std::optional<int> soundcard_device_id() const;
    std::optional<std::string> soundcard_device_name() const;
    /// The live source, or null. Callers off the audio thread only.
    std::shared_ptr<LiveSource> stream_handler() const;
    /// The error with which the current live source gave up (it delivers nothing more; the deck
    /// left the playing state), or empty. Cleared when the source is replaced.
    std::optional<std::string> source_error() const;
    /// Engine rate once a source is ready; empty before.
    std::optional<int> sample_rate() const noexcept;
    std::optional<int> channels() const noexcept;
    /// The decoded file as published by the mixer (for duration and seek bounds), or null.
    std::shared_ptr<const DecodedAudio> audio_data() const;

    /// Publishing step of the mixer (caller holds lock()): stores the decoded audio, its frame
    /// count, rate and channels.
    void set_decoded_audio(std::shared_ptr<const DecodedAudio> audio, std::int64_t frames, int sample_rate,
                           int channels);

    /// Whether the deck's internet stream has ended (an on-demand file played through) or given
    /// up; `play` then starts it again.
    bool stream_finished() const;

    /// The main window's missing-file marking: transport off, decoded audio dropped, state "error".
    /// With a path, the deck takes it as its (local) source path first, so a later save keeps it.
    void mark_file_missing(std::optional<std::string> path = std::nullopt);
    /// The main window's failed-decode marking: transport off, state "error".
    void mark_decode_failed();

    // --- intro clip and output device ----------------------------------------------------
    std::optional<std::string> intro_file() const;
    /// Sets or (absent or empty text) clears the intro clip; forgets its project path pair.
    void set_intro_file(std::optional<std::string> path);
    std::optional<int> output_device_id() const;
    std::string output_device_name() const;
    void set_output_device(std::optional<int> device_id, std::optional<std::string> device_name);

    // --- transport ------------------------------------------------------------------------------
    bool play();
    void pause();
    void stop();
    void toggle_play_pause();
    bool is_playing() const noexcept { return is_playing_.load(std::memory_order_acquire); }
    bool is_paused() const noexcept { return is_paused_.load(std::memory_order_acquire); }

    /// Seeks to seconds (ignored for live sources, without a rate, or for a non-finite value).
    void seek(double seconds);
    void seek_samples(std::int64_t frames);
    void seek_relative(double delta_seconds);
    std::int64_t position() const noexcept { return position_.load(std::memory_order_acquire); }
    double get_position_seconds() const noexcept;
    double get_duration_seconds() const noexcept;
    std::int64_t get_duration_samples() const noexcept;
    bool can_seek() const noexcept;

    // --- gains and flags ------------------------------------------------------------------------
    double volume() const noexcept { return volume_.load(std::memory_order_relaxed); }
    double balance() const noexcept { return balance_.load(std::memory_order_relaxed); }
    bool mute() const noexcept { return mute_.load(std::memory_order_relaxed); }
    bool loop() const noexcept { return loop_.load(std::memory_order_relaxed); }
    /// Clamped to 0..1; a non-finite value is ignored.
    void set_volume(double volume);
    /// Clamped to -1..1; a non-finite value is ignored.
    void set_balance(double balance);
    void set_mute(bool mute) { mute_.store(mute, std::memory_order_relaxed); }
    /// Also tells an internet stream, so that an on-demand file starts again at its end.
    void set_loop(bool loop);
    void toggle_mute() { mute_.store(!mute(), std::memory_order_relaxed); }
    void toggle_loop() { set_loop(!loop()); }
    double get_effective_volume() const noexcept { return mute() ? 0.0 : volume(); }
    /// The left and right gains the renderer applies (linear balance law).
    std::pair<float, float> get_left_right_volumes() const noexcept;

    // --- meter ----------------------------------------------------------------------------------
    float rms_level() const noexcept { return rms_level_.load(std::memory_order_relaxed); }
    float rms_level_db() const noexcept { return rms_level_db_.load(std::memory_order_relaxed); }

    // --- effects --------------------------------------------------------------------------------
    EffectChain* effects() const noexcept { return effects_.get(); }
    std::shared_ptr<EffectChain> effects_shared() const noexcept { return effects_; }
    /// Gives the deck its chain; only before the deck is handed to the renderer.
    void set_effects(std::shared_ptr<EffectChain> chain) { effects_ = std::move(chain); }
    config::EffectChainRecord get_effects_dict() const;
    void load_effects_dict(const config::EffectChainRecord& record);

    // --- hooks ----------------------------------------------------------------------------------
    void set_on_state_change(StateChangeHook hook);
    void set_on_playback_end(PlaybackEndHook hook);
    /// Calls on_playback_end if set. The mixer calls it off the audio thread, with no lock held.
    void fire_playback_end();
    /// Calls on_state_change if set; its errors are logged. Callers hold no deck lock.
    void fire_state_change(DeckState old_state, DeckState new_state);

    // --- records ----------------------------------------------------------------------------------
    /// The deck's settings in the shape that fits: the paths in the form its project file wrote
    /// them while they are unchanged.
    config::DeckSettings settings() const;
    /// settings().to_record().
    config::DeckRecord to_dict() const;
    /// Reads the record whole (DeckSettings::from_record) and applies it; false when it is empty,
    /// holds a value that cannot be read (logged, nothing changes then), or its source does not load.
    bool from_dict(const config::DeckRecord& record);
    /// Applies settings already read: name, intro, gains, switches, output device, then the
    /// source. False when the source does not load (or an intro-only deck has no intro).
    bool apply(const config::DeckSettings& settings);
    config::Record get_info() const;
    /// "<Deck {deck_id}: {name} ({state})>"
    std::string to_string() const;

    static bool _path_matches(const std::optional<std::string>& current, const std::optional<std::string>& resolved);
    std::string _project_file_for_save() const;
    std::string _project_intro_file_for_save() const;

    /// The deck lock (re-entrant): source replacement, transport, and the mixer's publish step.
    std::recursive_mutex& lock() const noexcept { return lock_; }

    // --- renderer interface (audio thread only; never block, never allocate) --------------------
    using LiveSourceSnapshot = rt::Snapshot<LiveSourceHolder, 2>;
    using CacheSnapshot = rt::Snapshot<DeckAudioCacheEntry, 2>;
    /// The live source for this block, pinned while the guard lives (null guard: none). Only the
    /// thread that renders this deck calls it.
    LiveSourceSnapshot::Guard live_source_rt() const noexcept { return live_source_reader_.read(); }
    /// The live source the renderer currently sees (control threads; tests).
    std::shared_ptr<LiveSource> published_live_source() const;
    /// Advances the position from `expected` to `next` unless a seek moved it meanwhile.
    void advance_position_rt(std::int64_t expected, std::int64_t next) noexcept;
    /// End of a non-looping file: transport off, position 0, state "loaded" unless it is "empty"
    /// or "error". False when the deck was no longer playing (someone else stopped it).
    /// `old_state`/`new_state` tell the caller which state-change hook to post.
    bool stop_at_end_rt(DeckState& old_state, DeckState& new_state) noexcept;
    void set_meter_rt(float level, float level_db) noexcept {
        rms_level_.store(level, std::memory_order_relaxed);
        rms_level_db_.store(level_db, std::memory_order_relaxed);
    }
    /// Scratch block of block_size() frames (interleaved stereo) for the renderer.
    float* render_buffer_rt() noexcept { return render_buffer_.data(); }
    /// What the render step of a block left for that block's mix. Written by the one thread
    /// that rendered the deck (the audio thread or a render thread of the engine), read by the
    /// audio thread once the step is over.
    struct RenderResult {
        bool rendered = false;  ///< the deck was playing and its chain ran (block may be null)
        bool deferred = false;  ///< left for the audio thread to render (live sources)
        const float* block = nullptr;  ///< the processed block, or null: nothing to add
        bool ended = false;            ///< a non-looping file ran out and the deck was stopped
        DeckState old_state = DeckState::Empty;  ///< the state change that stop made
        DeckState new_state = DeckState::Empty;
    };
    RenderResult& render_result_rt() noexcept { return render_result_; }
    /// The left and right gains as the renderer last applied them: a moved volume, balance or
    /// mute reaches its new value over rt::GAIN_RAMP_SECONDS (the thread that renders the deck).
    rt::GainRamp& left_gain_rt() noexcept { return left_gain_; }
    rt::GainRamp& right_gain_rt() noexcept { return right_gain_; }
    int block_size() const noexcept { return block_size_; }

    /// The mixer's decoded-audio cache entry of this deck, pinned while the guard lives (audio
    /// thread rendering this deck only).
    CacheSnapshot::Guard cache_entry_rt() const noexcept { return cache_reader_.read(); }
    /// The cache entry (control threads): null when nothing is cached.
    std::shared_ptr<const DeckAudioCacheEntry> cache_entry() const { return cache_entry_.current(); }
    /// Mixer only: publishes a new cache entry (null: none). The old one is freed once the
    /// renderer has let go of it, never on the audio thread.
    void publish_cache_entry(std::shared_ptr<const DeckAudioCacheEntry> entry) { cache_entry_.publish(std::move(entry)); }
    /// Frees published versions the renderer no longer holds (housekeeping, control threads).
    void collect_retired();

private:
    /// State changes made under the deck lock, fired once it is released.
    using StateChanges = std::vector<std::pair<DeckState, DeckState>>;
    void set_state_locked(DeckState state, StateChanges& changes);
    void fire_state_changes(const StateChanges& changes);
    /// Takes the source away from the renderer and the deck (caller holds the lock) and hands it
    /// back to be stopped outside the lock.
    std::shared_ptr<LiveSource> detach_source_locked(StateChanges& changes);
    static void stop_source(const std::shared_ptr<LiveSource>& source, bool wait = false);
    void stop_locked(StateChanges& changes);
    void forget_project_file_pair();
    void remember_project_paths(const config::DeckSettings& settings);
    std::shared_ptr<LiveSource> make_live_source_hooked(bool soundcard, const std::string& url_or_name,
                                                        int device_index, std::int64_t generation);
    void on_live_source_error(std::int64_t generation, bool soundcard, const std::string& message, bool gave_up);
    bool load_live_source(bool soundcard, const std::string& url_or_name, int device_index);

    const int deck_id_;
    const int target_sample_rate_;
    const int block_size_;

    mutable std::recursive_mutex lock_;

    // Text fields: GUI-side only, guarded by a short lock of their own.
    mutable std::mutex fields_mutex_;
    std::string name_;
    std::optional<std::string> file_path_;
    std::optional<std::string> intro_file_;
    std::optional<int> soundcard_device_id_;
    std::optional<std::string> soundcard_device_name_;
    std::optional<int> output_device_id_;
    std::string output_device_name_ = "default";
    std::optional<std::string> project_file_original_;
    std::optional<std::string> project_file_resolved_;
    std::optional<std::string> project_intro_file_original_;
    std::optional<std::string> project_intro_file_resolved_;
    std::shared_ptr<LiveSource> stream_handler_;
    std::optional<std::string> source_error_;
    std::shared_ptr<const DecodedAudio> audio_data_;

    // Shared with the renderer and the GUI's timers.
    std::atomic<DeckState> state_{DeckState::Empty};
    std::atomic<std::int64_t> source_generation_{0};
    std::atomic<bool> is_stream_{false};
    std::atomic<bool> is_soundcard_input_{false};
    std::atomic<bool> is_playing_{false};
    std::atomic<bool> is_paused_{false};
    std::atomic<bool> mute_{false};
    std::atomic<bool> loop_{false};
    std::atomic<double> volume_{1.0};
    std::atomic<double> balance_{0.0};
    std::atomic<std::int64_t> position_{0};
    std::atomic<std::int64_t> decoded_frames_{-1};  // -1: no decoded audio
    std::atomic<int> sample_rate_{0};               // 0: absent
    std::atomic<int> channels_{0};
    std::atomic<float> rms_level_{0.0f};
    std::atomic<float> rms_level_db_{-60.0f};
    LiveSourceSnapshot live_source_;
    LiveSourceSnapshot::Reader live_source_reader_ = live_source_.register_reader();
    CacheSnapshot cache_entry_;
    CacheSnapshot::Reader cache_reader_ = cache_entry_.register_reader();

    std::shared_ptr<EffectChain> effects_;
    std::vector<float> render_buffer_;
    RenderResult render_result_;
    rt::GainRamp left_gain_;
    rt::GainRamp right_gain_;

    // Shared with live-source error hooks that may outlive the deck by a stop that timed out.
    struct HookTarget {
        std::mutex mutex;
        Deck* deck = nullptr;
    };
    std::shared_ptr<HookTarget> hook_target_;

    rt::Signal<int, std::string_view, std::string_view> on_state_change_;
    rt::Signal<int> on_playback_end_;
};

}  // namespace zentavo::audio
