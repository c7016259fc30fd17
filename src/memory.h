// Large buffers: the maps' tile lists, file contents and texts run to hundreds of megabytes,
// and on first touch every 4 KB page of them costs a page fault.
#pragma once

#include <cstddef>  // Required for: std::size_t

// Readies a freshly allocated, still untouched buffer that is about to be filled whole: its
// 2 MB-aligned part is backed by huge pages, and all its pages are made present in one call
// instead of one page fault per 4 KB. Only advice: nothing changes where the system does not
// take it. Does nothing for buffers under 4 MB.
void DPrepareLargeBuffer(void* data, std::size_t size);
// The same for a buffer that may be filled only in part: huge pages for its 2 MB-aligned part,
// each made present when first touched (at most 2 MB more than is touched).
void DPrepareGrowingBuffer(void* data, std::size_t size);
