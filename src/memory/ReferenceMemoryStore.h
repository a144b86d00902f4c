#pragma once

#include "memory/MemoryTableOfContents.h"
#include "memory/ReferenceMemoryData.h"
#include "memory/ReferenceSearchResult.h"
#include "memory/ReferenceSection.h"
#include "records/JSONFileStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// Durable facts about the user's world under dotted section paths, kept in reference.json: the
// built-in sections, which are always present and confirmed, and sections proposed at run time,
// which count once the user confirms them. Items are accepted only under the exact path of a
// confirmed section. GUI-thread object; every change rewrites the whole file, and a failed write
// is logged while the change stays in memory.
//
// A batch of items is written on the shared thread pool (encoding thousands of items takes longer
// than the GUI thread may stall); until that write ends, the writes of other changes wait and are
// made as one after it, so the file never goes back to an older state. The store waits for a write
// still running when it goes.
class ReferenceMemoryStore {
public:
    static const QList<ReferenceSectionMeta>& fixedSections();

    // No directory: memory only, nothing is read or written.
    // `clock` must outlive the store.
    explicit ReferenceMemoryStore(const std::optional<QString>& directory,
                                  const Clock& clock = Clock::system());
    ~ReferenceMemoryStore();
    ReferenceMemoryStore(const ReferenceMemoryStore&) = delete;
    ReferenceMemoryStore& operator=(const ReferenceMemoryStore&) = delete;

    // Whether a write of reference.json is still running or waiting.
    bool isWriting() const;

    const ReferenceMemoryData& data() const { return m_data; }

    // Confirmed sections with their item counts, sorted by path; sections without items included.
    MemoryTableOfContents tableOfContents() const;
    // Unconfirmed sections in stored order.
    QList<ReferenceSectionMeta> proposedSections() const;
    // A confirmed section with the items of exactly its path, newest first.
    std::optional<ReferenceSection> readSection(const QString& path) const;

    // Adds an unconfirmed custom section; absent when any section already has the path.
    std::optional<ReferenceSectionMeta> proposeSection(const QString& path, const QString& title,
                                                       const QString& summary);
    void confirmSection(const QString& path);
    // Removes a custom section with the items of exactly its path; built-in sections stay.
    void rejectSection(const QString& path);

    // Stores the item under a confirmed section, replacing the item of the same path and
    // normalised title (whose id and creation time it keeps); absent when refused.
    std::optional<ReferenceItem> upsertItem(const ReferenceItem& item);
    // Which stored items a batch retires.
    using RetireRule = std::function<bool(const ReferenceItem&)>;
    // upsertItem for each item in order (a later item of the batch may replace an earlier one),
    // after removing the stored items `retire` picks that no item of the batch replaces; one write in
    // the background when anything changed. Each entry is the stored item, absent when refused.
    // Memory holds the change on return.
    QList<std::optional<ReferenceItem>> upsertItems(const QList<ReferenceItem>& items,
                                                    const RetireRule& retire = {});
    void deleteItem(const QUuid& id);
    QList<ReferenceItem> allItems() const { return m_data.items; }
    // Removes the items at or under the path; returns how many.
    int deleteItems(const QString& path);
    // Removes exactly the items with these ids, in one write; returns how many.
    int deleteItems(const QSet<QUuid>& ids);
    // Items of exactly that path, newest first, whether or not a section exists for it.
    QList<ReferenceItem> items(const QString& path) const;
    // Back to the built-in sections and no items.
    void deleteAll();

    // Items whose text holds every word of the query, newest first, at most max(limit, 1); `paths`
    // limits the search to items at or under any of them when given and not empty.
    QList<ReferenceSearchResult> search(const QString& query, const std::optional<QStringList>& paths,
                                        int limit) const;

private:
    static ReferenceMemoryData initialData();
    const ReferenceSectionMeta* section(const QString& path) const;
    bool acceptsItemsAt(const QString& path) const;
    void persist();
    void writeInBackground();
    void finishBackgroundWrite(const std::optional<QString>& error);

    class Writer;

    ReferenceMemoryData m_data;
    // Moves with every change of m_data; the table of contents is kept for one revision.
    quint64 m_revision = 0;
    mutable std::optional<MemoryTableOfContents> m_tableOfContents;
    mutable quint64 m_tableOfContentsRevision = 0;
    std::optional<JSONFileStore> m_store;
    std::unique_ptr<Writer> m_writer;
};

} // namespace wobblefen
