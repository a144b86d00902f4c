#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

enum class ObservationSource { explicitUser, systemObserved, librarianSynthesis, intervention, migrated };

// The label the memory screens show for a source.
QString displayName(ObservationSource source);

template <> struct EnumNames<ObservationSource> {
    static constexpr std::array names{std::pair{ObservationSource::explicitUser, "explicitUser"},
                                      std::pair{ObservationSource::systemObserved, "systemObserved"},
                                      std::pair{ObservationSource::librarianSynthesis, "librarianSynthesis"},
                                      std::pair{ObservationSource::intervention, "intervention"},
                                      std::pair{ObservationSource::migrated, "migrated"}};
};

// One dated observation about the user in the chronological archive; the elements of
// observations.json. Read strictly.
struct DatedObservation {
    QUuid id;
    QDateTime occurredAt; // the archive is searched and ordered by it
    QDateTime recordedAt;
    QString summary;
    QStringList observedFacts;
    std::optional<QString> inference;
    std::optional<QString> uncertainty;
    ObservationSource source = ObservationSource::systemObserved;
    QStringList tags;
    QList<QUuid> relatedMemoryIDs;
    QStringList relatedReferencePaths;
    std::optional<QUuid> archivedIntoPeriodID; // the daily summary that took it in

    // Summary, facts, inference, uncertainty and tags as one normalised text for word search.
    QString searchableText() const;

    bool operator==(const DatedObservation&) const = default;

    static DatedObservation fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
