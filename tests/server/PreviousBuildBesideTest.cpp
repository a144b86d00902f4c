// The build a deployment runs today left running beside this one on one database, as in a rolling
// upgrade (it first, this build starting and upgrading the schema under it): a sign-in started on
// either finishes on the other, a session made on either holds on both and ends on both when signed
// out, a code past its lifetime is refused by both, and a client's requests alternating between them
// count against one limit. Runs with the older binary named by WOBBLEFEN_PREVIOUS_SERVER.
#include "OlderServers.h"
#include "ServerProcess.h"

#include "support/FakeOpenIDProvider.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include "account/ActivationURL.h"
#include "core/Clock.h"
#include "wire/Pkce.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kCodeSeconds = 4;
// Above what the sign-ins take from the test's own address in a minute.
constexpr int kBesideAuthPerMinute = 60;

class Instance {
public:
    // `publicUrl`: where browsers come back to, the same for both so that a provider's answer
    // suits either.
    Instance(const TestDatabase& database, FakeOpenIDProvider& provider, const QString& program,
             const QString& publicUrl = QString()) {
        const QJsonObject providers = provider.providersSetting(QStringLiteral("google"));
        QJsonObject settings{{QStringLiteral("providers"), providers},
                             {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}};
        if (!publicUrl.isEmpty()) {
            // It prints that address, not its own: its own port is chosen here.
            QTcpServer free;
            free.listen(QHostAddress::LocalHost, 0);
            m_port = free.serverPort();
            free.close();
            settings.insert(QStringLiteral("publicUrl"), publicUrl);
            settings.insert(QStringLiteral("port"), m_port);
        }
        server = std::make_unique<ServerProcess>(
            database.config(),
            QJsonObject{{QStringLiteral("handoffCodeSeconds"), kCodeSeconds},
                        {QStringLiteral("authRequestsPerMinute"), kBesideAuthPerMinute}},
            QJsonObject(), settings, std::function<void()>(), 0,
            QList<std::pair<QString, QString>>{
                {QStringLiteral("WOBBLEFEN_SERVER_GOOGLE_CLIENT_SECRET"), FakeOpenIDProvider::kClientSecret}},
            program);
    }
    quint16 port() const { return m_port != 0 ? m_port : server->port(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port()); }
    QUrl url(const QString& path) const { return QUrl(base() + path); }

    std::unique_ptr<ServerProcess> server;

private:
    quint16 m_port = 0;
};

struct Code {
    QString code;
    QString verifier;
};

// A browser sign-in through `start`, its provider's answer taken by `finish`.
Code signIn(TestBrowser& browser, const Instance& start, const Instance& finish) {
    Code made{QString(), Pkce::makeVerifier()};
    browser.clearCookies();
    const QUrl page =
        ActivationURL::webSignInURL(start.base(), Pkce::makeState(), Pkce::challenge(made.verifier));
    const TestBrowser::Page chooser = browser.get(page);
    static const QRegularExpression link(QStringLiteral("href=\"(signin/google\\?[^\"]+)\""));
    const QString href = link.match(QString::fromUtf8(chooser.body))
                             .captured(1)
                             .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const TestBrowser::Page toProvider = browser.get(page.resolved(QUrl(href)));
    const TestBrowser::Page back = browser.get(QUrl(QString::fromUtf8(toProvider.location())));
    // The provider sends the browser back to `start`'s callback; it goes to `finish` instead.
    QUrl callback(QString::fromUtf8(back.location()));
    callback.setPort(finish.port());
    const TestBrowser::Page last = browser.follow(callback);
    const std::optional<AuthHandoff> handoff = ActivationURL::handoff(QString::fromUtf8(last.location()));
    if (handoff)
        made.code = handoff->code;
    return made;
}

TestBrowser::Page redeem(TestBrowser& browser, const Instance& at, const Code& code) {
    return browser.postJson(
        at.url(QStringLiteral("/auth/exchange")),
        {{QStringLiteral("code"), code.code}, {QStringLiteral("code_verifier"), code.verifier}});
}

TEST(PreviousBuildBesideTest, SignInsSessionsCodesAndLimitsHoldAcrossBothBuilds) {
    WOBBLEFEN_OLDER_SERVER(previous, "WOBBLEFEN_PREVIOUS_SERVER")
    const TestDatabase database;
    FakeOpenIDProvider provider{Clock::system()};
    Instance older(database, provider, previous);
    ASSERT_TRUE(older.server->waitServing(30000)) << older.server->log().toStdString();
    Instance ours(database, provider, QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                  QStringLiteral("http://127.0.0.1:%1").arg(older.server->port()));
    ASSERT_TRUE(ours.server->waitServing(30000)) << ours.server->log().toStdString();
    const Instance* both[] = {&older, &ours};
    TestBrowser browser;

    for (int from = 0; from < 2; ++from) {
        const Instance& one = *both[from];
        const Instance& other = *both[1 - from];
        SCOPED_TRACE(from == 0 ? "begun on the build before" : "begun on this build");
        // A flow begun on one finishes on the other, and its code is taken by the first.
        const Code code = signIn(browser, one, other);
        ASSERT_FALSE(code.code.isEmpty());
        const TestBrowser::Page session = redeem(browser, one, code);
        ASSERT_EQ(session.status, 200) << session.body.toStdString();
        const QString token = session.json().value(QStringLiteral("sessionToken")).toString();
        for (const Instance* instance : both)
            EXPECT_EQ(browser.getWithBearer(instance->url(QStringLiteral("/auth/me")), token).status, 200);
        // Signed out on the other: gone on both.
        EXPECT_EQ(browser
                      .send("POST", other.url(QStringLiteral("/auth/logout")), QByteArray(),
                            {{"Authorization", "Bearer " + token.toUtf8()}})
                      .status,
                  200);
        for (const Instance* instance : both)
            EXPECT_EQ(browser.getWithBearer(instance->url(QStringLiteral("/auth/me")), token).status, 401);

        // A code made on one is refused on the other once its lifetime is over.
        const Code late = signIn(browser, one, one);
        ASSERT_FALSE(late.code.isEmpty());
        QTest::qWait(int(kCodeSeconds * 1000 + 1500));
        EXPECT_EQ(redeem(browser, other, late).status, 401) << "a code past its lifetime was taken";
    }

    // One client's sign-in requests alternating between the builds count against one limit.
    int passed = 0;
    for (int i = 0; i < 2 * kBesideAuthPerMinute; ++i) {
        const int status = browser
                               .send("GET", both[i % 2]->url(QStringLiteral("/auth/me")), QByteArray(),
                                     {{"X-Forwarded-For", "198.51.100.77"}})
                               .status;
        passed += status == 401 ? 1 : 0;
        if (status == 429)
            continue;
        EXPECT_EQ(status, 401);
    }
    EXPECT_EQ(passed, kBesideAuthPerMinute);
}

} // namespace
