/*
 * Runs at most one decode at a time per file identity while other callers wait for it, with one
 * mutex guarding the entries. obtain() loops until it finds live audio, learns that the decode it
 * waited for failed, or claims the entry by setting its decoding flag. The claiming thread decodes
 * with the mutex released, then records the outcome, prunes dead entries and wakes the waiters.
 */
#include "audio/engine/decoded_file_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>

namespace zentavo::audio {

namespace {

std::int64_t nanoseconds(const timespec& t) noexcept {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

/// Failed entries kept for threads still waiting on them, at most.
constexpr std::size_t kMaxEntries = 1024;

}  // namespace

// stat follows symbolic links, so different paths to one file share an identity.
std::optional<DecodedFileCache::FileIdentity> DecodedFileCache::identify(const std::string& path, int sample_rate) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.modified_ns = nanoseconds(info.st_mtim);
    identity.changed_ns = nanoseconds(info.st_ctim);
    identity.sample_rate = sample_rate;
    return identity;
}

std::shared_ptr<const DecodedAudio> DecodedFileCache::obtain(const std::string& path, int sample_rate,
                                                             const std::function<bool()>& cancelled,
                                                             const Decode& decode) {
    const auto identity = identify(path, sample_rate);
    if (!identity) return decode();  // not a readable regular file: the decode says why
    auto is_cancelled = [&] { return cancelled && cancelled(); };
    {
        std::unique_lock lock(mutex_);
        std::uint64_t waited_for = 0;
        for (;;) {
            // Looked up afresh on each pass, because the mutex is released while waiting and
            // prune_locked() may have erased the entry.
            Entry& entry = entries_[*identity];
            if (auto held = entry.audio.lock()) return held;
            if (!entry.decoding) {
                // The decode this thread waited for failed: the same file would fail again.
                if (waited_for != 0 && entry.attempt == waited_for && entry.failed) return nullptr;
                entry.decoding = true;
                entry.failed = false;
                // The first decode gets number 1, which leaves 0 in waited_for to mean that this
                // thread has not waited.
                ++entry.attempt;
                break;
            }
            waited_for = entry.attempt;
            // Another thread decodes this file; a caller that no longer wants it stops waiting.
            ++waiting_;
            // The 20 ms limit lets cancellation be noticed even when no decode finishes; the
            // callback then runs without the mutex.
            finished_.wait_for(lock, std::chrono::milliseconds(20));
            --waiting_;
            lock.unlock();
            const bool stop = is_cancelled();
            lock.lock();
            if (stop) return nullptr;
        }
    }

    std::shared_ptr<const DecodedAudio> result;
    std::exception_ptr failure;
    try {
        result = decode();
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled decode does not count as failed, so a waiter claims the entry and decodes for
    // itself instead of returning null.
    const bool gave_up = !result && is_cancelled();
    // A file that changed while it was decoded is not offered to others under its old identity.
    const bool unchanged = result && identify(path, sample_rate) == identity;
    {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[*identity];
        entry.decoding = false;
        entry.failed = !result && !gave_up;
        if (unchanged) entry.audio = result;
        prune_locked();
    }
    finished_.notify_all();
    // Rethrown only now: had the exception escaped earlier, decoding would stay set and later
    // callers would wait until cancelled.
    if (failure) std::rethrow_exception(failure);
    return result;
}

// Needs mutex_ held. Failed entries survive until there are more than 1024 entries; running
// decodes and live audio are kept regardless.
void DecodedFileCache::prune_locked() {
    const bool crowded = entries_.size() > kMaxEntries;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& entry = it->second;
        const bool unused = !entry.decoding && entry.audio.expired() && (!entry.failed || crowded);
        it = unused ? entries_.erase(it) : std::next(it);
    }
}

DecodedFileCache::Stats DecodedFileCache::stats() const {
    Stats stats;
    std::lock_guard lock(mutex_);
    stats.waiting = waiting_;
    for (const auto& [identity, entry] : entries_) {
        if (auto held = entry.audio.lock()) {
            ++stats.files;
            // Counts capacity, the memory reserved, which may exceed the samples in use.
            stats.bytes += held->samples.capacity() * sizeof(float);
        }
    }
    return stats;
}

}  // namespace zentavo::audio
