// The decodes of an offline render, published while they are written.
#include "audio/mixer/offline_preload.h"

#include <algorithm>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"

namespace zentavo::audio {

OfflinePreload::OfflinePreload(Mixer& mixer) : mixer_(mixer) {
    for (const auto& deck : mixer.deck_snapshot()) {
        const auto path = deck->file_path();
        if (!path || path->empty() || deck->is_stream()) continue;
        const std::int64_t generation = deck->source_generation();
        if (auto entry = deck->cache_entry(); entry && entry->generation == generation && !entry->progress) continue;
        auto job = std::make_unique<Job>();
        job->deck = deck;
        job->generation = generation;
        job->path = *path;
        job->progress = std::make_shared<DecodeProgress>();
        jobs_.push_back(std::move(job));
    }
    for (auto& job : jobs_) {
        Job* own = job.get();
        try {
            job->thread = std::thread([this, own] { decode(*own); });
        } catch (...) {
            decode(*own);  // no thread to spare: decoded whole here, before the render starts
        }
    }
}

OfflinePreload::~OfflinePreload() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& job : jobs_)
        if (job->thread.joinable()) job->thread.join();
}

void OfflinePreload::decode(Job& job) noexcept {
    DecodeProgress& progress = *job.progress;
    std::shared_ptr<const DecodedAudio> handed_out;
    try {
        DecodeSettings settings = mixer_.audio_engine().decode_settings();
        settings.decode_threads = 1;
        settings.cancelled = [this] { return stop_.load(std::memory_order_relaxed); };
        settings.progress = &progress;
        settings.on_started = [&](const std::shared_ptr<const DecodedAudio>& audio) {
            handed_out = audio;
            if (mixer_.cache_deck_audio_if_current(*job.deck, job.generation, job.path, audio, decoded_frames(*audio),
                                                   job.progress))
                job.started.store(true, std::memory_order_release);
            progress.advance(0);  // wakes a wait for the start
        };
        const auto result = AudioEngine::decode_audio_file(job.path, settings);
        if (!result) {
            if (handed_out) mixer_.forget_deck_audio_if_current(*job.deck, job.generation);
            progress.end(0, true);
            return;
        }
        if (result != handed_out) {
            // Decoded whole without being handed out (by FFmpeg): published as any decode is.
            const bool cached = mixer_.cache_deck_audio_if_current(*job.deck, job.generation, job.path, result);
            progress.end(decoded_frames(*result), !cached);
            return;
        }
        const std::int64_t produced = progress.frames();
        if (produced < decoded_frames(*result)) {
            // The file ended early: the deck ends where its frames do, as after a whole decode.
            mixer_.cache_deck_audio_if_current(*job.deck, job.generation, job.path, result, produced, job.progress);
        }
        progress.end(produced, !job.started.load(std::memory_order_acquire));
    } catch (...) {
        if (handed_out) mixer_.forget_deck_audio_if_current(*job.deck, job.generation);
        progress.end(0, true);
    }
}

bool OfflinePreload::wait_for_next_block(std::int64_t frames) const {
    bool all = true;
    for (const auto& job : jobs_) {
        DecodeProgress& progress = *job->progress;
        progress.wait_until(0);  // published, so the deck's length is known (or ended)
        std::int64_t needed = 0;
        if (const auto entry = job->deck->cache_entry(); entry && entry->progress == job->progress) {
            // As the render reads: from the position, or from the start once a looping deck is past
            // its end; a block that reaches the end needs the rest of the file.
            const std::int64_t length = entry->frames;
            std::int64_t start = job->deck->position();
            if (start >= length) start = job->deck->loop() ? 0 : length;
            needed = std::min(length, start + frames);
        }
        progress.wait_until(needed);
        if (progress.failed() || progress.frames() < needed) all = false;
    }
    return all;
}

std::vector<int> OfflinePreload::finish() {
    std::vector<int> failed;
    for (auto& job : jobs_) {
        if (job->thread.joinable()) job->thread.join();
        if (!job->progress->failed()) continue;
        failed.push_back(job->deck->deck_id());
        // A decode that failed after its audio was handed out left the deck playing silence: it is
        // told as a failed decode, as a deck whose file does not decode before it plays.
        if (job->started.load(std::memory_order_acquire) && job->deck->source_generation() == job->generation)
            job->deck->mark_decode_failed();
    }
    return failed;
}

}  // namespace zentavo::audio
