// Large buffers: the maps' tile lists, file contents and texts run to hundreds of megabytes,
// and on first touch every 4 KB page of them costs a page fault.
#pragma once

#include <cstddef>  // Required for: std::size_t

// Asks the kernel to back the 2 MB-aligned part of a freshly allocated, still untouched buffer
// with huge pages, so that filling it takes one page fault per 2 MB instead of one per 4 KB.
// Only advice: nothing changes where the system does not take it.
void DAdviseHugePages(void* data, std::size_t size);
