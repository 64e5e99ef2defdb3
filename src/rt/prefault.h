// Makes memory that the audio threads will write resident before they first reach it, so that
// they never take a page fault on it, without writing it here: the kernel maps the pages in one
// call (a fraction of the time that clearing them takes, since no page traps one by one).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zentavo::rt {

/// Prefaults [data, data + bytes) for writing. The contents are left as they are when the kernel
/// can do it; otherwise (a kernel without MADV_POPULATE_WRITE) the range is written with zeros,
/// so call it only on memory whose contents do not matter yet or are zero.
inline void prefault_for_writing(void* data, std::size_t bytes) noexcept {
    if (!data || bytes == 0) return;
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = begin & ~(page - 1);  // the page holding the first byte
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t last = (end + page - 1) & ~(page - 1);
    if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) return;
#endif
    std::memset(data, 0, bytes);
}

}  // namespace zentavo::rt
