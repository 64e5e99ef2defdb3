// One deck's or the master output's effect chain: nine built-in effects in a fixed order, then
// the enabled VST3 plug-ins.
// Threads: process() runs on the audio thread (or the multiroom render thread), one caller at a
// time; every other call comes from the GUI or main thread. The control side keeps the settings
// under its own lock, builds the board (the list the audio thread runs) and publishes it as an
// immutable snapshot; parameter changes reach the running effects through their own lock-free
// mailboxes. process() never takes that lock and never waits: every block is processed with the
// newest board published before it. A board the audio thread still holds is freed, and a removed
// plug-in released, on the control side. on_change fires on the thread that made the change (the
// plug-in host's message thread for edits made in a plug-in's own editor), with no lock held.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/builtin_effects.h"
#include "config/effect_chain_settings.h"
#include "audio/effects/juce/plugin_host.h"
#include "rt/gain_ramp.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "config/record.h"

namespace zentavo::audio {

class BuiltinEffect;  // audio/effects/juce/builtin_effect.h

inline constexpr std::array<std::string_view, 2> PLUGIN_BUNDLE_EXTENSIONS{".vst3", ".component"};
inline constexpr std::array<std::string_view, 2> PLUGIN_FILE_EXTENSIONS{".vst3", ".component"};

/// The host system as the plug-in bundle search sees it; passed in so every layout can be tried.
struct PluginPlatform {
    std::string system;   // "Windows", "Darwin", "Linux", ...
    std::string machine;  // processor name in lower case ("x86_64", "arm64", ...)
    int pointer_bits = 64;
    static PluginPlatform current();
};

/// One loaded plug-in of a chain. The slot owns its instance (shared with readers that copied
/// the slot); the instance is released, its editor closed first, when the last copy goes.
struct PluginSlot {
    std::string path;       // as chosen, normalised
    std::string load_path;  // the file handed to the host
    std::optional<std::string> plugin_name;
    std::shared_ptr<PluginInstance> plugin;
    bool enabled = true;
    std::string name;
    /// How far the plug-in is mixed in, 0 (dry) to 1: moved by the audio thread only.
    std::shared_ptr<rt::GainRamp> mix;
    /// A slot whose plug-in could not be found or loaded when its record was read: it has no
    /// instance, is never processed, and is saved back with the record's own texts.
    bool missing = false;
    /// The path text of the record (for a path relative to the project's folder, or a missing
    /// slot), saved back in place of `path`; empty: save `path`.
    std::string saved_path;
    /// A missing slot's parameter map as the record held it (JSON text).
    std::string saved_params;
};

class EffectChain {
public:
    using ParamValues = std::vector<std::pair<std::string, double>>;

    explicit EffectChain(double sample_rate, std::string name = {});
    ~EffectChain();
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    /// Runs the chain in place over `frames` interleaved stereo frames. A disabled or empty chain
    /// leaves the block untouched. Never allocates, never resets effect state; blocks longer than
    /// EFFECT_MAX_BLOCK_FRAMES (builtin_effect.h) are run in pieces. An effect or plug-in switched on or off, and
    /// the chain itself, crossfade with the dry signal over rt::GAIN_RAMP_SECONDS; settings
    /// restored by apply (from_dict), or made before the chain's first block, apply at once.
    void process(float* interleaved, std::size_t frames) noexcept;

    /// process(blocks[i], frames) on chains[i] for every i below count (each chain its own, each
    /// block its own), with the effects of up to EFFECT_GROUP_DECKS decks stepped side by side
    /// where their chains run the same built-in effects with nothing fading and no plug-in on;
    /// any other chain runs as process() runs it. Every block comes out as process() makes it.
    /// Audio thread; never allocates.
    static void process_together(EffectChain* const* chains, float* const* blocks, std::size_t count,
                                 std::size_t frames) noexcept;
    /// Most decks whose effects process_together steps side by side.
    static constexpr std::size_t GROUP_DECKS = 4;

    bool enabled() const { return enabled_.load(std::memory_order_acquire); }
    void set_enabled(bool enabled);

    const std::string& name() const { return name_; }
    double sample_rate() const { return sample_rate_; }

    /// Switches one built-in effect: "reverb", "delay", "eq", "chorus", "compressor", "limiter"
    /// or "gain"; other names are ignored.
    void enable_effect(std::string_view effect, bool on);
    bool effect_enabled(std::string_view effect) const;

    /// Sets parameters of one built-in effect by the effect's own names (config/builtin_effects.h);
    /// names the effect does not have and values that are not finite change nothing.
    void set_effect_param(config::EffectType effect, const ParamValues& values);
    void set_reverb_param(const ParamValues& values);
    void set_delay_param(const ParamValues& values);
    void set_chorus_param(const ParamValues& values);
    void set_compressor_param(const ParamValues& values);
    void set_limiter_param(const ParamValues& values);
    void set_gain_param(const ParamValues& values);
    /// Band "low", "mid" or "high"; also takes cutoff_frequency_hz and q (not saved).
    void set_eq_param(std::string_view band, const ParamValues& values);

    /// A built-in effect's parameter: handle "reverb", "delay", "eq_low", "eq_mid", "eq_high",
    /// "chorus", "compressor", "limiter" or "gain".
    std::optional<double> effect_param(std::string_view handle, std::string_view param) const;
    std::optional<double> effect_param(config::EffectType effect, std::string_view param) const;

    /// The chain's settings as they are (a missing plug-in slot as it was read).
    config::EffectChainSettings settings() const;
    /// Replaces every setting: switches, parameters, then the plug-in slots (a plug-in that is
    /// not there, or does not load, keeps its slot unresolved).
    void apply(const config::EffectChainSettings& settings);
    /// settings().to_record().
    config::EffectChainRecord to_dict() const;
    /// Reads the record whole (EffectChainSettings::from_record) and applies it. Raises
    /// config::SettingsError, before anything changes, for a value that is not a finite number or
    /// a vst_count that is not a whole number.
    void from_dict(const config::EffectChainRecord& record);

    void set_on_change(std::function<void(EffectChain&)> hook);

    // Plug-in paths -----------------------------------------------------------------------------
    static std::string normalize_plugin_path(const std::string& path);
    static std::string plugin_display_name(const std::string& path, const PluginInstance* plugin = nullptr,
                                           const std::optional<std::string>& plugin_name = std::nullopt);
    static std::vector<std::string> vst3_arch_dir_preferences(const PluginPlatform& platform = PluginPlatform::current());
    static std::vector<std::string> find_vst3_bundle_binaries(const std::string& bundle,
                                                              const PluginPlatform& platform = PluginPlatform::current());
    static std::string resolve_plugin_load_path(const std::string& path,
                                                const PluginPlatform& platform = PluginPlatform::current());
    static bool plugin_is_instrument(const PluginInstance& plugin);
    static bool is_supported_plugin_path(const std::string& path);
    static std::vector<std::string> get_plugin_names(const std::string& path);

    // Plug-in slots -----------------------------------------------------------------------------
    /// Loads a plug-in into a new last slot; returns an error text, empty on success.
    std::string add_vst(const std::string& path, const std::optional<std::string>& plugin_name = std::nullopt,
                        bool notify = true);
    void remove_vst(int index);
    void move_vst(int index, int direction);
    void enable_vst(int index, bool on);
    void set_vst_param(int index, const std::string& name, const PluginParamValue& value);
    /// The parameters of a slot's plug-in in its order (empty for an invalid index).
    std::vector<PluginParameterInfo> get_vst_parameters(int index) const;
    /// Copies of the slots, in board order.
    std::vector<PluginSlot> vst_slots() const;
    /// The paths of the slots whose plug-in was missing when the chain's record was read, in slot order.
    std::vector<std::string> missing_plugins() const;

    /// The platform the bundle search and the load checks assume (the running one by default).
    void set_plugin_platform(PluginPlatform platform);

    /// Number of effects and plug-ins the board runs.
    std::size_t board_size() const { return board_size_.load(std::memory_order_acquire); }
    /// Blocks left unprocessed because another thread was inside process() at that moment
    /// (a caller error: one rendering thread runs a chain at a time).
    std::uint64_t skipped_blocks() const { return skipped_blocks_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t EffectCount = config::EFFECT_TYPE_COUNT;
    static constexpr std::size_t SwitchCount = config::EFFECT_SWITCH_KEYS.size();

    /// One effect or plug-in of the board, switched on or off; an entry that is off is run only
    /// while it fades out.
    struct BoardEntry {
        BuiltinEffect* effect = nullptr;
        PluginInstance* plugin = nullptr;
        rt::GainRamp* mix = nullptr;  // the entry's crossfade with its dry input (audio side)
        bool on = false;
    };
    /// What the audio thread runs; the board keeps its plug-ins (and their mix ramps) alive
    /// while a reader holds it.
    struct Board {
        std::vector<BoardEntry> entries;
        std::vector<std::shared_ptr<PluginInstance>> plugins;
        std::vector<std::shared_ptr<rt::GainRamp>> plugin_mixes;
        std::uint64_t serial = 0;
        bool settle = false;  // restored settings: the audio side takes them without crossfades
    };

    /// Longest block that process_together runs as a group (longer ones run chain by chain).
    static constexpr std::size_t GROUP_FRAMES = 2048;

    /// What begin_block found for the block (audio side).
    struct BlockStart {
        rt::Snapshot<Board>::Guard board;  // null: nothing to run
        std::uint64_t serial = 0;
        bool chain_on = false;
        bool any_on = false;
    };
    /// The start of process(): the first-block settle, the ramps' targets. False when the block is
    /// left as it is (and end_block is not called).
    bool begin_block(std::size_t frames, BlockStart& start) noexcept;
    /// process()'s pieces through the board, after begin_block.
    void run_pieces(const Board& board, float* interleaved, std::size_t frames) noexcept;
    /// The end of process() after begin_block returned true.
    void end_block(const BlockStart& start) noexcept;
    /// When the chain is fully on, every built-in entry fully on or fully off and every plug-in
    /// fully off, with nothing ramping: the entries that are on, a bit per built-in effect.
    std::optional<std::uint32_t> steady_builtins(const Board& board) const noexcept;
    /// Runs the boards (of chains that steady_builtins found alike) over their blocks together.
    static void run_group(const Board* const* boards, float* const* blocks, int count, std::size_t frames) noexcept;

    /// Under the lock: builds and publishes a new board; `settle` for restored settings.
    void rebuild_board(bool settle = false);
    /// Audio side: one piece (at most EFFECT_MAX_BLOCK_FRAMES) through the board in channel rows.
    bool run_board(const Board& board, float* left, float* right, std::size_t frames) noexcept;
    /// Audio side: every ramp straight to where the board and the switch put it.
    void settle_ramps(const Board& board, bool chain_on) noexcept;
    /// Waits (briefly, on the control side) until no reader holds an older board.
    void wait_for_retired_boards();
    void notify_change();
    void attach_edit_hook(PluginInstance& plugin);
    std::string add_vst_slot(const std::string& path, const std::optional<std::string>& plugin_name, bool notify,
                             int* added_index);
    void restore_vst_params(int slot_index, std::size_t record_index, const std::string& json_text);
    /// Appends an unresolved slot holding a record's texts.
    void add_missing_slot(const config::EffectChainSettings::Slot& saved);

    double sample_rate_;
    std::string name_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::size_t> board_size_{0};
    std::atomic<std::uint64_t> skipped_blocks_{0};
    /// Counts changes of the switch and the board (control side); quiet_serial_ is the count at
    /// which the audio side last found the chain off with nothing left to fade out, so that
    /// process() may return at once until the next change.
    std::atomic<std::uint64_t> settings_serial_{0};
    std::atomic<std::uint64_t> quiet_serial_{0};
    /// Set by the first process() call that has frames: settings made before it apply at once.
    std::atomic<bool> heard_{false};

    mutable std::recursive_mutex mutex_;  // guards everything below
    std::array<std::unique_ptr<BuiltinEffect>, EffectCount> effects_;  // by config::index_of(type)
    std::array<bool, SwitchCount> switches_{};
    std::vector<PluginSlot> slots_;
    PluginPlatform platform_;

    rt::Snapshot<Board> board_;
    rt::Snapshot<Board>::Reader board_reader_;  // used by the one thread inside process()
    std::atomic_flag processing_ = ATOMIC_FLAG_INIT;
    // Audio side (the one thread inside process()).
    std::vector<float> dry_left_, dry_right_;    // the chain's input while the chain crossfades
    std::vector<float> entry_left_, entry_right_;  // an entry's input while it crossfades
    std::array<rt::GainRamp, EffectCount> builtin_mix_;
    rt::GainRamp chain_mix_;
    std::uint64_t seen_serial_ = 0;

    rt::Signal<EffectChain&> on_change_;
};

}  // namespace zentavo::audio
