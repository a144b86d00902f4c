#include "llm/ProviderRouting.h"

#include "wire/EndpointPolicy.h"

#include <QUrl>

namespace wobblefen::ProviderRouting {

namespace {

QString managedModelID(const MarketConfig& market, Lane lane) {
    switch (lane) {
    case Lane::main:
        return market.managedMainModelID;
    case Lane::librarian:
        return market.managedLibrarianModelID;
    case Lane::vision:
        return market.managedVisionModelID;
    }
    return QString();
}

} // namespace

QString laneName(Lane lane) {
    switch (lane) {
    case Lane::main:
        return QStringLiteral("main");
    case Lane::librarian:
        return QStringLiteral("librarian");
    case Lane::vision:
        return QStringLiteral("vision");
    }
    return QString();
}

QString completionsPath(Lane lane) {
    return lane == Lane::vision ? QStringLiteral("vision/completions") : QStringLiteral("chat/completions");
}

std::optional<LLMConfiguration> configuration(bool managed, std::optional<QString> sessionToken,
                                              const MarketConfig& market, Lane lane) {
    if (!managed)
        return std::nullopt;
    const QString modelID = managedModelID(market, lane);
    if (modelID.isEmpty())
        return std::nullopt;
    const QString& text = market.backendBaseUrl;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    // The scheme as written (QUrl lower-cases it), so "HTTP://" does not pass.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (url.scheme().isEmpty() || colon < 0 || !text.left(colon).startsWith(QLatin1String("http")))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    // The lane is sent the account's session token: only over https, or plain http to this machine.
    if (EndpointPolicy::secretProblem(QStringLiteral("backendBaseUrl"), text))
        return std::nullopt;
    return LLMConfiguration{.providerName = QStringLiteral("wobblefen-cloud"),
                            .baseURL = url,
                            .modelID = modelID,
                            .apiKey = QString(),
                            .includeStreamUsage = true,
                            .sessionToken = std::move(sessionToken),
                            .completionsPath = completionsPath(lane),
                            .lane = laneName(lane)};
}

} // namespace wobblefen::ProviderRouting
