#include "memory.h"

#include <cstdint>  // Required for: uintptr_t

#include <sys/mman.h>  // Required for: madvise, MADV_HUGEPAGE

namespace {
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Older headers; older kernels refuse it, which is harmless
#endif
}  // namespace

void DPrepareGrowingBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 2 * kHugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void DPrepareLargeBuffer(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 2 * kHugePage)
        return;
    DPrepareGrowingBuffer(data, size);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Then every page at once, in one call rather than one fault at a time (Linux 5.14).
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t pageFirst = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t pageLast = (begin + size) & ~(kPage - 1);
    if (pageLast > pageFirst)
        madvise(reinterpret_cast<void*>(pageFirst), pageLast - pageFirst, kPopulateWrite);
}
