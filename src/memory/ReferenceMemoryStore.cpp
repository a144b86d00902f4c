#include "memory/ReferenceMemoryStore.h"

#include "core/Log.h"
#include "memory/MemoryText.h"
#include "memory/ReferencePath.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QtConcurrent>

#include <algorithm>

namespace wobblefen {

namespace {

ReferenceSectionMeta fixed(const char* path, const char* title, const char* summary) {
    return {QString::fromUtf8(path), QString::fromUtf8(title), QString::fromUtf8(summary), false, true};
}

void sortNewestFirst(QList<ReferenceItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ReferenceItem& a, const ReferenceItem& b) {
        return a.updatedAt > b.updatedAt;
    });
}

QString searchText(const ReferenceItem& item) {
    QStringList parts{item.title, item.summary};
    for (const auto& [key, value] : item.details)
        parts << key + u' ' + value.displayString();
    return MemoryText::normalize(parts.join(u' '));
}

// Summaries that built-in sections carried in earlier files, by path; a stored one takes today's.
struct RetiredSummary {
    QLatin1StringView path;
    QLatin1StringView summary;
};
constexpr RetiredSummary kRetiredSummaries[] = {
    {QLatin1StringView("calendar.events"),
     QLatin1StringView("Upcoming calendar events, synced from macOS Calendar.")},
    {QLatin1StringView("calendar.reminders"),
     QLatin1StringView("Incomplete reminders, synced from macOS Reminders.")},
};

} // namespace

// The background write in flight, if any, and whether a change arrived while it ran. Also the
// context of the write's completion, so none arrives after the store has gone.
class ReferenceMemoryStore::Writer final : public QObject {
public:
    // A watcher rather than a continuation: the pool thread may still be reporting the end of a
    // write while the store goes, and a watcher leaves that future cleanly when it is destroyed.
    QFutureWatcher<std::optional<QString>> watcher;
    std::optional<QFuture<std::optional<QString>>> running;
    bool again = false;
    // Set while the store goes: a completion then only clears the running write.
    bool closing = false;
};

const QList<ReferenceSectionMeta>& ReferenceMemoryStore::fixedSections() {
    static const QList<ReferenceSectionMeta> sections{
        fixed("academics.courses", "Courses", "Enrolled courses, codes, and status."),
        fixed("academics.professors", "Professors", "Professor notes and course associations."),
        fixed("academics.professorRatings", "Professor ratings",
              "Ratings, difficulty, and teaching-style notes."),
        fixed("academics.assignments", "Assignments", "Assignment briefs, requirements, and status."),
        fixed("academics.deadlines", "Deadlines", "Due dates and submission details."),
        fixed("academics.exams", "Exams", "Exam dates, coverage, and format."),
        fixed("academics.studyMaterials", "Study materials", "Resources, guides, and links."),
        fixed("academics.academicPolicies", "Academic policies", "Grading, attendance, and course policies."),
        fixed("academics.importantDates", "Important dates", "Academic calendar dates that matter."),
        fixed("projects.dorplex", "Dorplex", "Dorplex project notes and decisions."),
        fixed("projects.brindlewick", "Wobblefen app", "This app's project notes and decisions."),
        fixed("projects.decisions", "Project decisions", "Cross-project technical and product decisions."),
        fixed("projects.milestones", "Milestones", "Project milestones and shipping targets."),
        fixed("projects.openQuestions", "Open questions", "Unresolved project questions."),
        fixed("projects.techArchitecture", "Technical architecture", "Architecture notes across projects."),
        fixed("people", "People", "People the user mentions and related context."),
        fixed("learning.goals", "Learning goals", "What the user is currently learning."),
        fixed("learning.progress", "Learning progress", "Concepts grasped, milestones reached."),
        fixed("learning.struggles", "Learning struggles", "Recurring sticking points and misconceptions."),
        fixed("routines", "Routines", "Recurring routines and schedules."),
        fixed("decisions", "Decisions", "Personal decisions and their reasoning."),
        fixed("rules", "Rules reference", "Reference notes about rules."),
        fixed("calendar.events", "Calendar events",
              "Upcoming calendar events, synced from the desktop's calendar."),
        fixed("calendar.reminders", "Reminders",
              "Incomplete reminders, synced from the desktop's reminders."),
        fixed("misc", "Misc reference", "Reference information that fits nowhere else."),
    };
    return sections;
}

ReferenceMemoryData ReferenceMemoryStore::initialData() {
    ReferenceMemoryData data;
    data.sections = fixedSections();
    return data;
}

ReferenceMemoryStore::ReferenceMemoryStore(const std::optional<QString>& directory, const Clock& clock)
    : m_writer(std::make_unique<Writer>()) {
    QObject::connect(&m_writer->watcher, &QFutureWatcherBase::finished, m_writer.get(),
                     [this] { finishBackgroundWrite(m_writer->watcher.result()); });
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/reference.json"), clock);
        if (auto loaded = m_store->load<ReferenceMemoryData>())
            m_data = std::move(*loaded);
    }
    // Built-in sections missing from the file are added after the stored ones; stored ones stay
    // as they are, but for a retired summary. The file learns of both at the first change.
    for (const ReferenceSectionMeta& row : fixedSections()) {
        if (!section(row.path))
            m_data.sections << row;
    }
    for (ReferenceSectionMeta& meta : m_data.sections) {
        for (const RetiredSummary& retired : kRetiredSummaries) {
            if (meta.path != retired.path || meta.summary != retired.summary)
                continue;
            for (const ReferenceSectionMeta& row : fixedSections()) {
                if (row.path == meta.path)
                    meta.summary = row.summary;
            }
        }
    }
}

const ReferenceSectionMeta* ReferenceMemoryStore::section(const QString& path) const {
    for (const ReferenceSectionMeta& meta : m_data.sections) {
        if (meta.path == path)
            return &meta;
    }
    return nullptr;
}

ReferenceMemoryStore::~ReferenceMemoryStore() {
    m_writer->closing = true;
    if (m_writer->running) {
        // Waiting may run the write and its completion right here, on this thread.
        QFuture<std::optional<QString>> running = *m_writer->running;
        running.waitForFinished();
        if (m_writer->running)
            finishBackgroundWrite(running.result());
    }
    if (m_writer->again)
        m_store->saveLogged(m_data, QStringLiteral("reference memory"));
}

bool ReferenceMemoryStore::isWriting() const {
    return m_writer->running.has_value();
}

void ReferenceMemoryStore::persist() {
    ++m_revision;
    if (!m_store)
        return;
    if (m_writer->running) {
        m_writer->again = true;
        return;
    }
    m_store->saveLogged(m_data, QStringLiteral("reference memory"));
}

void ReferenceMemoryStore::writeInBackground() {
    ++m_revision;
    if (!m_store)
        return;
    if (m_writer->running) {
        m_writer->again = true;
        return;
    }
    // The copy shares the items with the store until either changes them.
    QFuture<std::optional<QString>> writing =
        QtConcurrent::run([data = m_data, file = *m_store]() -> std::optional<QString> {
            try {
                file.save(data);
            } catch (...) {
                return describeException(std::current_exception());
            }
            return std::nullopt;
        });
    m_writer->running = writing;
    m_writer->watcher.setFuture(writing);
}

void ReferenceMemoryStore::finishBackgroundWrite(const std::optional<QString>& error) {
    if (error)
        rurezLog(QStringLiteral("failed to persist reference memory"), *error);
    m_writer->running.reset();
    if (!m_writer->closing && std::exchange(m_writer->again, false))
        writeInBackground();
}

MemoryTableOfContents ReferenceMemoryStore::tableOfContents() const {
    // Every poll asks for it; it is built again only after a change.
    if (m_tableOfContents && m_tableOfContentsRevision == m_revision)
        return *m_tableOfContents;
    MemoryTableOfContents toc;
    for (const ReferenceSectionMeta& meta : m_data.sections) {
        if (!meta.confirmed)
            continue;
        TOCEntry entry{meta.path, meta.title, 0, meta.summary};
        for (const ReferenceItem& item : m_data.items) {
            if (item.path != meta.path)
                continue;
            entry.itemCount += 1;
            if (!entry.lastUpdatedAt || item.updatedAt > *entry.lastUpdatedAt)
                entry.lastUpdatedAt = item.updatedAt;
        }
        toc.entries << entry;
    }
    std::stable_sort(toc.entries.begin(), toc.entries.end(), [](const TOCEntry& a, const TOCEntry& b) {
        return ReferencePath::less(a.path, b.path);
    });
    m_tableOfContents = toc;
    m_tableOfContentsRevision = m_revision;
    return toc;
}

QList<ReferenceSectionMeta> ReferenceMemoryStore::proposedSections() const {
    QList<ReferenceSectionMeta> proposed;
    for (const ReferenceSectionMeta& meta : m_data.sections) {
        if (!meta.confirmed)
            proposed << meta;
    }
    return proposed;
}

std::optional<ReferenceSection> ReferenceMemoryStore::readSection(const QString& path) const {
    for (const ReferenceSectionMeta& meta : m_data.sections) {
        if (meta.path == path && meta.confirmed)
            return ReferenceSection{meta, items(path)};
    }
    return std::nullopt;
}

std::optional<ReferenceSectionMeta>
ReferenceMemoryStore::proposeSection(const QString& path, const QString& title, const QString& summary) {
    if (section(path))
        return std::nullopt;
    const ReferenceSectionMeta meta{path, title, summary, true, false};
    m_data.sections << meta;
    persist();
    return meta;
}

void ReferenceMemoryStore::confirmSection(const QString& path) {
    for (ReferenceSectionMeta& meta : m_data.sections) {
        if (meta.path == path) {
            meta.confirmed = true;
            persist();
            return;
        }
    }
}

void ReferenceMemoryStore::rejectSection(const QString& path) {
    const bool custom =
        std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                    [&](const ReferenceSectionMeta& s) { return s.path == path && s.isCustom; });
    if (!custom)
        return;
    m_data.sections.removeIf([&](const ReferenceSectionMeta& s) { return s.path == path; });
    m_data.items.removeIf([&](const ReferenceItem& item) { return item.path == path; });
    persist();
}

bool ReferenceMemoryStore::acceptsItemsAt(const QString& path) const {
    return std::any_of(m_data.sections.cbegin(), m_data.sections.cend(),
                       [&](const ReferenceSectionMeta& s) { return s.path == path && s.confirmed; });
}

std::optional<ReferenceItem> ReferenceMemoryStore::upsertItem(const ReferenceItem& item) {
    if (!acceptsItemsAt(item.path))
        return std::nullopt;
    const QString titleKey = MemoryText::normalize(item.title);
    for (ReferenceItem& stored : m_data.items) {
        if (stored.path != item.path || MemoryText::normalize(stored.title) != titleKey)
            continue;
        ReferenceItem replaced = item;
        replaced.id = stored.id;
        replaced.createdAt = stored.createdAt;
        stored = replaced;
        persist();
        return replaced;
    }
    m_data.items << item;
    persist();
    return item;
}

QList<std::optional<ReferenceItem>> ReferenceMemoryStore::upsertItems(const QList<ReferenceItem>& items,
                                                                      const RetireRule& retire) {
    QList<std::optional<ReferenceItem>> results;
    results.reserve(items.size());
    bool changed = false;
    // Retired before the upserts, so an item the batch replaces keeps its id and creation time.
    if (retire) {
        QHash<QString, QSet<QString>> kept;
        for (const ReferenceItem& item : items)
            kept[item.path].insert(MemoryText::normalize(item.title));
        changed = m_data.items.removeIf([&](const ReferenceItem& stored) {
            if (!retire(stored))
                return false;
            const auto found = kept.constFind(stored.path);
            return found == kept.cend() || !found->contains(MemoryText::normalize(stored.title));
        }) > 0;
    }
    // One index of the stored items under the batch's paths, so a sync of hundreds of items into
    // thousands costs one pass over the store instead of one per item. The first stored item of a
    // key is the one replaced, as in upsertItem.
    QSet<QString> paths;
    for (const ReferenceItem& item : items)
        paths.insert(item.path);
    QHash<QString, QHash<QString, qsizetype>> index;
    for (qsizetype i = 0; i < m_data.items.size(); ++i) {
        const ReferenceItem& stored = m_data.items.at(i);
        if (!paths.contains(stored.path))
            continue;
        auto& byTitle = index[stored.path];
        const QString titleKey = MemoryText::normalize(stored.title);
        if (!byTitle.contains(titleKey))
            byTitle.insert(titleKey, i);
    }
    for (const ReferenceItem& item : items) {
        if (!acceptsItemsAt(item.path)) {
            results << std::nullopt;
            continue;
        }
        auto& byTitle = index[item.path];
        const QString titleKey = MemoryText::normalize(item.title);
        changed = true;
        if (const auto found = byTitle.constFind(titleKey); found != byTitle.cend()) {
            ReferenceItem& stored = m_data.items[*found];
            ReferenceItem replaced = item;
            replaced.id = stored.id;
            replaced.createdAt = stored.createdAt;
            stored = replaced;
            results << replaced;
            continue;
        }
        byTitle.insert(titleKey, m_data.items.size());
        m_data.items << item;
        results << item;
    }
    if (changed)
        writeInBackground();
    return results;
}

void ReferenceMemoryStore::deleteItem(const QUuid& id) {
    if (m_data.items.removeIf([&](const ReferenceItem& item) { return item.id == id; }) > 0)
        persist();
}

int ReferenceMemoryStore::deleteItems(const QString& path) {
    const auto removed = m_data.items.removeIf(
        [&](const ReferenceItem& item) { return ReferencePath::isAtOrUnder(item.path, path); });
    if (removed > 0)
        persist();
    return int(removed);
}

int ReferenceMemoryStore::deleteItems(const QSet<QUuid>& ids) {
    const auto removed =
        m_data.items.removeIf([&](const ReferenceItem& item) { return ids.contains(item.id); });
    if (removed > 0)
        persist();
    return int(removed);
}

QList<ReferenceItem> ReferenceMemoryStore::items(const QString& path) const {
    QList<ReferenceItem> found;
    for (const ReferenceItem& item : m_data.items) {
        if (item.path == path)
            found << item;
    }
    sortNewestFirst(found);
    return found;
}

void ReferenceMemoryStore::deleteAll() {
    m_data = initialData();
    persist();
}

QList<ReferenceSearchResult>
ReferenceMemoryStore::search(const QString& query, const std::optional<QStringList>& paths, int limit) const {
    const QStringList words = MemoryText::normalize(query).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    QList<ReferenceSearchResult> results;
    for (const ReferenceItem& item : m_data.items) {
        if (paths && !paths->isEmpty()) {
            const bool inside = std::any_of(paths->cbegin(), paths->cend(), [&](const QString& filter) {
                return ReferencePath::isAtOrUnder(item.path, filter);
            });
            if (!inside)
                continue;
        }
        const QString text = searchText(item);
        const bool matches = std::all_of(words.cbegin(), words.cend(),
                                         [&](const QString& word) { return text.contains(word); });
        if (!matches)
            continue;
        const ReferenceSectionMeta* meta = section(item.path);
        results << ReferenceSearchResult{item, meta ? meta->title : item.path};
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const ReferenceSearchResult& a, const ReferenceSearchResult& b) {
                         return a.item.updatedAt > b.item.updatedAt;
                     });
    const qsizetype keep = std::max(limit, 1);
    if (results.size() > keep)
        results.resize(keep);
    return results;
}

} // namespace wobblefen
