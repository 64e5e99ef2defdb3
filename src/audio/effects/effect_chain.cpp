/*
 * Runs interleaved stereo audio through built-in effects followed by hosted plug-ins, and loads,
 * edits, saves and restores that line-up. Control methods change the switches and slots under
 * mutex_, then rebuild_board() publishes a new board, which the audio side picks up at its next
 * block without taking that lock. A block passes through begin_block(), then run_pieces() or, for
 * several decks at once, run_group(), then end_block(), which must follow a begin_block() that
 * returned true. Switching fades through gain ramps, and comparing settings_serial_ with
 * quiet_serial_ tells when the fades are over and blocks can be skipped.
 */
#include "audio/effects/effect_chain.h"
#include "audio/effects/juce/builtin_effect.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "utils/logger.h"
#include "utils/plain_text.h"

namespace zentavo::audio {

namespace fs = std::filesystem;

namespace {

utils::Logger& log() { return utils::get_logger("effects"); }

using utils::lower;

// The record's keys and defaults (config/builtin_effects.h).
constexpr const auto& PARAM_KEYS = config::EFFECT_PARAM_KEYS;
constexpr const auto& SWITCHES = config::EFFECT_SWITCH_KEYS;

using config::EffectType;
using config::index_of;

// Exact, case-sensitive match on the handle; an unknown one gives nullopt, which effect_param()
// passes on to its caller.
std::optional<EffectType> effect_type(std::string_view handle) {
    for (const config::EffectSpec& spec : config::EFFECT_SPECS)
        if (handle == spec.handle) return spec.type;
    return std::nullopt;
}

// The position found here indexes switches_ as well, so that array must stay in the order of
// SWITCHES.
std::optional<std::size_t> switch_index(std::string_view name) {
    for (std::size_t i = 0; i < SWITCHES.size(); ++i)
        if (name == SWITCHES[i].name) return i;
    return std::nullopt;
}

// Text for log messages only; settings() writes its own JSON spelling, with lower-case true and
// false.
std::string param_value_text(const PluginParamValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
    if (const double* d = std::get_if<double>(&value)) return config::format_decimal(*d);
    return std::get<std::string>(value);
}

/// JSON text of a string with every non-ASCII character as a \u escape.
std::string json_string(const std::string& text) {
    // The arguments ask for no indentation, ASCII-only output, and a replacement character for
    // invalid UTF-8. With the library's default handler a plug-in string with broken bytes would
    // throw and stop the whole save.
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Trailing slashes go first because a path that ends in one has an empty file name and so no
// extension: "/fx/Echo.VST3/" gives ".vst3" only after the trim.
std::string extension_lower(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return lower(fs::path(trimmed).extension().string());
}

bool is_supported_extension(const std::string& ext) {
    return std::find(PLUGIN_FILE_EXTENSIONS.begin(), PLUGIN_FILE_EXTENSIONS.end(), ext) != PLUGIN_FILE_EXTENSIONS.end();
}

// Compares the last five characters of the lower-cased name, so "Echo.VST3" matches. A file called
// just ".vst3" matches too, though fs::path would report no extension for it.
bool ends_with_vst3(const fs::path& p) {
    const std::string name = lower(p.filename().string());
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".vst3") == 0;
}

}  // namespace

PluginPlatform PluginPlatform::current() {
    PluginPlatform platform;
    // If uname() fails, system and machine keep the defaults of PluginPlatform. The system name
    // keeps its case because it is compared with "Darwin" as it stands; only the machine name is
    // lower-cased.
    struct utsname info {};
    if (uname(&info) == 0) {
        platform.system = info.sysname;
        platform.machine = lower(info.machine);
    }
    // This is the width of the running process, not of the machine: 8-byte pointers give 64. A
    // plug-in is loaded into this process, so this is the width that has to match.
    platform.pointer_bits = static_cast<int>(sizeof(void*) * 8);
    return platform;
}

// -----------------------------------------------------------------------------------------------
EffectChain::EffectChain(double sample_rate, std::string name)
    : sample_rate_(sample_rate), name_(std::move(name)), platform_(PluginPlatform::current()) {
    // The built-in effects are created once and live as long as the chain, which is why boards can
    // point at them without owning them.
    for (EffectType type : config::EFFECT_TYPES) effects_[index_of(type)] = BuiltinEffect::make(type, sample_rate_);
    for (auto* row : {&dry_left_, &dry_right_, &entry_left_, &entry_right_})
        row->assign(EFFECT_MAX_BLOCK_FRAMES, 0.0f);
    // The ramps start at 0, and begin_block() makes them jump to their proper levels at the first
    // block, so a new chain doesn't fade in.
    const int ramp_frames = rt::gain_ramp_frames(sample_rate_);
    for (auto& mix : builtin_mix_) mix = rt::GainRamp(ramp_frames, 0.0f);
    chain_mix_ = rt::GainRamp(ramp_frames, 0.0f);
    board_reader_ = board_.register_reader();
    // Taken because rebuild_board() expects its caller to hold mutex_.
    std::lock_guard lock(mutex_);
    rebuild_board();
    // A new chain has nothing to fade out. With the two serials equal, a chain that is off or has
    // no effect on is skipped from its first block.
    quiet_serial_.store(settings_serial_.load());
}

// Tears down in a fixed order: edit hooks off, slots emptied, the last board withdrawn, readers
// waited for, and only then the instances released. Releasing them earlier could pull a plug-in
// away from a block still running it.
EffectChain::~EffectChain() {
    std::vector<std::shared_ptr<PluginInstance>> plugins;
    {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_) {
            if (slot.plugin) slot.plugin->set_on_edit(nullptr);
            // Moved out rather than destroyed here, so that no plug-in is released while mutex_ is
            // held.
            plugins.push_back(std::move(slot.plugin));
        }
        slots_.clear();
        board_size_.store(0, std::memory_order_release);
        // Publishing null retires the last board, which shares ownership of the plug-ins; until it
        // is collected, plugins.clear() would not drop the last reference.
        board_.publish(nullptr);
    }
    wait_for_retired_boards();
    const bool had_plugins = !plugins.empty();
    plugins.clear();  // each instance: editor closed, then released on the host's thread
    // An edit notification already running on the host's thread may still be inside this
    // chain (a copy of a slot can keep its instance alive); wait until that thread moves on.
    if (had_plugins) PluginHost::instance().run_on_message_thread([] {});
}

// A null board still needs end_block(), because begin_block() returned true with processing_ set
// and only end_block() clears it.
void EffectChain::process(float* interleaved, std::size_t frames) noexcept {
    BlockStart start;
    if (!begin_block(frames, start)) return;
    if (start.board) run_pieces(*start.board, interleaved, frames);
    end_block(start);
}

// Returns true only with processing_ held by this call. The first offered block uses up the
// "first" state even if it is then skipped, so a chain switched on later fades in instead of
// jumping.
bool EffectChain::begin_block(std::size_t frames, BlockStart& start) noexcept {
    if (frames == 0) return false;
    // The first block the chain is offered takes its settings as they stand.
    const bool first = !heard_.load(std::memory_order_relaxed) && !heard_.exchange(true, std::memory_order_relaxed);
    // Read before the board on purpose. If a change lands after this load, end_block() records the
    // older serial as quiet, the two differ at the next block, and the change is not skipped.
    start.serial = settings_serial_.load(std::memory_order_acquire);
    start.chain_on = enabled_.load(std::memory_order_acquire);
    // Example: quiet at serial 5, then switched on (6) and off again (7). Because 5 is not 7 the
    // blocks keep running until the fade has ended and end_block() stores 7; from then on they
    // return here.
    if ((!start.chain_on || board_size_.load(std::memory_order_acquire) == 0) &&
        quiet_serial_.load(std::memory_order_relaxed) == start.serial)
        return false;  // off, and nothing left to fade out
    // The acquire pairs with the release in end_block(), so ramps, dry rows and seen_serial_ pass
    // correctly between threads that take turns running the chain. The loser leaves its audio
    // untouched instead of waiting.
    if (processing_.test_and_set(std::memory_order_acquire)) {
        // Another thread runs this chain (and its plug-ins) right now; a plug-in is never run twice at once.
        skipped_blocks_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Kept in the caller's BlockStart, so the board and the plug-ins it shares stay alive until
    // the block is finished.
    start.board = board_reader_.read();
    if (const Board* board = start.board.get()) {
        // A settling board jumps just once, when its serial is new. Without the seen_serial_ test
        // it would jump again at each block for as long as it stays published, and a later
        // set_enabled(), which publishes no board, would click instead of fading.
        if (first || (board->serial != seen_serial_ && board->settle)) settle_ramps(*board, start.chain_on);
        seen_serial_ = board->serial;
        // Targets are set afresh at each block because set_enabled() changes only a flag and a
        // serial; this is where the chain's ramp learns of it.
        chain_mix_.set_target(start.chain_on ? 1.0f : 0.0f);
        start.any_on = false;
        for (const BoardEntry& entry : board->entries) {
            entry.mix->set_target(entry.on ? 1.0f : 0.0f);
            start.any_on = start.any_on || entry.on;
        }
    }
    return true;
}

// Works through the block in pieces of at most EFFECT_MAX_BLOCK_FRAMES, the size of the rows and
// the dry copies. A block one frame over that limit runs as two pieces, the second of a single
// frame.
void EffectChain::run_pieces(const Board& board, float* interleaved, std::size_t frames) noexcept {
    // Steady at zero means the output equals the input, so the loop is skipped and the caller's
    // samples stay as they are.
    const bool chain_dry = chain_mix_.steady() && chain_mix_.value() == 0.0f;
    // The channel rows live on the caller's stack: every chain a thread runs in turn uses the
    // same rows, which stay in the core's cache from deck to deck (rows of each chain's own
    // came from memory at every block). The right row starts a little over a kilobyte past a
    // whole number of pages from the left one: at a distance of whole pages, a store to one
    // row stalls the loads of the other that seem to the processor to alias it.
    constexpr std::size_t kRightOffset = EFFECT_MAX_BLOCK_FRAMES + 272;
    // 272 floats are 1088 bytes, or 17 lines of 64, so the extra offset keeps the right row's
    // alignment. The rows are not cleared: each piece fills the first n places before anything
    // reads them.
    alignas(64) float rows[kRightOffset + EFFECT_MAX_BLOCK_FRAMES];
    float* left = rows;
    float* right = rows + kRightOffset;
    for (std::size_t done = 0; !chain_dry && done < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - done, EFFECT_MAX_BLOCK_FRAMES);
        float* block = interleaved + 2 * done;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = block[2 * i];
            right[i] = block[2 * i + 1];
        }
        // Decided for each piece, so once a fade-in has finished the rest of the block saves the
        // dry copy. After a fade-out ends mid-block the value is a steady 0, which still counts
        // and yields the dry signal.
        const bool crossfading = !chain_mix_.steady() || chain_mix_.value() != 1.0f;
        // The effects work in place, so the untouched input has to be copied before run_board()
        // overwrites it.
        if (crossfading) {
            std::copy(left, left + n, dry_left_.data());
            std::copy(right, right + n, dry_right_.data());
        }
        // The caller's block is written only on success. If an effect throws, the half-processed
        // rows are dropped and this piece is heard dry.
        if (run_board(board, left, right, n)) {
            if (crossfading) {
                for (std::size_t i = 0; i < n; ++i) {
                    // One step per frame, shared by both channels, keeps the stereo image still.
                    // With dry 0.2, wet 0.6 and g 0.25 the result is 0.2 + 0.25 * 0.4 = 0.3.
                    const float g = chain_mix_.next();
                    left[i] = dry_left_[i] + g * (left[i] - dry_left_[i]);
                    right[i] = dry_right_[i] + g * (right[i] - dry_right_[i]);
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                block[2 * i] = left[i];
                block[2 * i + 1] = right[i];
            }
        }
        done += n;
    }
}

void EffectChain::end_block(const BlockStart& start) noexcept {
    // While the chain and at least one entry are on, it can't be quiet, so the ramps are looked at
    // only in the other cases.
    if (const Board* board = start.board.get(); board && (!start.chain_on || !start.any_on)) {
        // Quiet once the chain is dry, or every entry has faded out.
        bool quiet = chain_mix_.steady() && chain_mix_.value() == 0.0f;
        // The chain may be on with each entry switched off; then it is quiet only when the last
        // entry's ramp has come to rest at zero.
        if (!quiet) {
            quiet = true;
            for (const BoardEntry& entry : board->entries)
                quiet = quiet && entry.mix->steady() && entry.mix->value() == 0.0f;
        }
        // Stores the serial read at the start of the block, not the current one, so settings
        // changed during the block still get their own run.
        if (quiet) quiet_serial_.store(start.serial, std::memory_order_relaxed);
    }
    // Must come last: after this another thread may enter the chain and use its ramps and rows.
    processing_.clear(std::memory_order_release);
}

// Gives a bit mask of the built-in effects that are fully on, or nullopt if the chain must run
// alone. Entries 0 and 2 on give 1 + 4 = 5; a mask of 0 means nothing is on.
std::optional<std::uint32_t> EffectChain::steady_builtins(const Board& board) const noexcept {
    if (!chain_mix_.steady() || chain_mix_.value() != 1.0f || board.entries.size() < EffectCount) return std::nullopt;
    std::uint32_t on = 0;
    for (std::size_t e = 0; e < board.entries.size(); ++e) {
        const BoardEntry& entry = board.entries[e];
        if (!entry.mix->steady()) return std::nullopt;
        // An entry steadily off adds nothing to the sound, so a switched-off plug-in doesn't keep
        // a deck out of a group.
        if (entry.mix->value() == 0.0f) continue;
        // Turns away a plug-in that is on: its entry has no built-in effect and sits past the
        // first EffectCount places.
        if (entry.mix->value() != 1.0f || !entry.effect || e >= EffectCount) return std::nullopt;
        on |= 1u << e;
    }
    return on;
}

// The arrays below are sized by EFFECT_GROUP_DECKS, so the build stops if the class's own constant
// drifts from it.
static_assert(EffectChain::GROUP_DECKS == EFFECT_GROUP_DECKS);

// Gives the same treatment as calling process() on each chain, but lets decks with identical
// steady effects share one pass. Each deck's begin_block() and end_block() still run individually.
void EffectChain::process_together(EffectChain* const* chains, float* const* blocks, std::size_t count,
                                   std::size_t frames) noexcept {
    // The rows in run_group() hold GROUP_FRAMES, and it doesn't split blocks as run_pieces() does,
    // so a longer block has to take the one-by-one path.
    if (!BuiltinEffect::steps_groups() || frames > GROUP_FRAMES) {
        for (std::size_t i = 0; i < count; ++i) chains[i]->process(blocks[i], frames);
        return;
    }
    // Decks are taken in batches: if a group held four, ten decks would go as 4, 4 and 2. Decks in
    // different batches never share a pass.
    for (std::size_t begin = 0; begin < count; begin += EFFECT_GROUP_DECKS) {
        const std::size_t n = std::min<std::size_t>(EFFECT_GROUP_DECKS, count - begin);
        // Holds each deck's board until the batch is done; the raw pointers in boards depend on
        // it.
        BlockStart starts[EFFECT_GROUP_DECKS];
        bool started[EFFECT_GROUP_DECKS] = {};
        // The decks that run the same built-in effects, steadily: they go through the effects
        // together; every other deck runs its chain alone.
        EffectChain* group[EFFECT_GROUP_DECKS];
        const Board* boards[EFFECT_GROUP_DECKS];
        float* group_blocks[EFFECT_GROUP_DECKS];
        int members = 0;
        std::optional<std::uint32_t> group_on;
        for (std::size_t i = 0; i < n; ++i) {
            EffectChain& chain = *chains[begin + i];
            started[i] = chain.begin_block(frames, starts[i]);
            const Board* board = started[i] ? starts[i].board.get() : nullptr;
            if (!board) continue;
            const std::optional<std::uint32_t> on = chain.steady_builtins(*board);
            // The first deck with something steadily on sets the mask for the batch. With masks 5,
            // 5 and 3, the first two join and the third runs alone at once.
            if (on && *on != 0 && (!group_on || *on == *group_on)) {
                group_on = on;
                group[members] = &chain;
                boards[members] = board;
                group_blocks[members] = blocks[begin + i];
                ++members;
            } else {
                chain.run_pieces(*board, blocks[begin + i], frames);
            }
        }
        // A single member gains nothing from the group pass, so it takes the ordinary path.
        if (members == 1) group[0]->run_pieces(*boards[0], group_blocks[0], frames);
        else if (members > 1) run_group(boards, group_blocks, members, frames);
        // Only chains that were started are ended. Clearing processing_ for one that was refused
        // would release another thread's hold on it.
        for (std::size_t i = 0; i < n; ++i)
            if (started[i]) chains[begin + i]->end_block(starts[i]);
    }
}

// Expects what process_together() has checked: frames within GROUP_FRAMES, each chain steady at
// full level, and the same built-in effects fully on in each board. That is why there is no
// crossfade and no plug-in step here.
void EffectChain::run_group(const Board* const* boards, float* const* blocks, int count, std::size_t frames) noexcept {
    // Each deck's rows a little over a kilobyte past the last deck's (see run_pieces).
    constexpr std::size_t kStride = GROUP_FRAMES + 272;
    alignas(64) float rows[2 * EFFECT_GROUP_DECKS][kStride];
    EffectGroupRows group;
    group.count = count;
    for (int d = 0; d < EFFECT_GROUP_DECKS; ++d) {
        float* left = rows[2 * d];
        float* right = rows[2 * d + 1];
        group.left[static_cast<std::size_t>(d)] = left;
        group.right[static_cast<std::size_t>(d)] = right;
        // The group has row pointers for the full number of places, so unused places are filled
        // with silence rather than left as uninitialised stack memory.
        if (d >= count) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            continue;
        }
        const float* block = blocks[d];
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = block[2 * i];
            right[i] = block[2 * i + 1];
        }
    }
    const int n = static_cast<int>(frames);
    // Asking the first board is enough, since the members share one mask. The range test comes
    // first so that on(e + 3) can be asked near the end without reading a plug-in's entry or past
    // the entries.
    const auto on = [&](std::size_t e) { return e < EffectCount && boards[0]->entries[e].mix->value() == 1.0f; };
    // Index e means the same effect type on each board because rebuild_board() lays out the
    // built-ins in the order of EFFECT_TYPES.
    const auto effects_at = [&](std::size_t e, BuiltinEffect** out) {
        for (int d = 0; d < count; ++d) out[d] = boards[d]->entries[e].effect;
    };
    // Starts as null pointers, so places from count onward stay null for the group calls.
    BuiltinEffect* effects[4][EFFECT_GROUP_DECKS] = {};
    for (std::size_t e = 0; e < EffectCount; ++e) {
        if (!on(e)) continue;
        effects_at(e, effects[0]);
        if (BuiltinEffect::is_filter_band(effects[0][0]->type()) && on(e + 1) && on(e + 2) &&
            BuiltinEffect::is_filter_band(boards[0]->entries[e + 1].effect->type()) &&
            BuiltinEffect::is_filter_band(boards[0]->entries[e + 2].effect->type())) {
            // The equaliser's three bands, and the compressor after them when it is on (as run_board).
            effects_at(e + 1, effects[1]);
            effects_at(e + 2, effects[2]);
            const bool compressor =
                on(e + 3) && boards[0]->entries[e + 3].effect->type() == EffectType::compressor;
            if (compressor) effects_at(e + 3, effects[3]);
            BuiltinEffect::process_filter_bands_together(effects[0], effects[1], effects[2],
                                                         compressor ? effects[3] : nullptr, group, n);
            // The loop adds one more. With bands at 2, 3 and 4 and the compressor at 5, e goes
            // from 2 to 5 and then to 6; without the compressor it goes on at 5.
            e += compressor ? 3 : 2;
            continue;
        }
        BuiltinEffect::process_together(effects[0], group, n);
    }
    // Only real decks are written back; the silent filler rows have no block behind them.
    for (int d = 0; d < count; ++d) {
        float* block = blocks[d];
        const float* left = group.left[static_cast<std::size_t>(d)];
        const float* right = group.right[static_cast<std::size_t>(d)];
        for (std::size_t i = 0; i < frames; ++i) {
            block[2 * i] = left[i];
            block[2 * i + 1] = right[i];
        }
    }
}

// Runs the entries in order, in place, on separate left and right rows. Returns false if something
// threw, in which case the rows may be half processed and the caller must not use them.
bool EffectChain::run_board(const Board& board, float* left, float* right, std::size_t frames) noexcept {
    const int n = static_cast<int>(frames);
    const auto fully_on = [](const BoardEntry& entry) {
        return entry.effect && entry.mix->steady() && entry.mix->value() == 1.0f;
    };
    // A band that is still fading doesn't qualify: the joint pass has no place for a separate
    // crossfade, so the bands then run one at a time below.
    const auto band = [&](const BoardEntry& entry) {
        return fully_on(entry) && BuiltinEffect::is_filter_band(entry.effect->type());
    };
    // The method is noexcept, so an exception from an effect or plug-in that got past this point
    // would end the program.
    try {
        const std::size_t count = board.entries.size();
        for (std::size_t e = 0; e < count; ++e) {
            const BoardEntry& entry = board.entries[e];
            if (e + 2 < count && band(entry) && band(board.entries[e + 1]) && band(board.entries[e + 2])) {
                // The equaliser's three bands, none fading: one pass for the three, and for the
                // compressor after them when it is on and not fading either.
                BuiltinEffect* compressor = nullptr;
                if (e + 3 < count && fully_on(board.entries[e + 3]) &&
                    board.entries[e + 3].effect->type() == EffectType::compressor)
                    compressor = board.entries[e + 3].effect;
                BuiltinEffect::process_filter_bands(*entry.effect, *board.entries[e + 1].effect,
                                                    *board.entries[e + 2].effect, left, right, n, compressor);
                // Skips the entries just handled, one fewer than their number because the loop
                // adds the last step itself.
                e += compressor ? 3 : 2;
                continue;
            }
            rt::GainRamp& mix = *entry.mix;
            // Asks the ramp and not entry.on, so an effect that was just switched off keeps
            // running until its fade reaches zero.
            if (mix.steady() && mix.value() == 0.0f) continue;  // off
            const bool crossfading = !mix.steady() || mix.value() != 1.0f;
            // A separate pair from dry_left_ and dry_right_: when the chain itself is fading,
            // run_pieces() still needs its own dry copy after this method returns.
            float* dry_left = entry_left_.data();
            float* dry_right = entry_right_.data();
            if (crossfading) {
                std::copy(left, left + frames, dry_left);
                std::copy(right, right + frames, dry_right);
            }
            if (entry.effect) entry.effect->process(left, right, n);
            else if (entry.plugin) entry.plugin->process(left, right, n);
            if (crossfading) {
                for (std::size_t i = 0; i < frames; ++i) {
                    // Advances once per frame and only while crossfading, so the length of the
                    // fade doesn't depend on how the audio is cut into blocks.
                    const float g = mix.next();
                    left[i] = dry_left[i] + g * (left[i] - dry_left[i]);
                    right[i] = dry_right[i] + g * (right[i] - dry_right[i]);
                }
            }
        }
    } catch (const std::exception& e) {
        log().log_rt_fmt(utils::LogLevel::Error, "Error processing effects: {}", e.what());
        return false;
    } catch (...) {
        log().log_rt(utils::LogLevel::Error, "Error processing effects: unknown error");
        return false;
    }
    return true;
}

// Puts the ramps straight at their targets, for the first block and for restored settings, where a
// fade from the earlier state would be heard as wrong.
void EffectChain::settle_ramps(const Board& board, bool chain_on) noexcept {
    chain_mix_.jump(chain_on ? 1.0f : 0.0f);
    for (const BoardEntry& entry : board.entries) entry.mix->jump(entry.on ? 1.0f : 0.0f);
}

void EffectChain::set_enabled(bool on) {
    {
        std::lock_guard lock(mutex_);
        // No change means no new serial and no notification, so a listener that sets the same
        // value again doesn't cause a loop.
        if (enabled_.load() == on) return;
        // The flag is stored before the serial rises, so a block that sees the new serial also
        // sees the new flag.
        enabled_.store(on, std::memory_order_release);
        settings_serial_.fetch_add(1, std::memory_order_release);
    }
    // Called after the lock is released, so that a listener can call settings() or another method
    // that takes mutex_ itself.
    notify_change();
}

void EffectChain::enable_effect(std::string_view effect, bool on) {
    const auto index = switch_index(effect);
    // An unknown name is ignored without a log entry or a notification.
    if (!index) return;
    {
        std::lock_guard lock(mutex_);
        if (switches_[*index] == on) return;
        switches_[*index] = on;
        rebuild_board();
    }
    notify_change();
}

bool EffectChain::effect_enabled(std::string_view effect) const {
    const auto index = switch_index(effect);
    if (!index) return false;
    std::lock_guard lock(mutex_);
    return switches_[*index];
}

void EffectChain::set_effect_param(EffectType effect, const ParamValues& values) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The set() call stands to the left of the || on purpose. The other way round, the first
        // change would short-circuit the rest and later values would not be applied.
        for (const auto& [name, value] : values) changed = effects_[index_of(effect)]->set(name, value) || changed;
    }
    // One notification covers the whole set of values, and none is sent if no value differed.
    if (changed) notify_change();
}

void EffectChain::set_reverb_param(const ParamValues& values) { set_effect_param(EffectType::reverb, values); }
void EffectChain::set_delay_param(const ParamValues& values) { set_effect_param(EffectType::delay, values); }
void EffectChain::set_chorus_param(const ParamValues& values) { set_effect_param(EffectType::chorus, values); }
void EffectChain::set_compressor_param(const ParamValues& values) { set_effect_param(EffectType::compressor, values); }
void EffectChain::set_limiter_param(const ParamValues& values) { set_effect_param(EffectType::limiter, values); }
void EffectChain::set_gain_param(const ParamValues& values) { set_effect_param(EffectType::gain, values); }

// Band names other than these three are ignored.
void EffectChain::set_eq_param(std::string_view band, const ParamValues& values) {
    if (band == "low") set_effect_param(EffectType::eq_low, values);
    else if (band == "mid") set_effect_param(EffectType::eq_mid, values);
    else if (band == "high") set_effect_param(EffectType::eq_high, values);
}

std::optional<double> EffectChain::effect_param(std::string_view handle, std::string_view param) const {
    const auto type = effect_type(handle);
    if (!type) return std::nullopt;
    return effect_param(*type, param);
}

std::optional<double> EffectChain::effect_param(EffectType effect, std::string_view param) const {
    std::lock_guard lock(mutex_);
    return effects_[index_of(effect)]->get(param);
}

// The caller must hold mutex_. Builds a complete new board instead of editing the published one,
// which the audio thread may be reading at that moment.
void EffectChain::rebuild_board(bool settle) {
    auto board = std::make_shared<Board>();
    board->entries.reserve(EffectCount + slots_.size());
    std::size_t on_count = 0;
    // Every built-in effect is on the board, on or off, so that one switched off can fade out.
    for (EffectType type : config::EFFECT_TYPES) {
        const std::size_t i = index_of(type);
        // Goes through the effect's spec because switches and effects are numbered separately.
        const bool on = switches_[config::effect_spec(type).switch_index];
        if (on) effects_[i]->prepare();  // resident before a board that runs it is published
        board->entries.push_back(BoardEntry{effects_[i].get(), nullptr, &builtin_mix_[i], on});
        if (on) ++on_count;
    }
    for (const auto& slot : slots_) {
        // A missing slot has no instance, so it keeps its place in slots_ but gets no entry on the
        // board.
        if (!slot.plugin || !slot.mix) continue;
        if (plugin_is_instrument(*slot.plugin)) {
            if (slot.enabled) log().warning("Skipping instrument plugin in effect chain: {}", slot.name);
            continue;
        }
        // The entry holds raw pointers for the audio thread; the two shared lists filled next keep
        // the instance and its ramp alive for as long as the board exists.
        board->entries.push_back(BoardEntry{nullptr, slot.plugin.get(), slot.mix.get(), slot.enabled});
        board->plugins.push_back(slot.plugin);
        board->plugin_mixes.push_back(slot.mix);
        if (slot.enabled) ++on_count;
    }
    // A relaxed load is enough, since writers of this counter hold mutex_.
    const std::uint64_t serial = settings_serial_.load(std::memory_order_relaxed) + 1;
    board->serial = serial;
    board->settle = settle;
    // Board, then count, then serial: begin_block() reads the serial first, so seeing the new
    // number guarantees that the board and count are at least as new.
    board_.publish(std::move(board));
    board_size_.store(on_count, std::memory_order_release);
    settings_serial_.store(serial, std::memory_order_release);
}

// Called without mutex_ held. Once the old boards are gone, a caller that took a plug-in out of
// slots_ no longer shares it with the audio side and can let it go.
void EffectChain::wait_for_retired_boards() {
    // A reader holds a board for one block at most; give up after a second rather than hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        board_.collect();
        if (board_.retired_count() == 0 || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void EffectChain::set_on_change(std::function<void(EffectChain&)> hook) { on_change_.set(std::move(hook)); }

// A listener that throws is logged and goes no further: the change has already been made and stays
// in force.
void EffectChain::notify_change() {
    try {
        on_change_.emit(*this);
    } catch (const std::exception& e) {
        log().error("Error in effect-chain change callback: {}", e.what());
    } catch (...) {
        log().error("Error in effect-chain change callback: unknown error");
    }
}

// -----------------------------------------------------------------------------------------------
config::EffectChainRecord EffectChain::to_dict() const { return settings().to_record(); }

void EffectChain::from_dict(const config::EffectChainRecord& record) {
    // Read whole first: a record with a bad value changes nothing.
    apply(config::EffectChainSettings::from_record(record));
}

// Reads the whole state under one lock, so the saved flags, parameters and slots belong to the
// same moment.
config::EffectChainSettings EffectChain::settings() const {
    config::EffectChainSettings settings;
    std::lock_guard lock(mutex_);
    settings.enabled = enabled_.load();
    for (std::size_t i = 0; i < SwitchCount; ++i) settings.switches[i] = switches_[i];
    for (std::size_t i = 0; i < PARAM_KEYS.size(); ++i) {
        const auto& p = PARAM_KEYS[i];
        // The default steps in where the effect doesn't know the parameter, so the saved list has
        // a value in each place.
        settings.params[i] = effects_[index_of(p.effect)]->get(p.param).value_or(p.default_value);
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const PluginSlot& slot = slots_[i];
        config::EffectChainSettings::Slot saved;
        // Prefers the path as it was stored in the project over the normalised one, so that
        // loading and saving doesn't rewrite it.
        saved.path = slot.saved_path.empty() ? slot.path : slot.saved_path;
        saved.plugin_name = slot.plugin_name;
        saved.enabled = slot.enabled;
        saved.name = slot.name;
        // The plug-in can't be asked for its values, so the parameter text that was read goes back
        // unchanged.
        if (slot.missing) {
            saved.params = slot.saved_params;
            settings.slots.push_back(std::move(saved));
            continue;
        }
        // The object is put together by hand, in the plug-in's own parameter order and with
        // numbers from format_decimal(). A result looks like {"Bypass": true, "Mode": "Hall"}.
        std::string params = "{";
        bool first = true;
        if (slot.plugin) {
            for (const auto& key : slot.plugin->parameter_keys()) {
                const auto value = slot.plugin->get_parameter(key);
                if (!value) {
                    log().debug("Skipping VST param '{}' in slot {}: the value cannot be read", key, i);
                    continue;
                }
                // The flag drops only when a value is really written, so unreadable parameters at
                // the start leave no stray comma.
                if (!first) params += ", ";
                first = false;
                params += json_string(key) + ": ";
                if (const bool* b = std::get_if<bool>(&*value)) params += *b ? "true" : "false";
                else if (const double* d = std::get_if<double>(&*value)) params += config::format_decimal(*d);
                else params += json_string(std::get<std::string>(*value));
            }
        }
        params += "}";
        saved.params = std::move(params);
        settings.slots.push_back(std::move(saved));
    }
    return settings;
}

// Replaces the whole state in two stages: built-in effects and switches first, under one lock,
// then the plug-ins one by one, with the lock free while each loads. It sends no change
// notification itself.
void EffectChain::apply(const config::EffectChainSettings& settings) {
    std::vector<std::shared_ptr<PluginInstance>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_) {
            // The hook goes first, so that closing an editor while the old set is dropped isn't
            // reported as an edit.
            if (slot.plugin) slot.plugin->set_on_edit(nullptr);
            dropped.push_back(std::move(slot.plugin));
        }
        slots_.clear();
        enabled_.store(settings.enabled, std::memory_order_release);
        for (std::size_t i = 0; i < SwitchCount; ++i) switches_[i] = settings.switches[i];
        for (std::size_t i = 0; i < PARAM_KEYS.size(); ++i)
            effects_[index_of(PARAM_KEYS[i].effect)]->set(PARAM_KEYS[i].param, settings.params[i]);
        for (auto& effect : effects_) effect->settle();
        // Publishes a board without the old plug-ins. This has to happen before the wait below,
        // which ends only when boards that still refer to them are retired and let go.
        rebuild_board(true);
    }
    if (!dropped.empty()) wait_for_retired_boards();
    dropped.clear();  // released outside the lock: editors closed first, on the host's thread

    for (std::size_t i = 0; i < settings.slots.size(); ++i) {
        const config::EffectChainSettings::Slot& saved = settings.slots[i];
        // A slot whose plug-in is not there stays in its place, unresolved, and is saved back as
        // it was read.
        std::error_code ec;
        if (saved.path.empty()) {
            log().warning("VST plugin path not found, skipping: '{}'", saved.path);
            continue;  // a slot without a path holds nothing to keep
        }
        if (!fs::exists(normalize_plugin_path(saved.path), ec)) {
            log().warning("VST plugin path not found, keeping the slot unresolved: '{}'", saved.path);
            add_missing_slot(saved);
            continue;
        }
        // Stays -1 unless add_vst_slot() really adds a slot.
        int index = -1;
        const std::string load_error = add_vst_slot(saved.path, saved.plugin_name, false, &index);
        if (!load_error.empty()) {
            log().warning("Could not restore VST plugin '{}': {}", saved.path, load_error);
            add_missing_slot(saved);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Checked again because the lock was free between adding the slot and this point, and
            // the list may have changed.
            if (index >= 0 && index < static_cast<int>(slots_.size())) {
                PluginSlot& slot = slots_[static_cast<std::size_t>(index)];
                slot.enabled = saved.enabled;
                slot.saved_path = saved.stored_path;
            }
        }
        // Passes both numbers because they can differ: if record 0 has no path, record 1 lands in
        // slot 0. The slot number finds the plug-in, the record number goes into the log.
        restore_vst_params(index, i, saved.params);
    }
    std::lock_guard lock(mutex_);
    // Brings in the enabled flags set above, since new slots start as on, and lets the restored
    // set begin at its final levels without fading.
    rebuild_board(true);
}

// Only appends to slots_. No new board is needed, because rebuild_board() passes over slots
// without an instance.
void EffectChain::add_missing_slot(const config::EffectChainSettings::Slot& saved) {
    PluginSlot slot;
    slot.path = saved.path.empty() ? std::string() : normalize_plugin_path(saved.path);
    slot.plugin_name = saved.plugin_name;
    slot.enabled = saved.enabled;
    slot.name = saved.name.empty() ? plugin_display_name(slot.path, nullptr, saved.plugin_name) : saved.name;
    slot.missing = true;
    slot.saved_path = saved.stored_path.empty() ? saved.path : saved.stored_path;
    slot.saved_params = saved.params;
    std::lock_guard lock(mutex_);
    slots_.push_back(std::move(slot));
}

std::vector<std::string> EffectChain::missing_plugins() const {
    std::vector<std::string> paths;
    std::lock_guard lock(mutex_);
    // Slots are reported in chain order, by normalised path where there is one and otherwise as
    // stored.
    for (const auto& slot : slots_)
        if (slot.missing) paths.push_back(slot.path.empty() ? slot.saved_path : slot.path);
    return paths;
}

void EffectChain::restore_vst_params(int slot_index, std::size_t record_index, const std::string& json_text) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json_text);
        // Thrown inside the try so that valid JSON of the wrong kind, such as a list, takes the
        // same warning path as text that can't be parsed.
        if (!parsed.is_object()) throw std::runtime_error("not a JSON object");
    } catch (const std::exception& e) {
        log().warning("Could not restore VST params for slot {}: {}", record_index, e.what());
        return;
    }
    std::shared_ptr<PluginInstance> plugin;
    {
        std::lock_guard lock(mutex_);
        if (slot_index < 0 || slot_index >= static_cast<int>(slots_.size())) return;
        plugin = slots_[static_cast<std::size_t>(slot_index)].plugin;
    }
    if (!plugin) return;
    // Each member stands alone: one that has an unsupported type or doesn't resolve is logged and
    // skipped, and the others are still restored.
    for (const auto& [name, member] : parsed.items()) {
        PluginParamValue value;
        if (member.is_boolean()) value = member.get<bool>();
        else if (member.is_number()) value = member.get<double>();
        else if (member.is_string()) value = member.get<std::string>();
        else {
            log().debug("Could not restore VST param '{}': unsupported value {}", name, member.dump());
            continue;
        }
        // Resolved before the lock is taken, because looking up value texts goes through the
        // host's thread. The lock is then held just for setting this one value.
        const auto resolved = plugin->resolve_value(name, value);
        if (const auto* message = std::get_if<std::string>(&resolved)) {
            log().debug("Could not restore VST param '{}': {}", name, *message);
            continue;
        }
        std::lock_guard lock(mutex_);
        plugin->set_normalised(name, std::get<float>(resolved));
    }
}

// -----------------------------------------------------------------------------------------------
std::string EffectChain::normalize_plugin_path(const std::string& path) {
    // An empty path means the current directory; callers that want to refuse it must test before
    // calling.
    if (path.empty()) return fs::current_path().string();
    std::string expanded = path;
    // Only "~" alone or "~/..." is expanded; "~name" stays as written. With HOME as /home/me,
    // "~/fx/../Echo.vst3/" becomes "/home/me/Echo.vst3".
    if (expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
        if (const char* home = std::getenv("HOME"); home && *home) expanded = std::string(home) + expanded.substr(1);
    }
    std::string out = fs::absolute(fs::path(expanded)).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string EffectChain::plugin_display_name(const std::string& path, const PluginInstance* plugin,
                                             const std::optional<std::string>& plugin_name) {
    // The order is the name asked for, then the plug-in's own name, then the file name without its
    // extension, so "/fx/Echo.vst3/" shows as "Echo".
    if (plugin_name && !plugin_name->empty()) return *plugin_name;
    if (plugin) {
        const std::string own = plugin->name();
        if (!own.empty()) return own;
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    return fs::path(trimmed).stem().string();
}

// Lists the folder names in a VST3 bundle, best match first; the order decides which binary is
// loaded when a bundle has several. Any system other than Windows or Darwin gets the Linux names.
std::vector<std::string> EffectChain::vst3_arch_dir_preferences(const PluginPlatform& platform) {
    const std::string machine = lower(platform.machine);
    const bool arm = machine == "arm64" || machine == "aarch64";
    const bool wide = platform.pointer_bits > 32;
    if (platform.system == "Windows") {
        if (arm) return {"arm64-win", "x86_64-win"};
        if (wide) return {"x86_64-win", "x64-win"};
        return {"i386-win", "x86-win"};
    }
    if (platform.system == "Darwin") return {"MacOS"};
    if (arm) return {"aarch64-linux", "arm64-linux", "x86_64-linux"};
    if (wide) return {"x86_64-linux"};
    return {"i386-linux", "x86-linux"};
}

// Collects the .vst3 files under Contents, those in the preferred architecture folders first and
// other folders after them, so the front of the result is the best candidate. No Contents folder
// gives an empty list.
std::vector<std::string> EffectChain::find_vst3_bundle_binaries(const std::string& bundle, const PluginPlatform& platform) {
    std::error_code ec;
    const fs::path contents = fs::path(bundle) / "Contents";
    if (!fs::is_directory(contents, ec)) return {};

    std::vector<fs::path> folders;
    for (const auto& arch : vst3_arch_dir_preferences(platform))
        if (fs::is_directory(contents / arch, ec)) folders.push_back(contents / arch);
    std::vector<fs::path> others;
    for (fs::directory_iterator it(contents, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        if (name == "Resources") continue;
        // Folders already listed by preference are left out here; otherwise they would be searched
        // a second time.
        if (std::find(folders.begin(), folders.end(), it->path()) != folders.end()) continue;
        others.push_back(it->path());
    }
    // Directory listings come in no fixed order, so sorting without regard to case makes the
    // choice of binary repeatable.
    std::sort(others.begin(), others.end(), [](const fs::path& a, const fs::path& b) {
        return lower(a.filename().string()) < lower(b.filename().string());
    });
    folders.insert(folders.end(), others.begin(), others.end());

    auto sorted_vst3_files = [](const fs::path& folder, std::vector<fs::path>& subfolders) {
        std::vector<fs::path> files;
        std::error_code list_error;
        for (fs::directory_iterator it(folder, list_error), end; !list_error && it != end; it.increment(list_error)) {
            // A separate error code for the type checks: a failure on one entry must not set
            // list_error, which would end the listing.
            std::error_code type_error;
            // Folders are tested first, so a directory whose name ends in .vst3 is searched as a
            // folder and not returned as a file.
            if (it->is_directory(type_error)) subfolders.push_back(it->path());
            else if (it->is_regular_file(type_error) && ends_with_vst3(it->path())) files.push_back(it->path());
        }
        if (list_error)
            log().debug("Could not inspect VST3 bundle directory '{}': {}", folder.string(), list_error.message());
        std::sort(files.begin(), files.end());
        std::sort(subfolders.begin(), subfolders.end());
        return files;
    };

    std::vector<fs::path> found;
    for (const auto& folder : folders) {
        std::vector<fs::path> subfolders;
        auto direct = sorted_vst3_files(folder, subfolders);
        // Files directly in the folder settle it, and its subfolders are not searched.
        if (!direct.empty()) {
            found.insert(found.end(), direct.begin(), direct.end());
            continue;
        }
        // Nothing directly inside: walk the whole tree, top folder first.
        std::vector<fs::path> pending(subfolders.rbegin(), subfolders.rend());
        // A stack with entries pushed in reverse, so they come off in sorted order: for a and b, b
        // goes in first and a is searched first, with its own subfolders before b.
        while (!pending.empty()) {
            const fs::path next = pending.back();
            pending.pop_back();
            std::vector<fs::path> deeper;
            auto files = sorted_vst3_files(next, deeper);
            found.insert(found.end(), files.begin(), files.end());
            pending.insert(pending.end(), deeper.rbegin(), deeper.rend());
        }
    }

    // Windows treats paths that differ only in case as the same file, so the comparison there
    // ignores case. The returned path keeps its spelling.
    const bool fold_case = platform.system == "Windows";
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& p : found) {
        std::string identity = fs::absolute(p).lexically_normal().string();
        if (fold_case) identity = lower(identity);
        // The first occurrence stays, which preserves the order of preference.
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        out.push_back(p.string());
    }
    return out;
}

// Gives the file to hand to the plug-in host. For a .vst3 folder that is the best binary inside; a
// folder without one, like a plain file, comes back as its normalised path.
std::string EffectChain::resolve_plugin_load_path(const std::string& path, const PluginPlatform& platform) {
    const std::string normalized = normalize_plugin_path(path);
    std::error_code ec;
    if (fs::is_directory(normalized, ec) && extension_lower(normalized) == ".vst3") {
        const auto binaries = find_vst3_bundle_binaries(normalized, platform);
        if (!binaries.empty()) return binaries.front();
    }
    return normalized;
}

bool EffectChain::plugin_is_instrument(const PluginInstance& plugin) {
    try {
        return plugin.is_instrument();
    } catch (const std::exception& e) {
        log().debug("Could not determine whether plugin is an instrument: {}", e.what());
        // If the plug-in can't answer, it counts as an effect and is let into the chain.
        return false;
    }
}

// The path must exist as well as have a known extension; only the name is checked, not the
// content.
bool EffectChain::is_supported_plugin_path(const std::string& path) {
    if (path.empty()) return false;
    const std::string normalized = normalize_plugin_path(path);
    std::error_code ec;
    if (!fs::exists(normalized, ec)) return false;
    return is_supported_extension(extension_lower(normalized));
}

std::vector<std::string> EffectChain::get_plugin_names(const std::string& path) {
    const std::string normalized = normalize_plugin_path(path);
    std::error_code ec;
    // A wrong extension, a missing file and a host error all give an empty list; only the host
    // error leaves a log entry.
    if (extension_lower(normalized) != ".vst3" || !fs::exists(normalized, ec)) return {};
    std::string error;
    auto names = PluginHost::instance().list_plugin_names(resolve_plugin_load_path(normalized), error);
    if (!error.empty()) {
        log().debug("Could not enumerate plugins in '{}': {}", normalized, error);
        return {};
    }
    return names;
}

// -----------------------------------------------------------------------------------------------
void EffectChain::set_plugin_platform(PluginPlatform platform) {
    // Affects plug-ins added from now on; those already loaded are not looked up again.
    std::lock_guard lock(mutex_);
    platform_ = std::move(platform);
}

// The hook captures this chain by plain pointer, so it must be removed before the chain goes away
// or lets the plug-in go, as the destructor, apply() and remove_vst() do.
void EffectChain::attach_edit_hook(PluginInstance& plugin) {
    // Edits in the plug-in's own editor are persistent changes like any other.
    plugin.set_on_edit([this] { notify_change(); });
}

// Returns an empty string on success and otherwise a text that says what went wrong.
std::string EffectChain::add_vst(const std::string& path, const std::optional<std::string>& plugin_name, bool notify) {
    return add_vst_slot(path, plugin_name, notify, nullptr);
}

std::string EffectChain::add_vst_slot(const std::string& path, const std::optional<std::string>& plugin_name, bool notify,
                                      int* added_index) {
    const std::string normalized = normalize_plugin_path(path);
    std::error_code ec;
    if (!fs::exists(normalized, ec)) return "Plugin path not found: " + normalized;
    if (!is_supported_plugin_path(normalized)) return "Unsupported plugin path. Choose a .vst3/.component file or bundle.";
    PluginPlatform platform;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so that the search of the bundle can run without it.
        platform = platform_;
    }
    const std::string load_path = resolve_plugin_load_path(normalized, platform);
    // On Windows a bundle folder can't be loaded directly. Getting the same path back means no
    // binary was found inside, so it is better to say so than to let the load fail.
    if (platform.system == "Windows" && fs::is_directory(normalized, ec) && extension_lower(normalized) == ".vst3" &&
        load_path == normalized)
        return "No loadable plugin binary found in bundle: " + normalized;

    // Loading is slow: it runs without the chain's lock, so the chain goes on playing. The
    // binary is named first: loading runs its native code.
    log().info("Loading plug-in binary: {}", load_path);
    std::string error;
    auto plugin = PluginHost::instance().load(load_path, plugin_name, sample_rate_, error);
    if (!plugin) {
        if (error.empty()) error = "The plug-in could not be loaded";
        log().error("Failed to load VST plugin {}: {}", normalized, error);
        return error;
    }
    const std::string display = plugin_display_name(normalized, plugin.get(), plugin_name);
    if (plugin_is_instrument(*plugin)) {
        plugin.reset();  // released at once
        return "Instrument plugins are not supported in effect chains: " + display;
    }
    // The slot starts enabled but with its ramp at zero, so the plug-in fades in when the chain is
    // already playing.
    PluginSlot slot{normalized, load_path, plugin_name && !plugin_name->empty() ? plugin_name : std::nullopt,
                    plugin, true, display, std::make_shared<rt::GainRamp>(rt::gain_ramp_frames(sample_rate_), 0.0f),
                    false, {}, {}};
    attach_edit_hook(*plugin);
    try {
        std::lock_guard lock(mutex_);
        slots_.push_back(std::move(slot));
        rebuild_board();
        // Taken under the same lock as the push, while the new slot is sure to be the last.
        if (added_index) *added_index = static_cast<int>(slots_.size()) - 1;
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex_);
            // The lock was released in between and the push itself may have failed, so the last
            // slot is removed only if it really holds this plug-in.
            if (!slots_.empty() && slots_.back().plugin == plugin) slots_.pop_back();
            rebuild_board();
        }
        plugin->set_on_edit(nullptr);
        plugin.reset();
        log().error("Failed to load VST plugin {}: {}", normalized, e.what());
        return e.what();
    }
    if (notify) notify_change();
    return {};
}

void EffectChain::remove_vst(int index) {
    std::shared_ptr<PluginInstance> removed;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(slots_.size())) return;
        auto it = slots_.begin() + index;
        // Moved out before the erase, so that erasing the slot doesn't release the plug-in under
        // the lock.
        removed = std::move(it->plugin);
        slots_.erase(it);
        rebuild_board();
    }
    // Out of the board already; released (editor first) without the lock held, once the audio
    // thread has let go of the board that still ran it.
    wait_for_retired_boards();
    if (removed) removed->set_on_edit(nullptr);
    removed.reset();
    notify_change();
}

void EffectChain::move_vst(int index, int direction) {
    {
        std::lock_guard lock(mutex_);
        const int other = index + direction;
        const int size = static_cast<int>(slots_.size());
        // A move past either end, or by zero, does nothing: index 0 with direction -1 gives -1. A
        // direction beyond one step swaps the two slots and leaves those in between alone.
        if (index < 0 || index >= size || other < 0 || other >= size || other == index) return;
        // The ramp travels with its slot, so the new order takes effect at the next block without
        // a fade.
        std::swap(slots_[static_cast<std::size_t>(index)], slots_[static_cast<std::size_t>(other)]);
        rebuild_board();
    }
    notify_change();
}

void EffectChain::enable_vst(int index, bool on) {
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(slots_.size())) return;
        auto& slot = slots_[static_cast<std::size_t>(index)];
        if (slot.enabled == on) return;
        // This works for a missing slot too: nothing is heard, but the flag is saved with it.
        slot.enabled = on;
        rebuild_board();
    }
    notify_change();
}

void EffectChain::set_vst_param(int index, const std::string& name, const PluginParamValue& value) {
    std::shared_ptr<PluginInstance> plugin;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(slots_.size())) return;
        // The copy keeps the instance alive if another thread removes the slot while the value is
        // being resolved.
        plugin = slots_[static_cast<std::size_t>(index)].plugin;
    }
    if (!plugin) return;
    // Value texts are looked up on the host's thread, so that happens before taking the lock.
    const auto resolved = plugin->resolve_value(name, value);
    if (const auto* message = std::get_if<std::string>(&resolved)) {
        log().error("VST param error [{}].{}={}: {}", index, name, param_value_text(value), *message);
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // While the lock was free the slots may have moved. The value is dropped unless this index
        // still holds the same instance, so it can't reach a plug-in that is no longer in that
        // place.
        if (index >= static_cast<int>(slots_.size()) || slots_[static_cast<std::size_t>(index)].plugin != plugin) return;
        changed = plugin->set_normalised(name, std::get<float>(resolved));
    }
    // Setting a parameter to the value it already has sends no notification.
    if (changed) notify_change();
}

std::vector<PluginParameterInfo> EffectChain::get_vst_parameters(int index) const {
    std::shared_ptr<PluginInstance> plugin;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(slots_.size())) return {};
        plugin = slots_[static_cast<std::size_t>(index)].plugin;
    }
    if (!plugin) return {};
    // The value texts come from the plug-in on the host's thread: read without the chain's lock
    // (the instance is kept alive by the copy).
    auto described = plugin->describe_parameters();
    // Keys without descriptions mean the host gave no answer; a plug-in that simply has no
    // parameters is not an error.
    if (described.empty() && !plugin->parameter_keys().empty())
        log().error("Could not read VST parameters [{}]: {}", index, "the plug-in host is not running");
    return described;
}

std::vector<PluginSlot> EffectChain::vst_slots() const {
    // Returns copies that share the plug-in instances, so a caller that holds on to one keeps the
    // plug-in loaded even after remove_vst().
    std::lock_guard lock(mutex_);
    return slots_;
}

}  // namespace zentavo::audio
