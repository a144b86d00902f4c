#pragma once

// Initial values of the memory stores' records, for the memory area's types to start from.

namespace wobblefen {

struct MemoryStoreDataConstants {
    static constexpr int kVersion = 2;
};

struct ReferenceMemoryDataConstants {
    static constexpr int kVersion = 1;
};

} // namespace wobblefen
