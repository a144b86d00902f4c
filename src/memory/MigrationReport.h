#pragma once

#include <QString>

#include <optional>

namespace wobblefen {

// What the start-up migration of the memory files found and did.
struct MigrationReport {
    bool memoryBackedUp = false;
    std::optional<QString> memoryBackupPath;         // full path; only when the backup was made
    std::optional<qint64> memoryMigratedFromVersion; // only when an older memory file was found
    int notesPreserved = 0;
    int patternsPreserved = 0;
    bool legacyChatAdopted = false;

    bool operator==(const MigrationReport&) const = default;

    // One line for diagnostics, e.g. "memory v1 → v2 (3 notes, 1 patterns preserved, backup created)".
    QString summary() const;
};

} // namespace wobblefen
