// A change the model asks for again under the id it used before, through real chat turns on the
// fake model server: what the model is told of its call, the proposal card and the settings file.
#include "LanesFixture.h"

#include "chat/ChatService.h"
#include "records/SettingsStore.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

namespace wobblefen::test {
namespace {

using namespace Qt::StringLiterals;

const QString kPending =
    u"registered as a pending proposal — it awaits the user's confirmation in the app; do "
    u"not claim it is active or done"_s;
const QString kAutoApproved =
    u"auto-approved — the user chose \"Allow always\" for this kind of change, so no "
    u"banner appears: it applies when this turn completes and the app posts the "
    u"outcome in chat. You may say it is done; do NOT ask the user to confirm "
    u"anything"_s;
const QString kConfirmedEarlier =
    u"already confirmed by the user earlier — nothing new was queued and nothing changes now"_s;
const QString kRejectedEarlier =
    u"already rejected by the user earlier — nothing new was queued and nothing changes now"_s;

// One change the model asks for with a stable id, and how the user later sets it back.
struct Request {
    const char* label;
    const char* tool;
    const char* arguments;
    QString proposalId;
    QString key;   // in settings.json
    QString asked; // the value asked for, as settings.json holds it
    std::function<void(VovCoordinator&)> setBack;
    QString setBackTo;
};

class RepeatedRequestTest : public LanesTest {
protected:
    // One chat turn in which the model makes `request`'s call, then answers; what the model was told
    // of its call.
    QString turn(VovCoordinator& c, const Request& request) {
        return turn(c, QString::fromLatin1(request.tool), QString::fromLatin1(request.arguments));
    }
    QString turn(VovCoordinator& c, const QString& tool, const QString& arguments) {
        const qsizetype before = server.requests().size();
        server.replyStream(
            SseTranscript()
                .toolCalls({{.index = 0, .id = u"call-1"_s, .name = tool, .arguments = arguments}})
                .done());
        server.replyStream(SseTranscript().text(u"Okay."_s).done());
        c.chat().submit(u"the same again, please"_s, false);
        if (!QTest::qWaitFor([&c] { return !c.chat().isBusy(); }, 8000)) {
            ADD_FAILURE() << "the turn did not end";
            return {};
        }
        const QList<RecordedRequest> requests = server.requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            const QJsonArray messages = requests[i].json()[u"messages"_s].toArray();
            const QJsonValue last = messages.last();
            if (last[u"role"_s] == u"tool"_s && last[u"tool_call_id"_s] == u"call-1"_s)
                return last[u"content"_s].toString();
        }
        ADD_FAILURE() << "the model was never told of its call";
        return {};
    }

    QString stored(const QString& key) const {
        return QJsonDocument::fromJson(dir.read(u"settings.json"_s)).object()[key].toString();
    }

    static QStringList pendingIDs(const VovCoordinator& c) {
        QStringList ids;
        for (const RuleProposal& p : c.pendingProposals())
            ids << p.proposalId;
        return ids;
    }

    static void askBeforeSettings(VovCoordinator& c, bool ask) {
        c.updateSettings([ask](VovSettings& s) { s.actionConfirmations = {{u"settings_change"_s, ask}}; });
    }
};

// Confirmed once, then set back by the user: asked again, it is a new card, or made at once under
// "Allow always". While the confirmed value still holds, the request is dropped and the model is
// told so, never that it waits or is done.
TEST_F(RepeatedRequestTest, AChangeSetBackSinceIsAskedAnewAndOneThatHoldsIsToldAsAlreadyAnswered) {
    const Request requests[] = {
        {"persona", "set_persona", R"({"proposalId":"persona-deadpan","persona":"deadpanRoommate"})",
         u"persona-deadpan"_s, u"companionPersona"_s, u"deadpanRoommate"_s,
         [](VovCoordinator& c) {
             c.updateSettings([](VovSettings& s) { s.companionPersona = CompanionPersona::classic; });
         },
         u"classic"_s},
        {"mode", "update_settings", R"({"proposalId":"settings-mode-focus","key":"mode","value":"focus"})",
         u"settings-mode-focus"_s, u"mode"_s, u"focus"_s,
         [](VovCoordinator& c) { c.setMode(CoachMode::openEnded); }, u"openEnded"_s},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.label);
        const auto c = makeWith(directMain());
        askBeforeSettings(*c, true);

        // Asked, shown on a card, confirmed.
        EXPECT_EQ(turn(*c, r), kPending);
        ASSERT_EQ(pendingIDs(*c), QStringList{r.proposalId});
        runTask(c->confirmProposal(r.proposalId));
        EXPECT_EQ(stored(r.key), r.asked);

        // Still in effect: asked again, nothing is queued and the model is told it was answered.
        const QByteArray proposalsBefore = dir.read(u"proposals.json"_s);
        const QString told = turn(*c, r);
        EXPECT_EQ(told, kConfirmedEarlier);
        EXPECT_FALSE(told.contains(u"pending"_s) || told.contains(u"done"_s)) << qPrintable(told);
        EXPECT_TRUE(c->pendingProposals().isEmpty());
        EXPECT_EQ(dir.read(u"proposals.json"_s), proposalsBefore);

        // Set back by the user, then asked again with "Ask before changing settings" on: a card.
        r.setBack(*c);
        EXPECT_EQ(stored(r.key), r.setBackTo);
        EXPECT_EQ(turn(*c, r), kPending);
        EXPECT_EQ(pendingIDs(*c), QStringList{r.proposalId + u"-2"_s});
        EXPECT_TRUE(c->history().messages().last().text.startsWith(u"Queued for your confirmation: "_s));
        EXPECT_EQ(stored(r.key), r.setBackTo) << "not before the user confirms";
        runTask(c->confirmProposal(r.proposalId + u"-2"_s));
        EXPECT_EQ(stored(r.key), r.asked);

        // Under "Allow always", set back and asked again: made at once.
        askBeforeSettings(*c, false);
        r.setBack(*c);
        EXPECT_EQ(turn(*c, r), kAutoApproved);
        EXPECT_EQ(stored(r.key), r.asked);
        EXPECT_TRUE(c->pendingProposals().isEmpty());

        // And while it holds, under "Allow always" too: told as answered, nothing written.
        const QByteArray settingsBefore = dir.read(u"settings.json"_s);
        const qsizetype chatBefore = c->history().messages().size();
        EXPECT_EQ(turn(*c, r), kConfirmedEarlier);
        EXPECT_EQ(dir.read(u"settings.json"_s), settingsBefore);
        EXPECT_EQ(c->history().messages().size(), chatBefore + 2) << "the user's message and the reply";
    }
}

// A change the user rejected is not queued again under its id, and the model is told so.
TEST_F(RepeatedRequestTest, ARejectedChangeAskedAgainIsToldAsRejected) {
    const auto c = makeWith(directMain());
    const Request persona{"persona",
                          "set_persona",
                          R"({"proposalId":"persona-deadpan","persona":"deadpanRoommate"})",
                          u"persona-deadpan"_s,
                          u"companionPersona"_s,
                          u"deadpanRoommate"_s,
                          nullptr,
                          QString()};
    EXPECT_EQ(turn(*c, persona), kPending);
    c->rejectProposal(u"persona-deadpan"_s);
    const QString told = turn(*c, persona);
    EXPECT_EQ(told, kRejectedEarlier);
    EXPECT_TRUE(c->pendingProposals().isEmpty());
    EXPECT_EQ(c->settings().settings().companionPersona, CompanionPersona::classic);
}

// A model that repeats a change every turn: the latest card or answer of that change (under its id
// or a suffix of it) stands for the request, so the third and fourth asking behave as the second.
// Pending: no new card and no note; confirmed and still in effect (a data source too, whose write
// makes up new ids): told so; rejected: told so; confirmed and set back since: one new card.
TEST_F(RepeatedRequestTest, AChangeAskedAgainAndAgainStandsAsItsLatestCardOrAnswer) {
    const struct {
        const char* label;
        QString arguments;
        QString proposalId;
        std::function<bool(const VovSettings&)> holds;
        std::function<void(VovCoordinator&)> setBack;
    } requests[] = {
        {"mode", uR"({"proposalId":"settings-mode-focus","key":"mode","value":"focus"})"_s,
         u"settings-mode-focus"_s, [](const VovSettings& s) { return s.mode == CoachMode::focus; },
         [](VovCoordinator& c) { c.setMode(CoachMode::openEnded); }},
        {"data source",
         uR"({"proposalId":"datasource-notes","key":"vovDataSources","value":[{"name":"notes","path":"/srv/notes"}]})"_s,
         u"datasource-notes"_s,
         [](const VovSettings& s) {
             return s.vovDataSources.size() == 1 && s.vovDataSources[0].name == u"notes"_s &&
                    s.vovDataSources[0].rootPath == u"/srv/notes"_s && s.vovDataSources[0].enabled;
         },
         [](VovCoordinator& c) { c.updateSettings([](VovSettings& s) { s.vovDataSources.clear(); }); }},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.label);
        const auto c = makeWith(directMain());
        askBeforeSettings(*c, true);
        const auto ask = [&] { return turn(*c, u"update_settings"_s, r.arguments); };
        // Asked twice more: told the same, and nothing new in the proposals, the settings or the chat.
        const auto askedTwiceMore = [&](const QString& told, const QStringList& cards) {
            for (int time = 3; time <= 4; ++time) {
                SCOPED_TRACE(time);
                const QByteArray proposals = dir.read(u"proposals.json"_s);
                const QByteArray settings = dir.read(u"settings.json"_s);
                EXPECT_EQ(ask(), told);
                EXPECT_EQ(pendingIDs(*c), cards);
                EXPECT_EQ(dir.read(u"proposals.json"_s), proposals);
                EXPECT_EQ(dir.read(u"settings.json"_s), settings);
                EXPECT_EQ(c->history().messages().last().text, u"Okay."_s) << "no note after the reply";
            }
        };

        EXPECT_EQ(ask(), kPending);
        runTask(c->confirmProposal(r.proposalId));
        ASSERT_TRUE(r.holds(c->settings().settings()));
        EXPECT_EQ(ask(), kConfirmedEarlier) << "confirmed and in effect";
        askedTwiceMore(kConfirmedEarlier, {});

        // Set back, asked again: one new card, which stands for every later asking.
        r.setBack(*c);
        EXPECT_EQ(ask(), kPending);
        const QString second = r.proposalId + u"-2"_s;
        EXPECT_EQ(pendingIDs(*c), QStringList{second});
        askedTwiceMore(kPending, {second});

        // Confirmed: in effect, so told as confirmed.
        runTask(c->confirmProposal(second));
        ASSERT_TRUE(r.holds(c->settings().settings()));
        askedTwiceMore(kConfirmedEarlier, {});

        // Set back and asked again: a new card; rejected, it is told as rejected from then on.
        r.setBack(*c);
        EXPECT_EQ(ask(), kPending);
        const QString third = r.proposalId + u"-3"_s;
        EXPECT_EQ(pendingIDs(*c), QStringList{third});
        c->rejectProposal(third);
        askedTwiceMore(kRejectedEarlier, {});
        EXPECT_FALSE(r.holds(c->settings().settings()));
    }
}

// A confirmed rule stands for the same request only while the user keeps it: deleted since, asked
// again, it is a new card, both the rule confirmed under the model's id and the one confirmed
// under a suffix of it.
TEST_F(RepeatedRequestTest, ARuleDeletedSinceIsAskedAnew) {
    const auto c = makeWith(directMain());
    const auto ask = [&](int minutes) {
        return turn(*c, u"propose_rule"_s,
                    uR"({"proposalId":"limit-video","name":"Limit video","applicationMatch":["mpv"],)"_s
                    u"\"thresholdMinutes\":"_s +
                        QString::number(minutes) + u'}');
    };
    const auto ruleOf = [&](int minutes) {
        for (const AccountabilityRule& rule : c->rules().rules())
            if (rule.trigger.thresholdMinutes == minutes)
                return rule.id;
        return QUuid();
    };
    EXPECT_EQ(ask(30), kPending);
    runTask(c->confirmProposal(u"limit-video"_s));
    EXPECT_EQ(ask(45), kPending);
    ASSERT_EQ(pendingIDs(*c), QStringList{u"limit-video-2"_s});
    runTask(c->confirmProposal(u"limit-video-2"_s));
    EXPECT_EQ(ask(30), kConfirmedEarlier);
    EXPECT_EQ(ask(45), kConfirmedEarlier);

    runTask(c->deleteRule(ruleOf(45)));
    EXPECT_EQ(ask(45), kPending);
    EXPECT_EQ(pendingIDs(*c), QStringList{u"limit-video-3"_s});
    EXPECT_EQ(ask(30), kConfirmedEarlier) << "the other rule is still kept";
    runTask(c->deleteRule(ruleOf(30)));
    EXPECT_EQ(ask(30), kPending);
    EXPECT_EQ(pendingIDs(*c), (QStringList{u"limit-video-3"_s, u"limit-video-4"_s}));
}

} // namespace
} // namespace wobblefen::test
