#include "support/TestBrowser.h"

#include "support/RunTask.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>

#include <QCoroNetworkReply>

namespace wobblefen::test {

namespace {

QCoro::Task<TestBrowser::Page> exchange(QNetworkAccessManager* network, QByteArray method, QUrl url,
                                        QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = network->sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    TestBrowser::Page page;
    page.url = url;
    page.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    page.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        page.headers.append(pair);
    reply->deleteLater();
    co_return page;
}

} // namespace

std::optional<QByteArray> TestBrowser::Page::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QJsonObject TestBrowser::Page::json() const {
    return QJsonDocument::fromJson(body).object();
}

TestBrowser::TestBrowser() : m_network(std::make_unique<QNetworkAccessManager>()) {}

TestBrowser::~TestBrowser() = default;

TestBrowser::Page TestBrowser::send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers) {
    return runTask(exchange(m_network.get(), method, url, body, headers));
}

TestBrowser::Page TestBrowser::postJson(const QUrl& url, const QJsonObject& body,
                                        const std::optional<QString>& bearer) {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (bearer)
        headers.append({"Authorization", "Bearer " + bearer->toUtf8()});
    return send("POST", url, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

TestBrowser::Page TestBrowser::getWithBearer(const QUrl& url, const QString& bearer) {
    return send("GET", url, QByteArray(), {{"Authorization", "Bearer " + bearer.toUtf8()}});
}

TestBrowser::Page TestBrowser::follow(const QUrl& url, int maxHops) {
    Page page = get(url);
    for (int hop = 0; hop < maxHops && page.status >= 300 && page.status < 400; ++hop) {
        const QUrl next = page.url.resolved(QUrl::fromEncoded(page.location()));
        if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))
            break;
        page = get(next);
    }
    return page;
}

TestBrowser::Page TestBrowser::signIn(const QUrl& signInPage, const QString& provider) {
    const Page page = get(signInPage);
    if (page.status != 200)
        return page;
    static const QRegularExpression link(QStringLiteral("href=\"([^\"]+)\""));
    for (auto it = link.globalMatch(QString::fromUtf8(page.body)); it.hasNext();) {
        const QString href = it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        if (href.startsWith(QStringLiteral("signin/") + provider + u'?'))
            return follow(signInPage.resolved(QUrl(href)));
    }
    Page missing;
    missing.status = -1;
    return missing;
}

void TestBrowser::clearCookies() {
    m_network->setCookieJar(new QNetworkCookieJar);
}

QByteArray TestBrowser::cookieHeaderFor(const QUrl& url) const {
    QByteArray header;
    for (const QNetworkCookie& cookie : m_network->cookieJar()->cookiesForUrl(url)) {
        if (!header.isEmpty())
            header += "; ";
        header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

void TestBrowser::setCookie(const QUrl& url, const QByteArray& setCookie) {
    m_network->cookieJar()->setCookiesFromUrl(QNetworkCookie::parseCookies(setCookie), url);
}

} // namespace wobblefen::test
