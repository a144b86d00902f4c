#pragma once

#include "memory/DatedObservation.h"
#include "records/JSONFileStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace wobblefen {

// The chronological archive of dated observations, in observations.json, in the order they were
// added. GUI-thread object; every change writes the whole file.
class ObservationStore {
public:
    static constexpr int kArchivedRetentionDays = 30;

    // No directory: memory only, never writes.
    explicit ObservationStore(const std::optional<QString>& directory);

    const QList<DatedObservation>& observations() const { return m_observations; }

    DatedObservation add(const DatedObservation& observation);
    DatedObservation add(const QString& summary, const QStringList& observedFacts,
                         const std::optional<QString>& inference, const std::optional<QString>& uncertainty,
                         ObservationSource source, const QStringList& tags,
                         const QList<QUuid>& relatedMemoryIDs, const QStringList& relatedReferencePaths,
                         const QDateTime& occurredAt, const QDateTime& recordedAt);
    // Removes every observation with the id.
    void remove(const QUuid& id);
    // Removes every observation whose id is listed; returns how many went.
    int remove(const QList<QUuid>& ids);
    void deleteAll();
    int count() const { return int(m_observations.size()); }

    // Observations that occurred within the inclusive bounds, oldest first.
    QList<DatedObservation> observations(const std::optional<QDateTime>& from,
                                         const std::optional<QDateTime>& to) const;
    // The observations with these ids, oldest first.
    QList<DatedObservation> withIDs(const QList<QUuid>& ids) const;
    // Observations holding every query word (as a substring of their search text), within the bounds
    // and, when tags are given, carrying one of them (case-insensitive); newest first, at most
    // `limit` (at least one).
    QList<DatedObservation> search(const std::optional<QString>& query, const std::optional<QDateTime>& from,
                                   const std::optional<QDateTime>& to, const QStringList& tags,
                                   int limit) const;

    void markArchived(const QList<QUuid>& ids, const QUuid& periodID);
    // Removes archived observations that occurred more than `days` days before `now`.
    int pruneArchived(int days, const QDateTime& now);

private:
    // What the queries compare, kept beside each observation so a search does no text work per row.
    struct SearchKey {
        QByteArray text; // searchable text in UTF-8: a byte search finds exactly the text matches
        QStringList lowerTags;
        qint64 occurredMs = 0;
    };
    static SearchKey keyFor(const DatedObservation& observation);
    bool occurredWithin(qsizetype index, const std::optional<QDateTime>& from,
                        const std::optional<QDateTime>& to) const;
    // Indices ordered by occurrence, ties in list order.
    QList<DatedObservation> ordered(std::vector<qsizetype> indices, bool newestFirst, qsizetype limit) const;
    void removeWhere(const std::function<bool(const DatedObservation&)>& predicate);
    void persist() const;

    QList<DatedObservation> m_observations;
    std::vector<SearchKey> m_keys; // parallel to m_observations
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
