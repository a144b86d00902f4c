#pragma once

#include "core/Json.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// What a request to forget part of the memory names: which of these a target needs, and how they
// are resolved against the memory, is the coordinator's business.
struct ForgetFilter {
    // note, referenceItem: the short id prefix shown in tool output.
    std::optional<QString> id;
    // referenceSection: the dotted section path.
    std::optional<QString> path;
    // observations: filters; the time bounds are ISO-8601 text kept as given.
    std::optional<QString> query;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QStringList> tags;

    bool operator==(const ForgetFilter&) const = default;
};

// A request to forget part of the memory. Read strictly.
struct ProposedForget : ForgetFilter {
    enum class Target { note, referenceItem, referenceSection, observations };

    Target target = Target::note;
    QString summary;
    // The full ids of exactly what the user was shown and confirmed, captured when the request was
    // resolved; nothing else is deleted. Absent until then.
    std::optional<QList<QUuid>> matchedIDs{};

    bool operator==(const ProposedForget&) const = default;

    static QList<Target> allTargets();

    static ProposedForget fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<ProposedForget::Target> {
    static constexpr std::array names{
        std::pair{ProposedForget::Target::note, "note"},
        std::pair{ProposedForget::Target::referenceItem, "referenceItem"},
        std::pair{ProposedForget::Target::referenceSection, "referenceSection"},
        std::pair{ProposedForget::Target::observations, "observations"},
    };
};

} // namespace wobblefen
