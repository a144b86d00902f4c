#pragma once

#include "core/JSONValue.h"
#include "records/MemorySource.h"

#include <QString>

#include <optional>

namespace wobblefen {

// How one librarian job asks the model and files its answer.
struct LibrarianJob {
    QString schemaName;
    const JSONValue::Object& (*schema)();
    // Times the configuration's output-token limit.
    int tokenFactor = 1;
    // The job in log lines: "librarian <words> failed: …".
    QString words;
    // Extraction jobs: the source every note gets (none: the answer's), and the source tag of
    // reference items.
    std::optional<MemorySource> noteSource = std::nullopt;
    QString referenceSource = QString();
};

} // namespace wobblefen
