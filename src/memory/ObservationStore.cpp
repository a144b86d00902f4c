#include "memory/ObservationStore.h"

#include "core/Log.h"
#include "core/Uuid.h"
#include "memory/MemoryText.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace wobblefen {

ObservationStore::ObservationStore(const std::optional<QString>& directory) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/observations.json"));
        m_observations = m_store->load<QList<DatedObservation>>().value_or(QList<DatedObservation>());
    }
    m_keys.reserve(m_observations.size());
    for (const DatedObservation& observation : m_observations)
        m_keys.push_back(keyFor(observation));
}

ObservationStore::SearchKey ObservationStore::keyFor(const DatedObservation& observation) {
    SearchKey key;
    key.text = observation.searchableText().toUtf8();
    for (const QString& tag : observation.tags)
        key.lowerTags << tag.toLower();
    key.occurredMs = observation.occurredAt.toMSecsSinceEpoch();
    return key;
}

DatedObservation ObservationStore::add(const DatedObservation& observation) {
    m_observations << observation;
    m_keys.push_back(keyFor(observation));
    persist();
    return observation;
}

DatedObservation ObservationStore::add(const QString& summary, const QStringList& observedFacts,
                                       const std::optional<QString>& inference,
                                       const std::optional<QString>& uncertainty, ObservationSource source,
                                       const QStringList& tags, const QList<QUuid>& relatedMemoryIDs,
                                       const QStringList& relatedReferencePaths, const QDateTime& occurredAt,
                                       const QDateTime& recordedAt) {
    DatedObservation observation;
    observation.id = newUuid();
    observation.occurredAt = occurredAt;
    observation.recordedAt = recordedAt;
    observation.summary = summary;
    observation.observedFacts = observedFacts;
    observation.inference = inference;
    observation.uncertainty = uncertainty;
    observation.source = source;
    observation.tags = tags;
    observation.relatedMemoryIDs = relatedMemoryIDs;
    observation.relatedReferencePaths = relatedReferencePaths;
    return add(observation);
}

void ObservationStore::removeWhere(const std::function<bool(const DatedObservation&)>& predicate) {
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        if (predicate(m_observations[i]))
            continue;
        if (kept != i) {
            m_observations[kept] = std::move(m_observations[i]);
            m_keys[kept] = std::move(m_keys[i]);
        }
        ++kept;
    }
    m_observations.resize(kept);
    m_keys.resize(kept);
}

void ObservationStore::remove(const QUuid& id) {
    const qsizetype before = m_observations.size();
    removeWhere([&](const DatedObservation& o) { return o.id == id; });
    if (m_observations.size() != before)
        persist();
}

int ObservationStore::remove(const QList<QUuid>& ids) {
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    const qsizetype before = m_observations.size();
    removeWhere([&](const DatedObservation& o) { return wanted.contains(o.id); });
    const int removed = int(before - m_observations.size());
    if (removed > 0)
        persist();
    return removed;
}

void ObservationStore::deleteAll() {
    m_observations.clear();
    m_keys.clear();
    persist();
}

bool ObservationStore::occurredWithin(qsizetype index, const std::optional<QDateTime>& from,
                                      const std::optional<QDateTime>& to) const {
    const qint64 occurred = m_keys[size_t(index)].occurredMs;
    if (from && occurred < from->toMSecsSinceEpoch())
        return false;
    if (to && occurred > to->toMSecsSinceEpoch())
        return false;
    return true;
}

QList<DatedObservation> ObservationStore::ordered(std::vector<qsizetype> indices, bool newestFirst,
                                                  qsizetype limit) const {
    // Ties break on list position, which makes this the stable order and lets a partial sort stop
    // at the limit.
    const auto before = [&](qsizetype a, qsizetype b) {
        const qint64 ka = m_keys[size_t(a)].occurredMs;
        const qint64 kb = m_keys[size_t(b)].occurredMs;
        if (ka != kb)
            return newestFirst ? ka > kb : ka < kb;
        return a < b;
    };
    const auto end = indices.begin() + std::min<qsizetype>(limit, qsizetype(indices.size()));
    std::partial_sort(indices.begin(), end, indices.end(), before);
    QList<DatedObservation> result;
    result.reserve(end - indices.begin());
    for (auto it = indices.begin(); it != end; ++it)
        result << m_observations[*it];
    return result;
}

QList<DatedObservation> ObservationStore::observations(const std::optional<QDateTime>& from,
                                                       const std::optional<QDateTime>& to) const {
    std::vector<qsizetype> indices;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        if (occurredWithin(i, from, to))
            indices.push_back(i);
    }
    const qsizetype all = qsizetype(indices.size());
    return ordered(std::move(indices), false, all);
}

QList<DatedObservation> ObservationStore::withIDs(const QList<QUuid>& ids) const {
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    std::vector<qsizetype> indices;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        if (wanted.contains(m_observations[i].id))
            indices.push_back(i);
    }
    const qsizetype all = qsizetype(indices.size());
    return ordered(std::move(indices), false, all);
}

QList<DatedObservation> ObservationStore::search(const std::optional<QString>& query,
                                                 const std::optional<QDateTime>& from,
                                                 const std::optional<QDateTime>& to, const QStringList& tags,
                                                 int limit) const {
    QList<QByteArray> words;
    for (const QString& word :
         MemoryText::normalize(query.value_or(QString())).split(u' ', Qt::SkipEmptyParts))
        words << word.toUtf8();
    QSet<QString> tagSet;
    for (const QString& tag : tags)
        tagSet.insert(tag.toLower());

    std::vector<qsizetype> indices;
    for (qsizetype i = 0; i < m_observations.size(); ++i) {
        if (!occurredWithin(i, from, to))
            continue;
        const SearchKey& key = m_keys[size_t(i)];
        if (!tagSet.isEmpty() && std::none_of(key.lowerTags.begin(), key.lowerTags.end(),
                                              [&](const QString& tag) { return tagSet.contains(tag); }))
            continue;
        if (!std::all_of(words.begin(), words.end(), [&](const QByteArray& word) {
                return memmem(key.text.constData(), size_t(key.text.size()), word.constData(),
                              size_t(word.size())) != nullptr;
            }))
            continue;
        indices.push_back(i);
    }
    return ordered(std::move(indices), true, limit > 1 ? limit : 1);
}

void ObservationStore::markArchived(const QList<QUuid>& ids, const QUuid& periodID) {
    const QSet<QUuid> wanted(ids.begin(), ids.end());
    bool matched = false;
    for (DatedObservation& observation : m_observations) {
        if (wanted.contains(observation.id)) {
            observation.archivedIntoPeriodID = periodID;
            matched = true;
        }
    }
    if (matched)
        persist();
}

int ObservationStore::pruneArchived(int days, const QDateTime& now) {
    const QDateTime cutoff = now.addSecs(-qint64(days) * 86400);
    const qsizetype before = m_observations.size();
    removeWhere([&](const DatedObservation& o) { return o.archivedIntoPeriodID && o.occurredAt < cutoff; });
    const int removed = int(before - m_observations.size());
    if (removed > 0)
        persist();
    return removed;
}

void ObservationStore::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(m_observations, QStringLiteral("observations"));
}

} // namespace wobblefen
