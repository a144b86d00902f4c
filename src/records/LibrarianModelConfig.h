#pragma once

#include "core/Json.h"

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// The model that the memory librarian and the meme classifier call. Read strictly.
struct LibrarianModelConfig {
    QString baseURL;
    QString modelID;
    double temperature = 0;
    int maxOutputTokens = 0;

    bool operator==(const LibrarianModelConfig&) const = default;

    static LibrarianModelConfig fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
