#include "server/routes/Router.h"

#include <QStringDecoder>

#include <cctype>

namespace wobblefen::server {

namespace {

QStringList segments(const QString& path) {
    return path.split(u'/', Qt::SkipEmptyParts);
}

bool isParameter(const QString& segment) {
    return segment.startsWith(u'<') && segment.endsWith(u'>');
}

// A segment's text, or nothing when its bytes are not UTF-8 (a name must never be stored under a
// replacement character). A byte order mark stays part of the text.
std::optional<QString> decodedSegment(const QString& segment) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(QByteArray::fromPercentEncoding(segment.toUtf8()));
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// Every "%" followed by two hexadecimal digits.
bool isPercentEncoded(const QString& segment) {
    for (qsizetype i = 0; i < segment.size(); ++i) {
        if (segment[i] != u'%')
            continue;
        if (i + 2 >= segment.size() || !std::isxdigit(uchar(segment[i + 1].toLatin1())) ||
            !std::isxdigit(uchar(segment[i + 2].toLatin1())))
            return false;
        i += 2;
    }
    return true;
}

std::optional<QStringList> matchPattern(const QString& pattern, const QStringList& pathSegments) {
    const QStringList patternSegments = segments(pattern);
    if (patternSegments.size() != pathSegments.size())
        return std::nullopt;
    QStringList parameters;
    for (qsizetype i = 0; i < patternSegments.size(); ++i) {
        const QString& decoded = pathSegments[i];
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
    QStringList pathSegments;
    for (const QString& segment : segments(encodedPath)) {
        if (!isPercentEncoded(segment)) {
            result.badPath = true;
            result.malformedEncoding = true;
            return result;
        }
        std::optional<QString> decoded = decodedSegment(segment);
        if (!decoded) {
            result.badPath = true;
            return result;
        }
        pathSegments.append(std::move(*decoded));
    }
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
