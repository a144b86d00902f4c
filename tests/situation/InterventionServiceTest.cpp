#include "situation/InterventionService.h"

#include "core/Uuid.h"
#include "llm/LLMError.h"
#include "situation/RuleEngine.h"
#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("interventions.json");
const QDateTime kNow = at("2025-03-07T10:00:00Z");

AccountabilityRule appRule(const char* name = "Video") {
    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = QString::fromLatin1(name);
    rule.enabled = true;
    rule.trigger.applicationNames = {QStringLiteral("Firefox")};
    rule.trigger.thresholdMinutes = 30;
    rule.cooldownMinutes = 60;
    return rule;
}

RuleEvaluationContext contextWith(const QUuid& sessionID, double seconds) {
    RuleEvaluationContext context;
    context.now = kNow;
    context.currentSession = ActivitySession(sessionID, QStringLiteral("Firefox"), QStringLiteral("firefox"),
                                             kNow.addSecs(-3600), seconds, true);
    return context;
}

// A composer that answers "Still on it? (<minutes>)" and counts its calls.
struct CountingComposer {
    int calls = 0;
    static QCoro::Task<QString> answer(int* calls, double seconds) {
        ++*calls;
        co_return QStringLiteral("Still on it? (%1)").arg(int(seconds / 60));
    }
    InterventionService::Compose compose() {
        return [this](AccountabilityRule, double seconds) { return answer(&calls, seconds); };
    }
};

QCoro::Task<QString> slowAnswer(int* calls) {
    ++*calls;
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_return QStringLiteral("slow");
}

QCoro::Task<QString> failing(AccountabilityRule, double) {
    throw LLMError::http(500, QStringLiteral("boom"));
    co_return QString();
}

} // namespace

TEST(InterventionServiceTest, AFiringIsRecordedWithItsHistoryAndKey) {
    TempDataDir dir;
    CountingComposer composer;
    const AccountabilityRule rule = appRule();
    const QUuid sessionID = QUuid::createUuid();
    InterventionService service(dir.path(), composer.compose());

    const auto record = runTask(service.tick({rule}, contextWith(sessionID, 1900)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ruleID, rule.id);
    EXPECT_EQ(record->triggerType, QStringLiteral("application"));
    EXPECT_EQ(record->firedAt, kNow);
    EXPECT_EQ(record->message, QStringLiteral("Still on it? (31)"));
    EXPECT_FALSE(record->outcome || record->userResponse || record->suppressUntil);
    EXPECT_EQ(service.records(), QList<InterventionRecord>{*record});
    EXPECT_EQ(service.lastFiredAt().value(rule.id), kNow);
    EXPECT_EQ(service.firedSessionKeys(), QSet<QString>{RuleEngine::sessionKey(rule.id, sessionID)});

    // The context's own history is replaced by the service's: the same session does not fire again.
    RuleEvaluationContext again = contextWith(sessionID, 9999);
    again.now = kNow.addSecs(7200);
    again.lastFiredAt.clear();
    EXPECT_FALSE(runTask(service.tick({rule}, again)));
    EXPECT_EQ(composer.calls, 1);

    // A new session drops the earlier keys, and past the cooldown the rule fires again.
    const QUuid next = QUuid::createUuid();
    RuleEvaluationContext nextSession = contextWith(next, 1900);
    nextSession.now = kNow.addSecs(7200);
    ASSERT_TRUE(runTask(service.tick({rule}, nextSession)));
    EXPECT_EQ(service.firedSessionKeys(), QSet<QString>{RuleEngine::sessionKey(rule.id, next)});

    InterventionService reloaded(dir.path());
    EXPECT_EQ(reloaded.records(), service.records());
    EXPECT_EQ(reloaded.lastFiredAt(), service.lastFiredAt());
    EXPECT_EQ(reloaded.firedSessionKeys(), service.firedSessionKeys());
}

TEST(InterventionServiceTest, ACategoryFiringWithoutSessionAddsNoKey) {
    CountingComposer composer;
    AccountabilityRule rule = appRule();
    rule.trigger.kind = RuleTrigger::Kind::category;
    rule.trigger.category = VovCategory::social;
    InterventionService service(std::nullopt, composer.compose());
    RuleEvaluationContext context;
    context.now = kNow;
    context.categoryDurations.insert(VovCategory::social, 3600);
    const auto record = runTask(service.tick({rule}, context));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->triggerType, QStringLiteral("category"));
    EXPECT_TRUE(service.firedSessionKeys().isEmpty());
}

TEST(InterventionServiceTest, QuietTicksWriteOnlyWhenThePruneRemovedKeys) {
    TempDataDir dir;
    CountingComposer composer;
    const AccountabilityRule rule = appRule();
    const QUuid sessionID = QUuid::createUuid();
    InterventionService service(dir.path(), composer.compose());
    ASSERT_TRUE(runTask(service.tick({rule}, contextWith(sessionID, 1900))));

    FileWriteCounter writes(dir.path(), kFile);
    // Same session, below threshold: nothing pruned, nothing written.
    EXPECT_FALSE(runTask(service.tick({rule}, contextWith(sessionID, 60))));
    EXPECT_EQ(writes.count(), 0);
    // No open session: every key goes, and that is written once.
    RuleEvaluationContext none;
    none.now = kNow;
    EXPECT_FALSE(runTask(service.tick({rule}, none)));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_TRUE(service.firedSessionKeys().isEmpty());
    EXPECT_FALSE(runTask(service.tick({rule}, none)));
    EXPECT_EQ(writes.count(), 1);
}

TEST(InterventionServiceTest, ComposerFailuresAreLoggedAndRethrownWithoutRecording) {
    LogCapture log;
    InterventionService service(std::nullopt);
    const AccountabilityRule rule = appRule();
    EXPECT_THROW(
        {
            try {
                runTask(service.tick({rule}, contextWith(QUuid::createUuid(), 1900)));
            } catch (const LLMError& e) {
                EXPECT_EQ(e, LLMError::notConfigured(QStringLiteral("compose not wired")));
                throw;
            }
        },
        LLMError);
    EXPECT_EQ(log.count(QStringLiteral(
                  "rurez: intervention compose failed: Model not configured: compose not wired")),
              1);

    service.setCompose(&failing);
    EXPECT_THROW(runTask(service.tick({rule}, contextWith(QUuid::createUuid(), 1900))), LLMError);
    EXPECT_TRUE(service.records().isEmpty());
    EXPECT_TRUE(service.lastFiredAt().isEmpty());
    EXPECT_TRUE(service.firedSessionKeys().isEmpty());
    EXPECT_FALSE(service.isComposing());
}

TEST(InterventionServiceTest, ATickWhileAnotherComposesReturnsNothing) {
    int calls = 0;
    InterventionService service(std::nullopt,
                                [&calls](AccountabilityRule, double) { return slowAnswer(&calls); });
    const AccountabilityRule rule = appRule();
    const RuleEvaluationContext context = contextWith(QUuid::createUuid(), 1900);
    auto first = service.tick({rule}, context);
    EXPECT_TRUE(service.isComposing());
    EXPECT_FALSE(runTask(service.tick({rule}, context)));
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(service.records().size(), 1);
    EXPECT_FALSE(service.isComposing());
}

TEST(InterventionServiceTest, LogKeepsTheNewest100AndRecordsOutcomes) {
    TempDataDir dir;
    InterventionService service(dir.path());
    for (int i = 0; i < 101; ++i)
        service.recordFired(QStringLiteral("daily_briefing"), kNow.addSecs(i), QString::number(i));
    ASSERT_EQ(service.records().size(), 100);
    EXPECT_EQ(service.records().first().message, QStringLiteral("100"));
    EXPECT_EQ(service.records().last().message, QStringLiteral("1"));
    EXPECT_FALSE(service.records().first().ruleID);
    EXPECT_EQ(service.recentRecords(3).size(), 3);
    EXPECT_EQ(service.recentRecords(3).first().message, QStringLiteral("100"));

    const QUuid id = service.records()[1].id;
    service.recordOutcome(id, InterventionOutcome::snoozed, QStringLiteral("later"));
    EXPECT_EQ(service.records()[1].outcome, InterventionOutcome::snoozed);
    EXPECT_EQ(service.records()[1].userResponse, QStringLiteral("later"));
    service.recordOutcome(id, InterventionOutcome::accepted, std::nullopt);
    EXPECT_FALSE(service.records()[1].userResponse);

    FileWriteCounter writes(dir.path(), kFile);
    service.recordOutcome(QUuid::createUuid(), InterventionOutcome::dismissed, QStringLiteral("x"));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(InterventionService(dir.path()).records(), service.records());

    InterventionService two(std::nullopt);
    two.recordFired(QStringLiteral("canvas_deadline"), kNow, QStringLiteral("a"));
    two.recordFired(QStringLiteral("classroom_deadline"), kNow, QStringLiteral("b"));
    const auto recent = two.recentRecords(3);
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0].message, QStringLiteral("b"));
}

TEST(InterventionServiceTest, WritesTheFileLayoutPeersRead) {
    TempDataDir dir;
    const QUuid ruleID = QUuid::fromString(QStringLiteral("{0a0b0c0d-0000-4000-8000-00000000000f}"));
    const QUuid recordID = QUuid::fromString(QStringLiteral("{1a1b1c1d-0000-4000-8000-000000000001}"));
    const QString key =
        QStringLiteral("0A0B0C0D-0000-4000-8000-00000000000F:2A2B2C2D-0000-4000-8000-000000000002");
    dir.write(kFile, QStringLiteral(R"({"records":[{"id":"%1","ruleID":"%2","triggerType":"application",
        "firedAt":"2025-03-07T10:00:00Z","message":"Hi"}],
        "lastFiredAt":["0a0b0c0d-0000-4000-8000-00000000000f","2025-03-07T10:00:00Z"],
        "firedSessionKeys":["%3"]})")
                         .arg(uuidText(recordID), uuidText(ruleID), key)
                         .toUtf8());
    InterventionService service(dir.path());
    ASSERT_EQ(service.records().size(), 1);
    EXPECT_EQ(service.lastFiredAt().value(ruleID), kNow);
    service.recordOutcome(recordID, InterventionOutcome::accepted, std::nullopt);
    EXPECT_EQ(dir.read(kFile), QByteArray(R"({
    "firedSessionKeys": [
        "0A0B0C0D-0000-4000-8000-00000000000F:2A2B2C2D-0000-4000-8000-000000000002"
    ],
    "lastFiredAt": [
        "0A0B0C0D-0000-4000-8000-00000000000F",
        "2025-03-07T10:00:00Z"
    ],
    "records": [
        {
            "firedAt": "2025-03-07T10:00:00Z",
            "id": "1A1B1C1D-0000-4000-8000-000000000001",
            "message": "Hi",
            "outcome": "accepted",
            "ruleID": "0A0B0C0D-0000-4000-8000-00000000000F",
            "triggerType": "application"
        }
    ]
}
)"));
}

TEST(InterventionServiceTest, UndecodableFilesAreSetAsideAndTheLogStartsEmpty) {
    const QList<QByteArray> bad{
        R"({"records":[],"lastFiredAt":[]})",                       // no firedSessionKeys
        R"({"records":{},"lastFiredAt":[],"firedSessionKeys":[]})", // wrong type
        R"({"records":[],"lastFiredAt":["0A0B0C0D-0000-4000-8000-00000000000F"],"firedSessionKeys":[]})",
        R"({"records":[],"lastFiredAt":["not an id","2025-03-07T10:00:00Z"],"firedSessionKeys":[]})",
        R"({"records":[],"lastFiredAt":["0A0B0C0D-0000-4000-8000-00000000000F",5],"firedSessionKeys":[]})",
        R"({"records":[],"lastFiredAt":[],"firedSessionKeys":[1]})",
    };
    for (const QByteArray& bytes : bad) {
        SCOPED_TRACE(bytes.toStdString());
        TempDataDir dir;
        dir.write(kFile, bytes);
        InterventionService service(dir.path());
        EXPECT_TRUE(service.records().isEmpty());
        EXPECT_TRUE(service.lastFiredAt().isEmpty());
        EXPECT_FALSE(dir.exists(kFile));
        EXPECT_EQ(dir.entries().size(), 1); // the set-aside copy
        service.recordFired(QStringLiteral("daily_briefing"), kNow, QStringLiteral("Morning"));
        EXPECT_EQ(InterventionService(dir.path()).records(), service.records());
    }
}

TEST(InterventionServiceTest, ProactiveMessagesTextForTheModel) {
    InterventionService service(std::nullopt);
    EXPECT_EQ(service.proactiveMessagesText(), QStringLiteral("no proactive messages yet"));
    for (int i = 1; i <= 7; ++i)
        service.recordFired(QStringLiteral("daily_briefing"), kNow.addSecs(60 * i),
                            QStringLiteral("m%1").arg(i));
    service.recordOutcome(service.records()[1].id, InterventionOutcome::contextCorrected, std::nullopt);
    EXPECT_EQ(service.proactiveMessagesText(),
              QStringLiteral("- 2025-03-07T10:07:00Z: m7\n"
                             "- 2025-03-07T10:06:00Z: m6 [contextCorrected]\n"
                             "- 2025-03-07T10:05:00Z: m5\n"
                             "- 2025-03-07T10:04:00Z: m4\n"
                             "- 2025-03-07T10:03:00Z: m3"));
}
