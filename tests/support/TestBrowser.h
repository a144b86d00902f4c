#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen::test {

// A browser and plain HTTP client for tests against loopback servers: keeps cookies, follows
// redirects only when asked, and runs each request to its end on the event loop.
class TestBrowser {
public:
    struct Page {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QUrl url;

        std::optional<QByteArray> header(QByteArrayView name) const;
        QByteArray location() const { return header("Location").value_or(QByteArray()); }
        QJsonObject json() const;
        QString reason() const { return json().value(QStringLiteral("reason")).toString(); }
    };

    TestBrowser();
    ~TestBrowser();

    Page send(const QByteArray& method, const QUrl& url, const QByteArray& body = QByteArray(),
              const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Page get(const QUrl& url) { return send("GET", url); }
    Page postJson(const QUrl& url, const QJsonObject& body,
                  const std::optional<QString>& bearer = std::nullopt);
    Page getWithBearer(const QUrl& url, const QString& bearer);

    // Follows redirects from `url` while they stay on http; stops at the first page that is no
    // redirect, or at a redirect to another scheme (the app's own), which `location()` then holds.
    Page follow(const QUrl& url, int maxHops = 10);

    // The browser sign-in from the sign-in page: opens it, picks the provider's button, and
    // follows the redirects to the end. The last page holds the app's hand-off URL as its
    // location when the sign-in worked.
    Page signIn(const QUrl& signInPage, const QString& provider = QStringLiteral("google"));

    // Forgets every cookie.
    void clearCookies();
    // The cookie header this browser would send to `url`.
    QByteArray cookieHeaderFor(const QUrl& url) const;
    // Sets a cookie as if a server had.
    void setCookie(const QUrl& url, const QByteArray& setCookie);

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace wobblefen::test
