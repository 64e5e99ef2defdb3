/*
 * Decodes deck files on worker threads and hands the audio to the mixer. A start queues a job and
 * counts it under its deck id and generation; a worker takes it, decodes outside the lock and
 * publishes, then clears the count and records the outcome in one locked step, so a waiter sees
 * both together. One mutex guards the queue, both maps, the hook and the stopped flag, and one
 * condition serves idle workers and waiters alike.
 */
#include "gui/core/decode_tasks.h"

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "utils/logger.h"

namespace zentavo::gui {

DecodeTasks::DecodeTasks(audio::Mixer& mixer, std::size_t workers) : mixer_(mixer) {
    if (workers == 0) workers = 1;
    // The threads use the other members at once, which works because workers_ is declared last and
    // so is built after them.
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this](std::stop_token stop) { worker_main(stop); });
}

DecodeTasks::~DecodeTasks() { stop(); }

void DecodeTasks::set_on_finished(Finished hook) {
    std::lock_guard lock(mutex_);
    on_finished_ = std::move(hook);
}

bool DecodeTasks::start(const std::shared_ptr<audio::Deck>& deck) {
    if (!deck || deck->is_stream() || deck->is_soundcard_input()) return false;
    const auto path = deck->file_path();
    if (!path || path->empty()) return false;
    Job job{deck, deck->deck_id(), deck->source_generation(), *path};
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        const Key key{job.deck_id, job.generation};
        if (pending_[key] > 0) return true;
        ++pending_[key];
        // Forgets an earlier outcome of this generation; otherwise, if stop() drops the new job
        // from the queue, wait_for() would report the old result instead of None.
        finished_.erase(key);
        queue_.push_back(std::move(job));
    }
    // The condition is shared, so notify_one could wake a thread in wait_for() and leave the
    // workers asleep.
    changed_.notify_all();
    return true;
}

bool DecodeTasks::pending(int deck_id, std::int64_t generation) const {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find({deck_id, generation});
    return found != pending_.end() && found->second > 0;
}

DecodeTasks::Outcome DecodeTasks::wait_for(int deck_id, std::int64_t generation) {
    const Key key{deck_id, generation};
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        const auto found = pending_.find(key);
        return found == pending_.end() || found->second == 0;
    });
    const auto done = finished_.find(key);
    if (done == finished_.end()) return Outcome::None;
    return done->second ? Outcome::Published : Outcome::Failed;
}

void DecodeTasks::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        // Only queued keys are cleared; a running decode keeps its count until its worker
        // finishes, so wait_for() still waits for it.
        for (const Job& job : queue_) pending_.erase({job.deck_id, job.generation});
        queue_.clear();
    }
    // Each worker is told before the first join, so running decodes give up side by side, not one
    // after another.
    for (auto& worker : workers_) worker.request_stop();
    changed_.notify_all();
    workers_.clear();  // joins; a decode in progress ends first
}

void DecodeTasks::worker_main(std::stop_token stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        bool published = false;
        // A newer source on the deck (a reload, an unload, the deck's removal) makes the decode
        // pointless, and so does the program's close: the decode gives up at once, its FFmpeg
        // child killed and reaped, and publishes nothing.
        const audio::Deck& deck = *job.deck;
        const auto cancelled = [&] { return stop.stop_requested() || deck.source_generation() != job.generation; };
        if (!cancelled()) {
            audio::DecodeSettings settings = mixer_.audio_engine().decode_settings();
            settings.cancelled = cancelled;
            auto decoded = audio::AudioEngine::decode_audio_file(job.path, settings);
            if (decoded && !cancelled()) {
                published = mixer_.cache_deck_audio_if_current(*job.deck, job.generation, job.path, std::move(decoded));
            } else if (!decoded && !cancelled()) {
                utils::get_logger("main_frame").warning("Background decode failed: {}", job.path);
            }
        }
        const bool dropped = cancelled();
        Finished hook;
        {
            std::lock_guard lock(mutex_);
            const Key key{job.deck_id, job.generation};
            if (--pending_[key] <= 0) pending_.erase(key);
            if (dropped && !published) {
                finished_.erase(key);  // no outcome for a source that is gone
            } else {
                finished_[key] = published;
            }
            // Caps the record of outcomes. The map is ordered by key, so the lowest deck id with
            // its lowest generation goes first, and wait_for() then answers None for it.
            if (finished_.size() > 1024) finished_.erase(finished_.begin());
            // Copied under the lock and called without it, so the hook may call start() or
            // pending(). Waiters are notified first, so wait_for() can return before the hook has
            // run.
            hook = on_finished_;
        }
        changed_.notify_all();
        job.deck.reset();  // the last reference to a removed deck goes here, off the audio thread
        if (hook) hook(job.deck_id, job.generation, published);
    }
}

}  // namespace zentavo::gui
