#pragma once

namespace wobblefen {

// What one extraction job stored. `succeeded` tells a run that read the model's answer (even one
// with nothing to keep) from one that did not run, failed, or got no usable JSON.
struct LibrarianExtractionResult {
    int notesAdded = 0;
    int observationsAdded = 0;
    int referenceItemsAdded = 0;
    int sectionsProposed = 0;
    bool succeeded = false;

    bool operator==(const LibrarianExtractionResult&) const = default;
};

} // namespace wobblefen
