// One decode per file and engine rate, shared read-only by every deck that plays the file: a
// decode that is still held somewhere is handed out again instead of decoding the file anew, and
// a decode already running for the same file is waited for rather than repeated.
// A file is known by its device, inode, size and modification and change times, so a file that
// changed on disk (rewritten, or replaced by another) is a new entry; decks that hold the old
// audio keep it unchanged. The cache holds no audio itself (weak references only): a decode is
// freed when the last deck lets go of it, on whichever control thread that is (decks hand their
// audio back off the audio thread).
// Threads: any thread except the audio thread (obtain may wait for another thread's decode).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/engine/decoded_audio.h"

namespace zentavo::audio {

class DecodedFileCache {
public:
    /// What makes two decodes the same: the file as the system knows it, and the output rate.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        int sample_rate = 0;
        auto operator<=>(const FileIdentity&) const = default;
    };
    /// The identity of a regular file as it is now; empty when it cannot be read.
    static std::optional<FileIdentity> identify(const std::string& path, int sample_rate);

    struct Stats {
        std::size_t files = 0;  ///< decodes held by someone
        std::size_t bytes = 0;  ///< their sample memory
        std::size_t waiting = 0;  ///< callers waiting for a decode another thread runs
    };

    using Decode = std::function<std::shared_ptr<const DecodedAudio>()>;

    /// The decode of `path` at `sample_rate`: one still held elsewhere, the result of a decode of
    /// the same file that another thread is running (waited for, giving up when `cancelled` says
    /// so), or else the result of `decode` on this thread, which is then offered to later
    /// callers if the file did not change meanwhile. Null when the decode failed (a waiter gets
    /// null too instead of trying the same file again) or was cancelled.
    std::shared_ptr<const DecodedAudio> obtain(const std::string& path, int sample_rate,
                                               const std::function<bool()>& cancelled, const Decode& decode);

    Stats stats() const;

private:
    struct Entry {
        std::weak_ptr<const DecodedAudio> audio;
        bool decoding = false;
        std::uint64_t attempt = 0;  ///< counts the decodes started for this identity
        bool failed = false;        ///< the last finished attempt failed (not cancelled)
    };
    void prune_locked();

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::map<FileIdentity, Entry> entries_;
    std::size_t waiting_ = 0;
};

}  // namespace zentavo::audio
