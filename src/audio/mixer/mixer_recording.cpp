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

void Mixer::set_recorder_config(std::optional<RecorderSettings> settings) {
    std::lock_guard lock(recording_mutex_);
    recorder_settings_ = std::move(settings);
}

void Mixer::publish_deck_recorders_locked() {
    auto map = std::make_shared<const std::map<int, std::shared_ptr<Recorder>>>(deck_recorder_table_);
    retire(deck_recorders_.exchange(std::move(map), std::memory_order_acq_rel));
}

bool Mixer::start_deck_recording(int deck_id, const std::filesystem::path& output_directory) {
    std::lock_guard lock(recording_mutex_);
    if (auto it = deck_recorder_table_.find(deck_id); it != deck_recorder_table_.end() && it->second->is_recording()) {
        return false;
    }
    const int position = index_of_deck(deck_id);
    auto deck = get_deck_by_id(deck_id);
    if (!deck || position < 0 || !recorder_settings_) return false;
    try {
        const RecorderSettings& settings = *recorder_settings_;
        auto recorder = std::make_shared<Recorder>(settings.sample_rate, settings.channels, settings.bit_depth,
                                                   settings.format, settings.bitrate, settings.pre_roll_seconds);
        recorder->set_on_recording_started([this, deck_id](const std::string& path) {
            DeckRecordingStartedHook hook;
            {
                std::lock_guard hooks(hook_mutex_);
                hook = on_deck_recording_started_;
            }
            if (hook) hook(deck_id, path);
        });
        recorder->set_on_recording_stopped([this, deck_id](const std::string& path, std::int64_t frames) {
            DeckRecordingStoppedHook hook;
            {
                std::lock_guard hooks(hook_mutex_);
                hook = on_deck_recording_stopped_;
            }
            if (hook) hook(deck_id, path, frames);
        });
        if (auto old = deck_recorder_table_.find(deck_id); old != deck_recorder_table_.end()) {
            retire(std::move(old->second));
            deck_recorder_table_.erase(old);
        }
        deck_recorder_table_[deck_id] = recorder;
        publish_deck_recorders_locked();

        const std::string prefix = fmt::format("deck{}_{}", position + 1, utils::sanitize_filename(deck->name()));
        const auto path = output_directory / utils::generate_recording_filename(settings.format, prefix);
        if (!recorder->start_recording(path)) {
            deck_recorder_table_.erase(deck_id);
            publish_deck_recorders_locked();
            retire(std::move(recorder));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        log().error("Failed to start deck {} recording: {}", deck_id, e.what());
        if (auto it = deck_recorder_table_.find(deck_id); it != deck_recorder_table_.end()) {
            retire(std::move(it->second));
            deck_recorder_table_.erase(it);
            publish_deck_recorders_locked();
        }
        return false;
    }
}

void Mixer::stop_deck_recording(int deck_id) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard lock(recording_mutex_);
        auto it = deck_recorder_table_.find(deck_id);
        if (it == deck_recorder_table_.end()) return;
        recorder = std::move(it->second);
        deck_recorder_table_.erase(it);
        publish_deck_recorders_locked();
    }
    try {
        if (recorder->is_recording()) recorder->stop_recording();
    } catch (const std::exception& e) {
        log().error("Error stopping deck {} recording: {}", deck_id, e.what());
    }
    retire(std::move(recorder));
    releases_->collect();
}

bool Mixer::is_deck_recording(int deck_id) const {
    std::lock_guard lock(recording_mutex_);
    auto it = deck_recorder_table_.find(deck_id);
    return it != deck_recorder_table_.end() && it->second->is_recording();
}

void Mixer::stop_all_deck_recordings() {
    std::vector<int> ids;
    {
        std::lock_guard lock(recording_mutex_);
        for (const auto& [id, recorder] : deck_recorder_table_) ids.push_back(id);
    }
    for (int id : ids) stop_deck_recording(id);
}

}  // namespace zentavo::audio
