#include "actions/ProposalManager.h"
#include "actions/WriteError.h"

#include "records/SettingsStore.h"
#include "situation/RuleStore.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen {
inline void PrintTo(const ConfirmResult& result, std::ostream* out) {
    static const char* const kinds[] = {"created", "duplicate", "failed", "notFound"};
    *out << kinds[int(result.kind)] << '(' << result.ruleID.toString().toStdString() << ", \""
         << result.message.toStdString() << "\")";
}
} // namespace wobblefen

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("proposals.json");

// Minutes after a fixed start, so creation times order the way a test needs.
QDateTime minute(int n) {
    return at("2025-03-07T09:00:00Z").addSecs(qint64(n) * 60);
}

RuleProposal ruleProposal(const QString& proposalId, const QString& name = QStringLiteral("Less YouTube"),
                          int createdMinute = 0) {
    RuleProposal p;
    p.id = QUuid::createUuid();
    p.proposalId = proposalId;
    p.kind = RuleProposal::Kind::rule;
    p.name = name;
    p.applicationMatch = {QStringLiteral("YouTube"), QStringLiteral("Twitch")};
    p.bundleIDMatch = {QStringLiteral("firefox")};
    p.domainMatch = {QStringLiteral("youtube.com")};
    p.thresholdMinutes = 45;
    p.excludedModes = {CoachMode::relaxing, CoachMode::exercising};
    p.cooldownMinutes = 60;
    p.responseStyle = InterventionStyle::playful;
    p.createdAt = minute(createdMinute);
    return p;
}

RuleProposal eventProposal(const QString& proposalId) {
    RuleProposal p = ruleProposal(proposalId, QStringLiteral("Dentist"));
    p.kind = RuleProposal::Kind::calendarEvent;
    p.payload = ProposedCalendarEvent{QStringLiteral("Dentist"), at("2025-03-10T08:00:00Z"), std::nullopt,
                                      std::nullopt, std::nullopt};
    return p;
}

RuleProposal settled(RuleProposal p, RuleProposal::Status status = RuleProposal::Status::rejected) {
    p.status = status;
    return p;
}

// A write that finishes only when the test opens its gate, counting how often it ran.
struct GatedWrite {
    AsyncNotifier gate;
    int calls = 0;
    QUuid result = QUuid::createUuid();
    bool fail = false;

    static QCoro::Task<QUuid> run(GatedWrite* self, RuleProposal proposal) {
        Q_UNUSED(proposal);
        ++self->calls;
        co_await self->gate.wait();
        if (self->fail)
            throw WriteError::unsupported(QStringLiteral("missing event payload"));
        co_return self->result;
    }
    ProposalManager::Execute execute() {
        return [this](RuleProposal proposal) { return run(this, std::move(proposal)); };
    }
};

QCoro::Task<QUuid> throwNoAccess(RuleProposal) {
    throw WriteError::noAccess(QStringLiteral("Calendar"));
    co_return QUuid();
}

QCoro::Task<QUuid> returnId(QUuid id, RuleProposal) {
    co_return id;
}

class ProposalManagerTest : public ::testing::Test {
protected:
    QJsonObject file() const { return QJsonDocument::fromJson(dir.read(kFile)).object(); }
    QStringList proposalIds(const ProposalManager& manager) const {
        QStringList ids;
        for (const RuleProposal& p : manager.proposals())
            ids << p.proposalId;
        return ids;
    }

    TempDataDir dir;
    LogCapture log;
};

} // namespace

TEST_F(ProposalManagerTest, RegistersEachProposalIdOnceWhilePending) {
    ProposalManager manager(dir.path());
    const RuleProposal first = ruleProposal(QStringLiteral("less-youtube"));
    EXPECT_EQ(manager.registerProposal(first), first);
    ASSERT_TRUE(dir.exists(kFile));
    const QByteArray written = dir.read(kFile);

    RuleProposal other = ruleProposal(QStringLiteral("less-youtube"), QStringLiteral("Something else"));
    EXPECT_EQ(manager.registerProposal(other), first);
    EXPECT_EQ(manager.proposals().size(), 1);
    EXPECT_EQ(dir.read(kFile), written) << "nothing is written for a known proposal id";
    EXPECT_EQ(manager.pendingProposals(), QList<RuleProposal>{first});
    EXPECT_EQ(manager.proposal(QStringLiteral("less-youtube")), first);
    EXPECT_FALSE(manager.proposal(QStringLiteral("nope")));

    ProposalManager reloaded(dir.path());
    EXPECT_EQ(reloaded.proposals(), QList<RuleProposal>{first});
}

TEST_F(ProposalManagerTest, SettledProposalIdsTakeTheSameRequestOnlyOnce) {
    ProposalManager manager(dir.path());
    const RuleProposal rejected = settled(ruleProposal(QStringLiteral("plan")));
    manager.registerProposal(rejected);
    const QByteArray written = dir.read(kFile);

    // The same request again, with a new id and time: the answer stands.
    RuleProposal again = ruleProposal(QStringLiteral("plan"), QStringLiteral("Less YouTube"), 30);
    EXPECT_EQ(manager.registerProposal(again), rejected);
    EXPECT_EQ(dir.read(kFile), written);
    EXPECT_TRUE(log.lines().isEmpty());

    // A different request under the same id is queued under the next free suffix.
    const RuleProposal renamed = ruleProposal(QStringLiteral("plan"), QStringLiteral("Less Twitch"), 31);
    const RuleProposal second = manager.registerProposal(renamed);
    EXPECT_EQ(second.proposalId, QStringLiteral("plan-2"));
    EXPECT_EQ(second.id, renamed.id);
    EXPECT_EQ(second.createdAt, renamed.createdAt);
    EXPECT_EQ(second.status, RuleProposal::Status::pending);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "rurez: proposalId collision on plan \u2014 registering as a new proposal")});

    manager.reject(QStringLiteral("plan-2"));
    const RuleProposal third =
        manager.registerProposal(ruleProposal(QStringLiteral("plan"), QStringLiteral("Third")));
    EXPECT_EQ(third.proposalId, QStringLiteral("plan-3")) << "plan-2 is held";
    // A suffixed id that collides gets a suffix of its own.
    const RuleProposal nested =
        manager.registerProposal(ruleProposal(QStringLiteral("plan-2"), QStringLiteral("Fourth")));
    EXPECT_EQ(nested.proposalId, QStringLiteral("plan-2-2"));

    EXPECT_EQ(proposalIds(ProposalManager(dir.path())),
              (QStringList{QStringLiteral("plan"), QStringLiteral("plan-2"), QStringLiteral("plan-3"),
                           QStringLiteral("plan-2-2")}));
}

// A confirmed settings change stands for the same request only while the settings still hold its
// value: set back since, the request is new, queued under a suffix or made again at once. A
// rejection, and a confirmed change of another kind, stand as they are.
TEST_F(ProposalManagerTest, AConfirmedSettingStandsForTheSameRequestOnlyWhileItsValueHolds) {
    const auto persona = [](const char* value, RuleProposal::Status status = RuleProposal::Status::pending) {
        RuleProposal p = ruleProposal(QStringLiteral("persona-deadpan"), QStringLiteral("persona"));
        p.kind = RuleProposal::Kind::settingsChange;
        p.payload =
            ProposedSettingsChange{QStringLiteral("companionPersona"), JSONValue(QString::fromLatin1(value))};
        p.status = status;
        return p;
    };
    using Status = RuleProposal::Status;
    const struct {
        const char* label;
        RuleProposal held;
        CompanionPersona current;
        std::optional<Status> answer; // what stands for the request asked again
    } cases[] = {
        {"confirmed and still held", persona("deadpanRoommate", Status::confirmed),
         CompanionPersona::deadpanRoommate, Status::confirmed},
        {"confirmed, set back since", persona("deadpanRoommate", Status::confirmed),
         CompanionPersona::classic, std::nullopt},
        {"rejected", persona("deadpanRoommate", Status::rejected), CompanionPersona::classic,
         Status::rejected},
        {"confirmed rule", settled(ruleProposal(QStringLiteral("persona-deadpan")), Status::confirmed),
         CompanionPersona::classic, Status::confirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDataDir caseDir;
        SettingsStore settings(QString(), nullptr);
        settings.update([&c](VovSettings& s) { s.companionPersona = c.current; });
        ProposalManager manager(caseDir.path(), &settings);
        manager.registerProposal(c.held);
        RuleProposal again = c.held;
        again.id = QUuid::createUuid();
        again.status = Status::pending;

        const std::optional<RuleProposal> answer = manager.earlierAnswer(again);
        EXPECT_EQ(answer ? std::optional(answer->status) : std::nullopt, c.answer);
        // Made at once: nothing is written for a standing answer; otherwise written once, held as
        // confirmed under a suffix.
        ProposalManager atOnce(std::nullopt, &settings);
        atOnce.registerProposal(c.held);
        int writes = 0;
        const ConfirmResult made = runTask(atOnce.performOnce(again, [&writes](RuleProposal) {
            ++writes;
            return returnId(QUuid::createUuid(), {});
        }));
        EXPECT_EQ(writes, c.answer ? 0 : 1);
        if (!c.answer) {
            EXPECT_EQ(made.kind, ConfirmResult::Kind::created);
            EXPECT_EQ(atOnce.proposal(QStringLiteral("persona-deadpan-2"))->status, Status::confirmed);
        }

        // Queued: the standing answer is returned and nothing is written; otherwise a new card.
        const QByteArray written = caseDir.read(kFile);
        const RuleProposal registered = manager.registerProposal(again);
        if (c.answer) {
            EXPECT_EQ(registered, c.held);
            EXPECT_EQ(caseDir.read(kFile), written);
        } else {
            EXPECT_EQ(registered.id, again.id);
            EXPECT_EQ(registered.proposalId, QStringLiteral("persona-deadpan-2"));
            EXPECT_EQ(manager.pendingProposals(), QList<RuleProposal>{registered});
        }
    }
}

// A confirmed rule stands for the same request only while the rule store holds a rule with the
// content confirmed: deleted or changed since, the request gets a new card; made again, by hand or
// from a new card, it stands again. The model asks under its own slug, "limit-video", both for the
// rule confirmed under that id and for the one confirmed under its collision suffix.
TEST_F(ProposalManagerTest, AConfirmedRuleStandsForTheSameRequestOnlyWhileTheRuleStoreHoldsIt) {
    using Status = RuleProposal::Status;
    const auto limitVideo = [](int minutes) {
        RuleProposal p = ruleProposal(QStringLiteral("limit-video"), QStringLiteral("Limit video"));
        p.thresholdMinutes = minutes;
        return p;
    };
    const auto ruleOf = [](const RuleStore& rules, const QUuid& id) {
        for (const AccountabilityRule& rule : rules.rules())
            if (rule.id == id)
                return rule;
        return AccountabilityRule();
    };
    using Change = std::function<void(RuleStore&, ProposalManager&, const AccountabilityRule&)>;
    const struct {
        const char* label;
        Change change;
        bool stands;
    } states[] = {
        {"still held", [](RuleStore&, ProposalManager&, const AccountabilityRule&) {}, true},
        {"switched off",
         [](RuleStore& rules, ProposalManager&, const AccountabilityRule& rule) {
             rules.setEnabled(false, rule.id);
         },
         true},
        {"deleted",
         [](RuleStore& rules, ProposalManager&, const AccountabilityRule& rule) { rules.remove(rule.id); },
         false},
        {"deleted, then made again by hand",
         [](RuleStore& rules, ProposalManager&, const AccountabilityRule& rule) {
             rules.remove(rule.id);
             AccountabilityRule again = rule;
             again.id = QUuid::createUuid();
             again.createdAt = again.updatedAt = minute(30);
             rules.add(again);
         },
         true},
        {"deleted, then confirmed again from a new card",
         [](RuleStore& rules, ProposalManager& manager, const AccountabilityRule& rule) {
             rules.remove(rule.id);
             RuleProposal asked = ruleProposal(QStringLiteral("limit-video"), rule.name, 30);
             asked.thresholdMinutes = rule.trigger.thresholdMinutes;
             const RuleProposal card = manager.registerProposal(asked);
             ASSERT_EQ(card.id, asked.id) << "no new card";
             ASSERT_EQ(manager.confirm(card.proposalId, rules, minute(31)).kind,
                       ConfirmResult::Kind::created);
         },
         true},
        {"changed since",
         [](RuleStore& rules, ProposalManager&, const AccountabilityRule& rule) {
             AccountabilityRule changed = rule;
             changed.trigger.thresholdMinutes = rule.trigger.thresholdMinutes + 15;
             rules.update(changed);
         },
         false},
    };
    const struct {
        int minutes;
        const char* heldAs;
    } asked[] = {{30, "limit-video"}, {45, "limit-video-2"}};

    for (const auto& target : asked) {
        for (const auto& state : states) {
            SCOPED_TRACE(std::to_string(target.minutes) + " min held as " + target.heldAs + ", " +
                         state.label);
            TempDataDir caseDir;
            RuleStore rules(caseDir.path());
            ProposalManager manager(caseDir.path(), nullptr, &rules);
            // 30 minutes confirmed, then the same slug with 45 minutes, confirmed under a suffix.
            manager.registerProposal(limitVideo(30));
            ASSERT_EQ(manager.confirm(QStringLiteral("limit-video"), rules, minute(1)).kind,
                      ConfirmResult::Kind::created);
            ASSERT_EQ(manager.registerProposal(limitVideo(45)).proposalId, QStringLiteral("limit-video-2"));
            ASSERT_EQ(manager.confirm(QStringLiteral("limit-video-2"), rules, minute(2)).kind,
                      ConfirmResult::Kind::created);
            const QString heldAs = QString::fromLatin1(target.heldAs);
            state.change(rules, manager, ruleOf(rules, manager.ledger().value(heldAs)));
            const qsizetype ruleCount = rules.rules().size();

            // The model asks again under its slug.
            const RuleProposal again = limitVideo(target.minutes);
            const std::optional<RuleProposal> answer = manager.earlierAnswer(again);
            EXPECT_EQ(answer ? std::optional(answer->status) : std::nullopt,
                      state.stands ? std::optional(Status::confirmed) : std::nullopt);
            const QByteArray written = caseDir.read(kFile);
            const RuleProposal registered = manager.registerProposal(again);
            if (state.stands) {
                EXPECT_NE(registered.id, again.id) << "a card for a rule that stands";
                EXPECT_EQ(registered.status, Status::confirmed);
                EXPECT_TRUE(manager.pendingProposals().isEmpty());
                EXPECT_EQ(caseDir.read(kFile), written);
                continue;
            }
            // A new card; confirmed, the rule is back, and the same request then stands.
            EXPECT_EQ(registered.id, again.id);
            EXPECT_EQ(registered.proposalId, QStringLiteral("limit-video-3"));
            EXPECT_EQ(manager.pendingProposals(), QList<RuleProposal>{registered});
            EXPECT_EQ(manager.confirm(registered.proposalId, rules, minute(40)).kind,
                      ConfirmResult::Kind::created);
            EXPECT_EQ(rules.rules().size(), ruleCount + 1);
            RuleProposal thirdTime = limitVideo(target.minutes);
            EXPECT_EQ(manager.registerProposal(thirdTime).proposalId, QStringLiteral("limit-video-3"));
            EXPECT_TRUE(manager.pendingProposals().isEmpty());
            // Also after a restart, over the same files.
            RuleStore rulesAgain(caseDir.path());
            ProposalManager reloaded(caseDir.path(), nullptr, &rulesAgain);
            EXPECT_TRUE(reloaded.earlierAnswer(thirdTime));
        }
    }
}

TEST_F(ProposalManagerTest, PayloadEquivalence) {
    const RuleProposal base = eventProposal(QStringLiteral("dentist"));
    using Edit = std::function<void(RuleProposal&)>;
    struct Case {
        const char* label;
        Edit edit;
        bool equivalent;
    };
    const Case cases[] = {
        {"id, proposal id, status and time aside",
         [](RuleProposal& p) {
             p.id = QUuid::createUuid();
             p.proposalId = QStringLiteral("x");
             p.status = RuleProposal::Status::confirmed;
             p.createdAt = minute(99);
         },
         true},
        {"excluded modes in another order",
         [](RuleProposal& p) {
             p.excludedModes = {CoachMode::exercising, CoachMode::relaxing};
         },
         true},
        {"the same start as another zone's clock",
         [](RuleProposal& p) {
             p.event()->start = p.event()->start.toTimeZone(QTimeZone("America/New_York"));
         },
         true},
        {"match list order", [](RuleProposal& p) { std::swap(p.applicationMatch[0], p.applicationMatch[1]); },
         false},
        {"kind", [](RuleProposal& p) { p.kind = RuleProposal::Kind::reminder; }, false},
        {"name", [](RuleProposal& p) { p.name += u'!'; }, false},
        {"bundle ids", [](RuleProposal& p) { p.bundleIDMatch.clear(); }, false},
        {"domains", [](RuleProposal& p) { p.domainMatch << QStringLiteral("twitch.tv"); }, false},
        {"threshold", [](RuleProposal& p) { p.thresholdMinutes = 46; }, false},
        {"excluded modes", [](RuleProposal& p) { p.excludedModes.erase(CoachMode::relaxing); }, false},
        {"cooldown", [](RuleProposal& p) { p.cooldownMinutes = 61; }, false},
        {"style", [](RuleProposal& p) { p.responseStyle = InterventionStyle::direct; }, false},
        {"event end", [](RuleProposal& p) { p.event()->end = minute(5); }, false},
        {"event calendar", [](RuleProposal& p) { p.event()->calendarName = QStringLiteral("Work"); }, false},
        {"no event", [](RuleProposal& p) { p.payload = {}; }, false},
        {"reminder",
         [](RuleProposal& p) {
             p.payload = ProposedReminder{QStringLiteral("Call"), std::nullopt, std::nullopt};
         },
         false},
        {"settings change",
         [](RuleProposal& p) {
             p.payload = ProposedSettingsChange{QStringLiteral("mode"), JSONValue(QStringLiteral("focus"))};
         },
         false},
        {"forget", [](RuleProposal& p) { p.payload = ProposedForget{}; }, false},
    };
    for (const Case& c : cases) {
        RuleProposal changed = base;
        c.edit(changed);
        EXPECT_EQ(ProposalManager::payloadEquivalent(base, changed), c.equivalent) << c.label;
        EXPECT_EQ(ProposalManager::payloadEquivalent(changed, base), c.equivalent) << c.label;
    }

    RuleProposal withValue = base;
    withValue.payload = ProposedSettingsChange{QStringLiteral("mascotSizeScale"), JSONValue(1.5)};
    RuleProposal otherValue = withValue;
    otherValue.settingsChange()->value = JSONValue(2);
    EXPECT_FALSE(ProposalManager::payloadEquivalent(withValue, otherValue));
    RuleProposal withTags = base;
    withTags.payload = ProposedForget{{std::nullopt, std::nullopt, QStringLiteral("gym"), std::nullopt,
                                       std::nullopt, QStringList{QStringLiteral("health")}},
                                      ProposedForget::Target::observations,
                                      QStringLiteral("s")};
    RuleProposal otherTags = withTags;
    otherTags.forget()->tags = QStringList{QStringLiteral("work")};
    EXPECT_FALSE(ProposalManager::payloadEquivalent(withTags, otherTags));
}

TEST_F(ProposalManagerTest, KeepsAtMostAHundredSettledProposals) {
    // 101 settled, created a minute apart except the two oldest, which share one time; the oldest
    // of all (minute 0) goes with its ledger entry, and of the two at minute 1 both stay.
    QJsonArray proposals;
    QJsonObject ledger;
    proposals.append(
        settled(ruleProposal(QStringLiteral("p0"), QStringLiteral("p0"), 0), RuleProposal::Status::confirmed)
            .toJson());
    ledger.insert(QStringLiteral("p0"), QStringLiteral("11111111-1111-1111-1111-111111111111"));
    for (int i = 1; i <= 100; ++i)
        proposals.append(settled(ruleProposal(QStringLiteral("p%1").arg(i), QStringLiteral("p%1").arg(i),
                                              std::max(i - 1, 1)))
                             .toJson());
    for (int i = 0; i < 150; ++i)
        proposals.append(ruleProposal(QStringLiteral("pending%1").arg(i)).toJson());
    ledger.insert(QStringLiteral("hand-edited"), QStringLiteral("22222222-2222-2222-2222-222222222222"));
    dir.write(kFile, QJsonDocument(QJsonObject{{QStringLiteral("ledger"), ledger},
                                               {QStringLiteral("proposals"), proposals}})
                         .toJson());

    ProposalManager manager(dir.path());
    EXPECT_EQ(manager.proposals().size(), 251) << "loading neither prunes nor writes";
    EXPECT_EQ(manager.ledger().size(), 2);

    manager.registerProposal(ruleProposal(QStringLiteral("new")));
    EXPECT_EQ(manager.proposals().size(), 251);
    EXPECT_FALSE(manager.proposal(QStringLiteral("p0")));
    EXPECT_TRUE(manager.proposal(QStringLiteral("p1")));
    EXPECT_TRUE(manager.proposal(QStringLiteral("p2")));
    EXPECT_EQ(manager.pendingProposals().size(), 151);
    EXPECT_TRUE(manager.ledger().isEmpty()) << "entries of proposals no longer held go";
    EXPECT_EQ(manager.proposals().first().proposalId, QStringLiteral("p1")) << "the order stays";
    EXPECT_EQ(ProposalManager(dir.path()).proposals(), manager.proposals());

    // A proposal settled at the oldest time now is the one to go at the next write.
    manager.reject(QStringLiteral("pending0"));
    EXPECT_EQ(manager.proposals().size(), 250);
    EXPECT_FALSE(manager.proposal(QStringLiteral("pending0")));
}

TEST_F(ProposalManagerTest, TieAtTheCapKeepsTheEarlierInTheList) {
    ProposalManager manager(dir.path());
    for (int i = 0; i < 101; ++i)
        manager.registerProposal(
            settled(ruleProposal(QStringLiteral("p%1").arg(i), QStringLiteral("p%1").arg(i), i < 2 ? 0 : i)));
    EXPECT_TRUE(manager.proposal(QStringLiteral("p0")));
    EXPECT_FALSE(manager.proposal(QStringLiteral("p1")));
    EXPECT_EQ(manager.proposals().size(), 100);
}

TEST_F(ProposalManagerTest, ConfirmingARuleCreatesItOnce) {
    RuleStore rules(dir.path());
    ProposalManager manager(dir.path());
    manager.registerProposal(ruleProposal(QStringLiteral("less-youtube")));

    const ConfirmResult first = manager.confirm(QStringLiteral("less-youtube"), rules, minute(10));
    ASSERT_EQ(first.kind, ConfirmResult::Kind::created);
    ASSERT_EQ(rules.rules().size(), 1);
    const AccountabilityRule rule = rules.rules().first();
    EXPECT_EQ(first.ruleID, rule.id);
    EXPECT_EQ(rule.name, QStringLiteral("Less YouTube"));
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.trigger.applicationNames,
              (QStringList{QStringLiteral("YouTube"), QStringLiteral("Twitch")}));
    EXPECT_EQ(rule.trigger.thresholdMinutes, 45);
    EXPECT_EQ(rule.createdAt, minute(10));
    EXPECT_EQ(manager.proposal(QStringLiteral("less-youtube"))->status, RuleProposal::Status::confirmed);
    EXPECT_TRUE(manager.pendingProposals().isEmpty());

    EXPECT_EQ(manager.confirm(QStringLiteral("less-youtube"), rules, minute(11)),
              ConfirmResult::duplicate(rule.id));
    EXPECT_EQ(rules.rules().size(), 1);

    // Rejecting afterwards leaves the ledger: a later confirmation is still a duplicate.
    manager.reject(QStringLiteral("less-youtube"));
    ProposalManager reloaded(dir.path());
    EXPECT_EQ(reloaded.proposal(QStringLiteral("less-youtube"))->status, RuleProposal::Status::rejected);
    EXPECT_EQ(reloaded.confirm(QStringLiteral("less-youtube"), rules, minute(12)),
              ConfirmResult::duplicate(rule.id));
    EXPECT_EQ(RuleStore(dir.path()).rules().size(), 1);

    // The file: ledger first, ids upper-case.
    const QByteArray bytes = dir.read(kFile);
    EXPECT_LT(bytes.indexOf("\"ledger\""), bytes.indexOf("\"proposals\""));
    EXPECT_EQ(
        file().value(QStringLiteral("ledger")).toObject().value(QStringLiteral("less-youtube")).toString(),
        rule.id.toString(QUuid::WithoutBraces).toUpper());
}

TEST_F(ProposalManagerTest, UnknownProposalIdsChangeNothing) {
    RuleStore rules(dir.path());
    ProposalManager manager(dir.path());
    EXPECT_EQ(manager.confirm(QStringLiteral("nope"), rules, minute(0)), ConfirmResult::notFound());
    GatedWrite write;
    EXPECT_EQ(runTask(manager.confirm(QStringLiteral("nope"), write.execute())), ConfirmResult::notFound());
    manager.reject(QStringLiteral("nope"));
    EXPECT_EQ(write.calls, 0);
    EXPECT_TRUE(rules.rules().isEmpty());
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST_F(ProposalManagerTest, ConfirmedWriteIsRecordedAndAFailedOneLeavesTheProposalPending) {
    ProposalManager manager(dir.path());
    manager.registerProposal(eventProposal(QStringLiteral("dentist")));
    const QByteArray before = dir.read(kFile);

    const ConfirmResult failed = runTask(manager.confirm(QStringLiteral("dentist"), &throwNoAccess));
    EXPECT_EQ(failed, ConfirmResult::failed(QStringLiteral("Calendar access is not granted")));
    EXPECT_EQ(manager.proposal(QStringLiteral("dentist"))->status, RuleProposal::Status::pending);
    EXPECT_EQ(dir.read(kFile), before);

    const QUuid written = QUuid::createUuid();
    const ConfirmResult created = runTask(manager.confirm(
        QStringLiteral("dentist"), [written](RuleProposal p) { return returnId(written, std::move(p)); }));
    EXPECT_EQ(created, ConfirmResult::created(written));
    ProposalManager reloaded(dir.path());
    EXPECT_EQ(reloaded.proposal(QStringLiteral("dentist"))->status, RuleProposal::Status::confirmed);
    EXPECT_EQ(reloaded.ledger().value(QStringLiteral("dentist")), written);
}

TEST_F(ProposalManagerTest, OverlappingConfirmationsWriteOnce) {
    ProposalManager manager(dir.path());
    manager.registerProposal(eventProposal(QStringLiteral("dentist")));
    GatedWrite write;
    auto first = manager.confirm(QStringLiteral("dentist"), write.execute());
    auto second = manager.confirm(QStringLiteral("dentist"), write.execute());
    // Something else happens to the list while the write runs.
    manager.registerProposal(ruleProposal(QStringLiteral("meanwhile")));
    write.gate.notify();
    EXPECT_EQ(runTask(std::move(first)), ConfirmResult::created(write.result));
    EXPECT_EQ(runTask(std::move(second)), ConfirmResult::duplicate(write.result));
    EXPECT_EQ(write.calls, 1);
    EXPECT_EQ(manager.proposal(QStringLiteral("dentist"))->status, RuleProposal::Status::confirmed);
}

TEST_F(ProposalManagerTest, ConfirmationWaitingOnAFailedWriteTriesAgain) {
    ProposalManager manager(dir.path());
    manager.registerProposal(eventProposal(QStringLiteral("dentist")));
    GatedWrite write;
    write.fail = true;
    auto first = manager.confirm(QStringLiteral("dentist"), write.execute());
    auto second = manager.confirm(QStringLiteral("dentist"), write.execute());
    write.gate.notify();
    EXPECT_EQ(runTask(std::move(first)), ConfirmResult::failed(QStringLiteral("missing event payload")));
    // The waiting confirmation takes its turn and starts the write again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return write.calls == 2; }, 5000));
    write.fail = false;
    write.gate.notify();
    EXPECT_EQ(runTask(std::move(second)), ConfirmResult::created(write.result));
    EXPECT_EQ(write.calls, 2);
}

TEST_F(ProposalManagerTest, UnreadableFilesStartEmpty) {
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    const QByteArray proposal = QJsonDocument(ruleProposal(QStringLiteral("p")).toJson().toObject()).toJson();
    const Case cases[] = {
        {"no ledger", "{\"proposals\": [" + proposal + "]}"},
        {"no proposals", "{\"ledger\": {}}"},
        {"a ledger id that is not a UUID", "{\"ledger\": {\"p\": \"x\"}, \"proposals\": [" + proposal + "]}"},
        {"a bad proposal", "{\"ledger\": {}, \"proposals\": [" + proposal + ", {\"id\": 3}]}"},
    };
    for (const Case& c : cases) {
        TempDataDir caseDir;
        caseDir.write(kFile, c.bytes);
        ProposalManager manager(caseDir.path());
        EXPECT_TRUE(manager.proposals().isEmpty()) << c.label;
        EXPECT_TRUE(manager.ledger().isEmpty()) << c.label;
        EXPECT_FALSE(caseDir.exists(kFile)) << c.label << ": moved aside";
    }
}

TEST_F(ProposalManagerTest, FailedWriteIsLoggedAndStateKept) {
    ASSERT_TRUE(QDir(dir.path()).mkpath(kFile + QStringLiteral("/blocked")));
    ProposalManager manager(dir.path());
    const RuleProposal p = ruleProposal(QStringLiteral("p"));
    EXPECT_EQ(manager.registerProposal(p), p);
    EXPECT_EQ(manager.pendingProposals(), QList<RuleProposal>{p});
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist proposals: ")), 1);

    ProposalManager memoryOnly(std::nullopt);
    memoryOnly.registerProposal(p);
    EXPECT_EQ(memoryOnly.proposals().size(), 1);
}

TEST(WriteErrorTest, Descriptions) {
    EXPECT_EQ(WriteError::noAccess(QStringLiteral("Reminders")).description(),
              QStringLiteral("Reminders access is not granted"));
    EXPECT_EQ(WriteError::unsupported(QStringLiteral("missing event payload")).description(),
              QStringLiteral("missing event payload"));
    EXPECT_EQ(WriteError::noAccess(QStringLiteral("x")), WriteError::noAccess(QStringLiteral("x")));
    EXPECT_FALSE(WriteError::noAccess(QStringLiteral("x")) == WriteError::unsupported(QStringLiteral("x")));
}
