#pragma once

namespace wobblefen {

// Hands the pages the allocator holds free back to the system. Meant for the moments after a burst
// of short-lived allocations settles (the pet's window changing size frame by frame): the heap
// would otherwise stay at that burst's peak for the rest of the day.
void releaseFreedMemory();

// Image buffers (the pet's window grows a little every frame as it dozes off) are to be mapped on
// their own and handed back whole when freed. By default glibc raises its threshold at each such
// free and serves the next, larger buffers from the heap, which then stays that large: this fixes
// it low, unless the environment chose a threshold. Called once, first thing.
void mapLargeBuffersApart();

// While one lives, large buffers come from the heap and freed ones stay there for the next. Laying
// out a paragraph of a few hundred thousand characters takes and frees buffers of megabytes on
// every key; mapped on their own, each is faulted in page by page and unmapped again, which costs
// several times the layout itself. Only work that does not paint the pet runs under one. Nothing
// changes where the environment chose the thresholds.
class LargeBuffersOnHeap {
public:
    LargeBuffersOnHeap();
    ~LargeBuffersOnHeap();
    LargeBuffersOnHeap(const LargeBuffersOnHeap&) = delete;
    LargeBuffersOnHeap& operator=(const LargeBuffersOnHeap&) = delete;
};

} // namespace wobblefen
