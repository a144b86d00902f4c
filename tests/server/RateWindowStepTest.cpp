// The server binary's rate windows while the time of day of the machine it runs on (and, under the
// postgres label, of the database's host) is stepped back or forward, as NTP, a resumed VM or a
// hand correction steps it: a client's sign-in requests and a signed-in person's chat lane are
// refused by their window alone, never for a request their minute allows, and still once it is
// full. The first window of each is used up early in a minute, the second opens in the next one.
#include "SteppedMachine.h"

#include "support/FakeModelServer.h"
#include "support/TestBrowser.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace wobblefen;
using namespace wobblefen::test;

namespace rate_window_step {

constexpr int kLimit = 4;
constexpr qint64 kMinuteMs = 60 * 1000;
// How far ahead of now a window may begin and still go on (kAheadMs in the limiter), and a margin
// for the test's own readings.
constexpr qint64 kAheadMs = 1000;
constexpr qint64 kMarginMs = 100;

const QByteArray kOkStream =
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
    "data: [DONE]\n\n";

int retryAfter(const TestBrowser::Page& page) {
    return page.header("Retry-After").value_or("-1").toInt();
}

struct Case {
    const char* name;
    // How long after the first window's requests the second window's first request comes.
    qint64 passMs;
    // How long the second window has run when the steps come.
    qint64 ageMs;
    // The steps of the time of day after that request, each followed by a request of each kind.
    QList<qint64> steps;
    // Where the first step lands, in milliseconds from the start of the first window's minute.
    qint64 landsFrom;
    qint64 landsBefore;
};

// One kind of rate-limited request and its window as the test sees it.
struct Kind {
    Kind(const char* what, std::function<TestBrowser::Page()> send) : what(what), send(std::move(send)) {}

    const char* what;
    std::function<TestBrowser::Page()> send;
    // Since just before the request that opened the window was sent, and since its answer came.
    QElapsedTimer openedBefore, openedAfter;
    // Requests counted in the window since it opened.
    int counted = 0;
    QList<int> statuses;

    TestBrowser::Page ask(bool opens = false) {
        if (opens) {
            openedBefore.start();
            counted = 0;
        }
        const TestBrowser::Page page = send();
        if (opens)
            openedAfter.start();
        ++counted;
        statuses.append(page.status);
        return page;
    }
};

TEST(RateWindowStepTest, AStepOfTheTimeOfDayMakesNoWindowRefuseWhatItsMinuteAllows) {
    const Case cases[] = {
        {"set back 2 s into the minute before", kMinuteMs + 50, 0, {-2000}, 0, kMinuteMs},
        {"set back 30 s into the minute before", kMinuteMs + 2000, 0, {-30000}, 0, kMinuteMs},
        {"set back 10 s within a window 30 s old",
         kMinuteMs + 2000,
         30000,
         {-10000},
         kMinuteMs,
         2 * kMinuteMs},
        {"set back 3 s, then 3 s more, within a window 40 s old",
         kMinuteMs + 2000,
         40000,
         {-3000, -3000},
         kMinuteMs,
         2 * kMinuteMs},
        {"set forward across a minute's end", kMinuteMs + 30000, 0, {45000}, 2 * kMinuteMs, 3 * kMinuteMs},
        {"set forward across a minute's end, then right again",
         kMinuteMs + 30000,
         0,
         {45000, -45000},
         2 * kMinuteMs,
         3 * kMinuteMs},
    };
    const bool postgres = TestDatabase::usesPostgres();
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    const TestDatabase database;
    FakeModelServer models;
    const QJsonObject settings{
        {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}},
        {QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseURL().toString()},
                                               {QStringLiteral("main"), QStringLiteral("up-main")},
                                               {QStringLiteral("requestsPerMinute"), kLimit}}}};
    const auto server =
        machine.start(database.config(), {{QStringLiteral("authRequestsPerMinute"), kLimit}}, settings);
    ASSERT_NE(server->port(), 0);
    TestBrowser browser;
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(server->port());
    int asker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case whose timing a busy machine upset (a step meant to land in a minute landing past
        // it) runs again.
        bool held = false;
        for (int attempt = 0; attempt < 3 && !held; ++attempt) {
            // A client and a person of their own.
            ++asker;
            const QByteArray client = "198.51.100." + QByteArray::number(asker);
            const QByteArray bearer =
                bearersOfAccounts(database.config(), 1, QStringLiteral("asker%1-").arg(asker)).constFirst();
            Kind kinds[] = {
                {"a client's sign-in requests",
                 [&] {
                     return browser.send("GET", QUrl(base + QStringLiteral("/auth/me")), QByteArray(),
                                         {{"X-Forwarded-For", client}});
                 }},
                {"a signed-in person's chat lane",
                 [&] {
                     // An answer for each request: one refused leaves its answer to a later one.
                     models.reply(ScriptedResponse::withBody(200, kOkStream, "text/event-stream"));
                     return browser.send("POST", QUrl(base + QStringLiteral("/chat/completions")),
                                         R"({"messages":[{"role":"user","content":"hi"}]})",
                                         {{"Authorization", bearer},
                                          {"Content-Type", "application/json"},
                                          {"X-Tarvo-Lane", "main"}});
                 }},
            };
            const auto allowed = [](int status) { return status != 429; };

            // The first window, used up early in a minute.
            const qint64 now = machine.timeOfDayMs();
            const qint64 minute = (now / kMinuteMs + 1) * kMinuteMs;
            machine.step(minute + kMarginMs - now);
            for (Kind& kind : kinds)
                for (int i = 0; i < kLimit; ++i)
                    EXPECT_TRUE(allowed(kind.ask(i == 0).status)) << kind.what;

            // The second window opens in the next minute and runs a while, and the steps come. On
            // PostgreSQL the windows are told on the database's time of day: a step back past the
            // moment one opened starts it anew at the next request, a step forward ends it that much
            // sooner.
            const bool anew = postgres && -c.steps.constFirst() > c.ageMs + kAheadMs;
            machine.pass(c.passMs);
            for (Kind& kind : kinds) {
                kind.statuses.clear();
                kind.ask(true);
            }
            machine.pass(c.ageMs);
            QElapsedTimer sinceSecond;
            sinceSecond.start();
            qint64 landedLow = 0;
            qint64 landedHigh = 0;
            for (qsizetype s = 0; s < c.steps.size(); ++s) {
                machine.step(c.steps[s]);
                if (s == 0)
                    landedLow = machine.timeOfDayMs() - minute;
                for (Kind& kind : kinds)
                    kind.ask(anew && s == 0);
                if (s == 0)
                    landedHigh = machine.timeOfDayMs() - minute;
            }
            const qint64 secondTookMs = sinceSecond.elapsed();
            held =
                landedLow >= c.landsFrom && landedHigh < c.landsBefore &&
                (!anew || secondTookMs + c.ageMs < -c.steps.constFirst() - kAheadMs - kMarginMs) &&
                (anew || secondTookMs + c.ageMs + (postgres ? std::max<qint64>(0, c.steps.constFirst()) : 0) <
                             kMinuteMs - 5000);
            if (!held) {
                std::cout << "the steps took " << secondTookMs << " ms, landing at " << landedLow << " to "
                          << landedHigh << " ms into the minute: again" << std::endl;
                continue;
            }
            // Every request so far fits its minute.
            for (const Kind& kind : kinds)
                for (const int status : kind.statuses)
                    EXPECT_TRUE(allowed(status)) << kind.what << " refused after a step";

            // How far the window's clock moved after it opened, beyond the time passing: on
            // PostgreSQL a step back within a window lengthens it by the step, as nothing the
            // instances share tells how long it has really run.
            qint64 movedMs = 0;
            if (postgres)
                for (qsizetype s = anew ? 1 : 0; s < c.steps.size(); ++s)
                    movedMs += c.steps[s];
            // The window refuses once full, until its own end.
            for (Kind& kind : kinds) {
                SCOPED_TRACE(kind.what);
                for (int i = 0; i <= kLimit; ++i) {
                    const qint64 sinceAnswered = kind.openedAfter.elapsed() + (anew ? 0 : c.ageMs);
                    const TestBrowser::Page page = kind.ask();
                    const qint64 sinceSent = kind.openedBefore.elapsed() + (anew ? 0 : c.ageMs);
                    if (allowed(page.status))
                        continue;
                    EXPECT_EQ(kind.counted, kLimit + 1) << "refused at another count than the limit's";
                    const int seconds = retryAfter(page);
                    EXPECT_GE(seconds * 1000, kMinuteMs - sinceSent - movedMs);
                    EXPECT_LT((seconds - 1) * 1000, kMinuteMs - sinceAnswered - movedMs);
                    break;
                }
                EXPECT_FALSE(allowed(kind.statuses.constLast())) << "a full window let more through";
            }
        }
        EXPECT_TRUE(held) << "the machine was too slow for the steps to land where the case sets them";
    }
}

} // namespace rate_window_step
