// Per-deck recording of the mixer: one Recorder per recording deck, keyed by deck id. The renderer
// feeds the published map (_feed_deck_recorder in mixer_render.cpp); starting and stopping happen on
// the GUI thread.
#include <fmt/format.h>

#include "audio/mixer/mixer.h"
#include "audio/recording/recorder.h"
#include "utils/file_names.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {
utils::Logger& log() { return utils::get_logger("mixer"); }
}  // namespace

// Passing nullopt turns deck recording off: start_deck_recording then returns false. Recorders
// that already exist keep the values they were constructed with.
void Mixer::set_recorder_config(std::optional<RecorderSettings> settings) {
    std::lock_guard lock(recording_mutex_);
    recorder_settings_ = std::move(settings);
}

// The caller must hold recording_mutex_. The whole table is copied, so the renderer never reads
// the map that control calls modify; each change to the table needs another publish to reach it.
void Mixer::publish_deck_recorders_locked() {
    // The renderer pins the map for a block; a replaced map (and a recorder only it still holds)
    // is freed by a control thread once no renderer holds it.
    deck_recorders_.publish(std::make_shared<const RecorderMap>(deck_recorder_table_));
}

bool Mixer::start_deck_recording(int deck_id, const std::filesystem::path& output_directory) {
    std::shared_ptr<Recorder> recorder;
    std::filesystem::path path;
    {
        std::lock_guard lock(recording_mutex_);
        // An idle recorder left in the table does not block a new start and is replaced below. The
        // starting_recordings_ check covers the gap in which a recorder is in the table but its
        // file is not open yet.
        if (auto it = deck_recorder_table_.find(deck_id);
            it != deck_recorder_table_.end() && (it->second->is_recording() || starting_recordings_.count(deck_id))) {
            return false;
        }
        const int position = index_of_deck(deck_id);
        auto deck = get_deck_by_id(deck_id);
        if (!deck || position < 0 || !recorder_settings_) return false;
        try {
            const RecorderSettings& settings = *recorder_settings_;
            recorder = std::make_shared<Recorder>(settings.sample_rate, settings.channels, settings.bit_depth,
                                                  settings.format, settings.bitrate, settings.pre_roll_seconds);
            // The callbacks capture the mixer by raw pointer, so it must outlive any call the
            // recorder makes to them. They are set before start_recording so that the first event
            // is not missed.
            recorder->set_on_recording_started(
                [this, deck_id](const std::string& file) { on_deck_recording_started_.emit(deck_id, file); });
            recorder->set_on_recording_stopped([this, deck_id](const std::string& file, std::int64_t frames) {
                on_deck_recording_stopped_.emit(deck_id, file, frames);
            });
            deck_recorder_table_[deck_id] = recorder;
            starting_recordings_.insert(deck_id);
            publish_deck_recorders_locked();
            // The prefix uses the deck's place in the list, not its id: position 0 with id 7 gives
            // "deck1_" and the cleaned name.
            const std::string prefix = fmt::format("deck{}_{}", position + 1, utils::sanitize_filename(deck->name()));
            path = output_directory / utils::generate_recording_filename(settings.format, prefix);
        } catch (const std::exception& e) {
            log().error("Failed to start deck {} recording: {}", deck_id, e.what());
            starting_recordings_.erase(deck_id);
            // Publishes only if an entry was removed. If the constructor threw, that entry can be
            // an earlier idle recorder.
            if (deck_recorder_table_.erase(deck_id)) publish_deck_recorders_locked();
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
        std::lock_guard lock(recording_mutex_);
        starting_recordings_.erase(deck_id);
        if (!started) {
            // Comparing pointers keeps a failed start from removing a recorder that another call
            // has since put under the same id.
            if (auto it = deck_recorder_table_.find(deck_id); it != deck_recorder_table_.end() && it->second == recorder) {
                deck_recorder_table_.erase(it);
                publish_deck_recorders_locked();
            }
        }
    }
    return started;
}

void Mixer::stop_deck_recording(int deck_id) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard lock(recording_mutex_);
        auto it = deck_recorder_table_.find(deck_id);
        if (it == deck_recorder_table_.end()) return;
        // The move leaves a null pointer in the table, so the entry must be erased before the lock
        // is released.
        recorder = std::move(it->second);
        deck_recorder_table_.erase(it);
        publish_deck_recorders_locked();
    }
    try {
        // Runs after the lock is released, so a stop listener can call is_deck_recording, which
        // takes the same mutex.
        if (recorder->is_recording()) recorder->stop_recording();
    } catch (const std::exception& e) {
        log().error("Error stopping deck {} recording: {}", deck_id, e.what());
    }
    // Dropped before collect(), so freeing a replaced map there can also free the recorder.
    recorder.reset();
    deck_recorders_.collect();
}

bool Mixer::is_deck_recording(int deck_id) const {
    std::lock_guard lock(recording_mutex_);
    auto it = deck_recorder_table_.find(deck_id);
    return it != deck_recorder_table_.end() && it->second->is_recording();
}

void Mixer::stop_all_deck_recordings() {
    // Ids are copied first because stop_deck_recording takes the same mutex and erases from the
    // table being walked. An id stopped in the meantime is simply not found.
    std::vector<int> ids;
    {
        std::lock_guard lock(recording_mutex_);
        for (const auto& [id, recorder] : deck_recorder_table_) ids.push_back(id);
    }
    for (int id : ids) stop_deck_recording(id);
}

}  // namespace zentavo::audio
