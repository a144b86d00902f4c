#include "librarian/LibrarianService.h"

#include "core/Clock.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "librarian/LibrarianJob.h"
#include "librarian/LibrarianSchemas.h"
#include "llm/Prompts.h"
#include "memory/MemoryStore.h"
#include "memory/MemoryText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace wobblefen {

namespace {

const LibrarianJob kCleanupJob{QStringLiteral("memory_cleanup"), &LibrarianSchemas::cleanup, 3,
                               QStringLiteral("cleanup")};

QString key(const QString& text) {
    return MemoryStore::normalizeText(text);
}

template <typename E> std::optional<E> caseOf(const std::optional<QString>& raw) {
    return raw ? enumFromName<E>(*raw) : std::nullopt;
}

struct CleanedNote {
    QString text;
    std::optional<QString> category;
    std::optional<QString> kind;
    std::optional<QString> source;
    std::optional<double> confidence;
    std::optional<bool> isTemporary;
    std::optional<double> expiresInHours;

    static CleanedNote fromJson(const QJsonValue& value) {
        const JsonReader r(value, QStringLiteral("CleanedNote"));
        return {r.string(QStringLiteral("text")),
                r.optString(QStringLiteral("category")),
                r.optString(QStringLiteral("kind")),
                r.optString(QStringLiteral("source")),
                r.optNumber(QStringLiteral("confidence")),
                r.optBoolean(QStringLiteral("isTemporary")),
                r.optNumber(QStringLiteral("expiresInHours"))};
    }
};

struct CleanedPattern {
    QString text;
    std::optional<double> confidence;
    QStringList evidenceNoteTexts;

    static CleanedPattern fromJson(const QJsonValue& value) {
        const JsonReader r(value, QStringLiteral("CleanedPattern"));
        return {r.string(QStringLiteral("text")), r.optNumber(QStringLiteral("confidence")),
                r.stringList(QStringLiteral("evidenceNoteTexts"), {})};
    }
};

} // namespace

QCoro::Task<void> LibrarianService::cleanupIfNeeded() {
    if (m_cleanupRunning)
        co_return;
    m_cleanupRunning = true;
    QPointer<LibrarianService> self(this);
    try {
        co_await runCleanup();
    } catch (...) {
        if (self)
            fail(kCleanupJob, describeException(std::current_exception()));
    }
    if (self)
        m_cleanupRunning = false;
}

QCoro::Task<void> LibrarianService::runCleanup() {
    QPointer<LibrarianService> self(this);
    if (!m_memory.shouldRunCleanup(m_clock.now()))
        co_return;
    const quint64 generation = wipeGeneration();
    const std::optional<Lane> lane = co_await this->lane();
    if (!self || !lane)
        co_return;

    const QList<MemoryNote> sentNotes = m_memory.allNotes(false);
    const QList<PatternNote> sentPatterns = m_memory.allPatterns();
    QString storeText;
    try {
        QJsonObject snapshot;
        snapshot.insert(QStringLiteral("notes"),
                        JsonWrite::array(sentNotes, [](const MemoryNote& n) { return n.toJson(); }));
        snapshot.insert(QStringLiteral("patterns"),
                        JsonWrite::array(sentPatterns, [](const PatternNote& p) { return p.toJson(); }));
        storeText = QString::fromUtf8(encodeJsonDocument(snapshot));
    } catch (const Error& error) {
        fail(kCleanupJob, error.description());
        co_return;
    }

    const std::optional<LLMCompletion> completion =
        co_await request(lane->provider, lane->config, Prompts::cleanup(storeText), &kCleanupJob);
    if (!self || !completion || wipedSince(generation, kCleanupJob.words))
        co_return;

    const CleanupResult result =
        parseCleanup(completion->text, sentNotes, sentPatterns, m_clock.now(), m_clock.timeZone());
    const bool installed = installCleanup(result, sentNotes, sentPatterns, m_clock.now());
    succeed();
    if (installed)
        m_lastCleanupAt = m_lastRunAt;
}

bool LibrarianService::installCleanup(const CleanupResult& result, const QList<MemoryNote>& sentNotes,
                                      const QList<PatternNote>& sentPatterns, const QDateTime& now) {
    const QList<MemoryNote> current = m_memory.allNotes(true);
    QHash<QUuid, qsizetype> currentIndex;
    for (qsizetype i = 0; i < current.size(); ++i)
        currentIndex.insert(current[i].id, i);

    // A note deleted while the model worked may live on in the notes it wrote from it: the answer
    // is set aside, and the next turn asks again about what memory holds then.
    QSet<QUuid> sentIDs;
    for (const MemoryNote& note : sentNotes) {
        sentIDs.insert(note.id);
        if (!currentIndex.contains(note.id)) {
            rurezLog(QStringLiteral("librarian cleanup set aside: notes were deleted during the request"));
            return false;
        }
    }

    // Notes that became active while the model worked were not sent: they stay as they are.
    QList<MemoryNote> unsentActive;
    QSet<QString> takenKeys;
    for (const MemoryNote& note : current) {
        if (!sentIDs.contains(note.id) && note.status == MemoryStatus::active) {
            unsentActive << note;
            takenKeys.insert(key(note.text));
        }
    }

    QList<MemoryNote> notes;
    for (const MemoryNote& cleaned : result.notes) {
        MemoryNote note = cleaned;
        if (sentIDs.contains(cleaned.id)) {
            // A kept note as it is now (reinforced meanwhile, say), filed where the answer put it.
            note = current[currentIndex.value(cleaned.id)];
            note.category = cleaned.category;
            note.kind = cleaned.kind;
        }
        const QString noteKey = key(note.text);
        if (takenKeys.contains(noteKey))
            continue;
        takenKeys.insert(noteKey);
        notes << note;
    }
    // An answer without notes is left to the store, which refuses it while active notes exist.
    if (!result.notes.isEmpty())
        notes += unsentActive;

    QSet<QUuid> sentPatternIDs;
    for (const PatternNote& pattern : sentPatterns)
        sentPatternIDs.insert(pattern.id);
    QList<PatternNote> patterns = m_memory.allPatterns();
    QSet<QString> patternKeys;
    for (const PatternNote& pattern : patterns)
        patternKeys.insert(key(pattern.text));
    for (const PatternNote& pattern : result.patterns) {
        if (sentPatternIDs.contains(pattern.id) || patternKeys.contains(key(pattern.text)))
            continue;
        patternKeys.insert(key(pattern.text));
        patterns << pattern;
    }

    return m_memory.applyCleanup(notes, patterns, now);
}

LibrarianService::CleanupResult LibrarianService::parseCleanup(const QString& text,
                                                               const QList<MemoryNote>& existingNotes,
                                                               const QList<PatternNote>& existingPatterns,
                                                               const QDateTime& now, const QTimeZone& zone) {
    const CleanupResult unchanged{existingNotes, existingPatterns};
    const std::optional<QString> object = extractJSONObject(text);
    if (!object)
        return unchanged;
    QList<CleanedNote> cleanedNotes;
    QList<CleanedPattern> cleanedPatterns;
    try {
        const JsonReader r(decodeJsonDocument(object->toUtf8()), QStringLiteral("CleanupResult"));
        cleanedNotes = r.list<CleanedNote>(QStringLiteral("notes"), &CleanedNote::fromJson);
        cleanedPatterns = r.list<CleanedPattern>(QStringLiteral("patterns"), &CleanedPattern::fromJson,
                                                 QList<CleanedPattern>());
    } catch (const Error&) {
        return unchanged;
    }

    CleanupResult out;
    QSet<QString> taken;
    for (const CleanedNote& cleaned : cleanedNotes) {
        const QString text = MemoryText::trimmed(cleaned.text);
        if (text.isEmpty())
            continue;
        const QString noteKey = key(text);
        if (taken.contains(noteKey))
            continue;
        taken.insert(noteKey);

        const auto existing = std::find_if(existingNotes.begin(), existingNotes.end(),
                                           [&](const MemoryNote& n) { return key(n.text) == noteKey; });
        const std::optional<MemoryCategory> category = caseOf<MemoryCategory>(cleaned.category);
        const std::optional<MemoryKind> kind = caseOf<MemoryKind>(cleaned.kind);
        if (existing != existingNotes.end()) {
            MemoryNote kept = *existing;
            kept.category = category.value_or(kept.category);
            kept.kind = kind.value_or(kept.kind);
            out.notes << kept;
            continue;
        }
        MemoryNote note;
        note.id = newUuid();
        note.text = text;
        note.category = category.value_or(MemoryCategory::misc);
        note.kind = kind.value_or(MemoryKind::fact);
        note.source = caseOf<MemorySource>(cleaned.source).value_or(MemorySource::librarianSynthesis);
        note.confidence = cleaned.confidence;
        note.createdAt = now;
        note.lastObservedAt = now;
        note.observationCount = 1;
        note.status = MemoryStatus::active;
        note.isTemporary = cleaned.isTemporary.value_or(false);
        note.expiresAt = expiryAfter(now, cleaned.expiresInHours.value_or(0));
        out.notes << note;
    }

    out.patterns = existingPatterns;
    for (const CleanedPattern& cleaned : cleanedPatterns) {
        QList<QUuid> resolved;
        for (const QString& evidence : cleaned.evidenceNoteTexts) {
            const QString evidenceKey = key(evidence);
            const auto matches = [&](const MemoryNote& n) { return key(n.text) == evidenceKey; };
            const auto inOutput = std::find_if(out.notes.cbegin(), out.notes.cend(), matches);
            if (inOutput != out.notes.cend()) {
                resolved << inOutput->id;
                continue;
            }
            const auto inExisting = std::find_if(existingNotes.begin(), existingNotes.end(), matches);
            if (inExisting != existingNotes.end())
                resolved << inExisting->id;
        }
        if (resolved.size() < 2)
            continue;

        // A kept note is both an output and an existing note, and so counts twice.
        const QSet<QUuid> wanted(resolved.begin(), resolved.end());
        QList<MemoryNote> evidence;
        for (const MemoryNote& note : out.notes) {
            if (wanted.contains(note.id))
                evidence << note;
        }
        for (const MemoryNote& note : existingNotes) {
            if (wanted.contains(note.id))
                evidence << note;
        }
        if (!MemoryStore::canPromotePattern(evidence, zone))
            continue;
        const QString patternKey = key(cleaned.text);
        if (std::any_of(out.patterns.begin(), out.patterns.end(),
                        [&](const PatternNote& p) { return key(p.text) == patternKey; }))
            continue;

        out.patterns << PatternNote::fromEvidence(
            cleaned.text, evidence, resolved, cleaned.confidence.value_or(PatternNote::kDefaultConfidence));
    }
    return out;
}

} // namespace wobblefen
