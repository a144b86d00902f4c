#pragma once

#include "core/Uuid.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// How a short id given by the model resolved: to one record, none, or several.
template <typename T>
struct IDPrefixResolution {
    enum class Kind { found, unknown, ambiguous };
    Kind kind = Kind::unknown;
    std::optional<T> record; // set only when found

    bool isFound() const { return kind == Kind::found; }
};

// The 8-character lower-case id shown to the model in listings, and its resolution back to a record.
namespace IDPrefix {

QString shortId(const QUuid& id);

template <typename T>
IDPrefixResolution<T> resolve(const QString& prefix, const QList<T>& records) {
    const QString wanted = prefix.toLower();
    IDPrefixResolution<T> result;
    int matches = 0;
    for (const T& record : records) {
        if (!uuidText(record.id).toLower().startsWith(wanted))
            continue;
        if (++matches > 1) {
            result.kind = IDPrefixResolution<T>::Kind::ambiguous;
            result.record.reset();
            return result;
        }
        result.kind = IDPrefixResolution<T>::Kind::found;
        result.record = record;
    }
    return result;
}

} // namespace IDPrefix
} // namespace wobblefen
