// The centre of the audio engine: the ordered deck list with stable deck ids, the operating mode,
// the active deck, master volume and the master effect chain, the decoded-audio cache, and the
// rendering of the master bus.
// Threads: the GUI (or command-line main) thread changes the deck list, the mode and the settings;
// decode threads publish through cache_deck_audio_if_current; the audio thread runs
// _audio_callback / render_block, which never allocates, never waits on a lock, does no I/O and
// hands every hook it raises to the mixer's event thread. Within a block the decks' chains may
// run on the engine's render threads (each deck on one thread); the sum, the master chain and
// the captures always run on the audio thread, in deck order. The deck list and the active position
// reach the renderer as one snapshot. Rendering (every mode's mix, crossfades and intros included)
// lives in mixer_render.cpp. The mixer owns three parts and carries out its operations through
// them: MixerAutomation (automation values, crossfade start, switch intros, the automation
// thread), MultiroomRouting (output workers, the routing table and its threads) and DeckRecorders.
// Their state is read through automation(), routing() and recorders().
// Hooks (one listener each, called with no mixer lock held):
//   on_mode_change            the caller of set_mode
//   on_active_deck_change     the caller of set_active_deck/next_deck/previous_deck/set_mode, the
//                             automation thread, or the event thread (end of a crossfade)
//   on_routing_error          the caller of a mode change or routing restart, or the routing thread
//   on_deck_recording_started the caller of start_deck_recording
//   on_deck_recording_stopped the caller of stop_deck_recording, remove_deck, replace_decks, cleanup
//   on_deck_recording_failed  the deck recorder's writer thread (or the caller of a stop that finds
//                             the failure), once, in place of on_deck_recording_stopped
//   on_deck_playback_end      the event thread, after the deck's own hook (a deck that ran out)
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/effect_chain.h"
#include "audio/engine/audio_host.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/deck_recorders.h"
#include "audio/mixer/mixer_automation.h"
#include "config/mixer_settings.h"
#include "audio/mixer/multiroom_routing.h"
#include "rt/gain_ramp.h"
#include "rt/mpsc_queue.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "rt/wake_signal.h"
#include "audio/recording/recorder_settings.h"
#include "config/record.h"

namespace zentavo::utils {
class Logger;
class SpeechOutput;
}  // namespace zentavo::utils

namespace zentavo::audio {

class AudioEngine;
struct DecodedAudio;
class Recorder;
class IcecastStreamer;

/// What the renderer asks the event thread to do.
struct MixerEvent {
    enum class Kind : std::uint8_t { PlaybackEnd, DeckStateChange, ActiveDeckChange, AutoSwitchAnnounce };
    Kind kind = Kind::PlaybackEnd;
    int deck_id = 0;
    int a = 0;  // old state or old position
    int b = 0;  // new state or new position
};

/// The operating modes; any other mode text renders silence.
enum class MixerMode : std::uint8_t { Mixer, Solo, Automatic, Multiroom, Other };
MixerMode mixer_mode_from_text(std::string_view text) noexcept;

class Mixer : private MixerAutomation::Core {
public:
    using ModeChangeHook = std::function<void(const std::string& old_mode, const std::string& new_mode)>;
    using ActiveDeckChangeHook = std::function<void(int old_position, int new_position)>;
    using RoutingErrorHook = std::function<void(const std::string& message)>;
    using DeckPlaybackEndHook = std::function<void(int deck_id)>;
    using DeckRecordingStartedHook = std::function<void(int deck_id, const std::string& file_path)>;
    using DeckRecordingStoppedHook =
        std::function<void(int deck_id, const std::string& file_path, std::int64_t frames_written)>;
    using DeckRecordingFailedHook = DeckRecorders::FailedHook;

    static constexpr double DEFAULT_MASTER_VOLUME = config::defaults::MASTER_VOLUME;

    /// Makes `num_decks` decks and starts the master output with the render callback (which may
    /// raise when the device cannot be opened). The recorder and streamer may be null.
    explicit Mixer(AudioEngine& audio_engine, int num_decks = 10, Recorder* recorder = nullptr,
                   IcecastStreamer* streamer = nullptr);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    AudioEngine& audio_engine() const noexcept { return engine_; }
    Recorder* recorder() const noexcept { return recorder_.load(std::memory_order_acquire); }
    IcecastStreamer* streamer() const noexcept { return streamer_.load(std::memory_order_acquire); }
    void set_recorder(Recorder* recorder) noexcept { recorder_.store(recorder, std::memory_order_release); }
    void set_streamer(IcecastStreamer* streamer) noexcept { streamer_.store(streamer, std::memory_order_release); }
    void set_tts_manager(utils::SpeechOutput* tts) noexcept { tts_manager_.store(tts, std::memory_order_release); }
    utils::SpeechOutput* tts_manager() const noexcept { return tts_manager_.load(std::memory_order_acquire); }

    // --- deck list ---------------------------------------------------------------------------------
    int num_decks() const;
    std::vector<std::shared_ptr<Deck>> deck_snapshot() const;
    /// The id of the deck at a list position in the list as last published, or -1. Takes no
    /// deck-list lock, so a hook listener on any thread may call it (not the audio thread).
    int deck_id_at(int position) const;
    int index_of_deck(int deck_id) const;
    std::shared_ptr<Deck> get_deck(int position) const;
    std::shared_ptr<Deck> get_deck_by_id(int deck_id) const;
    /// Inserts a new deck at `position` (clamped; the end when absent). Null when the list already
    /// holds the most decks a project can keep (VALID_DECK_RANGE.max): every way of adding decks
    /// stops at the one limit that saving and reopening keep.
    std::shared_ptr<Deck> create_deck(std::optional<int> position = std::nullopt);
    /// Takes a deck out (recording stopped, unloaded, cache dropped) and hands it back; null when
    /// no deck has that id.
    std::shared_ptr<Deck> remove_deck(int deck_id, bool restart_routing = true);
    /// The two halves of remove_deck: take_out_deck only takes the deck out of the list (under
    /// the deck-list lock, quick); finish_deck_removal then stops its recording, unloads it and
    /// drops its cached audio, and may run on any thread.
    std::shared_ptr<Deck> take_out_deck(int deck_id);
    void finish_deck_removal(const std::shared_ptr<Deck>& deck, bool restart_routing = true);
    bool move_deck(int deck_id, int target_position);
    /// Replaces the list with `count` new decks (bounded to the valid deck range's maximum).
    void replace_decks(int count);

    // --- mode and active deck -----------------------------------------------------------------------
    std::string mode() const;
    MixerMode mode_value() const noexcept { return mode_value_.load(std::memory_order_acquire); }
    void set_mode(const std::string& mode);
    int active_deck_index() const noexcept { return active_position(active_state_.load(std::memory_order_acquire)); }
    bool set_active_deck(int position, bool trigger_switch_event = false);
    bool next_deck(std::optional<bool> use_crossfade = std::nullopt, bool trigger_switch_event = false);
    bool previous_deck(std::optional<bool> use_crossfade = std::nullopt, bool trigger_switch_event = false);

    // --- master bus ---------------------------------------------------------------------------------
    double master_volume() const noexcept { return master_volume_.load(std::memory_order_relaxed); }
    /// Clamped to 0..1; a non-finite value is ignored.
    void set_master_volume(double volume);
    EffectChain& master_effects() noexcept { return *master_effects_; }
    config::EffectChainRecord get_master_effects_dict() const;
    void load_master_effects_dict(const config::EffectChainRecord& record);

    // --- automation values (used by automatic mode) --------------------------------------------------
    int auto_switch_interval() const noexcept { return automation_.auto_switch_interval(); }
    void set_auto_switch_interval(int seconds) noexcept { automation_.set_auto_switch_interval(seconds); }
    bool crossfade_enabled() const noexcept { return automation_.crossfade_enabled(); }
    void set_crossfade_enabled(bool enabled) noexcept { automation_.set_crossfade_enabled(enabled); }
    double crossfade_duration() const noexcept { return automation_.crossfade_duration(); }
    void set_crossfade_duration(double seconds) noexcept;
    bool level_switch_enabled() const noexcept { return automation_.level_switch_enabled(); }
    void set_level_switch_enabled(bool enabled) noexcept { automation_.set_level_switch_enabled(enabled); }
    double level_threshold_db() const noexcept { return automation_.level_threshold_db(); }
    void set_level_threshold_db(double db) noexcept;
    double level_hysteresis_db() const noexcept { return automation_.level_hysteresis_db(); }
    void set_level_hysteresis_db(double db) noexcept;
    double level_hold_time() const noexcept { return automation_.level_hold_time(); }
    void set_level_hold_time(double seconds) noexcept;

    // --- decoded-audio cache -------------------------------------------------------------------------
    void clear_deck_cache(int deck_id);
    /// Publishes a decode if the deck still holds the same source; false (nothing stored) otherwise.
    bool cache_deck_audio_if_current(Deck& deck, std::int64_t expected_generation, const std::string& expected_path,
                                     std::shared_ptr<const DecodedAudio> result);
    /// The same for audio still being decoded: `frames` frames of result, of which `progress`
    /// tells how many are written (an offline render's, OfflinePreload).
    bool cache_deck_audio_if_current(Deck& deck, std::int64_t expected_generation, const std::string& expected_path,
                                     std::shared_ptr<const DecodedAudio> result, std::int64_t frames,
                                     std::shared_ptr<const DecodeProgress> progress);
    /// Forgets a deck's decoded audio if it is still of that generation.
    void forget_deck_audio_if_current(Deck& deck, std::int64_t expected_generation);
    /// Makes a deck playable: a live source needs its handler; a file deck is decoded (on this
    /// thread) unless audio of its current generation is cached.
    bool ensure_deck_loaded(Deck& deck);
    /// Decodes every file deck that has no current decode, several files at once (at most one
    /// thread per core in all, each file split over its share of them); returns when all are done.
    /// The decodes are the ones ensure_deck_loaded gives, deck by deck.
    void preload_all_decks();
    double get_deck_duration_seconds(const Deck& deck) const;
    void seek_deck(int position, double seconds);
    /// The cache entry of a deck id, or null (tests and the GUI).
    std::shared_ptr<const DeckAudioCacheEntry> cached_audio(int deck_id) const;

    // --- all-deck transport ----------------------------------------------------------------------------
    /// Starts every deck with a source. A file deck whose audio cannot be decoded (or whose file
    /// is gone) is not started: it goes to "error", and the ids of such decks are returned in
    /// list order.
    std::vector<int> play_all();
    void pause_all();
    void stop_all();
    /// pause_all while any deck plays (nothing returned), else play_all.
    std::vector<int> toggle_play_pause_all();
    bool is_any_playing() const;

    // --- per-deck recording (DeckRecorders) -------------------------------------------------------------
    /// Stores the settings of single-deck recorders (absent: deck recording is refused).
    void set_recorder_config(std::optional<RecorderSettings> settings);
    /// Starts recording a deck's rendered blocks into a new file in the folder.
    bool start_deck_recording(int deck_id, const std::filesystem::path& output_directory);
    void stop_deck_recording(int deck_id);
    bool is_deck_recording(int deck_id) const;
    void stop_all_deck_recordings();

    // --- records and lifetime --------------------------------------------------------------------------
    /// The mode, master volume and automation values as they are.
    config::MixerSettings settings() const;
    config::MixerRecord to_dict() const;
    /// Applies a record (MixerSettings::from_record: a missing key takes its default): the mode
    /// is assigned as a field only (automation neither started nor stopped, no on_mode_change),
    /// then apply_values, then the outputs for the assigned mode. Raises config::SettingsError
    /// on a value that cannot be converted, before anything changes.
    void from_dict(const config::MixerRecord& record);
    /// Applies the master volume and the automation values of `settings`, each as its setter
    /// takes it. The mode is left as it is: it changes only through set_mode (a full change) or
    /// from_dict (the field); a project load applies these values and then calls set_mode.
    void apply_values(const config::MixerSettings& settings);
    /// Stops deck recordings, the live stream, automation, multiroom and the master output, and
    /// forgets the decoded audio. Safe to call twice.
    void cleanup();

    // --- hooks (one listener each) -----------------------------------------------------------------------
    void set_on_mode_change(ModeChangeHook hook);
    void set_on_active_deck_change(ActiveDeckChangeHook hook);
    void set_on_routing_error(RoutingErrorHook hook);
    void set_on_deck_recording_started(DeckRecordingStartedHook hook);
    void set_on_deck_recording_stopped(DeckRecordingStoppedHook hook);
    void set_on_deck_recording_failed(DeckRecordingFailedHook hook);
    /// Any deck of the list that stopped at the end of its source (the window's one listener).
    void set_on_deck_playback_end(DeckPlaybackEndHook hook);

    // --- rendering (mixer_render.cpp) ------------------------------------------------------------------
    /// The render callback of the master output: fills `frames` interleaved stereo frames. Status
    /// flags are logged at most once a second (the engine's clock).
    void _audio_callback(float* output, std::size_t frames, const CallbackTimeInfo& time,
                         CallbackStatus status_flags) noexcept;
    /// The callback as the engine takes it (for set_device).
    RenderCallback render_callback();
    /// The callback body without status handling, for offline rendering.
    void render_block(float* output, std::size_t frames) noexcept;
    void _start_playback();
    void _stop_global_playback();
    /// Hands a finished master block to the master recorder and the live streamer.
    void _handle_master_capture_output(const float* block, std::size_t frames) noexcept;

    /// Runs every hook the renderer has posted so far and frees versions the renderer let go of
    /// (the event thread does this by itself as soon as the renderer posts).
    void process_pending_events();

    // === automatic mode and multiroom routing (MixerAutomation, MultiroomRouting) ====================
    /// Target position of a level switch, or absent (the automation thread; public for tests).
    std::optional<int> _check_level_switch();
    /// Starts the deck's switch intro, or speaks its name when it has none.
    void _announce_auto_switch(int position);
    /// In multiroom mode: stops the routing and applies the output arrangement afresh.
    void restart_multiroom_routing();
    bool set_deck_output_device(int deck_id, std::optional<int> device_id = std::nullopt,
                                std::optional<std::string> device_name = std::nullopt);
    // === end of automatic mode and multiroom routing ================================================

    // --- the parts, for reading their state (the mixer's operations change them) -------------------
    const MixerAutomation& automation() const noexcept { return automation_; }
    const MultiroomRouting& routing() const noexcept { return routing_; }
    const DeckRecorders& recorders() const noexcept { return recorders_; }


private:
    using DeckList = std::vector<std::shared_ptr<Deck>>;
    /// ensure_deck_loaded with at most decode_threads threads for the file (0: one per core).
    bool ensure_deck_loaded(Deck& deck, int decode_threads);
    using RecorderMap = DeckRecorders::RecorderMap;
    using RoutingTable = MultiroomRouting::RoutingTable;

    /// The deck list and the active position as the renderer takes them: one unit, published
    /// together. `version` counts list changes; the active position may move within a version
    /// (active_state_ holds it then).
    struct RenderState {
        DeckList decks;
        int active = 0;
        std::uint32_t version = 0;
    };
    using RenderStateSnapshot = rt::Snapshot<RenderState, 16>;

    /// One render thread's readers of the shared snapshots (the master callback has one, each
    /// multiroom render thread its own).
    struct RenderReaders {
        RenderStateSnapshot::Reader state;
        DeckRecorders::RecorderSnapshot::Reader recorders;
        MixerAutomation::IntroSnapshot::Reader intro;
    };
    /// What one block renders from, pinned for the block.
    struct RenderView {
        const DeckList* decks = nullptr;
        int active = 0;
        std::uint32_t version = 0;
        const RecorderMap* recorders = nullptr;
        const RenderReaders* readers = nullptr;
    };
    struct RenderPins {
        RenderStateSnapshot::Guard state;
        DeckRecorders::RecorderSnapshot::Guard recorders;
        RenderView view;
    };
    /// An active-deck change made under the deck-list lock, finished (intro, hook) outside it.
    struct ActiveChange {
        int old_position = 0;
        int new_position = 0;
        std::shared_ptr<Deck> deck;
    };

    static std::uint64_t pack_active(std::uint32_t version, int position) noexcept {
        return (static_cast<std::uint64_t>(version) << 32) | static_cast<std::uint32_t>(position);
    }
    static int active_position(std::uint64_t state) noexcept {
        return static_cast<int>(static_cast<std::uint32_t>(state & 0xffffffffu));
    }
    static std::uint32_t active_version(std::uint64_t state) noexcept { return static_cast<std::uint32_t>(state >> 32); }

    // Deck list helpers (deck-list lock held).
    /// A new deck named by its number, with `chain` (made here when null) as its effect chain.
    std::shared_ptr<Deck> make_deck_locked(int name_number, std::shared_ptr<EffectChain> chain = nullptr);
    /// Fresh decks "Deck 1" ... "Deck n" with the n chains given (made outside the lock).
    DeckList make_numbered_decks_locked(std::vector<std::shared_ptr<EffectChain>> chains);
    int next_free_name_number_locked() const;
    using ChooseActive = int (*)(const DeckList& next, const std::shared_ptr<Deck>& active, int old_index,
                                 int removed_position);
    void commit_deck_list_locked(DeckList next, ChooseActive choose, int removed_position = -1);
    std::shared_ptr<Deck> remove_deck_locked(int deck_id);
    std::shared_ptr<Deck> active_deck_locked() const;
    std::optional<ActiveChange> set_active_deck_locked(int position);
    bool finish_active_change(const ActiveChange& change, bool trigger_switch_event);
    std::optional<int> switch_target_locked(int direction) const;
    /// `by_hand`: the operator's switch, which restarts the automatic cycle's timing. `announced`
    /// tells whether the step announced the switch itself (an automatic crossfade without samples).
    bool step_deck(int direction, std::optional<bool> use_crossfade, bool trigger_switch_event, bool by_hand,
                   bool* announced = nullptr);
    /// Starts a crossfade (deck-list lock held by the caller). A crossfade without samples is an
    /// immediate switch, handed back for the caller to finish outside the lock.
    std::optional<ActiveChange> start_crossfade_locked(int from_position, int to_position);
    void fire_active_deck_change(int old_position, int new_position);
    void fire_mode_change(const std::string& old_mode, const std::string& new_mode);
    /// Stores the mode text and its value; the mode before, or absent when it was that mode.
    std::optional<std::string> store_mode(const std::string& mode);
    void store_cache_entry(Deck& deck, std::shared_ptr<const DeckAudioCacheEntry> entry);
    void drop_all_cache_entries();
    void collect_retired();
    RenderReaders make_render_readers();
    /// Plays the master bus through the master output, or in multiroom mode through the routing.
    void apply_output_mode();

    // What the automation changes in the core (MixerAutomation::Core).
    std::vector<std::shared_ptr<Deck>> automation_decks(int& active) const override;
    std::optional<int> automation_activate_sourced_deck() override;
    bool automation_level_switch(int target) override;
    void automation_active_deck_changed(int old_position, int new_position) override;
    bool automation_timed_switch() override;

    // Rendering (mixer_render.cpp); audio thread only.
    RenderPins pin_render_view(const RenderReaders& readers) const noexcept;
    void render_chunk(float* output, std::size_t frames, const RenderView& view) noexcept;
    void _generate_audio(float* out, std::size_t frames, const RenderView& view);
    void _generate_mixer_mode(float* out, std::size_t frames, const RenderView& view);
    void _generate_solo_mode(float* out, std::size_t frames, const RenderView& view);
    void _generate_automatic_mode(float* out, std::size_t frames, const RenderView& view);
    void _generate_crossfade_audio(float* out, std::size_t frames, const RenderView& view);
    /// Ends the crossfade the renderer read as `state` (from and to positions), unless another
    /// has started or it was cancelled since.
    void _finish_crossfade(const RenderView& view, std::uint32_t state, int from, int to) noexcept;
    void _mix_switch_intro(float* out, std::size_t frames, const RenderView& view) noexcept;
    /// The master callback in multiroom mode with the null device: the virtual master sum only.
    void _generate_multiroom_master(float* out, std::size_t frames, const RenderView& view);
    /// The routing's block renderer: its render thread gets readers of its own.
    MultiroomRouting::BlockRenderer make_routing_renderer();
    /// One block of every deck into a routing table's device mixes and virtual sum.
    void _render_multiroom_block(std::size_t frames, const RenderView& view, const RoutingTable& table);
    /// After render_decks in multiroom mode: adds every rendered deck's block to `sum` and, with a
    /// table, to the mix of the device it is heard on (a deck that did not render has its meter
    /// decay).
    void sum_deck_blocks(const RenderView& view, std::size_t frames, float* sum, const RoutingTable* table) noexcept;
    /// The virtual master sum of a multiroom block: master volume, master chain, captures.
    void _handle_virtual_master_output(float* block, std::size_t frames) noexcept;
    /// The render step of one block, used by every mode: each deck of the view that is playing
    /// renders into its own block (Deck::render_result_rt). When enough decks run effect chains
    /// the decks are shared out between this thread and the engine's render threads; the step
    /// returns once every deck is done. Decks go in groups of neighbours (render_deck_group).
    void render_decks(const RenderView& view, std::size_t frames) noexcept;
    /// Decks of a group whose blocks wait for their effect chains (render_deck_group).
    struct PendingChains {
        Deck* decks[EffectChain::GROUP_DECKS];
        EffectChain* chains[EffectChain::GROUP_DECKS];
        float* blocks[EffectChain::GROUP_DECKS];
        std::size_t count = 0;
    };
    /// One deck's part of render_decks (on whichever thread takes the deck). With `pending`, a
    /// deck with an effect chain is left there after its gains, for the group to finish.
    void render_deck_step(Deck& deck, std::size_t frames, bool on_pool_thread,
                          PendingChains* pending = nullptr) noexcept;
    /// render_deck_step on decks[begin] to decks[end - 1] (at most EffectChain::GROUP_DECKS), their
    /// effect chains run together (EffectChain::process_together), then their meters.
    void render_deck_group(const DeckList& decks, std::size_t begin, std::size_t end, std::size_t frames,
                           bool on_pool_thread) noexcept;
    static void render_deck_task(void* context, std::size_t index, bool on_pool_thread) noexcept;
    /// After render_decks, on the audio thread and in the mix's deck order: posts the deck's
    /// end-of-file hooks, feeds its recorder and returns its block (null: nothing to add).
    const float* take_deck_block(const RenderView& view, Deck& deck, std::size_t frames) noexcept;
    /// The per-deck chain: source, gains, effects, meter. An end of file is recorded in the
    /// deck's render result, not posted. Catches whatever a step raises (silence, logged).
    const float* _get_deck_audio(Deck& deck, std::size_t frames, PendingChains* pending = nullptr) noexcept;
    /// What a source read left in the deck's block (the steps of _get_deck_audio).
    enum class DeckRead : std::uint8_t {
        Audio,         ///< the source's frames: gains, effects and meter follow
        Silence,       ///< nothing to play yet: the block is silenced and the meter decays
        Ended,         ///< the source ran out: no block, the meter decays
        NoLiveSource,  ///< a stream deck without a live source, read as a file deck
    };
    /// Audio thread: one block of the deck's live source into `block`. An on-demand stream that
    /// has ended stops the deck and posts its hooks itself. May pass on what the source's
    /// has_ended raises.
    DeckRead read_live_block_rt(Deck& deck, float* block, std::size_t frames);
    /// Audio thread: one block of the deck's decoded file into `block`, from its position, with
    /// loop wrap and end of file (record_end_of_file_rt); advances the position.
    DeckRead read_file_block_rt(Deck& deck, float* block, std::size_t frames) noexcept;
    /// Audio thread: copies `count` frames from `start` of `length` frames of interleaved stereo
    /// `audio`; wraps to the start when `loop`, else pads with silence. Returns the next position.
    static std::int64_t copy_file_frames_rt(const float* audio, std::int64_t length, std::int64_t start,
                                            std::int64_t count, bool loop, float* block) noexcept;
    /// Audio thread: stops a non-looping file deck at its end and records the state change in its
    /// render result, for the mix to post in its deck order.
    void record_end_of_file_rt(Deck& deck) noexcept;
    /// Audio thread: the deck's ramped left/right gains, its effect chain and its meter on `block`.
    void process_deck_block_rt(Deck& deck, float* block, std::size_t frames, PendingChains* pending = nullptr) noexcept;
    void _update_deck_rms(Deck& deck, const float* block, std::size_t frames) noexcept;
    void _decay_deck_rms(Deck& deck) noexcept;
    void _advance_non_audible_decks(std::size_t frames, const RenderView& view, const Deck* rendered);
    void report_status_rt(CallbackStatus status_flags) noexcept;
    void post_event_rt(const MixerEvent& event) noexcept;
    void run_event(const MixerEvent& event, std::stop_token stop);
    void run_pending_events(std::stop_token stop);
    void event_thread_main(std::stop_token stop);

    AudioEngine& engine_;
    utils::Logger* const rt_log_;  // looked up once, so the audio thread never does
    const int sample_rate_;
    const int block_size_;

    mutable std::recursive_mutex deck_list_mutex_;
    int next_deck_id_ = 1;
    std::uint32_t list_version_ = 0;  // deck-list lock
    std::atomic<Recorder*> recorder_{nullptr};
    std::atomic<IcecastStreamer*> streamer_{nullptr};
    DeckList decks_;
    std::shared_ptr<EffectChain> master_effects_;
    std::atomic<double> master_volume_{DEFAULT_MASTER_VOLUME};

    mutable std::mutex mode_text_mutex_;
    std::string mode_text_;
    std::atomic<MixerMode> mode_value_{MixerMode::Mixer};
    /// The active position with the list version it belongs to (pack_active). Changed under the
    /// deck-list lock, and by the audio thread at the end of a crossfade (compare-and-swap within
    /// the version it rendered).
    std::atomic<std::uint64_t> active_state_{0};

    // The parts (before the readers of their snapshots).
    MixerAutomation automation_;
    MultiroomRouting routing_;
    DeckRecorders recorders_;

    // The snapshot the renderers read the deck list from, and the master callback's readers.
    RenderStateSnapshot render_state_;
    RenderReaders master_readers_;

    // Status-warning rate limit (audio thread).
    double last_status_report_ = -1.0e9;
    int suppressed_statuses_ = 0;
    // Output underflows close together are one burst, logged once it is over (audio thread only).
    std::uint64_t underflow_burst_blocks_ = 0;
    double underflow_burst_first_ = 0.0;
    double underflow_burst_last_ = 0.0;

    // Master volume as the master callback and the multiroom render thread apply it (each
    // thread its own ramp).
    rt::GainRamp master_gain_;
    rt::GainRamp virtual_master_gain_;

    std::vector<float> mix_buffer_;
    std::vector<float> solo_buffer_;
    std::vector<float> intro_buffer_;
    std::vector<float> crossfade_buffer_;

    rt::Signal<const std::string&, const std::string&> on_mode_change_;
    rt::Signal<int, int> on_active_deck_change_;
    rt::Signal<int> on_deck_playback_end_;
    std::atomic<utils::SpeechOutput*> tts_manager_{nullptr};

    // The event thread: woken by the renderer through the semaphore, and once a second for
    // housekeeping (freeing versions that renderers let go of).
    rt::BoundedMpscQueue<MixerEvent, 256> events_;
    rt::WakeSignal event_wake_;
    std::mutex event_run_mutex_;
    std::atomic<bool> cleaned_up_{false};
    std::jthread event_thread_;
};

}  // namespace zentavo::audio
