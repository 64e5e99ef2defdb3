// Shared helpers of the deck and mixer tests: a private HOME for the log file, log reading,
// a scripted live source, and fixtures made with sox.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/mixer/deck.h"
#include "audio/sources/live_source.h"
#include "utils/child_process.h"
#include "utils/logger.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_home.h"

namespace zentavo::test {

namespace fs = std::filesystem;
using audio::LiveSource;

/// Every line of zentavo.log written so far (after the real-time queue is flushed).
inline std::vector<std::string> log_lines() {
    utils::flush_logging();
    std::ifstream in(utils::get_log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::size_t count_log(const std::string& needle, std::size_t from_line = 0) {
    auto lines = log_lines();
    std::size_t n = 0;
    for (std::size_t i = from_line; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) ++n;
    return n;
}

inline std::size_t log_size() { return log_lines().size(); }

/// A live source whose behaviour the test scripts: start result, a constant level, errors.
class ScriptedLiveSource : public LiveSource {
public:
    struct Script {
        bool start_result = true;
        bool gives_audio = true;
        float level = 0.25f;
        std::atomic<int> starts{0};
        std::atomic<int> stops{0};
        std::atomic<int> pulls{0};
        std::string last_name;
        int last_index = -1;
        std::string last_url;
        bool error_on_start = false;
    };

    explicit ScriptedLiveSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedLiveSource() override { running_ = false; }

    bool start() override {
        ++script_->starts;
        if (script_->error_on_start) fire_error("scripted failure");
        running_ = script_->start_result;
        return script_->start_result;
    }
    void stop() override {
        ++script_->stops;
        running_ = false;
    }
    bool get_audio_data(float* out, std::size_t frames) noexcept override {
        ++script_->pulls;
        if (!script_->gives_audio) return false;
        for (std::size_t i = 0; i < frames * 2; ++i) out[i] = script_->level;
        return true;
    }
    bool is_running() const override { return running_; }

    void raise(const std::string& message) { fire_error(message); }
    /// An error with which the source gives up.
    void give_up(const std::string& message) { fire_error(message, true); }

private:
    std::shared_ptr<Script> script_;
    std::atomic<bool> running_{false};
};

/// Installs scripted makers for both live-source kinds; remembers the sources made.
struct ScriptedSources {
    std::shared_ptr<ScriptedLiveSource::Script> script = std::make_shared<ScriptedLiveSource::Script>();
    std::mutex mutex;
    std::vector<std::weak_ptr<ScriptedLiveSource>> made;

    ScriptedSources() {
        audio::LiveSourceFactory factory;
        factory.make_stream = [this](const std::string& url, int) -> std::shared_ptr<LiveSource> {
            script->last_url = url;
            return remember(std::make_shared<ScriptedLiveSource>(script));
        };
        factory.make_soundcard_input = [this](int index, const std::string& name, int,
                                              int) -> std::shared_ptr<LiveSource> {
            script->last_index = index;
            script->last_name = name;
            return remember(std::make_shared<ScriptedLiveSource>(script));
        };
        audio::set_live_source_factory(std::move(factory));
    }
    ~ScriptedSources() { audio::set_live_source_factory(audio::default_live_source_factory()); }

    std::shared_ptr<ScriptedLiveSource> last() {
        std::lock_guard lock(mutex);
        return made.empty() ? nullptr : made.back().lock();
    }

private:
    std::shared_ptr<LiveSource> remember(std::shared_ptr<ScriptedLiveSource> source) {
        std::lock_guard lock(mutex);
        made.push_back(source);
        return source;
    }
};

/// Makes a WAV fixture with sox: `args` are the synth arguments after the output name.
inline bool make_wav(const fs::path& path, const std::vector<std::string>& synth_args) {
    return make_sox_wav(path, synth_args);
}

}  // namespace zentavo::test
