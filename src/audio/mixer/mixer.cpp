/*
 * Holds the deck list, the active position, the mode and the master settings, and ties automation,
 * output routing and deck recording together. A list change is built as a copy under
 * deck_list_mutex_ and published as an immutable render state, so a renderer sees a consistent
 * list without that lock. The active position shares one atomic word with the list version, which
 * lets a crossfade that ends on the audio thread be reconciled with changes made here. Renderers
 * report back through a queue that the event thread turns into hooks, and slow work is kept
 * outside the deck-list lock.
 */
#include "audio/mixer/mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/engine/audio_engine.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "config/constants.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("mixer"); }

// The path is read once into a local, so the test for absence and the test for empty text see the
// same value.
bool has_source(const Deck& deck) {
    const auto path = deck.file_path();
    return path && !path->empty();
}

}  // namespace

// Text is compared exactly. Anything unknown becomes Other, which apply_output_mode treats like
// the modes that play through the engine.
MixerMode mixer_mode_from_text(std::string_view text) noexcept {
    if (text == config::MODE_MIXER) return MixerMode::Mixer;
    if (text == config::MODE_SOLO) return MixerMode::Solo;
    if (text == config::MODE_AUTOMATIC) return MixerMode::Automatic;
    if (text == config::MODE_MULTIROOM) return MixerMode::Multiroom;
    return MixerMode::Other;
}

// --- construction ---------------------------------------------------------------------------------

namespace {

/// Runs job(i) for every i below count on `workers` threads (this one among them), each taking
/// the next i in turn; the first exception a job threw is rethrown once every thread has ended.
template <typename Job>
void spread_over_threads(std::size_t count, std::size_t workers, const Job& job) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    // Job failures are caught inside the loop because an exception that left a thread function
    // would end the program. A failed index does not stop the others: the remaining ones are still
    // run.
    auto work = [&]() noexcept {
        // fetch_add gives an index to exactly one thread. A thread that draws a number at or above
        // count knows the work has run out.
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is a worker too, so one thread fewer is started: 4 workers mean 3 new
    // threads, while 0 or 1 means none and the whole loop runs here.
    threads.reserve(workers > 0 ? workers - 1 : 0);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // no thread to spare: the ones running (and this one) share the rest
        }
    }
    work();
    // Joined before the rethrow, because the threads use this call's locals by reference and
    // destroying a joinable thread would end the program.
    for (auto& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

/// The effect chains of decks "Deck 1" ... "Deck count". Each chain sets up the buffers of its
/// effects (the delay's line made resident among them), which for a hundred decks is most of
/// the mixer's start: many chains are made on several threads at once, each its own.
std::vector<std::shared_ptr<EffectChain>> make_deck_chains(int count, int rate) {
    // The vector has its full size before a thread starts, so each job writes its own element and
    // nothing is moved under it.
    std::vector<std::shared_ptr<EffectChain>> chains(static_cast<std::size_t>(std::max(count, 0)));
    constexpr std::size_t CHAINS_PER_THREAD = 16;  // fewer are made quicker than a thread starts
    const auto cores = static_cast<std::size_t>(RenderPool::default_thread_count() + 1);
    // The integer division sets the worker count: 100 decks on 8 cores give min(8, 6) = 6 workers,
    // while 15 decks give 0 and are made on this thread alone.
    spread_over_threads(chains.size(), std::min(cores, chains.size() / CHAINS_PER_THREAD), [&](std::size_t i) {
        chains[i] = std::make_shared<EffectChain>(static_cast<double>(rate), fmt::format("Deck {}", i + 1));
    });
    return chains;
}

}  // namespace

// The audio buffers hold two samples per frame, so a block of 512 frames takes 1024 floats. In the
// body the readers, the deck list and the master effects are in place before apply_output_mode()
// runs, since that call can start playback.
Mixer::Mixer(AudioEngine& audio_engine, int num_decks, Recorder* recorder, IcecastStreamer* streamer)
    : engine_(audio_engine),
      rt_log_(&utils::get_logger("mixer")),
      sample_rate_(audio_engine.sample_rate()),
      block_size_(std::max(1, audio_engine.buffer_size())),
      recorder_(recorder),
      streamer_(streamer),
      mode_text_(config::MODE_MIXER),
      automation_(*this, *this),
      routing_(audio_engine, *this),
      recorders_(*this),
      master_gain_(rt::gain_ramp_frames(sample_rate_)),
      virtual_master_gain_(rt::gain_ramp_frames(sample_rate_)),
      mix_buffer_(static_cast<std::size_t>(block_size_) * 2, 0.0f),
      solo_buffer_(static_cast<std::size_t>(block_size_) * 2, 0.0f),
      intro_buffer_(static_cast<std::size_t>(block_size_) * 2, 0.0f),
      crossfade_buffer_(static_cast<std::size_t>(block_size_) * 2, 0.0f) {
    master_readers_ = make_render_readers();
    {
        // The chains are the slow part and are made before the deck-list lock is taken. The
        // chooser passed below returns 0, so the first deck starts as the active one.
        auto chains = make_deck_chains(std::clamp(num_decks, 0, config::VALID_DECK_RANGE.max), sample_rate_);
        std::lock_guard lock(deck_list_mutex_);
        commit_deck_list_locked(make_numbered_decks_locked(std::move(chains)),
                                [](const DeckList&, const std::shared_ptr<Deck>&, int, int) { return 0; });
    }
    master_effects_ = std::make_shared<EffectChain>(static_cast<double>(sample_rate_), "Master");
    event_thread_ = std::jthread([this](std::stop_token stop) { event_thread_main(stop); });
    // A constructor that throws does not run ~Mixer, so the event thread is ended here. The notify
    // is needed because its wait watches the clock and the wake signal, not the stop request.
    try {
        apply_output_mode();
    } catch (...) {
        event_thread_.request_stop();
        event_wake_.notify();
        event_thread_.join();
        throw;
    }
}

// cleanup() does its work while the event thread still runs. Events posted between that and the
// join are run by the last call, on the destroying thread.
Mixer::~Mixer() {
    cleanup();
    event_thread_.request_stop();
    event_wake_.notify();
    if (event_thread_.joinable()) event_thread_.join();
    process_pending_events();
    // The automation part then waits at most 1 s for a running intro decode.
}

// A reader serves one render thread, so each render thread needs a set of its own made here.
Mixer::RenderReaders Mixer::make_render_readers() {
    RenderReaders readers;
    readers.state = render_state_.register_reader();
    readers.recorders = recorders_.register_reader();
    readers.intro = automation_.register_intro_reader();
    return readers;
}

// --- deck list ----------------------------------------------------------------------------------------

std::shared_ptr<Deck> Mixer::make_deck_locked(int name_number, std::shared_ptr<EffectChain> chain) {
    auto deck = std::make_shared<Deck>(next_deck_id_++, sample_rate_, block_size_);
    deck->set_name(fmt::format("Deck {}", name_number));
    if (!chain) chain = std::make_shared<EffectChain>(static_cast<double>(sample_rate_), deck->name());
    deck->set_effects(std::move(chain));
    return deck;
}

// Needs the deck-list lock because the ids come from the shared next_deck_id_ counter. Names
// follow the index, so the chain at index 0 goes to "Deck 1", while ids run on and do not restart
// with a new list.
Mixer::DeckList Mixer::make_numbered_decks_locked(std::vector<std::shared_ptr<EffectChain>> chains) {
    DeckList decks;
    for (std::size_t i = 0; i < chains.size(); ++i)
        decks.push_back(make_deck_locked(static_cast<int>(i) + 1, std::move(chains[i])));
    return decks;
}

// The search starts at the deck count plus one and does not fill gaps: with "Deck 1" and "Deck 3"
// present it tries 3, finds it taken and returns 4. It ends because a finite list can block only
// finitely many numbers.
int Mixer::next_free_name_number_locked() const {
    int number = static_cast<int>(decks_.size()) + 1;
    auto in_use = [&](int n) {
        const std::string name = fmt::format("Deck {}", n);
        return std::any_of(decks_.begin(), decks_.end(), [&](const auto& deck) { return deck->name() == name; });
    };
    while (in_use(number)) ++number;
    return number;
}

// The one place here where decks_ is replaced; the caller holds deck_list_mutex_. choose receives
// the new list, the deck that was active (or null), its old position and the removed position. It
// can run more than once for a single commit, so it must have no side effects.
void Mixer::commit_deck_list_locked(DeckList next, ChooseActive choose, int removed_position) {
    // A crossfade names positions of the old list: it ends here, before the renderer can see the
    // new list.
    automation_.cancel_crossfade();
    // Packed next to the active position, the version tells a position in this list from one that
    // was meant for an earlier list.
    const std::uint32_t version = ++list_version_;
    std::uint64_t expected = active_state_.load(std::memory_order_acquire);
    for (;;) {
        // The old position is looked up in decks_, which still holds the old list. It can lie
        // outside it, as position 0 does in an empty list; active then stays null and the choosers
        // have to cope with that.
        const int old_index = active_position(expected);
        std::shared_ptr<Deck> active;
        if (old_index >= 0 && old_index < static_cast<int>(decks_.size())) active = decks_[static_cast<std::size_t>(old_index)];
        const int position = choose(next, active, old_index, removed_position);
        // The list goes out with its own active position, so a renderer never pairs this list
        // with a position of another one.
        render_state_.publish(std::make_shared<const RenderState>(RenderState{next, position, version}));
        // Succeeds only if the active word is still the one the choice was based on. After a
        // failure expected holds the newer value, and the loop publishes a fresh state under the
        // same version.
        if (active_state_.compare_exchange_strong(expected, pack_active(version, position), std::memory_order_acq_rel)) {
            break;
        }
        // The audio thread ended a crossfade meanwhile (within the old version): choose again.
    }
    // Replaced last, because the loop above needs the old list to find the active deck.
    decks_ = std::move(next);
}

int Mixer::num_decks() const {
    std::lock_guard lock(deck_list_mutex_);
    return static_cast<int>(decks_.size());
}

// The copy shares the decks, so a caller can loop over it and do slow work without the lock, and a
// deck removed meanwhile stays alive until the copy is gone.
std::vector<std::shared_ptr<Deck>> Mixer::deck_snapshot() const {
    std::lock_guard lock(deck_list_mutex_);
    return decks_;
}

// Reads the published state instead of decks_, so it does not take the deck-list lock. No state or
// a position out of range gives -1.
int Mixer::deck_id_at(int position) const {
    const auto state = render_state_.current();
    if (!state || position < 0 || position >= static_cast<int>(state->decks.size())) return -1;
    return state->decks[static_cast<std::size_t>(position)]->deck_id();
}

int Mixer::index_of_deck(int deck_id) const {
    std::lock_guard lock(deck_list_mutex_);
    for (std::size_t i = 0; i < decks_.size(); ++i)
        if (decks_[i]->deck_id() == deck_id) return static_cast<int>(i);
    return -1;
}

std::shared_ptr<Deck> Mixer::get_deck(int position) const {
    std::lock_guard lock(deck_list_mutex_);
    if (position < 0 || position >= static_cast<int>(decks_.size())) return nullptr;
    return decks_[static_cast<std::size_t>(position)];
}

std::shared_ptr<Deck> Mixer::get_deck_by_id(int deck_id) const {
    std::lock_guard lock(deck_list_mutex_);
    for (const auto& deck : decks_)
        if (deck->deck_id() == deck_id) return deck;
    return nullptr;
}

// The caller holds the deck-list lock. The range check matters for an empty list, whose active
// position is 0 although there is no deck there.
std::shared_ptr<Deck> Mixer::active_deck_locked() const {
    const int index = active_deck_index();
    if (index < 0 || index >= static_cast<int>(decks_.size())) return nullptr;
    return decks_[static_cast<std::size_t>(index)];
}

namespace {
int position_in(const std::vector<std::shared_ptr<Deck>>& list, const Deck* deck) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == deck) return static_cast<int>(i);
    return -1;
}
}  // namespace

// Without a position the deck is appended. A given one is clamped, so position 9 in a list of
// three inserts at 3. A list that is already at the configured maximum gives null.
std::shared_ptr<Deck> Mixer::create_deck(std::optional<int> position) {
    std::shared_ptr<Deck> deck;
    {
        std::lock_guard lock(deck_list_mutex_);
        const int count = static_cast<int>(decks_.size());
        if (count >= config::VALID_DECK_RANGE.max) return nullptr;
        const int insert_at = position ? std::clamp(*position, 0, count) : count;
        deck = make_deck_locked(next_free_name_number_locked());
        DeckList next = decks_;
        next.insert(next.begin() + insert_at, deck);
        // The active deck stays active even if its position shifts: with position 1 active, an
        // insert at 0 makes it position 2. If no deck was active, the first deck of a new list
        // becomes so.
        commit_deck_list_locked(std::move(next), [](const DeckList& list, const std::shared_ptr<Deck>& active, int old_index, int) {
            if (active) return position_in(list, active.get());
            return list.size() == 1 ? 0 : old_index;
        });
    }
    // Called after the lock scope has ended, because collect_retired() takes the deck-list lock
    // again through deck_snapshot().
    collect_retired();
    return deck;
}

// Returns the deck still loaded, or null for an unknown id; finish_deck_removal() does the
// teardown afterwards.
std::shared_ptr<Deck> Mixer::remove_deck_locked(int deck_id) {
    int position = -1;
    for (std::size_t i = 0; i < decks_.size(); ++i)
        if (decks_[i]->deck_id() == deck_id) position = static_cast<int>(i);
    if (position < 0) return nullptr;
    auto deck = decks_[static_cast<std::size_t>(position)];
    // Out of the renderer's sight first; the teardown of its source happens outside the lock.
    DeckList next = decks_;
    next.erase(next.begin() + position);
    commit_deck_list_locked(
        std::move(next),
        [](const DeckList& list, const std::shared_ptr<Deck>& active, int old_index, int removed) {
            const int count = static_cast<int>(list.size());
            if (count == 0) return 0;
            // When the active deck itself goes, the deck that moves into its place becomes active,
            // or the new last one if it stood at the end: removing position 2 of three gives
            // min(2, 1) = 1. With no active deck the old position is only brought into range.
            if (!active || old_index == removed) {
                return active ? std::min(removed, count - 1) : std::min(std::max(old_index, 0), count - 1);
            }
            return position_in(list, active.get());
        },
        position);
    return deck;
}

std::shared_ptr<Deck> Mixer::remove_deck(int deck_id, bool restart_routing) {
    auto deck = take_out_deck(deck_id);
    if (deck) finish_deck_removal(deck, restart_routing);
    return deck;
}

// The quick half of a removal. The returned deck still has its source and perhaps a recording,
// which finish_deck_removal() ends.
std::shared_ptr<Deck> Mixer::take_out_deck(int deck_id) {
    std::lock_guard lock(deck_list_mutex_);
    return remove_deck_locked(deck_id);
}

// The slow half of a removal; a null deck is accepted. A caller that removes several decks passes
// restart_routing as false and restarts the routing once at the end, as replace_decks does.
void Mixer::finish_deck_removal(const std::shared_ptr<Deck>& deck, bool restart_routing) {
    if (!deck) return;
    // Slow work (recording stop, live-source stop) outside the deck-list lock.
    stop_deck_recording(deck->deck_id());
    deck->unload();
    store_cache_entry(*deck, nullptr);
    if (restart_routing) restart_multiroom_routing();
    collect_retired();
}

// The target is the position the deck has afterwards, since it is erased before it is inserted:
// moving A from 0 to 2 in A B C gives B C A. The target is clamped to the list, and the result is
// false if the deck is unknown or would not move.
bool Mixer::move_deck(int deck_id, int target_position) {
    {
        std::lock_guard lock(deck_list_mutex_);
        if (decks_.empty()) return false;
        int position = -1;
        for (std::size_t i = 0; i < decks_.size(); ++i)
            if (decks_[i]->deck_id() == deck_id) position = static_cast<int>(i);
        if (position < 0) return false;
        const int target = std::clamp(target_position, 0, static_cast<int>(decks_.size()) - 1);
        if (target == position) return false;
        DeckList next = decks_;
        auto deck = next[static_cast<std::size_t>(position)];
        next.erase(next.begin() + position);
        next.insert(next.begin() + target, deck);
        commit_deck_list_locked(std::move(next), [](const DeckList& list, const std::shared_ptr<Deck>& active, int old_index, int) {
            return active ? position_in(list, active.get()) : old_index;
        });
    }
    collect_retired();
    return true;
}

void Mixer::replace_decks(int count) {
    count = std::clamp(count, 0, config::VALID_DECK_RANGE.max);
    // The loop runs over a snapshot because each removal changes decks_. Going through remove_deck
    // stops the recording and unloads the source of each old deck.
    for (const auto& deck : deck_snapshot()) remove_deck(deck->deck_id(), false);
    {
        auto chains = make_deck_chains(count, sample_rate_);
        std::lock_guard lock(deck_list_mutex_);
        commit_deck_list_locked(make_numbered_decks_locked(std::move(chains)),
                                [](const DeckList&, const std::shared_ptr<Deck>&, int, int) { return 0; });
    }
    restart_multiroom_routing();
    collect_retired();
}

// --- mode and active deck -------------------------------------------------------------------------

std::string Mixer::mode() const {
    std::lock_guard lock(mode_text_mutex_);
    return mode_text_;
}

// Returns the previous text, or nothing if the mode is unchanged, which lets set_mode skip all
// further steps. Unknown text is kept as given, while the atomic value that mode checks read
// becomes Other.
std::optional<std::string> Mixer::store_mode(const std::string& mode) {
    std::string old_mode;
    {
        std::lock_guard lock(mode_text_mutex_);
        if (mode == mode_text_) return std::nullopt;
        old_mode = std::exchange(mode_text_, mode);
    }
    mode_value_.store(mixer_mode_from_text(mode), std::memory_order_release);
    return old_mode;
}

// The automation and the outputs are switched before the hook fires, so a listener finds the new
// mode already applied.
void Mixer::set_mode(const std::string& mode) {
    const std::optional<std::string> old_mode = store_mode(mode);
    if (!old_mode) return;
    if (mode == config::MODE_AUTOMATIC) {
        automation_.start();
    } else {
        automation_.stop(cleaned_up_.load());
    }
    apply_output_mode();
    fire_mode_change(*old_mode, mode);
}

// The caller holds the deck-list lock, which keeps decks_ and the list version fixed. An empty
// result means the position is out of range or already active, so callers report real changes
// only.
std::optional<Mixer::ActiveChange> Mixer::set_active_deck_locked(int position) {
    if (position < 0 || position >= static_cast<int>(decks_.size())) return std::nullopt;
    std::uint64_t expected = active_state_.load(std::memory_order_acquire);
    // When the exchange fails, expected is reloaded and the test is made again. If an ending
    // crossfade has just activated the same position, the loop leaves without reporting a second
    // change.
    for (;;) {
        const int old = active_position(expected);
        if (old == position) return std::nullopt;
        // Within the current list version; only the end of a crossfade can race with this.
        if (active_state_.compare_exchange_weak(expected, pack_active(active_version(expected), position),
                                                std::memory_order_acq_rel)) {
            return ActiveChange{old, position, decks_[static_cast<std::size_t>(position)]};
        }
    }
}

// The result says whether a switch intro was started, not whether the deck changed. An intro needs
// both the trigger and Solo mode, so in other modes a successful change still returns false. The
// intro is started before the hook fires.
bool Mixer::finish_active_change(const ActiveChange& change, bool trigger_switch_event) {
    bool intro_started = false;
    if (trigger_switch_event && mode_value() == MixerMode::Solo && change.deck) {
        intro_started = automation_.start_switch_intro(*change.deck);
    }
    fire_active_deck_change(change.old_position, change.new_position);
    return intro_started;
}

bool Mixer::set_active_deck(int position, bool trigger_switch_event) {
    std::optional<ActiveChange> change;
    {
        std::lock_guard lock(deck_list_mutex_);
        change = set_active_deck_locked(position);
        // Chosen by hand (a deck key, the list): the chosen deck gets a whole wait in automatic mode.
        if (change && mode_value() == MixerMode::Automatic) automation_.restart_cycle();
    }
    // The intro (which may decode its clip) and the hook run without the deck-list lock.
    return change ? finish_active_change(*change, trigger_switch_event) : false;
}

// The caller holds the deck-list lock. The result is a position, or nothing if there is no deck to
// step to.
std::optional<int> Mixer::switch_target_locked(int direction) const {
    const int count = static_cast<int>(decks_.size());
    if (count == 0) return std::nullopt;
    const int active = active_deck_index();
    // The count is added because the C++ remainder keeps the sign: with 4 decks, position 0 active
    // and direction -1, it is (-1 % 4 + 4) % 4 = 3. Decks without a source count as well in these
    // modes.
    if (mode_value() != MixerMode::Automatic) return ((active + direction) % count + count) % count;
    // Automatic mode steps among the decks that have a path, and needs at least two of them. With
    // candidates 0, 2 and 5 and deck 5 active, a step forward wraps round to 0.
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
        const auto path = decks_[static_cast<std::size_t>(i)]->file_path();
        if (path && !path->empty()) candidates.push_back(i);
    }
    if (candidates.size() < 2) return std::nullopt;
    auto it = std::find(candidates.begin(), candidates.end(), active);
    // The active deck is not a candidate, so there is no place to step from: going forward enters
    // the candidates at the front, going backward at the end.
    if (it == candidates.end()) return direction > 0 ? candidates.front() : candidates.back();
    const auto n = static_cast<long>(candidates.size());
    const long at = it - candidates.begin();
    return candidates[static_cast<std::size_t>(((at + direction) % n + n) % n)];
}

bool Mixer::next_deck(std::optional<bool> use_crossfade, bool trigger_switch_event) {
    return step_deck(+1, use_crossfade, trigger_switch_event, true);
}

bool Mixer::previous_deck(std::optional<bool> use_crossfade, bool trigger_switch_event) {
    return step_deck(-1, use_crossfade, trigger_switch_event, true);
}

// Shared by the manual steps and the timed switch. Like finish_active_change it returns whether an
// intro started. The announced flag is written only after a direct switch, so the caller has to
// initialise it.
bool Mixer::step_deck(int direction, std::optional<bool> use_crossfade, bool trigger_switch_event, bool by_hand,
                      bool* announced) {
    std::optional<ActiveChange> change;
    bool announce = false;
    {
        std::lock_guard lock(deck_list_mutex_);
        const auto target = switch_target_locked(direction);
        if (!target) return false;
        const bool automatic = mode_value() == MixerMode::Automatic;
        if (automatic && by_hand) automation_.restart_cycle();
        // An explicit choice by the caller wins. Without one, a crossfade is used in automatic
        // mode only, and there only if it is enabled.
        const bool crossfade = use_crossfade.value_or(automatic && crossfade_enabled());
        // A second crossfade is not begun while one is running; the step then becomes a direct
        // switch.
        if (crossfade && !automation_.crossfade_running()) {
            change = start_crossfade_locked(active_deck_index(), *target);
            if (!change) return false;
            // Reached when the crossfade was refused and the deck was switched at once. In
            // automatic mode that switch is announced after the lock is released, and no switch
            // intro is requested.
            announce = automatic;
            trigger_switch_event = false;
        } else {
            change = set_active_deck_locked(*target);
        }
    }
    if (!change) return false;
    const bool result = finish_active_change(*change, trigger_switch_event);
    if (announce) automation_.announce_auto_switch(change->new_position, {});
    if (announced) *announced = announce;
    return announce ? false : result;
}

// --- master bus and settings ----------------------------------------------------------------------

void Mixer::set_master_volume(double volume) {
    // NaN would pass through the clamp unchanged, so a value that is not finite leaves the old
    // volume in place. Finite values are limited, so 1.5 becomes 1.0.
    if (!std::isfinite(volume)) return;
    master_volume_.store(std::clamp(volume, 0.0, 1.0), std::memory_order_relaxed);
}

config::EffectChainRecord Mixer::get_master_effects_dict() const { return master_effects_->to_dict(); }

// A SettingsError is logged and goes no further; other exceptions reach the caller.
void Mixer::load_master_effects_dict(const config::EffectChainRecord& record) {
    try {
        master_effects_->from_dict(record);
    } catch (const config::SettingsError& e) {
        log().error("Error loading master effects: {}", e.what());
    }
}

void Mixer::set_crossfade_duration(double seconds) noexcept { automation_.set_crossfade_duration(seconds); }
void Mixer::set_level_threshold_db(double db) noexcept { automation_.set_level_threshold_db(db); }
void Mixer::set_level_hysteresis_db(double db) noexcept { automation_.set_level_hysteresis_db(db); }
void Mixer::set_level_hold_time(double seconds) noexcept { automation_.set_level_hold_time(seconds); }

// --- decoded-audio cache ----------------------------------------------------------------------------

void Mixer::store_cache_entry(Deck& deck, std::shared_ptr<const DeckAudioCacheEntry> entry) {
    deck.publish_cache_entry(std::move(entry));
}

std::shared_ptr<const DeckAudioCacheEntry> Mixer::cached_audio(int deck_id) const {
    auto deck = get_deck_by_id(deck_id);
    if (!deck) return nullptr;
    return deck->cache_entry();
}

void Mixer::clear_deck_cache(int deck_id) {
    if (auto deck = get_deck_by_id(deck_id)) store_cache_entry(*deck, nullptr);
}

// Must be called without the deck-list lock, which deck_snapshot() takes. What a renderer still
// holds now stays until a later pass, which is why the event thread repeats this about once a
// second.
void Mixer::collect_retired() {
    render_state_.collect();
    recorders_.collect();
    automation_.collect();
    for (const auto& deck : deck_snapshot()) deck->collect_retired();
}

bool Mixer::cache_deck_audio_if_current(Deck& deck, std::int64_t expected_generation,
                                        const std::string& expected_path,
                                        std::shared_ptr<const DecodedAudio> result) {
    if (!result) return false;
    // Counted before the call, because result is moved within the argument list and arguments have
    // no fixed order of evaluation.
    const std::int64_t frames = decoded_frames(*result);
    return cache_deck_audio_if_current(deck, expected_generation, expected_path, std::move(result), frames, nullptr);
}

// Stores a decode only if the deck still has the source it was made for: same generation, same
// path and no stream. If another file was loaded during the decode, the result is dropped and
// false is returned. The checks and the store share one hold of the deck's lock.
bool Mixer::cache_deck_audio_if_current(Deck& deck, std::int64_t expected_generation,
                                        const std::string& expected_path,
                                        std::shared_ptr<const DecodedAudio> result, std::int64_t frames,
                                        std::shared_ptr<const DecodeProgress> progress) {
    if (!result) return false;
    {
        std::lock_guard lock(deck.lock());
        if (deck.source_generation() != expected_generation) return false;
        const auto path = deck.file_path();
        if (!path || *path != expected_path) return false;
        if (deck.is_stream() || deck.stream_handler()) return false;
        auto entry = std::make_shared<DeckAudioCacheEntry>();
        entry->audio = result;
        entry->samples = decoded_samples(*result);
        // The given count may be smaller than the buffer, but never reaches past its end: 5000
        // frames for a buffer of 4800 become 4800.
        entry->frames = std::clamp<std::int64_t>(frames, 0, decoded_frames(*result));
        entry->generation = expected_generation;
        entry->progress = std::move(progress);
        deck.set_decoded_audio(result, entry->frames, sample_rate_, 2);
        store_cache_entry(deck, std::move(entry));
    }
    return true;
}

// The generation is compared on the deck and again on its entry, so a late call for an earlier
// source leaves newer audio alone.
void Mixer::forget_deck_audio_if_current(Deck& deck, std::int64_t expected_generation) {
    std::lock_guard lock(deck.lock());
    if (deck.source_generation() != expected_generation) return;
    if (auto entry = deck.cache_entry(); !entry || entry->generation != expected_generation) return;
    deck.set_decoded_audio(nullptr, 0, sample_rate_, 2);
    store_cache_entry(deck, nullptr);
}

bool Mixer::ensure_deck_loaded(Deck& deck) { return ensure_deck_loaded(deck, 0); }

// A stream counts as loaded once it has a handler and is not decoded. For a file the result is
// also false if its source was changed while it was being decoded.
bool Mixer::ensure_deck_loaded(Deck& deck, int decode_threads) {
    if (deck.is_stream()) return deck.stream_handler() != nullptr;
    // Read before the path and long before the decode ends. If the source changes at some point
    // after this line, the stored generation no longer matches and cache_deck_audio_if_current
    // refuses the result.
    const std::int64_t generation = deck.source_generation();
    const auto path = deck.file_path();
    if (auto entry = deck.cache_entry(); entry && entry->generation == generation) return true;
    // An entry of another generation belongs to an earlier source, so it is withdrawn before the
    // slow decode starts.
    store_cache_entry(deck, nullptr);
    if (!path || path->empty()) return false;
    auto decoded = engine_.load_audio_file(*path, decode_threads);
    if (!decoded) return false;
    return cache_deck_audio_if_current(deck, generation, *path, std::move(decoded));
}

void Mixer::preload_all_decks() {
    DeckList pending;
    for (const auto& deck : deck_snapshot()) {
        const auto path = deck->file_path();
        if (path && !path->empty() && !deck->is_stream()) pending.push_back(deck);
    }
    const auto cores = static_cast<std::size_t>(RenderPool::default_thread_count() + 1);
    // Workers take the decks in list order; each file is split over the worker's share of the
    // cores (a long file alone still uses them all). Every decode is the one the deck would get
    // on its own: the segments of a file give the frames of its one-thread decode. The number of
    // workers leaves no core idle in the last round where it can: ten files on four cores go
    // two at a time on two cores each (five even rounds), not four at a time on one core each
    // (the third round on two cores only).
    if (pending.empty()) return;
    std::size_t workers = std::min(pending.size(), cores);
    // Estimates the time as rounds, rounded up, divided by the cores each worker gets. For ten
    // files on four cores, 4 workers give 3 / 1 = 3 and 2 workers give 5 / 2 = 2.5, so two are
    // better.
    auto rounds_per_core = [&](std::size_t w) {
        return static_cast<double>((pending.size() + w - 1) / w) / static_cast<double>(cores / w);
    };
    // Goes down from the largest number and asks for a real gain, so a tie keeps more workers: in
    // the same example 1 worker gives 10 / 4 = 2.5 as well, and two are kept.
    for (std::size_t w = workers; w >= 1; --w)
        if (rounds_per_core(w) < rounds_per_core(workers) - 1e-9) workers = w;
    if (workers < 2) {
        for (const auto& deck : pending) ensure_deck_loaded(*deck);
        return;
    }
    // The share is rounded down: 8 cores and 3 workers give 2 threads per file.
    const int threads_per_file = static_cast<int>(std::max<std::size_t>(1, cores / workers));
    spread_over_threads(pending.size(), workers,
                        [&](std::size_t i) { ensure_deck_loaded(*pending[i], threads_per_file); });
}

// The cached frame count is used if there is one, at the mixer's sample rate: 480000 frames at
// 48000 Hz are 10 seconds. Without an entry the deck's own value is returned, and a stream has no
// length and gives 0.
double Mixer::get_deck_duration_seconds(const Deck& deck) const {
    if (deck.is_stream()) return 0.0;
    if (auto entry = deck.cache_entry(); entry && sample_rate_ > 0) {
        return static_cast<double>(entry->frames) / sample_rate_;
    }
    return deck.get_duration_seconds();
}

void Mixer::seek_deck(int position, double seconds) {
    auto deck = get_deck(position);
    if (deck && !deck->is_stream()) deck->seek(seconds);
}

void Mixer::drop_all_cache_entries() {
    for (const auto& deck : deck_snapshot()) store_cache_entry(*deck, nullptr);
}

// --- all-deck transport ---------------------------------------------------------------------------------

std::vector<int> Mixer::play_all() {
    // Collects the ids of decks whose file could not be made ready; the other decks are started
    // all the same. A deck without a source, or a stream without a handler, is still told to play
    // and is not listed.
    std::vector<int> not_started;
    for (const auto& deck : deck_snapshot()) {
        const auto path = deck->file_path();
        if (path && !path->empty()) {
            // A file that does not decode would play silence while it shows as playing.
            if (!ensure_deck_loaded(*deck) && !deck->is_stream()) {
                deck->mark_decode_failed();
                not_started.push_back(deck->deck_id());
                continue;
            }
        }
        deck->play();
    }
    return not_started;
}

void Mixer::pause_all() {
    for (const auto& deck : deck_snapshot())
        if (deck->is_playing()) deck->pause();
}

void Mixer::stop_all() {
    for (const auto& deck : deck_snapshot()) deck->stop();
}

// One playing deck is enough to turn the call into a pause for all of them. The list is then
// empty, since no start was tried.
std::vector<int> Mixer::toggle_play_pause_all() {
    if (is_any_playing()) {
        pause_all();
        return {};
    }
    return play_all();
}

bool Mixer::is_any_playing() const {
    for (const auto& deck : deck_snapshot())
        if (deck->is_playing()) return true;
    return false;
}

// --- records ------------------------------------------------------------------------------------------------

config::MixerSettings Mixer::settings() const {
    config::MixerSettings s;
    s.mode = mode();
    s.master_volume = master_volume();
    s.auto_switch_interval = auto_switch_interval();
    s.crossfade_enabled = crossfade_enabled();
    s.crossfade_duration = crossfade_duration();
    s.level_switch_enabled = level_switch_enabled();
    s.level_threshold_db = level_threshold_db();
    s.level_hysteresis_db = level_hysteresis_db();
    s.level_hold_time = level_hold_time();
    return s;
}

config::MixerRecord Mixer::to_dict() const { return settings().to_record(); }

void Mixer::from_dict(const config::MixerRecord& record) {
    // Read whole before anything changes; a key the record lacks takes its default.
    const config::MixerSettings s = config::MixerSettings::from_record(record);
    // Only the mode is stored: unlike set_mode, this neither starts or stops the automation nor
    // fires the mode hook.
    store_mode(s.mode);
    apply_values(s);
    apply_output_mode();
}

// Goes through the setters so that a loaded record meets the same limits as a direct call, such as
// the clamp on the master volume.
void Mixer::apply_values(const config::MixerSettings& s) {
    set_master_volume(s.master_volume);
    set_auto_switch_interval(s.auto_switch_interval);
    set_crossfade_enabled(s.crossfade_enabled);
    set_crossfade_duration(s.crossfade_duration);
    set_level_switch_enabled(s.level_switch_enabled);
    set_level_threshold_db(s.level_threshold_db);
    set_level_hysteresis_db(s.level_hysteresis_db);
    set_level_hold_time(s.level_hold_time);
}

// --- clean-up --------------------------------------------------------------------------------------------

void Mixer::cleanup() {
    // The exchange lets one caller through, so the call from the destructor does nothing after an
    // explicit clean-up.
    if (cleaned_up_.exchange(true)) return;
    // Whatever waits for an intro decode gives up now, so every stop below returns at once.
    automation_.abandon_intro_decodes();
    // Recordings and the live stream end first, then the automation and the outputs. The cached
    // audio is dropped after the outputs have been stopped, and events that were still queued are
    // run last, while the mixer is whole.
    recorders_.stop_all_deck_recordings();
    if (IcecastStreamer* live = streamer()) live->stop_streaming(false);
    automation_.stop(true);
    routing_.stop(true);
    _stop_global_playback();
    automation_.clear_switch_intros();
    drop_all_cache_entries();
    process_pending_events();
    collect_retired();
}

// --- automatic mode ------------------------------------------------------------------------------------

std::optional<Mixer::ActiveChange> Mixer::start_crossfade_locked(int from_position, int to_position) {
    // An empty result normally means that the crossfade has begun and the active position will
    // follow at its end. If it is refused, the switch is made at once and returned as a change.
    // The list version goes along because the two positions are valid for this list only.
    if (automation_.start_crossfade(from_position, to_position, list_version_)) return std::nullopt;
    return set_active_deck_locked(to_position);
}

std::optional<int> Mixer::_check_level_switch() { return automation_.check_level_switch(); }
void Mixer::_announce_auto_switch(int position) { automation_.announce_auto_switch(position, {}); }

std::vector<std::shared_ptr<Deck>> Mixer::automation_decks(int& active) const {
    // The list and the active position are taken under one lock, so the position belongs to the
    // list that is returned.
    std::lock_guard lock(deck_list_mutex_);
    active = active_deck_index();
    return decks_;
}

// Acts only if the active deck has no source while another one has; the first such deck in list
// order is chosen. No hook is fired here: the caller receives the new position instead.
std::optional<int> Mixer::automation_activate_sourced_deck() {
    std::optional<ActiveChange> change;
    {
        std::lock_guard lock(deck_list_mutex_);
        std::vector<int> sourced;
        for (int i = 0; i < static_cast<int>(decks_.size()); ++i)
            if (has_source(*decks_[static_cast<std::size_t>(i)])) sourced.push_back(i);
        const int active = active_deck_index();
        if (!sourced.empty() && std::find(sourced.begin(), sourced.end(), active) == sourced.end()) {
            change = set_active_deck_locked(sourced.front());
        }
    }
    if (!change) return std::nullopt;
    return change->new_position;
}

bool Mixer::automation_level_switch(int target) {
    std::optional<ActiveChange> change;
    bool crossfading = false;
    {
        std::lock_guard lock(deck_list_mutex_);
        // A crossfade that is already running is not restarted; the level switch is then made
        // directly.
        if (crossfade_enabled() && !automation_.crossfade_running()) {
            change = start_crossfade_locked(active_deck_index(), target);
            crossfading = !change;
        } else {
            change = set_active_deck_locked(target);
        }
    }
    // Only a direct switch is reported from here, after the lock has been released.
    if (change) finish_active_change(*change, false);
    return crossfading;
}

void Mixer::automation_active_deck_changed(int old_position, int new_position) {
    fire_active_deck_change(old_position, new_position);
}

bool Mixer::automation_timed_switch() {
    bool announced = false;
    // Not marked as made by hand, so step_deck does not restart the waiting time. The crossfade
    // choice is left to the setting.
    step_deck(+1, std::nullopt, false, false, &announced);
    return announced;
}

// --- output routing ---------------------------------------------------------------------------------------

void Mixer::apply_output_mode() {
    if (mode_value() == MixerMode::Multiroom) {
        // With a null output device there is nothing to route to, so the engine's own playback
        // keeps the rendering going and the routing part is told about it.
        if (engine_.is_null_output_device()) {
            routing_.stop(cleaned_up_.load());
            if (!engine_.is_running()) _start_playback();
            routing_.report_virtual_only();
            return;
        }
        // The engine's playback and the multiroom routing exclude each other, so the one is
        // stopped before the other starts. The branch below does the same the other way round.
        _stop_global_playback();
        routing_.start(make_routing_renderer());
        return;
    }
    routing_.stop(cleaned_up_.load());
    // The test makes a repeated call leave a running engine as it is.
    if (!engine_.is_running()) _start_playback();
}

// Does nothing outside multiroom mode, so callers can use it after a deck change without checking
// the mode.
void Mixer::restart_multiroom_routing() {
    if (mode_value() != MixerMode::Multiroom) return;
    routing_.stop(cleaned_up_.load());
    apply_output_mode();
}

bool Mixer::set_deck_output_device(int deck_id, std::optional<int> device_id, std::optional<std::string> device_name) {
    auto deck = get_deck_by_id(deck_id);
    if (!deck) return false;
    // An absent or empty name is stored as "default". In multiroom mode the new device is applied
    // by a restart of the routing; in other modes it is just kept on the deck.
    if (!device_name || device_name->empty()) device_name = std::string("default");
    deck->set_output_device(device_id, std::move(device_name));
    if (mode_value() == MixerMode::Multiroom) restart_multiroom_routing();
    return true;
}


// --- per-deck recording -------------------------------------------------------------------------------------

void Mixer::set_recorder_config(std::optional<RecorderSettings> settings) {
    recorders_.set_recorder_config(std::move(settings));
}
bool Mixer::start_deck_recording(int deck_id, const std::filesystem::path& output_directory) {
    return recorders_.start_deck_recording(deck_id, output_directory);
}
void Mixer::stop_deck_recording(int deck_id) { recorders_.stop_deck_recording(deck_id); }
bool Mixer::is_deck_recording(int deck_id) const { return recorders_.is_deck_recording(deck_id); }
void Mixer::stop_all_deck_recordings() { recorders_.stop_all_deck_recordings(); }

// --- hooks -------------------------------------------------------------------------------------------------

void Mixer::set_on_mode_change(ModeChangeHook hook) { on_mode_change_.set(std::move(hook)); }
void Mixer::set_on_active_deck_change(ActiveDeckChangeHook hook) { on_active_deck_change_.set(std::move(hook)); }
void Mixer::set_on_deck_playback_end(DeckPlaybackEndHook hook) { on_deck_playback_end_.set(std::move(hook)); }
void Mixer::set_on_routing_error(RoutingErrorHook hook) { routing_.set_on_routing_error(std::move(hook)); }
void Mixer::set_on_deck_recording_started(DeckRecordingStartedHook hook) {
    recorders_.set_on_deck_recording_started(std::move(hook));
}
void Mixer::set_on_deck_recording_stopped(DeckRecordingStoppedHook hook) {
    recorders_.set_on_deck_recording_stopped(std::move(hook));
}
void Mixer::set_on_deck_recording_failed(DeckRecordingFailedHook hook) {
    recorders_.set_on_deck_recording_failed(std::move(hook));
}

void Mixer::fire_active_deck_change(int old_position, int new_position) {
    on_active_deck_change_.emit(old_position, new_position);
}

void Mixer::fire_mode_change(const std::string& old_mode, const std::string& new_mode) {
    on_mode_change_.emit(old_mode, new_mode);
}

// --- event thread --------------------------------------------------------------------------------------------

void Mixer::post_event_rt(const MixerEvent& event) noexcept {
    // A full queue loses the event, because waiting for room would hold up the render thread.
    // Nothing was added in that case, so the event thread is not woken.
    if (!events_.try_push(event)) {
        rt_log_->log_rt(utils::LogLevel::Warning, "Mixer event queue full; event dropped");
        return;
    }
    event_wake_.notify();
}

// Events carry a deck id and not a pointer, so an event for a deck that was removed in the
// meantime finds nothing and its hooks are skipped.
void Mixer::run_event(const MixerEvent& event, std::stop_token stop) {
    switch (event.kind) {
        case MixerEvent::Kind::PlaybackEnd:
            if (auto deck = get_deck_by_id(event.deck_id)) {
                deck->fire_playback_end();
                on_deck_playback_end_.emit(event.deck_id);
            }
            break;
        case MixerEvent::Kind::DeckStateChange:
            if (auto deck = get_deck_by_id(event.deck_id)) {
                deck->fire_state_change(static_cast<DeckState>(event.a), static_cast<DeckState>(event.b));
            }
            break;
        case MixerEvent::Kind::ActiveDeckChange:
            // For this kind a is the old position and b the new one; the announcement below uses b
            // as its position too.
            fire_active_deck_change(event.a, event.b);
            break;
        case MixerEvent::Kind::AutoSwitchAnnounce:
            automation_.announce_auto_switch(event.b, stop);
            break;
    }
}

void Mixer::run_pending_events(std::stop_token stop) {
    // The event thread and process_pending_events() can both empty the queue; holding the mutex
    // while hooks run keeps the events in order and one at a time. A hook that calls
    // process_pending_events() or cleanup() would ask for this mutex again.
    std::lock_guard lock(event_run_mutex_);
    MixerEvent event;
    while (events_.try_pop(event)) {
        // Caught for each event, so a hook that throws neither costs the events behind it nor ends
        // the event thread.
        try {
            run_event(event, stop);
        } catch (const std::exception& e) {
            log().error("Error in mixer event hook: {}", e.what());
        } catch (...) {
            log().error("Error in mixer event hook: {}", "unknown error");
        }
    }
}

void Mixer::process_pending_events() {
    // An empty stop token never reports a stop request, so an announcement run from here is not
    // cut short by one.
    run_pending_events({});
    collect_retired();
}

void Mixer::event_thread_main(std::stop_token stop) {
    using namespace std::chrono;
    auto next_housekeeping = steady_clock::now() + seconds(1);
    while (!stop.stop_requested()) {
        // Sleeps until the renderer posts, or until the next housekeeping pass.
        const bool woken = event_wake_.wait_until(next_housekeeping);
        // Tested again after the wait, since the wake may have come from the shutdown. Events that
        // are still queued are left to ~Mixer.
        if (stop.stop_requested()) break;
        if (woken) run_pending_events(stop);
        // Checked after a wake as well as after a timeout, so a steady flow of events cannot put
        // the housekeeping off.
        if (steady_clock::now() >= next_housekeeping) {
            collect_retired();
            // Counted from now and not from the missed time, so a slow hook is not followed by a
            // burst of passes.
            next_housekeeping = steady_clock::now() + seconds(1);
        }
    }
}

}  // namespace zentavo::audio
