/*
 * Holds one deck's source, transport, gains and saved settings, shared between control threads, a
 * renderer and the live source's error callback. Control operations run under lock_, take
 * fields_mutex_ inside it for strings and pointers, and publish through atomics what is read
 * without a lock. They collect state changes while locked, then stop the old source and call the
 * hooks after unlocking. Every detach advances a generation number, by which slow loads and late
 * errors recognise that their source has been replaced. Loading from a record applies the settings
 * first, then the source, and last the original paths used for saving.
 */
#include "audio/mixer/deck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "audio/sources/input_device_backend.h"
#include "audio/sources/stream_handler.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

utils::Logger& log() { return utils::get_logger("deck"); }

// The comparison is case-sensitive; text with any other beginning is handled as a file path.
bool is_url(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::mutex& factory_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Use the reference only while holding factory_mutex(), because set_live_source_factory assigns to
// this object.
LiveSourceFactory& installed_factory() {
    static LiveSourceFactory factory = default_live_source_factory();
    return factory;
}

// Returns a copy, so the factory functions run without the mutex and a factory installed meanwhile
// affects only later loads.
LiveSourceFactory current_factory() {
    std::lock_guard lock(factory_mutex());
    return installed_factory();
}

/// A record value as float: a missing key gives the fallback, a text that is no number raises.
std::string expand_and_resolve(const std::string& path) {
    // Brings a path to one comparable form. With HOME set to /home/u, "~/a.wav" becomes
    // "/home/u/a.wav"; "~other/a.wav" keeps its tilde because only "~" alone or "~/" is expanded.
    // Without HOME the text stays as it is.
    std::string expanded = path;
    if (!expanded.empty() && expanded.front() == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
        if (const char* home = std::getenv("HOME")) expanded = std::string(home) + expanded.substr(1);
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(expanded, ec);
    if (ec) throw std::filesystem::filesystem_error("absolute", ec);
    // weakly_canonical accepts a path whose last parts do not exist, so a file that has been
    // removed can still be compared.
    auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) throw std::filesystem::filesystem_error("weakly_canonical", ec);
    return resolved.string();
}

}  // namespace

std::string_view deck_state_text(DeckState state) noexcept {
    switch (state) {
        case DeckState::Empty: return config::DECK_STATE_EMPTY;
        case DeckState::Loaded: return config::DECK_STATE_LOADED;
        case DeckState::Playing: return config::DECK_STATE_PLAYING;
        case DeckState::Paused: return config::DECK_STATE_PAUSED;
        case DeckState::Error: return config::DECK_STATE_ERROR;
    }
    return config::DECK_STATE_EMPTY;
}

// Searches through deck_state_text, so the two directions cannot disagree. A new state must be
// added to this list as well, or its text will not be recognised.
std::optional<DeckState> deck_state_from_text(std::string_view text) noexcept {
    for (DeckState state : {DeckState::Empty, DeckState::Loaded, DeckState::Playing, DeckState::Paused,
                            DeckState::Error}) {
        if (deck_state_text(state) == text) return state;
    }
    return std::nullopt;
}

// An empty function is filled from the defaults, so a caller may replace just one kind of source.
// Sources that already exist are not touched.
void set_live_source_factory(LiveSourceFactory factory) {
    LiveSourceFactory defaults = default_live_source_factory();
    if (!factory.make_stream) factory.make_stream = std::move(defaults.make_stream);
    if (!factory.make_soundcard_input) factory.make_soundcard_input = std::move(defaults.make_soundcard_input);
    std::lock_guard lock(factory_mutex());
    installed_factory() = std::move(factory);
}

// A block size below 1 counts as 1, and the render buffer has two floats per frame: a block size
// of 512 gives 1024 floats, 0 gives 2.
Deck::Deck(int deck_id, int sample_rate, int block_size)
    : deck_id_(deck_id),
      target_sample_rate_(sample_rate),
      block_size_(std::max(1, block_size)),
      name_(fmt::format("Deck {}", deck_id)),
      render_buffer_(static_cast<std::size_t>(std::max(1, block_size)) * 2, 0.0f),
      left_gain_(rt::gain_ramp_frames(sample_rate)),
      right_gain_(rt::gain_ramp_frames(sample_rate)),
      hook_target_(std::make_shared<HookTarget>()) {
    hook_target_->deck = this;
}

Deck::~Deck() {
    {
        // Taking this mutex waits for an error callback that is already running; later callbacks
        // find a null deck and return. It has to come first, before the members that the callback
        // uses are destroyed.
        std::lock_guard guard(hook_target_->mutex);
        hook_target_->deck = nullptr;
    }
    std::shared_ptr<LiveSource> source;
    {
        std::lock_guard fields(fields_mutex_);
        source = std::move(stream_handler_);
    }
    // The renderer's view is withdrawn before the source is stopped. The stop runs outside
    // fields_mutex_, which the error path also takes.
    live_source_.publish(nullptr);
    stop_source(source, true);
}

// --- identity -------------------------------------------------------------------------------

std::string Deck::name() const {
    std::lock_guard fields(fields_mutex_);
    return name_;
}

void Deck::set_name(std::string name) {
    std::lock_guard fields(fields_mutex_);
    name_ = std::move(name);
}

// --- state -------------------------------------------------------------------------------------

void Deck::_set_state(DeckState state) {
    // exchange gives each caller the state it really replaced, so two threads setting the same
    // state at once report a single change. The hook runs on the calling thread, so do not call
    // this with lock_ held.
    const DeckState old = state_.exchange(state, std::memory_order_acq_rel);
    if (old != state) fire_state_change(old, state);
}

void Deck::_set_state(std::string_view state_text) {
    // Text that names no state is ignored.
    if (auto state = deck_state_from_text(state_text)) _set_state(*state);
}

// The caller holds lock_ and passes the collected changes to fire_state_changes after releasing
// it. A hook that calls back into the deck or waits for another thread then cannot block on this
// lock.
void Deck::set_state_locked(DeckState state, StateChanges& changes) {
    const DeckState old = state_.exchange(state, std::memory_order_acq_rel);
    if (old != state) changes.emplace_back(old, state);
}

void Deck::fire_state_changes(const StateChanges& changes) {
    for (const auto& [old_state, new_state] : changes) fire_state_change(old_state, new_state);
}

void Deck::fire_state_change(DeckState old_state, DeckState new_state) {
    // A throwing hook is logged and goes no further: the callers have already changed the deck,
    // and one of them is the source's error callback.
    try {
        on_state_change_.emit(deck_id_, deck_state_text(old_state), deck_state_text(new_state));
    } catch (const std::exception& e) {
        log().error("Error in state change callback: {}", e.what());
    } catch (...) {
        log().error("Error in state change callback: {}", "unknown error");
    }
}

void Deck::fire_playback_end() { on_playback_end_.emit(deck_id_); }

void Deck::set_on_state_change(StateChangeHook hook) { on_state_change_.set(std::move(hook)); }

void Deck::set_on_playback_end(PlaybackEndHook hook) { on_playback_end_.set(std::move(hook)); }

std::shared_ptr<LiveSource> Deck::published_live_source() const {
    auto holder = live_source_.current();
    return holder ? holder->source : nullptr;
}

void Deck::collect_retired() {
    live_source_.collect();
    cache_entry_.collect();
}

// --- source ------------------------------------------------------------------------------------

std::optional<std::string> Deck::file_path() const {
    std::lock_guard fields(fields_mutex_);
    return file_path_;
}

std::optional<int> Deck::soundcard_device_id() const {
    std::lock_guard fields(fields_mutex_);
    return soundcard_device_id_;
}

std::optional<std::string> Deck::soundcard_device_name() const {
    std::lock_guard fields(fields_mutex_);
    return soundcard_device_name_;
}

std::shared_ptr<LiveSource> Deck::stream_handler() const {
    std::lock_guard fields(fields_mutex_);
    return stream_handler_;
}

std::optional<std::string> Deck::source_error() const {
    std::lock_guard fields(fields_mutex_);
    return source_error_;
}

bool Deck::stream_finished() const {
    // The first test does not exclude sound-card inputs, because load_live_source sets the stream
    // flag for them too. They are ruled out explicitly, so play() never restarts one as if it were
    // an address.
    if (!is_stream() || is_soundcard_input()) return false;
    const auto source = stream_handler();
    return source && (source->has_ended() || source->has_failed());
}

void Deck::set_loop(bool loop) {
    // The stored flag serves sources made later, which receive it before they start; the current
    // source is told directly.
    loop_.store(loop, std::memory_order_relaxed);
    if (const auto source = stream_handler()) source->set_loop(loop);
}

std::optional<int> Deck::sample_rate() const noexcept {
    // Zero stands for "not known", the value a detach stores, and is returned as no value.
    // channels() follows the same rule.
    const int rate = sample_rate_.load(std::memory_order_acquire);
    if (rate <= 0) return std::nullopt;
    return rate;
}

std::optional<int> Deck::channels() const noexcept {
    const int count = channels_.load(std::memory_order_acquire);
    if (count <= 0) return std::nullopt;
    return count;
}

std::shared_ptr<const DecodedAudio> Deck::audio_data() const {
    std::lock_guard fields(fields_mutex_);
    return audio_data_;
}

void Deck::set_decoded_audio(std::shared_ptr<const DecodedAudio> audio, std::int64_t frames, int sample_rate,
                             int channels) {
    std::lock_guard guard(lock_);
    // Declared outside the inner block so that the replaced audio, which may be large, is released
    // after fields_mutex_ is free and does not hold up readers of names and paths.
    std::shared_ptr<const DecodedAudio> old;
    {
        std::lock_guard fields(fields_mutex_);
        old = std::exchange(audio_data_, std::move(audio));
    }
    // -1 means that no audio is decoded, while 0 is decoded audio of no length. A count of -5 with
    // audio is stored as 0; null audio gives -1 whatever the count.
    decoded_frames_.store(audio_data_ ? std::max<std::int64_t>(0, frames) : -1, std::memory_order_release);
    sample_rate_.store(sample_rate, std::memory_order_release);
    channels_.store(channels, std::memory_order_release);
}

void Deck::stop_locked(StateChanges& changes) {
    is_playing_.store(false, std::memory_order_release);
    is_paused_.store(false, std::memory_order_release);
    position_.store(0, std::memory_order_release);
    // Empty and Error survive a stop: Playing and Paused become Loaded, but a failed deck keeps
    // showing its error.
    const DeckState current = state_value();
    if (current != DeckState::Empty && current != DeckState::Error) set_state_locked(DeckState::Loaded, changes);
}

// Needs lock_ held. The caller owns the returned source, which may be null, and must pass it to
// stop_source after unlocking. A playing deck records Playing to Loaded here, so an unload reports
// two changes, the second being Loaded to Empty.
std::shared_ptr<LiveSource> Deck::detach_source_locked(StateChanges& changes) {
    // 1. Transport off. 2. The renderer stops seeing the live source (it is stopped by the caller,
    //    outside the lock). 3. Forget the source. 4. New generation.
    stop_locked(changes);
    live_source_.publish(nullptr);
    std::shared_ptr<LiveSource> source;
    // Keeps the old audio alive until fields_mutex_ has been released.
    std::shared_ptr<const DecodedAudio> old_audio;
    {
        std::lock_guard fields(fields_mutex_);
        source = std::move(stream_handler_);
        stream_handler_.reset();
        source_error_.reset();
        file_path_.reset();
        old_audio = std::exchange(audio_data_, nullptr);
        soundcard_device_id_.reset();
        soundcard_device_name_.reset();
    }
    decoded_frames_.store(-1, std::memory_order_release);
    sample_rate_.store(0, std::memory_order_release);
    channels_.store(0, std::memory_order_release);
    position_.store(0, std::memory_order_release);
    is_stream_.store(false, std::memory_order_release);
    is_soundcard_input_.store(false, std::memory_order_release);
    // Makes pending work for the old source void. If load A detaches at generation 5 and load B
    // then moves it to 6, A finds 6 instead of 5 when it comes to install, and stops its own
    // source.
    source_generation_.fetch_add(1, std::memory_order_acq_rel);
    return source;
}

// Accepts null and lets no exception out, so the destructor can use it. With wait it calls stop(),
// otherwise stop_soon(). Call it without the deck's locks.
void Deck::stop_source(const std::shared_ptr<LiveSource>& source, bool wait) {
    if (!source) return;
    try {
        // Unloading or replacing returns at once: a stream's reader ends its child on its own.
        if (wait) source->stop();
        else source->stop_soon();
    } catch (const std::exception& e) {
        log().warning("Error stopping live source: {}", e.what());
    } catch (...) {
    }
}

// The pair belongs to the path it was read with. Once another source is loaded, a save must not
// write the old original text.
void Deck::forget_project_file_pair() {
    std::lock_guard fields(fields_mutex_);
    project_file_original_.reset();
    project_file_resolved_.reset();
}

// Called from the source's error callback with the HookTarget mutex held, which keeps the deck
// alive for the whole call. It must not take lock_.
void Deck::on_live_source_error(std::int64_t generation, bool soundcard, const std::string& message, bool gave_up) {
    if (soundcard) {
        log().error("Soundcard input error on Deck {}: {}", deck_id_, message);
    } else {
        log().error("Stream error on Deck {}: {}", deck_id_, message);
    }
    // An error of a source that has since been replaced does not mark the new source.
    if (source_generation() != generation) return;
    // Without gave_up the transport flags stay as they are and only the state turns to Error.
    if (gave_up) {
        // The source delivers nothing more: the deck leaves the playing state instead of playing
        // silence for ever. Atomics only; the deck lock may be held by a thread stopping this source.
        {
            std::lock_guard fields(fields_mutex_);
            source_error_ = message;
        }
        is_playing_.store(false, std::memory_order_release);
        is_paused_.store(false, std::memory_order_release);
    }
    _set_state(DeckState::Error);
}

std::shared_ptr<LiveSource> Deck::make_live_source_hooked(bool soundcard, const std::string& url_or_name,
                                                          int device_index, std::int64_t generation) {
    // Throws when the source cannot be made; load_live_source catches this. The source is returned
    // hooked but not started, so an error during start() is already reported.
    LiveSourceFactory factory = current_factory();
    std::shared_ptr<LiveSource> source;
    if (soundcard) {
        if (!factory.make_soundcard_input) throw std::runtime_error("sound-card input is not available");
        source = factory.make_soundcard_input(device_index, url_or_name, target_sample_rate_, block_size_);
    } else {
        if (!factory.make_stream) throw std::runtime_error("internet streams are not available");
        source = factory.make_stream(url_or_name, target_sample_rate_);
    }
    if (!source) throw std::runtime_error("live source could not be created");
    // A weak reference lets the callback outlive the deck: it then finds the target gone or its
    // deck pointer null, and does nothing.
    std::weak_ptr<HookTarget> weak_target = hook_target_;
    source->set_on_error_with_give_up([weak_target, generation, soundcard](const std::string& message, bool gave_up) {
        auto target = weak_target.lock();
        if (!target) return;
        std::lock_guard guard(target->mutex);
        if (target->deck) target->deck->on_live_source_error(generation, soundcard, message, gave_up);
    });
    source->set_loop(loop());
    return source;
}

bool Deck::load_file(const std::string& path) {
    if (is_url(path)) return load_live_source(false, path, -1);
    StateChanges changes;
    std::shared_ptr<LiveSource> old_source;
    bool loaded = false;
    {
        std::lock_guard guard(lock_);
        try {
            std::error_code ec;
            // Checked before the detach, so a missing file leaves the current source and path in
            // place and changes only the state, to Error.
            if (path.empty() || !std::filesystem::exists(path, ec)) {
                throw std::runtime_error(fmt::format("File not found: {}", path));
            }
            old_source = detach_source_locked(changes);
            forget_project_file_pair();
            {
                std::lock_guard fields(fields_mutex_);
                file_path_ = path;
            }
            is_stream_.store(false, std::memory_order_release);
            position_.store(0, std::memory_order_release);
            // Loaded here means that the path is accepted. No audio is decoded yet: the frame
            // count is -1 and the sample rate unknown until set_decoded_audio supplies them.
            set_state_locked(DeckState::Loaded, changes);
            loaded = true;
        } catch (const std::exception& e) {
            log().error("Error loading file in Deck {}: {}", deck_id_, e.what());
            set_state_locked(DeckState::Error, changes);
        }
    }
    // Both calls come after the lock is released: stopping can run the source's own code, and the
    // hooks run foreign code.
    stop_source(old_source);
    fire_state_changes(changes);
    return loaded;
}

bool Deck::load_soundcard_input(int device_index, const std::string& device_name) {
    return load_live_source(true, device_name, device_index);
}

bool Deck::load_live_source(bool soundcard, const std::string& url_or_name, int device_index) {
    // Works in three steps: detach under the lock, create and start without it, then install under
    // the lock if the generation is still the same. A slow connection therefore does not hold up
    // the other controls.
    StateChanges changes;
    std::int64_t generation = 0;
    std::shared_ptr<LiveSource> old_source;
    {
        std::lock_guard guard(lock_);
        old_source = detach_source_locked(changes);
        // Read while the lock is still held, so it is the number of this very detach and not that
        // of a load which followed it.
        generation = source_generation();
    }
    // The old source is stopped and the new one started without the deck lock; a load that comes
    // in meanwhile advances the generation and wins.
    stop_source(old_source);
    old_source.reset();
    fire_state_changes(changes);
    // Cleared because the list is used again for the install step; otherwise the first changes
    // would be reported twice.
    changes.clear();

    std::shared_ptr<LiveSource> source;
    bool started = false;
    try {
        source = make_live_source_hooked(soundcard, url_or_name, device_index, generation);
        started = source->start();
        if (!started) {
            if (soundcard) {
                log().error("Failed to open soundcard input on Deck {}", deck_id_);
            } else {
                log().error("Failed to start stream on Deck {}", deck_id_);
            }
        }
    } catch (const std::exception& e) {
        if (soundcard) {
            log().error("Error loading soundcard input in Deck {}: {}", deck_id_, e.what());
        } else {
            log().error("Error loading file in Deck {}: {}", deck_id_, e.what());
        }
    }

    bool installed = false;
    {
        std::lock_guard guard(lock_);
        // If the generation has moved on, this load touches neither fields nor state, whether it
        // started or failed. The newer load owns the deck.
        if (source_generation() == generation) {
            if (started) {
                forget_project_file_pair();
                {
                    std::lock_guard fields(fields_mutex_);
                    stream_handler_ = source;
                    if (soundcard) {
                        soundcard_device_id_ = device_index;
                        soundcard_device_name_ = url_or_name;
                        file_path_ = fmt::format("[Input] {}", url_or_name);
                    } else {
                        file_path_ = url_or_name;
                    }
                }
                is_stream_.store(true, std::memory_order_release);
                is_soundcard_input_.store(soundcard, std::memory_order_release);
                sample_rate_.store(target_sample_rate_, std::memory_order_release);
                channels_.store(2, std::memory_order_release);
                // Published last, once the path, flags, rate and channel count describe the new
                // source.
                live_source_.publish(std::make_shared<LiveSourceHolder>(LiveSourceHolder{source}));
                // A source that gave up before this point has already reported it.
                set_state_locked(source->has_failed() ? DeckState::Error : DeckState::Loaded, changes);
                installed = true;
            } else {
                // After a failed start the deck is in Error without a path, since the detach has
                // already cleared it.
                set_state_locked(DeckState::Error, changes);
            }
        }
    }
    // The source is null when creating it threw an exception; stop_source accepts that.
    if (!installed) stop_source(source);  // failed, or another load came first
    fire_state_changes(changes);
    return installed;
}

void Deck::unload() {
    StateChanges changes;
    std::shared_ptr<LiveSource> old_source;
    {
        std::lock_guard guard(lock_);
        old_source = detach_source_locked(changes);
        {
            // Only the remembered project texts of the intro are dropped. The intro file itself
            // stays with the deck and is still saved.
            std::lock_guard fields(fields_mutex_);
            project_file_original_.reset();
            project_file_resolved_.reset();
            project_intro_file_original_.reset();
            project_intro_file_resolved_.reset();
        }
        set_state_locked(DeckState::Empty, changes);
    }
    stop_source(old_source);
    fire_state_changes(changes);
}

// Keeps the path in the deck so that a save still writes it. Without an argument the current path
// and source flags stay; the decoded audio is dropped in both cases.
void Deck::mark_file_missing(std::optional<std::string> path) {
    StateChanges changes;
    {
        std::lock_guard guard(lock_);
        std::shared_ptr<const DecodedAudio> old_audio;
        {
            std::lock_guard fields(fields_mutex_);
            if (path) {
                file_path_ = std::move(path);
                is_stream_.store(false, std::memory_order_release);
                is_soundcard_input_.store(false, std::memory_order_release);
            }
            old_audio = std::exchange(audio_data_, nullptr);
        }
        decoded_frames_.store(-1, std::memory_order_release);
        is_playing_.store(false, std::memory_order_release);
        is_paused_.store(false, std::memory_order_release);
        set_state_locked(DeckState::Error, changes);
    }
    fire_state_changes(changes);
}

// Unlike mark_file_missing, this leaves path, audio and frame count untouched.
void Deck::mark_decode_failed() {
    StateChanges changes;
    {
        std::lock_guard guard(lock_);
        is_playing_.store(false, std::memory_order_release);
        is_paused_.store(false, std::memory_order_release);
        set_state_locked(DeckState::Error, changes);
    }
    fire_state_changes(changes);
}

// --- intro clip and output device ------------------------------------------------------------

std::optional<std::string> Deck::intro_file() const {
    std::lock_guard fields(fields_mutex_);
    return intro_file_;
}

void Deck::set_intro_file(std::optional<std::string> path) {
    std::lock_guard fields(fields_mutex_);
    // A new intro makes the remembered texts stale. apply() therefore sets the intro first and
    // restores the pair afterwards with remember_project_paths.
    project_intro_file_original_.reset();
    project_intro_file_resolved_.reset();
    // An empty text counts as no intro, which settings() and apply() test with has_value().
    if (path && path->empty()) path.reset();
    intro_file_ = std::move(path);
}

std::optional<int> Deck::output_device_id() const {
    std::lock_guard fields(fields_mutex_);
    return output_device_id_;
}

std::string Deck::output_device_name() const {
    std::lock_guard fields(fields_mutex_);
    return output_device_name_;
}

void Deck::set_output_device(std::optional<int> device_id, std::optional<std::string> device_name) {
    std::lock_guard fields(fields_mutex_);
    output_device_id_ = device_id;
    // An absent or empty name becomes "default", so the stored name is not empty.
    output_device_name_ = (device_name && !device_name->empty()) ? std::move(*device_name) : std::string("default");
}

// --- transport -----------------------------------------------------------------------------------

bool Deck::play() {
    // Only Empty refuses. A deck in Error may be started, and its state then becomes Playing.
    if (state_value() == DeckState::Empty) return false;
    // A stream that has played through or given up delivers nothing more: it is started again,
    // as a file that has ended plays again from its start.
    if (!is_playing() && stream_finished()) {
        const auto url = file_path();
        // This reference keeps the old handler readable after load_file has detached it from the
        // deck.
        const auto old = std::dynamic_pointer_cast<StreamHandler>(stream_handler());
        if (!url || !load_file(*url)) return false;
        // The new reader keeps the reconnection settings the operator gave the old one.
        if (const auto fresh = std::dynamic_pointer_cast<StreamHandler>(stream_handler()); fresh && old)
            fresh->set_reconnect_settings(old->auto_reconnect(), old->reconnect_wait(), old->max_reconnect_attempts());
    }
    StateChanges changes;
    {
        std::lock_guard guard(lock_);
        // Tested again under the lock, since another thread may have started the deck meanwhile.
        // That counts as success and reports no second change.
        if (is_playing()) return true;
        is_playing_.store(true, std::memory_order_release);
        is_paused_.store(false, std::memory_order_release);
        set_state_locked(DeckState::Playing, changes);
    }
    fire_state_changes(changes);
    return true;
}

void Deck::pause() {
    StateChanges changes;
    {
        std::lock_guard guard(lock_);
        // Does nothing unless the deck plays, so pausing twice neither resumes it nor turns a
        // loaded deck into a paused one.
        if (!is_playing()) return;
        is_playing_.store(false, std::memory_order_release);
        is_paused_.store(true, std::memory_order_release);
        set_state_locked(DeckState::Paused, changes);
    }
    fire_state_changes(changes);
}

void Deck::stop() {
    StateChanges changes;
    {
        std::lock_guard guard(lock_);
        stop_locked(changes);
    }
    fire_state_changes(changes);
}

void Deck::toggle_play_pause() {
    if (is_playing()) {
        pause();
    } else {
        play();
    }
}

void Deck::seek(double seconds) {
    if (is_stream() || !std::isfinite(seconds)) return;
    // seek_samples takes lock_ again on this thread, so lock_ has to stay a recursive mutex.
    std::lock_guard guard(lock_);
    const auto rate = sample_rate();
    if (!rate) return;
    // Rounds toward zero to whole frames: 1.5 s at 44100 Hz is frame 66150.
    const double frames = std::trunc(seconds * *rate);
    // Just below the largest 64-bit value, about 9.22e18. Converting a larger double to an integer
    // would be undefined.
    constexpr double limit = 9.0e18;
    seek_samples(static_cast<std::int64_t>(std::clamp(frames, -limit, limit)));
}

void Deck::seek_samples(std::int64_t frames) {
    if (is_stream()) return;
    std::lock_guard guard(lock_);
    const std::int64_t length = decoded_frames_.load(std::memory_order_acquire);
    // With decoded audio the position is held within 0 and the length, the end included: 1500 of
    // 1000 frames becomes 1000. Before decoding only the lower bound is known, so 1500 is kept.
    if (length >= 0) {
        position_.store(std::clamp<std::int64_t>(frames, 0, length), std::memory_order_release);
    } else {
        position_.store(std::max<std::int64_t>(0, frames), std::memory_order_release);
    }
}

void Deck::seek_relative(double delta_seconds) {
    if (is_stream() || !sample_rate()) return;
    // Going back past the start ends at frame 0: at 2 s, a step of -5 gives -3 s, which
    // seek_samples raises to 0.
    seek(get_position_seconds() + delta_seconds);
}

double Deck::get_position_seconds() const noexcept {
    const int rate = sample_rate_.load(std::memory_order_acquire);
    if (rate <= 0) return 0.0;
    return static_cast<double>(position()) / rate;
}

double Deck::get_duration_seconds() const noexcept {
    const int rate = sample_rate_.load(std::memory_order_acquire);
    const std::int64_t frames = decoded_frames_.load(std::memory_order_acquire);
    // Gives 0 both for undecoded audio and for audio of no length; can_seek() tells the two apart.
    if (rate <= 0 || frames < 0) return 0.0;
    return static_cast<double>(frames) / rate;
}

std::int64_t Deck::get_duration_samples() const noexcept {
    return std::max<std::int64_t>(0, decoded_frames_.load(std::memory_order_acquire));
}

bool Deck::can_seek() const noexcept {
    if (is_stream()) return false;
    return decoded_frames_.load(std::memory_order_acquire) >= 0;
}

// --- gains ------------------------------------------------------------------------------------------

void Deck::set_volume(double volume) {
    // NaN compares false with both limits, so std::clamp would let it through into the gains. The
    // previous value stays instead.
    if (!std::isfinite(volume)) return;
    volume_.store(std::clamp(volume, 0.0, 1.0), std::memory_order_relaxed);
}

void Deck::set_balance(double balance) {
    if (!std::isfinite(balance)) return;
    balance_.store(std::clamp(balance, -1.0, 1.0), std::memory_order_relaxed);
}

// Balance lowers only the channel turned away from; the other keeps the full volume. With an
// effective volume of 0.8, balance 0.5 gives 0.4 left and 0.8 right, and -1 gives 0.8 left and
// silence right.
std::pair<float, float> Deck::get_left_right_volumes() const noexcept {
    const double v = get_effective_volume();
    const double b = balance();
    if (b <= 0.0) return {static_cast<float>(v), static_cast<float>(v * (1.0 + b))};
    return {static_cast<float>(v * (1.0 - b)), static_cast<float>(v)};
}

// --- effects -----------------------------------------------------------------------------------------

config::EffectChainRecord Deck::get_effects_dict() const {
    // A deck without an effect chain gives an empty record, which load_effects_dict ignores.
    if (!effects_) return {};
    return effects_->to_dict();
}

void Deck::load_effects_dict(const config::EffectChainRecord& record) {
    if (!effects_ || record.empty()) return;
    try {
        effects_->from_dict(record);
    } catch (const config::SettingsError& e) {
        log().error("Error loading effects for Deck {}: {}", deck_id_, e.what());
    }
}

// --- renderer interface --------------------------------------------------------------------------

void Deck::advance_position_rt(std::int64_t expected, std::int64_t next) noexcept {
    // Moves on only if the position is still the one the renderer started from. If a seek or stop
    // stored another value during the block, the exchange fails and that value stands; a plain
    // store would undo it.
    position_.compare_exchange_strong(expected, next, std::memory_order_acq_rel, std::memory_order_relaxed);
}

// Uses atomics alone and calls no hook: the two states are handed back so that the caller can
// report the change elsewhere.
bool Deck::stop_at_end_rt(DeckState& old_state, DeckState& new_state) noexcept {
    bool playing = true;
    // Only the call that turns playing from true to false goes on. If a pause or stop came first,
    // this returns false and leaves position and state alone.
    if (!is_playing_.compare_exchange_strong(playing, false, std::memory_order_acq_rel)) return false;
    is_paused_.store(false, std::memory_order_release);
    position_.store(0, std::memory_order_release);
    DeckState current = state_.load(std::memory_order_acquire);
    old_state = current;
    new_state = current;
    // A failed exchange reloads current, so the loop decides again on the new state. Playing ends
    // as old Playing and new Loaded; if an error arrives in between, both results are Error and it
    // is not overwritten.
    while (current != DeckState::Empty && current != DeckState::Error && current != DeckState::Loaded) {
        if (state_.compare_exchange_weak(current, DeckState::Loaded, std::memory_order_acq_rel)) {
            old_state = current;
            new_state = DeckState::Loaded;
            break;
        }
        old_state = current;
        new_state = current;
    }
    return true;
}

// --- records ----------------------------------------------------------------------------------------

bool Deck::_path_matches(const std::optional<std::string>& current, const std::optional<std::string>& resolved) {
    // A missing or empty path is never resolved, because an empty text is no file. The two then
    // match only if both are missing or both are empty.
    if (!current || !resolved || current->empty() || resolved->empty()) return current == resolved;
    // Addresses are compared as text; resolving them as file paths would give meaningless results.
    if (is_url(*current) || is_url(*resolved)) return *current == *resolved;
    try {
        return expand_and_resolve(*current) == expand_and_resolve(*resolved);
    } catch (...) {
        // When the file system cannot resolve a path, plain text comparison decides, so saving
        // does not fail.
        return *current == *resolved;
    }
}

std::string Deck::_project_file_for_save() const {
    std::lock_guard fields(fields_mutex_);
    // Writes the project's own spelling back while the deck still has that file. With original
    // "a.wav", resolved "/show/a.wav" and the deck at "/show/a.wav", "a.wav" is saved; after
    // another file is loaded, the deck's path is. The fields are read directly because file_path()
    // would lock fields_mutex_ again.
    if (project_file_original_ && _path_matches(file_path_, project_file_resolved_)) return *project_file_original_;
    return file_path_.value_or(std::string());
}

std::string Deck::_project_intro_file_for_save() const {
    std::lock_guard fields(fields_mutex_);
    if (project_intro_file_original_ && _path_matches(intro_file_, project_intro_file_resolved_)) {
        return *project_intro_file_original_;
    }
    return intro_file_.value_or(std::string());
}

config::DeckRecord Deck::to_dict() const { return settings().to_record(); }

config::DeckSettings Deck::settings() const {
    // Each getter locks for itself, so a change made during the call can appear in some fields and
    // not in others.
    config::DeckSettings s;
    s.name = name();
    s.intro_file = _project_intro_file_for_save();
    // An empty deck with an intro is written in the File shape with an empty file, because the
    // Empty shape is kept for decks that have neither.
    if (state_value() == DeckState::Empty && !intro_file().has_value()) {
        s.shape = config::DeckSettings::Shape::Empty;
    } else if (is_soundcard_input()) {
        s.shape = config::DeckSettings::Shape::SoundcardInput;
        s.soundcard_device_id = soundcard_device_id();
        s.soundcard_device_name = soundcard_device_name().value_or(std::string());
    } else {
        s.shape = config::DeckSettings::Shape::File;
        s.file = _project_file_for_save();
    }
    s.output_device_id = output_device_id();
    s.output_device_name = output_device_name();
    s.volume = volume();
    s.balance = balance();
    s.mute = mute();
    s.loop = loop();
    return s;
}

void Deck::remember_project_paths(const config::DeckSettings& settings) {
    // Call this after loading: set_intro_file and every successful load clear these pairs, so
    // values stored earlier would be lost.
    std::lock_guard fields(fields_mutex_);
    project_file_original_ = settings.project_file_original;
    project_file_resolved_ = settings.project_file_resolved;
    project_intro_file_original_ = settings.project_intro_file_original;
    project_intro_file_resolved_ = settings.project_intro_file_resolved;
}

bool Deck::from_dict(const config::DeckRecord& record) {
    if (record.empty()) return false;
    config::DeckSettings settings;
    try {
        // Read whole first: a record with a bad value changes nothing.
        settings = config::DeckSettings::from_record(record);
    } catch (const std::exception& e) {
        log().error("Error loading deck from dict: {}", e.what());
        return false;
    }
    return apply(settings);
}

bool Deck::apply(const config::DeckSettings& s) {
    try {
        // A record without a name gives back the numbered default instead of keeping the name from
        // before.
        set_name(s.name.value_or(fmt::format("Deck {}", deck_id_)));
        set_intro_file(s.intro_file);

        // Gains from a project are clamped like the controls clamp them; a non-finite value is
        // not taken (the default stays).
        if (s.ignored_non_finite_gain) {
            log().warning("Deck {}: non-finite volume or balance in project file ignored", deck_id_);
        }
        // Resets first, because the setters ignore a non-finite value: the gain then falls to the
        // default and not to whatever the deck had before.
        volume_.store(config::defaults::DECK_VOLUME, std::memory_order_relaxed);
        balance_.store(config::defaults::DECK_BALANCE, std::memory_order_relaxed);
        set_volume(s.volume);
        set_balance(s.balance);
        set_mute(s.mute);
        set_loop(s.loop);
        set_output_device(s.output_device_id, s.output_device_name);

        if (s.shape == config::DeckSettings::Shape::SoundcardInput) {
            // Name, intro, gains and output device are already applied at this point; only the
            // source is left as it was.
            if (!s.soundcard_device_id || s.soundcard_device_name.empty()) {
                log().warning("Deck {}: incomplete soundcard config in project file", deck_id_);
                return false;
            }
            // Device numbers change between sessions: the saved name decides, the number is a fallback.
            int index = *s.soundcard_device_id;
            std::string name = s.soundcard_device_name;
            const InputDeviceMatch match = resolve_input_device(index, name);
            // When no device matches, the saved number and name are tried unchanged.
            if (match.device_id) {
                index = *match.device_id;
                name = match.device_name;
            }
            const bool loaded = load_soundcard_input(index, name);
            // Remembered even if the load failed, so the project's spelling of the intro path
            // survives the next save.
            remember_project_paths(s);
            return loaded;
        }

        if (!s.file || s.file->empty()) {
            remember_project_paths(s);
            // Nothing is loaded or unloaded here. The deck counts as restored only if it has an
            // intro.
            return intro_file().has_value();
        }
        const bool loaded = load_file(*s.file);
        remember_project_paths(s);
        return loaded;
    } catch (const std::exception& e) {
        log().error("Error loading deck from dict: {}", e.what());
        return false;
    }
}

config::Record Deck::get_info() const {
    config::Record info;
    // A missing path becomes an explicit none value, so its key is always present and differs from
    // an empty text.
    auto optional_text = [](const std::optional<std::string>& text) {
        return text ? config::Value(*text) : config::Value(config::NoneValue{});
    };
    const auto output_id = output_device_id();
    info.set("id", static_cast<std::int64_t>(deck_id_));
    info.set("name", name());
    info.set("state", std::string(state()));
    info.set("file_path", optional_text(file_path()));
    info.set("intro_file", optional_text(intro_file()));
    info.set("is_stream", is_stream());
    info.set("output_device_id",
             output_id ? config::Value(static_cast<std::int64_t>(*output_id)) : config::Value(config::NoneValue{}));
    info.set("output_device_name", output_device_name());
    info.set("volume", volume());
    info.set("balance", balance());
    info.set("mute", mute());
    info.set("loop", loop());
    info.set("is_playing", is_playing());
    info.set("is_paused", is_paused());
    // In frames, not seconds; get_position_seconds() does the conversion.
    info.set("position", position());
    return info;
}

std::string Deck::to_string() const { return fmt::format("<Deck {}: {} ({})>", deck_id_, name(), state()); }

}  // namespace zentavo::audio
