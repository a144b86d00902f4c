#include "wire/EndpointPolicy.h"

#include <QHostAddress>
#include <QUrl>

namespace wobblefen::EndpointPolicy {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> secretProblem(const QString& name, const QString& baseURL) {
    const QUrl url(baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return name + QStringLiteral(" is not a valid URL");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host()))
        return std::nullopt;
    return name + QStringLiteral(" must be an https:// URL (plain http is accepted only for localhost)");
}

} // namespace wobblefen::EndpointPolicy
