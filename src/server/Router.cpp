#include "server/Router.h"

#include <QUrl>

namespace wobblefen::server {

namespace {

QStringList segments(const QString& path) {
    return path.split(u'/', Qt::SkipEmptyParts);
}

bool isParameter(const QString& segment) {
    return segment.startsWith(u'<') && segment.endsWith(u'>');
}

std::optional<QStringList> matchPattern(const QString& pattern, const QStringList& pathSegments) {
    const QStringList patternSegments = segments(pattern);
    if (patternSegments.size() != pathSegments.size())
        return std::nullopt;
    QStringList parameters;
    for (qsizetype i = 0; i < patternSegments.size(); ++i) {
        const QString decoded = QUrl::fromPercentEncoding(pathSegments[i].toUtf8());
        if (isParameter(patternSegments[i])) {
            if (decoded.isEmpty())
                return std::nullopt;
            parameters.append(decoded);
        } else if (decoded != patternSegments[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

} // namespace

void Router::add(Route route) {
    m_routes.append(std::move(route));
}

Router::Match Router::match(const QByteArray& method, const QString& encodedPath) const {
    Match result;
    // A trailing "/" names the same resource.
    const QStringList pathSegments = segments(encodedPath);
    for (const Route& route : m_routes) {
        const auto parameters = matchPattern(route.pattern, pathSegments);
        if (!parameters)
            continue;
        if (route.method != method) {
            result.otherMethod = true;
            continue;
        }
        result.route = &route;
        result.parameters = *parameters;
        result.otherMethod = false;
        return result;
    }
    return result;
}

} // namespace wobblefen::server
