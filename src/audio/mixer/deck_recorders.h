// The mixer's single-deck recorders: one Recorder per recording deck, keyed by deck id. The table
// is changed under the recording lock and published as a snapshot that the renderers pin for a
// block and feed from (feed_rt).
// Threads: configure, start, stop and queries on control threads (the GUI or command-line main);
// feed_rt on a render thread. Hooks (called with no recording lock held):
//   on_deck_recording_started the caller of start_deck_recording
//   on_deck_recording_stopped the caller of stop_deck_recording (and of everything that stops a
//                             deck's recording: removing a deck, replacing the list, clean-up)
//   on_deck_recording_failed  the recorder's writer thread (or the caller of a stop that finds the
//                             failure): the recording stopped by itself, told once in place of
//                             on_deck_recording_stopped; the idle recorder stays registered
//                             until the next start or stop replaces it
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audio/recording/recorder_settings.h"
#include "audio/recording/recording_failure.h"
#include "rt/signal.h"
#include "rt/snapshot.h"

namespace zentavo::audio {

class Mixer;
class Recorder;

class DeckRecorders {
public:
    using RecorderMap = std::map<int, std::shared_ptr<Recorder>>;
    using RecorderSnapshot = rt::Snapshot<RecorderMap, 16>;
    using StartedHook = std::function<void(int deck_id, const std::string& file_path)>;
    using StoppedHook = std::function<void(int deck_id, const std::string& file_path, std::int64_t frames_written)>;
    using FailedHook = std::function<void(int deck_id, const std::string& file_path, std::int64_t frames_written,
                                          const RecordingFailure& failure)>;

    /// The mixer is asked for a deck's position and name when its recording starts.
    explicit DeckRecorders(const Mixer& mixer);
    DeckRecorders(const DeckRecorders&) = delete;
    DeckRecorders& operator=(const DeckRecorders&) = delete;

    /// Stores the settings of single-deck recorders (absent: deck recording is refused).
    void set_recorder_config(std::optional<RecorderSettings> settings);
    /// Starts recording a deck's rendered blocks into a new file in the folder.
    bool start_deck_recording(int deck_id, const std::filesystem::path& output_directory);
    void stop_deck_recording(int deck_id);
    bool is_deck_recording(int deck_id) const;
    void stop_all_deck_recordings();

    void set_on_deck_recording_started(StartedHook hook) { on_started_.set(std::move(hook)); }
    void set_on_deck_recording_stopped(StoppedHook hook) { on_stopped_.set(std::move(hook)); }
    void set_on_deck_recording_failed(FailedHook hook) { on_failed_.set(std::move(hook)); }

    /// A reader for one render thread (taken off the audio thread).
    RecorderSnapshot::Reader register_reader() { return published_.register_reader(); }
    /// Frees published tables no renderer holds any more (control threads).
    void collect() { published_.collect(); }

    /// Hands a deck's rendered block to its recorder in a pinned table (render thread; copies
    /// into the recorder's preallocated ring only).
    static void feed_rt(const RecorderMap* recorders, int deck_id, const float* block, std::size_t frames) noexcept;

private:
    void publish_locked();

    const Mixer& mixer_;
    mutable std::mutex mutex_;
    std::optional<RecorderSettings> settings_;
    RecorderMap table_;
    std::set<int> starting_;  // recorders whose file is being opened
    RecorderSnapshot published_;
    rt::Signal<int, const std::string&> on_started_;
    rt::Signal<int, const std::string&, std::int64_t> on_stopped_;
    rt::Signal<int, const std::string&, std::int64_t, const RecordingFailure&> on_failed_;
};

}  // namespace zentavo::audio
