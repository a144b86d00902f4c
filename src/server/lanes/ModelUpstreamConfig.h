#pragma once

#include "core/Environment.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

namespace wobblefen::server {

// The operator's OpenAI-compatible model service behind the managed lanes and meeting notes:
// where it is, which model serves each lane, and what one account may use of it. The key comes
// from the environment only; it is never logged and never sent to the app.
struct ModelUpstreamConfig {
    // "https://…/v1": requests go to "<baseUrl>/chat/completions".
    QUrl baseUrl;
    QString mainModel;
    QString librarianModel;
    QString visionModel;
    QString notesModel;
    QString apiKey;
    // Model requests (lanes and notes) a minute per account, across all instances.
    int requestsPerMinute = 60;
    // Minutes of meeting audio per account and week (the week starts on Sunday 00:00 local time).
    double weeklyAudioMinutes = 300;
    // How long a lane's stream may stay silent, and how long a notes request may take.
    int laneTimeoutSeconds = 120;
    int notesTimeoutSeconds = 300;

    // The lane's model ("main", "librarian", "vision", "notes"); empty when not set up.
    QString modelFor(const QString& lane) const;
    bool servesLane(const QString& lane) const { return !baseUrl.isEmpty() && !modelFor(lane).isEmpty(); }

    // The settings file's "models" object; unknown keys are refused. Throws DecodeError.
    static ModelUpstreamConfig fromJson(const QJsonValue& value);
    // Reads WOBBLEFEN_SERVER_MODELS_API_KEY.
    void applyEnvironment(const Environment& environment);
};

} // namespace wobblefen::server
