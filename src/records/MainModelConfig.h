#pragma once

#include "core/Json.h"

#include <QJsonValue>
#include <QString>

namespace wobblefen {

// A directly reached OpenAI-compatible model for the main or the vision lane. Read strictly.
struct MainModelConfig {
    // Label of the inference provider, carried into the provider configuration.
    QString provider;
    QString baseURL;
    QString modelID;
    int maxOutputTokens = 0;

    bool operator==(const MainModelConfig&) const = default;

    static MainModelConfig fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

} // namespace wobblefen
