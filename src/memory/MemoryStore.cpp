#include "memory/MemoryStore.h"

#include "core/Json.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Uuid.h"
#include "memory/MemoryText.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <vector>

namespace wobblefen {

namespace {

// printf's "%.1f" (ties of the exact binary value to even), without the C locale's decimal comma.
QString oneDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

MemoryStore::MemoryStore(const std::optional<QString>& directory, const Clock& clock) : m_clock(clock) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/memory.json"), m_clock);
        const QDateTime now = m_clock.now();
        m_data = m_store
                     ->load<MemoryStoreData>(
                         [&](const QJsonValue& value) { return MemoryStoreData::fromJson(value, now); })
                     .value_or(MemoryStoreData());
    }
    // Older files are converted by reading; the new form reaches the disk with the next change.
    m_data.version = MemoryStoreData::kCurrentVersion;
}

QString MemoryStore::normalizeText(const QString& text) {
    return MemoryText::normalize(text);
}

int MemoryStore::estimateTokens(const QString& text) {
    return Text::estimateTokens(text);
}

std::optional<AddNoteResult> MemoryStore::addNote(const QString& text, MemoryCategory category,
                                                  MemoryKind kind, MemorySource source,
                                                  std::optional<double> confidence, bool isTemporary,
                                                  const std::optional<QDateTime>& expiresAt,
                                                  const QDateTime& now) {
    const QString trimmed = MemoryText::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString key = normalizeText(trimmed);
    for (MemoryNote& note : m_data.notes) {
        if (normalizeText(note.text) != key)
            continue;
        note.observationCount += 1;
        note.lastObservedAt = now;
        // Said again, an archived fact holds again; a superseded one stays replaced by its
        // correction (the count still rises).
        if (note.status == MemoryStatus::archived)
            note.status = MemoryStatus::active;
        const QUuid id = note.id;
        persist();
        return AddNoteResult::reinforced(id);
    }
    MemoryNote note;
    note.id = newUuid();
    note.text = trimmed;
    note.category = category;
    note.kind = kind;
    note.source = source;
    note.confidence = confidence;
    note.createdAt = now;
    note.lastObservedAt = now;
    note.observationCount = 1;
    note.status = MemoryStatus::active;
    note.isTemporary = isTemporary;
    note.expiresAt = expiresAt;
    m_data.notes.prepend(note);
    persist();
    return AddNoteResult::added(note.id);
}

void MemoryStore::deleteNote(const QUuid& id) {
    const qsizetype before = m_data.notes.size() + m_data.patterns.size();
    m_data.notes.removeIf([&](const MemoryNote& n) { return n.id == id; });
    m_data.patterns.removeIf([&](const PatternNote& p) { return p.id == id; });
    if (m_data.notes.size() + m_data.patterns.size() != before)
        persist();
}

void MemoryStore::correctNote(const QUuid& id, const QString& newText, const QDateTime& now) {
    const auto it = std::find_if(m_data.notes.begin(), m_data.notes.end(),
                                 [&](const MemoryNote& n) { return n.id == id; });
    if (it == m_data.notes.end())
        return;
    const QString trimmed = MemoryText::trimmed(newText);
    if (trimmed.isEmpty())
        return;
    it->text = trimmed;
    it->source = MemorySource::explicitUser;
    it->kind = MemoryKind::correction;
    it->lastObservedAt = now;
    persist();
}

QList<MemoryNote> MemoryStore::allNotes(bool includeArchived) const {
    if (includeArchived)
        return m_data.notes;
    QList<MemoryNote> active;
    for (const MemoryNote& note : m_data.notes) {
        if (note.status == MemoryStatus::active)
            active << note;
    }
    return active;
}

void MemoryStore::pruneExpired(const QDateTime& now) {
    const qsizetype removed = m_data.notes.removeIf(
        [&](const MemoryNote& n) { return n.isTemporary && n.expiresAt && *n.expiresAt <= now; });
    if (removed > 0)
        persist();
}

bool MemoryStore::canPromotePattern(const QList<MemoryNote>& evidence, const QTimeZone& zone) {
    if (evidence.size() < 2)
        return false;
    QSet<QDate> days;
    for (const MemoryNote& note : evidence) {
        days.insert(note.createdAt.toTimeZone(zone).date());
        days.insert(note.lastObservedAt.toTimeZone(zone).date());
    }
    return days.size() > 1;
}

std::optional<PatternNote> MemoryStore::synthesizePattern(const QString& text,
                                                          const QList<QUuid>& evidenceNoteIDs,
                                                          double confidence, const QDateTime& now) {
    const QSet<QUuid> wanted(evidenceNoteIDs.begin(), evidenceNoteIDs.end());
    QList<MemoryNote> evidence;
    for (const MemoryNote& note : m_data.notes) {
        if (wanted.contains(note.id))
            evidence << note;
    }
    if (!canPromotePattern(evidence, m_clock.timeZone()))
        return std::nullopt;

    const QString key = normalizeText(text);
    for (PatternNote& pattern : m_data.patterns) {
        if (normalizeText(pattern.text) != key)
            continue;
        QSet<QUuid> added;
        for (const QUuid& id : evidenceNoteIDs) {
            if (pattern.sourceNoteIDs.contains(id))
                continue;
            pattern.sourceNoteIDs << id;
            added.insert(id);
        }
        for (const MemoryNote& note : evidence) {
            if (added.contains(note.id))
                pattern.evidenceCount += note.observationCount;
        }
        pattern.lastObservedAt = now;
        const PatternNote merged = pattern;
        persist();
        return merged;
    }

    const PatternNote pattern =
        PatternNote::fromEvidence(MemoryText::trimmed(text), evidence, evidenceNoteIDs, confidence);
    m_data.patterns << pattern;
    persist();
    return pattern;
}

namespace {

// Text and length in characters of one section, counted line by line: a whole block may hold
// tens of thousands of characters and is built on every chat turn.
struct Section {
    QString text;
    qint64 characters = 0;

    explicit Section(const QString& heading) : text(heading), characters(Text::graphemeCount(heading)) {}

    // Lines are joined by single newlines; a newline is a character of its own unless it completes
    // a CR LF.
    void appendLine(const QString& line) {
        if (!text.endsWith(u'\r'))
            characters += 1;
        text += u'\n';
        text += line;
        characters += Text::graphemeCount(line);
    }
};

} // namespace

MemoryStore::ResidentBlock MemoryStore::residentBlock(int maxTokens) const {
    const QDateTime now = m_clock.now();
    const QList<MemoryCategory> categories = allMemoryCategories();
    std::vector<std::optional<Section>> byCategory(size_t(categories.size()));
    for (const MemoryNote& note : m_data.notes) {
        if (note.status != MemoryStatus::active)
            continue;
        if (note.isTemporary && note.expiresAt && !(now < *note.expiresAt))
            continue;
        QString line;
        line.reserve(note.text.size() + 64);
        line += QStringLiteral("- ");
        line += note.text;
        if (note.kind == MemoryKind::correction)
            line += QStringLiteral(" [user correction \u2014 overrides older notes]");
        if (note.observationCount >= 2)
            line +=
                QStringLiteral(" (noted ") + QString::number(note.observationCount) + QStringLiteral("x)");
        std::optional<Section>& section = byCategory[size_t(categories.indexOf(note.category))];
        if (!section)
            section.emplace(displayName(note.category));
        section->appendLine(line);
    }

    std::vector<Section> sections;
    for (std::optional<Section>& section : byCategory) {
        if (section)
            sections.push_back(std::move(*section));
    }
    if (!m_data.patterns.isEmpty()) {
        Section patterns(QStringLiteral("Patterns"));
        for (const PatternNote& pattern : m_data.patterns)
            patterns.appendLine(QStringLiteral("- %1 (evidence: %2, confidence: %3)")
                                    .arg(pattern.text, QString::number(pattern.evidenceCount),
                                         oneDecimal(pattern.confidence)));
        sections.push_back(std::move(patterns));
    }

    // Whole sections only, so the block never ends in a cut line; a later, smaller section may
    // still fit after a larger one was dropped.
    const qint64 limit = qint64(maxTokens) * 4;
    qint64 total = 0;
    ResidentBlock block;
    for (const Section& section : sections) {
        const qint64 size = section.characters + 2;
        if (total + size > limit)
            continue;
        total += size;
        if (!block.text.isEmpty()) {
            block.characters += block.text.endsWith(u'\r') ? 1 : 2;
            block.text += QStringLiteral("\n\n");
        }
        block.text += section.text;
        block.characters += section.characters;
    }
    return block;
}

QString MemoryStore::residentMemory(int maxTokens) const {
    return residentBlock(maxTokens).text;
}

int MemoryStore::residentTokenEstimate() const {
    const QDateTime now = m_clock.now();
    if (m_cachedEstimate && m_cachedEstimate->revision == m_revision && !(now < m_cachedEstimate->computedAt) &&
        (!m_cachedEstimate->validUntil || now < *m_cachedEstimate->validUntil))
        return m_cachedEstimate->tokens;

    std::optional<QDateTime> validUntil;
    for (const MemoryNote& note : m_data.notes) {
        if (note.status == MemoryStatus::active && note.isTemporary && note.expiresAt && now < *note.expiresAt &&
            (!validUntil || *note.expiresAt < *validUntil))
            validUntil = *note.expiresAt;
    }
    // The same figure as estimateTokens() of the block, without counting its characters again.
    const int tokens = int((residentBlock(kHardCapTokens).characters + 3) / 4);
    m_cachedEstimate = CachedEstimate{m_revision, tokens, now, validUntil};
    return tokens;
}

bool MemoryStore::isBelowSoftThreshold() const {
    return residentTokenEstimate() < kSoftTargetTokens;
}

bool MemoryStore::shouldRunCleanup(const QDateTime&) const {
    const int estimate = residentTokenEstimate();
    if (estimate < kSoftTargetTokens)
        return false;
    if (estimate >= kHardCapTokens)
        return true;
    return estimate - m_data.lastCleanupTokenCount.value_or(0) >= kHygieneIntervalTokens;
}

void MemoryStore::markCleanupRun(const QDateTime& now) {
    m_data.lastCleanupAt = now;
    m_data.lastCleanupTokenCount = residentTokenEstimate();
    persist();
}

bool MemoryStore::applyCleanup(const QList<MemoryNote>& notes, const QList<PatternNote>& patterns,
                               const QDateTime& now) {
    // An empty rewrite of a memory that holds active notes is a failed reply, not a verdict that
    // everything is obsolete: it would archive every note and drop every pattern.
    const bool hasActive = std::any_of(m_data.notes.begin(), m_data.notes.end(),
                                       [](const MemoryNote& n) { return n.status == MemoryStatus::active; });
    if (notes.isEmpty() && hasActive) {
        rurezLog(QStringLiteral("ignored memory cleanup without notes"));
        return false;
    }

    QSet<QString> cleanedKeys;
    for (const MemoryNote& note : notes)
        cleanedKeys.insert(normalizeText(note.text));
    QSet<QUuid> archivedBefore;
    QList<MemoryNote> userNotes;
    QList<MemoryNote> otherNotes;
    for (const MemoryNote& note : m_data.notes) {
        if (note.status == MemoryStatus::archived)
            archivedBefore.insert(note.id);
        if (cleanedKeys.contains(normalizeText(note.text)))
            continue;
        if (note.source == MemorySource::explicitUser) {
            userNotes << note;
        } else {
            MemoryNote archived = note;
            archived.status = MemoryStatus::archived;
            otherNotes << archived;
        }
    }
    m_data.notes = notes + userNotes + otherNotes;
    m_data.patterns = patterns;
    touch();
    markCleanupRun(now);
    // Only notes archived before this run age out: what this run archived keeps its full retention
    // period, even when it was last seen long ago.
    purgeArchived(kArchivedNoteRetentionDays, now, &archivedBefore);
    return true;
}

int MemoryStore::purgeArchivedNotes(int days, const QDateTime& now) {
    return purgeArchived(days, now, nullptr);
}

int MemoryStore::purgeArchived(int days, const QDateTime& now, const QSet<QUuid>* onlyThese) {
    const QDateTime cutoff = now.addSecs(-qint64(days) * 86400);
    const qsizetype removed = m_data.notes.removeIf([&](const MemoryNote& n) {
        return n.status == MemoryStatus::archived && n.lastObservedAt < cutoff &&
               (!onlyThese || onlyThese->contains(n.id));
    });
    if (removed > 0)
        persist();
    return int(removed);
}

QString MemoryStore::exportText() const {
    const QString resident = residentMemory(kHardCapTokens);
    return QStringList{QStringLiteral("Wobblefen \u2014 Memory Export"),
                       QStringLiteral("Exported: ") + isoDateText(m_clock.now()),
                       resident.isEmpty() ? QStringLiteral("No memories yet.") : resident}
        .join(QStringLiteral("\n\n"));
}

void MemoryStore::deleteAll() {
    m_data = MemoryStoreData();
    persist();
}

void MemoryStore::persist() {
    touch();
    m_data.updatedAt = m_clock.now();
    if (!m_store)
        return;
    m_store->saveLogged(m_data, QStringLiteral("memory"));
}

} // namespace wobblefen
