#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace wobblefen {

// How to reach one model. A managed lane is recognised by `lane` being set.
struct LLMConfiguration {
    // A label of the service ("deepinfra", "wobblefen-cloud"); shown in diagnostics, never sent.
    QString providerName;
    // The completions path is appended to it as one more path component.
    QUrl baseURL;
    // Sent as the request's "model"; empty means the model is not configured.
    QString modelID;
    // The bearer credential of a direct lane; empty on a managed lane.
    QString apiKey = QString();
    bool includeStreamUsage = false;
    // The account session token, the bearer credential of a managed lane.
    std::optional<QString> sessionToken = std::nullopt;
    QString completionsPath = QStringLiteral("chat/completions");
    // "main", "librarian" or "vision" on a managed lane.
    std::optional<QString> lane = std::nullopt;

    bool operator==(const LLMConfiguration&) const = default;
};

} // namespace wobblefen
