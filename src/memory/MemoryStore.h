#pragma once

#include "core/Clock.h"
#include "memory/MemoryStoreData.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace wobblefen {

// What addNote did: stored a new note, or counted an existing one with the same text again.
struct AddNoteResult {
    enum class Kind { added, reinforced };
    Kind kind = Kind::added;
    QUuid id;

    static AddNoteResult added(const QUuid& id) { return {Kind::added, id}; }
    static AddNoteResult reinforced(const QUuid& id) { return {Kind::reinforced, id}; }
    bool operator==(const AddNoteResult&) const = default;
};

// The companion's notes about the user and the patterns drawn from them, in memory.json, with the
// resident memory block every chat turn carries and the hygiene that keeps it small. GUI-thread
// object; every change writes the whole file.
class MemoryStore {
public:
    static constexpr int kSoftTargetTokens = 6000;
    static constexpr int kHardCapTokens = 10000;
    static constexpr int kHygieneIntervalTokens = 2000;
    static constexpr int kArchivedNoteRetentionDays = 30;

    // No directory: memory only, never writes. `clock` must outlive the store.
    MemoryStore(const std::optional<QString>& directory, const Clock& clock);

    const MemoryStoreData& data() const { return m_data; }

    // Stores a note, or reinforces the note with the same normalised text (which becomes active
    // again if it had been archived or superseded). Absent for a blank text.
    std::optional<AddNoteResult> addNote(const QString& text, MemoryCategory category, MemoryKind kind,
                                         MemorySource source, std::optional<double> confidence,
                                         bool isTemporary, const std::optional<QDateTime>& expiresAt,
                                         const QDateTime& now);
    // Removes the note and any pattern with this id.
    void deleteNote(const QUuid& id);
    // Replaces a note's text with the user's correction.
    void correctNote(const QUuid& id, const QString& newText, const QDateTime& now);
    // All notes in stored order, or only the active ones.
    QList<MemoryNote> allNotes(bool includeArchived) const;
    QList<PatternNote> allPatterns() const { return m_data.patterns; }
    // Removes temporary notes whose expiry is not later than `now`.
    void pruneExpired(const QDateTime& now);
    // Creates a pattern from evidence notes, or strengthens the one with the same text. Absent when
    // the evidence does not span more than one day.
    std::optional<PatternNote> synthesizePattern(const QString& text, const QList<QUuid>& evidenceNoteIDs,
                                                 double confidence, const QDateTime& now);

    // The active notes by category, then the patterns, keeping whole sections within the budget.
    QString residentMemory(int maxTokens) const;
    int residentTokenEstimate() const;
    bool isBelowSoftThreshold() const;
    bool shouldRunCleanup(const QDateTime& now) const;
    void markCleanupRun(const QDateTime& now);
    // Installs the librarian's cleaned notes and patterns, then purges long-archived notes; false
    // when it refused an empty rewrite.
    bool applyCleanup(const QList<MemoryNote>& notes, const QList<PatternNote>& patterns,
                      const QDateTime& now);
    // Removes archived notes last observed more than `days` days before `now`; returns how many.
    int purgeArchivedNotes(int days, const QDateTime& now);
    QString exportText() const;

    void deleteAll();

    static QString normalizeText(const QString& text);
    // Evidence qualifies when there are two notes or more and their creation and last-seen times
    // fall on more than one day of the zone.
    static bool canPromotePattern(const QList<MemoryNote>& evidence, const QTimeZone& zone);
    static int estimateTokens(const QString& text);

private:
    struct ResidentBlock {
        QString text;
        qint64 characters = 0;
    };
    ResidentBlock residentBlock(int maxTokens) const;
    // Any change to the notes or patterns; the cached estimate below is only good for one revision.
    void touch() { ++m_revision; }
    int purgeArchived(int days, const QDateTime& now, const QSet<QUuid>* onlyThese);
    void persist();

    const Clock& m_clock;
    MemoryStoreData m_data;
    std::optional<JSONFileStore> m_store;

    // The refresh reads the estimate every poll, all day; the block is rebuilt only after a change,
    // or once the earliest temporary note in it expires.
    struct CachedEstimate {
        quint64 revision = 0;
        int tokens = 0;
        QDateTime computedAt;
        std::optional<QDateTime> validUntil;
    };
    quint64 m_revision = 1;
    mutable std::optional<CachedEstimate> m_cachedEstimate;
};

} // namespace wobblefen
