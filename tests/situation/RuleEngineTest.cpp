#include "situation/RuleEngine.h"

#include "core/Uuid.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QUuid kRuleID = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
const QUuid kSessionID = QUuid::fromString(QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"));
// Tests run in Europe/Berlin: 10:00 UTC in March is 11:00 local.
const QDateTime kNow = at("2025-03-07T10:00:00Z");

// An enabled application rule for YouTube after 30 minutes, cooldown 120 minutes.
AccountabilityRule appRule() {
    AccountabilityRule rule;
    rule.id = kRuleID;
    rule.name = QStringLiteral("Video");
    rule.enabled = true;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.applicationNames = {QStringLiteral("YouTube")};
    rule.trigger.thresholdMinutes = 30;
    rule.cooldownMinutes = 120;
    return rule;
}

ActivitySession session(const QString& name, const QString& bundle, double seconds,
                        std::optional<QString> title = std::nullopt) {
    return ActivitySession(kSessionID, name, bundle, std::move(title), kNow.addSecs(-qint64(seconds)),
                           std::nullopt, seconds, true);
}

// An open session in a matching application, 40 minutes long.
RuleEvaluationContext matchingContext() {
    RuleEvaluationContext context;
    context.now = kNow;
    context.currentSession =
        session(QStringLiteral("YouTube Music"), QStringLiteral("com.youtube.music"), 2400);
    return context;
}

QDateTime localHour(int hour) {
    return QDateTime(QDate(2025, 3, 7), QTime(hour, 0), QTimeZone::systemTimeZone());
}

struct Case {
    const char* name;
    std::function<void(AccountabilityRule&, RuleEvaluationContext&)> setUp;
    RuleOutcome expected;
};

} // namespace

TEST(RuleEngineTest, EvaluatesInOrder) {
    using R = SuppressionReason;
    const auto fire = [](double s) { return RuleOutcome::fire(s); };
    const auto quiet = [](R r) { return RuleOutcome::suppressed(r); };
    const std::vector<Case> cases{
        {"matching session fires with its duration", [](auto&, auto&) {}, fire(2400)},
        {"pause comes before do-not-disturb",
         [](auto&, auto& c) {
             c.observationPaused = true;
             c.currentMode = CoachMode::doNotDisturb;
         },
         quiet(R::observationPaused)},
        {"disabled rule in do-not-disturb",
         [](auto& r, auto& c) {
             r.enabled = false;
             c.currentMode = CoachMode::doNotDisturb;
         },
         quiet(R::doNotDisturbMode)},
        {"disabled", [](auto& r, auto&) { r.enabled = false; }, quiet(R::ruleDisabled)},
        {"excluded mode",
         [](auto& r, auto& c) {
             r.excludedModes = {CoachMode::relaxing};
             c.currentMode = CoachMode::relaxing;
         },
         quiet(R::modeExcluded)},
        {"no match while cooling down",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {QStringLiteral("Steam")};
             c.lastFiredAt.insert(kRuleID, kNow.addSecs(-60));
         },
         quiet(R::noMatch)},
        {"exactly the threshold fires", [](auto&, auto& c) { c.currentSession->durationSeconds = 1800; },
         fire(1800)},
        {"a second short", [](auto&, auto& c) { c.currentSession->durationSeconds = 1799; },
         quiet(R::belowThreshold)},
        {"fired 119 minutes ago",
         [](auto&, auto& c) { c.lastFiredAt.insert(kRuleID, kNow.addSecs(-119 * 60)); },
         quiet(R::withinCooldown)},
        {"fired 120 minutes ago",
         [](auto&, auto& c) { c.lastFiredAt.insert(kRuleID, kNow.addSecs(-120 * 60)); }, fire(2400)},
        {"already fired in this session",
         [](auto&, auto& c) { c.firedSessionKeys.insert(RuleEngine::sessionKey(kRuleID, kSessionID)); },
         quiet(R::alreadyFiredThisSession)},
        {"a key of another session does not count",
         [](auto&, auto& c) {
             c.firedSessionKeys.insert(RuleEngine::sessionKey(kRuleID, QUuid::createUuid()));
         },
         fire(2400)},
        {"application rule without a session", [](auto&, auto& c) { c.currentSession.reset(); },
         quiet(R::noMatch)},
        {"category rule without a session fires on today's total",
         [](auto& r, auto& c) {
             r.trigger.kind = RuleTrigger::Kind::category;
             r.trigger.category = VovCategory::entertainment;
             c.currentSession.reset();
             c.categoryDurations.insert(VovCategory::entertainment, 3600);
             c.categoryDurations.insert(VovCategory::social, 7200);
         },
         fire(3600)},
        {"category rule without a total",
         [](auto& r, auto& c) {
             r.trigger.kind = RuleTrigger::Kind::category;
             r.trigger.category = VovCategory::entertainment;
             c.categoryDurations.insert(VovCategory::social, 7200);
         },
         quiet(R::noMatch)},
        {"category rule without a category",
         [](auto& r, auto& c) {
             r.trigger.kind = RuleTrigger::Kind::category;
             c.categoryDurations.insert(VovCategory::other, 7200);
         },
         quiet(R::noMatch)},
        {"names match in any case",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {QStringLiteral("yOuTuBe")};
             c.currentSession->applicationName = QStringLiteral("YOUTUBE");
         },
         fire(2400)},
        {"a name matches the window title",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {QStringLiteral("netflix")};
             c.currentSession->windowTitle = QStringLiteral("Netflix - Firefox");
         },
         fire(2400)},
        {"a domain matches only the window title",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {};
             r.trigger.domains = {QStringLiteral("youtube.com")};
             c.currentSession->applicationName = QStringLiteral("youtube.com");
         },
         quiet(R::noMatch)},
        {"a domain in the title",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {};
             r.trigger.domains = {QStringLiteral("YouTube.com")};
             c.currentSession->windowTitle = QStringLiteral("watch - youtube.com");
         },
         fire(2400)},
        {"bundle ids equal apart from case",
         [](auto& r, auto&) {
             r.trigger.applicationNames = {};
             r.trigger.bundleIdentifiers = {QStringLiteral("COM.YOUTUBE.MUSIC")};
         },
         fire(2400)},
        {"a part of the bundle id is not enough",
         [](auto& r, auto&) {
             r.trigger.applicationNames = {};
             r.trigger.bundleIdentifiers = {QStringLiteral("com.youtube")};
         },
         quiet(R::noMatch)},
        {"empty name and domain entries match nothing",
         [](auto& r, auto& c) {
             r.trigger.applicationNames = {QString()};
             r.trigger.domains = {QString()};
             c.currentSession->windowTitle = QStringLiteral("anything");
         },
         quiet(R::noMatch)},
        // Rules the model wrote are taken as they stand.
        {"negative threshold and cooldown",
         [](auto& r, auto& c) {
             r.trigger.thresholdMinutes = -5;
             r.cooldownMinutes = -10;
             c.lastFiredAt.insert(kRuleID, kNow);
         },
         fire(2400)},
        {"a threshold whose seconds overflow an int",
         [](auto& r, auto&) { r.trigger.thresholdMinutes = std::numeric_limits<int>::max(); },
         quiet(R::belowThreshold)},
        {"an hour window beyond the clock",
         [](auto& r, auto&) {
             r.activeTimeWindow = TimeWindow{30, 99};
         },
         quiet(R::outsideTimeWindow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountabilityRule rule = appRule();
        RuleEvaluationContext context = matchingContext();
        c.setUp(rule, context);
        EXPECT_EQ(RuleEngine::evaluate(rule, context), c.expected);
    }
}

TEST(RuleEngineTest, TimeWindowsUseTheLocalHour) {
    struct Window {
        TimeWindow window;
        QList<int> insideHours;
    };
    const QList<Window> windows{
        {{22, 6}, {22, 23, 0, 1, 2, 3, 4, 5}},
        {{9, 17}, {9, 10, 11, 12, 13, 14, 15, 16}},
        {{8, 8}, {}},
    };
    for (const Window& w : windows) {
        for (int hour = 0; hour < 24; ++hour) {
            SCOPED_TRACE(QStringLiteral("%1-%2 at %3")
                             .arg(w.window.startHour)
                             .arg(w.window.endHour)
                             .arg(hour)
                             .toStdString());
            AccountabilityRule rule = appRule();
            rule.activeTimeWindow = w.window;
            RuleEvaluationContext context = matchingContext();
            context.now = localHour(hour).toUTC();
            const RuleOutcome outcome = RuleEngine::evaluate(rule, context);
            if (w.insideHours.contains(hour))
                EXPECT_TRUE(outcome.fires());
            else
                EXPECT_EQ(outcome.reason(), SuppressionReason::outsideTimeWindow);
        }
    }
}

TEST(RuleEngineTest, FirstFireAndDecisionsKeepTheListOrder) {
    AccountabilityRule quiet = appRule();
    quiet.id = QUuid::createUuid();
    quiet.enabled = false;
    AccountabilityRule second = appRule();
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("Second");
    AccountabilityRule third = appRule();
    third.id = QUuid::createUuid();
    third.name = QStringLiteral("Third");
    const RuleEvaluationContext context = matchingContext();

    const auto firing = RuleEngine::firstFire({quiet, second, third}, context);
    ASSERT_TRUE(firing);
    EXPECT_EQ(firing->rule, second);
    EXPECT_EQ(firing->durationSeconds, 2400);

    const QList<RuleDecision> decisions = RuleEngine::evaluate({quiet, second, third}, context);
    ASSERT_EQ(decisions.size(), 3);
    EXPECT_EQ(decisions[0], (RuleDecision{quiet, RuleOutcome::suppressed(SuppressionReason::ruleDisabled)}));
    EXPECT_EQ(decisions[2].rule, third);
    EXPECT_FALSE(RuleEngine::firstFire({quiet}, context));
    EXPECT_FALSE(RuleEngine::firstFire({}, context));
}

TEST(RuleEngineTest, SessionKeyAndReasonNames) {
    EXPECT_EQ(RuleEngine::sessionKey(kRuleID, kSessionID),
              QStringLiteral("11111111-2222-3333-4444-555555555555:AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
    QStringList names;
    for (const SuppressionReason reason : allEnumValues<SuppressionReason>())
        names << enumName(reason);
    EXPECT_EQ(names, (QStringList{"observationPaused", "doNotDisturbMode", "ruleDisabled", "modeExcluded",
                                  "outsideTimeWindow", "withinCooldown", "alreadyFiredThisSession",
                                  "belowThreshold", "noMatch"}));
}
