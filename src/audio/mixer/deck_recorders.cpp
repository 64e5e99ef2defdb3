/*
 * Keeps one recorder per deck id in a table guarded by mutex_, and publishes a copy of that table
 * after a change so that feed_rt can look up a recorder without taking the mutex. A start
 * registers the recorder first and opens its file afterwards; a stop takes it out of the table
 * first and ends its file afterwards. In both cases the file work runs with the mutex released.
 * feed_rt works on the map its caller pinned and touches no member state.
 */
#include "audio/mixer/deck_recorders.h"

#include <fmt/format.h>

#include "audio/mixer/mixer.h"
#include "audio/recording/recorder.h"
#include "utils/file_names.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {
utils::Logger& log() { return utils::get_logger("mixer"); }
}  // namespace

DeckRecorders::DeckRecorders(const Mixer& mixer) : mixer_(mixer) {
    // An empty map is published at once, so the snapshot holds a map before the first recording
    // starts.
    published_.publish(std::make_shared<const RecorderMap>());
}

// A recorder already in the table keeps the values it was built with; a change reaches the next
// start.
void DeckRecorders::set_recorder_config(std::optional<RecorderSettings> settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

// The caller holds mutex_, because the whole table is copied here. The copy shares the recorders
// by pointer.
void DeckRecorders::publish_locked() {
    // The renderer pins the map for a block; a replaced map (and a recorder only it still holds)
    // is freed by a control thread once no renderer holds it.
    published_.publish(std::make_shared<const RecorderMap>(table_));
}

bool DeckRecorders::start_deck_recording(int deck_id, const std::filesystem::path& output_directory) {
    std::shared_ptr<Recorder> recorder;
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex_);
        // An idle recorder left behind by a failed recording does not block a new start. starting_
        // covers the gap in which a recorder is registered but may not report is_recording() yet.
        if (auto it = table_.find(deck_id);
            it != table_.end() && (it->second->is_recording() || starting_.count(deck_id))) {
            return false;
        }
        // These calls take the mixer's deck-list lock while mutex_ is held. Code that holds the
        // deck-list lock must therefore not call anything here that takes mutex_, or the two
        // threads could wait for each other.
        const int position = mixer_.index_of_deck(deck_id);
        auto deck = mixer_.get_deck_by_id(deck_id);
        if (!deck || position < 0 || !settings_) return false;
        try {
            const RecorderSettings& settings = *settings_;
            recorder = std::make_shared<Recorder>(settings.sample_rate, settings.channels, settings.bit_depth,
                                                  settings.format, settings.bitrate, settings.pre_roll_seconds);
            recorder->set_on_recording_started(
                [this, deck_id](const std::string& file) { on_started_.emit(deck_id, file); });
            recorder->set_on_recording_stopped(
                [this, deck_id](const std::string& file, std::int64_t frames) { on_stopped_.emit(deck_id, file, frames); });
            recorder->set_on_recording_failed(
                [this, deck_id](const std::string& file, std::int64_t frames, const RecordingFailure& failure) {
                    on_failed_.emit(deck_id, file, frames, failure);
                });
            // Published before the file is opened, so blocks rendered in the meantime already
            // reach the new recorder through buffer_frames.
            table_[deck_id] = recorder;
            starting_.insert(deck_id);
            publish_locked();
            // The number in the name is the position counted from one: the deck at position 0
            // gives a prefix starting with "deck1_".
            const std::string prefix = fmt::format("deck{}_{}", position + 1, utils::sanitize_filename(deck->name()));
            path = output_directory / utils::generate_recording_filename(settings.format, prefix);
        } catch (const std::exception& e) {
            log().error("Failed to start deck {} recording: {}", deck_id, e.what());
            starting_.erase(deck_id);
            if (table_.erase(deck_id)) publish_locked();
            return false;
        }
    }
    // The file is opened and on_deck_recording_started fires without the recording lock, so a
    // listener may call back into the mixer.
    bool started = false;
    try {
        started = recorder->start_recording(path);
    } catch (const std::exception& e) {
        log().error("Failed to start deck {} recording: {}", deck_id, e.what());
    }
    {
        std::lock_guard lock(mutex_);
        starting_.erase(deck_id);
        if (!started) {
            // The lock was free while the file was opened, so the entry may be gone or belong to
            // another recorder; only the one made by this call is taken out.
            if (auto it = table_.find(deck_id); it != table_.end() && it->second == recorder) {
                table_.erase(it);
                publish_locked();
            }
        }
    }
    return started;
}

void DeckRecorders::stop_deck_recording(int deck_id) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard lock(mutex_);
        auto it = table_.find(deck_id);
        if (it == table_.end()) return;
        // Moved out so the recorder outlives its entry. A renderer that still pins the old map can
        // go on feeding it until its block ends.
        recorder = std::move(it->second);
        table_.erase(it);
        publish_locked();
    }
    try {
        if (recorder->is_recording()) recorder->stop_recording();
    } catch (const std::exception& e) {
        log().error("Error stopping deck {} recording: {}", deck_id, e.what());
    }
    // Let go before collect(), so that a retired map freed there can take the recorder with it.
    recorder.reset();
    published_.collect();
}

bool DeckRecorders::is_deck_recording(int deck_id) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(deck_id);
    return it != table_.end() && it->second->is_recording();
}

void DeckRecorders::stop_all_deck_recordings() {
    std::vector<int> ids;
    {
        std::lock_guard lock(mutex_);
        // The ids are copied because stop_deck_recording locks the same mutex and erases from this
        // table.
        for (const auto& [id, recorder] : table_) ids.push_back(id);
    }
    for (int id : ids) stop_deck_recording(id);
}

void DeckRecorders::feed_rt(const RecorderMap* recorders, int deck_id, const float* block, std::size_t frames) noexcept {
    // The map is replaced (never changed in place) by a control thread and pinned for the block.
    if (!recorders || recorders->empty()) return;
    auto it = recorders->find(deck_id);
    if (it == recorders->end() || !it->second) return;
    if (it->second->is_recording()) {
        it->second->write_frames(block, frames);
    } else {
        it->second->buffer_frames(block, frames);
    }
}

}  // namespace zentavo::audio
