#include "server/lanes/ModelUpstreamConfig.h"

#include "core/Json.h"
#include "wire/EndpointPolicy.h"

#include <QJsonObject>

#include <cmath>

namespace wobblefen::server {

namespace {
const QString kWhere = QStringLiteral("models");
} // namespace

QString ModelUpstreamConfig::modelFor(const QString& lane) const {
    if (lane == QLatin1String("main"))
        return mainModel;
    if (lane == QLatin1String("librarian"))
        return librarianModel;
    if (lane == QLatin1String("vision"))
        return visionModel;
    if (lane == QLatin1String("notes"))
        return notesModel;
    return QString();
}

ModelUpstreamConfig ModelUpstreamConfig::fromJson(const QJsonValue& value) {
    const JsonReader r(value, kWhere);
    const QStringList known{QStringLiteral("baseUrl"),
                            QStringLiteral("main"),
                            QStringLiteral("librarian"),
                            QStringLiteral("vision"),
                            QStringLiteral("notes"),
                            QStringLiteral("requestsPerMinute"),
                            QStringLiteral("weeklyAudioMinutes"),
                            QStringLiteral("laneTimeoutSeconds"),
                            QStringLiteral("notesTimeoutSeconds")};
    for (const QString& key : r.object().keys()) {
        if (!known.contains(key))
            throw DecodeError(QStringLiteral("%1: unknown setting \"%2\"").arg(kWhere, key));
    }
    ModelUpstreamConfig c;
    if (const auto base = r.optString(QStringLiteral("baseUrl"))) {
        // The operator's key travels to it.
        if (const auto problem = EndpointPolicy::secretProblem(QStringLiteral("baseUrl"), *base))
            r.fail(QStringLiteral("baseUrl"), *problem);
        c.baseUrl = QUrl(*base, QUrl::StrictMode);
    }
    c.mainModel = r.string(QStringLiteral("main"), QString());
    c.librarianModel = r.string(QStringLiteral("librarian"), QString());
    c.visionModel = r.string(QStringLiteral("vision"), QString());
    c.notesModel = r.string(QStringLiteral("notes"), QString());
    const auto positive = [&](const QString& key, int fallback) {
        const int v = r.integer(key, fallback);
        if (v <= 0)
            r.fail(key, QStringLiteral("expected a positive number"));
        return v;
    };
    c.requestsPerMinute = positive(QStringLiteral("requestsPerMinute"), c.requestsPerMinute);
    c.laneTimeoutSeconds = positive(QStringLiteral("laneTimeoutSeconds"), c.laneTimeoutSeconds);
    c.notesTimeoutSeconds = positive(QStringLiteral("notesTimeoutSeconds"), c.notesTimeoutSeconds);
    c.weeklyAudioMinutes = r.number(QStringLiteral("weeklyAudioMinutes"), c.weeklyAudioMinutes);
    if (!std::isfinite(c.weeklyAudioMinutes) || c.weeklyAudioMinutes < 0)
        r.fail(QStringLiteral("weeklyAudioMinutes"), QStringLiteral("expected a number of minutes"));
    return c;
}

void ModelUpstreamConfig::applyEnvironment(const Environment& environment) {
    if (const auto key = environmentValue(environment, QStringLiteral("WOBBLEFEN_SERVER_MODELS_API_KEY")))
        apiKey = *key;
}

} // namespace wobblefen::server
