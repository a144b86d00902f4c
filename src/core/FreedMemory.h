#pragma once

namespace wobblefen {

// Hands the pages the allocator holds free back to the system. Meant for the moments after a burst
// of short-lived allocations settles (the pet's window changing size frame by frame): the heap
// would otherwise stay at that burst's peak for the rest of the day.
void releaseFreedMemory();

} // namespace wobblefen
