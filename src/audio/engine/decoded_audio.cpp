// Mapped storage for large decoded files.
#include "audio/engine/decoded_audio.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace zentavo::audio {

namespace {

constexpr std::size_t kHugePage = std::size_t(1) << 21;
/// Blocks from this size on are mapped; smaller ones come from the heap.
constexpr std::size_t kMappedFrom = std::size_t(4) << 20;

std::size_t page_size() noexcept {
    static const std::size_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t(4096);
    }();
    return size;
}

std::size_t round_up(std::size_t value, std::size_t unit) noexcept { return (value + unit - 1) / unit * unit; }

/// Released mapped blocks, kept for the next large decode: their pages are already backed, so
/// a decode that reuses one writes it without a fault, where fresh memory costs the system a
/// cleared page for every page written (on a virtual machine that has handed freed memory back
/// to its host, far more). Kept pages are marked free for the system: under memory pressure it
/// takes them back (a later write then faults in a cleared page), so the pool only holds
/// memory nobody else asks for. At most kPoolBytes are kept; the oldest go first.
class BlockPool {
public:
    static constexpr std::size_t kPoolBytes = std::size_t(256) << 20;

    /// A kept block of exactly `length` bytes (a larger one is cut down), or null.
    void* take(std::size_t length) noexcept {
        std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->length >= length && (best == blocks_.end() || it->length < best->length)) best = it;
        if (best == blocks_.end()) return nullptr;
        const Block block = *best;
        blocks_.erase(best);
        held_ -= block.length;
        if (block.length > length) ::munmap(static_cast<char*>(block.data) + length, block.length - length);
        return block.data;
    }

    /// Keeps a released block, or unmaps it (and the oldest kept ones) past the limit.
    void give(void* data, std::size_t length) noexcept {
        if (length > kPoolBytes) {
            ::munmap(data, length);
            return;
        }
        ::madvise(data, length, MADV_FREE);
        std::deque<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            while (held_ + length > kPoolBytes && !blocks_.empty()) {
                dropped.push_back(blocks_.front());
                held_ -= blocks_.front().length;
                blocks_.pop_front();
            }
            try {
                blocks_.push_back(Block{data, length});
                held_ += length;
                data = nullptr;
            } catch (...) {
            }
        }
        for (const Block& block : dropped) ::munmap(block.data, block.length);
        if (data != nullptr) ::munmap(data, length);
    }

private:
    struct Block {
        void* data;
        std::size_t length;
    };
    std::mutex mutex_;
    std::deque<Block> blocks_;
    std::size_t held_ = 0;
};

BlockPool& block_pool() noexcept {
    static BlockPool* pool = new BlockPool;  // never destroyed: blocks may be released at exit
    return *pool;
}

}  // namespace

void* allocate_sample_storage(std::size_t bytes) {
    if (bytes < kMappedFrom) {
        void* data = std::malloc(bytes == 0 ? 1 : bytes);
        if (data == nullptr) throw std::bad_alloc();
        return data;
    }
    const std::size_t length = round_up(bytes, kHugePage);
    if (length < bytes || length > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
    if (void* kept = block_pool().take(length)) return kept;
    // Mapped with room to spare, then trimmed to a 2 MiB aligned start and whole huge pages.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const auto aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::size_t after = start + length + kHugePage - (aligned + length);
    if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + length), after);
    void* data = reinterpret_cast<void*>(aligned);
    ::madvise(data, length, MADV_HUGEPAGE);  // a hint; without huge pages the block still works
    return data;
}

void release_sample_storage(void* data, std::size_t bytes) noexcept {
    if (data == nullptr) return;
    if (bytes < kMappedFrom) {
        std::free(data);
        return;
    }
    block_pool().give(data, round_up(bytes, kHugePage));
}

bool prefault_sample_storage(float* begin, float* end) noexcept {
#if defined(MADV_POPULATE_WRITE)
    if (begin == nullptr || end <= begin) return true;
    const std::size_t page = page_size();
    const auto first = round_up(reinterpret_cast<std::uintptr_t>(begin), page);
    const auto last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last <= first) return true;
    return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)begin;
    (void)end;
    return false;
#endif
}

}  // namespace zentavo::audio
