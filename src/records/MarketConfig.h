#pragma once

#include "core/Environment.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// Where this deployment's backend is, which model each managed lane asks for, and where the update
// feed and download page are. Read once at start-up; handed to services by copy.
struct MarketConfig {
    static const QString kPlaceholderBackendBaseUrl;
    static const QString kPlaceholderAppcastUrl;
    static const QString kPlaceholderDownloadUrl;

    QString backendBaseUrl = kPlaceholderBackendBaseUrl;
    QString managedMainModelID = QStringLiteral("gemini-3.5-flash-lite");
    QString managedLibrarianModelID = QStringLiteral("deepseek-ai/DeepSeek-V4-Flash");
    QString managedVisionModelID = QStringLiteral("gemini-3.5-flash-lite");
    QString appcastUrl = kPlaceholderAppcastUrl;
    QString downloadUrl = kPlaceholderDownloadUrl;

    bool operator==(const MarketConfig&) const = default;

    // Whether this build has a backend to talk to: `backendBaseUrl` is an http(s) URL with a host.
    // Without one there is no account, community catalogue, meme backup, notes or managed lane.
    bool hasBackend() const;

    static MarketConfig placeholder() { return MarketConfig(); }

    // Missing or null keys keep their placeholder; a present key that is not a string fails.
    static MarketConfig fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    // First success wins: MARKET_CONFIG_PATH, then Config/market.json under the current
    // directory, then market.json in the first of `resourceDirectories` that has one, then the
    // placeholders. Never fails.
    static MarketConfig load(const Environment& environment, const QStringList& resourceDirectories);
    // The same with the application's own resource folders.
    static MarketConfig load(const Environment& environment);

    // One candidate file: nothing when it is missing or unreadable (silently) or does not decode
    // (with a log line).
    static std::optional<MarketConfig> readFile(const QString& path);
};

} // namespace wobblefen
