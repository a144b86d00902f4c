#include "CoordinatorFixture.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "records/MascotColorScheme.h"
#include "records/SettingsStore.h"

#include <QSignalSpy>

#include <functional>

using namespace wobblefen;
using namespace wobblefen::test;
using Change = VovCoordinator::SelfIdentityChange;

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");
const QString kDash = QStringLiteral(" \u2014 ");

using NoteTest = CoordinatorTest;

} // namespace

TEST_F(NoteTest, WriteResultIsAnObservationLinkedToTheSessionAndAChatMessage) {
    auto coordinator = makeCoordinator();
    const DailySession session = coordinator->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    QSignalSpy chatChanged(&coordinator->chat(), &ChatService::messagesChanged);

    coordinator->noteWriteResult(QStringLiteral("Added reminder 'Call mum'."),
                                 {QStringLiteral("write"), QStringLiteral("reminder")});

    ASSERT_EQ(coordinator->observations().observations().size(), 1);
    const DatedObservation observation = coordinator->observations().observations().first();
    EXPECT_EQ(observation.summary, QStringLiteral("Added reminder 'Call mum'."));
    EXPECT_EQ(observation.source, ObservationSource::systemObserved);
    EXPECT_EQ(observation.tags, (QStringList{QStringLiteral("write"), QStringLiteral("reminder")}));
    EXPECT_EQ(observation.occurredAt, clock->now());
    EXPECT_EQ(observation.recordedAt, clock->now());
    EXPECT_TRUE(observation.observedFacts.isEmpty());
    EXPECT_FALSE(observation.inference || observation.uncertainty || observation.archivedIntoPeriodID);
    EXPECT_TRUE(observation.relatedMemoryIDs.isEmpty() && observation.relatedReferencePaths.isEmpty());
    EXPECT_EQ(coordinator->sessions().activeSession()->observationIDs, QList<QUuid>{observation.id});

    ASSERT_EQ(coordinator->history().messages().size(), 1);
    const ChatMessage message = coordinator->history().messages().last();
    EXPECT_EQ(message.role, ChatMessage::Role::assistant);
    EXPECT_EQ(message.text, observation.summary);
    EXPECT_EQ(message.timestamp, clock->now());
    EXPECT_FALSE(message.hadImage);
    EXPECT_EQ(message.sessionID, session.id);
    EXPECT_FALSE(message.relatedInterventionID);
    EXPECT_EQ(chatChanged.count(), 1);

    // Everything reached the one data folder.
    ASSERT_TRUE(historyWritten(*coordinator));
    auto reopened = makeCoordinator();
    EXPECT_EQ(reopened->observations().observations().size(), 1);
    EXPECT_EQ(reopened->sessions().activeSession()->observationIDs, QList<QUuid>{observation.id});
    EXPECT_EQ(reopened->history().messages().size(), 1);
}

TEST_F(NoteTest, WithoutASessionTheNoteIsUnlinked) {
    auto coordinator = makeCoordinator();
    coordinator->noteWriteResult(QStringLiteral("That didn't work: Calendar access is not granted"),
                                 {QStringLiteral("write")});
    EXPECT_EQ(coordinator->observations().observations().size(), 1);
    EXPECT_TRUE(coordinator->sessions().sessions().isEmpty());
    ASSERT_EQ(coordinator->history().messages().size(), 1);
    EXPECT_FALSE(coordinator->history().messages().last().sessionID);
}

TEST_F(NoteTest, ProposalStateGoesToTheChatOnly) {
    auto coordinator = makeCoordinator();
    const DailySession session = coordinator->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    QSignalSpy chatChanged(&coordinator->chat(), &ChatService::messagesChanged);
    coordinator->noteProposalState(QStringLiteral("Rule is now active: Less YouTube."));
    EXPECT_TRUE(coordinator->observations().observations().isEmpty());
    EXPECT_TRUE(coordinator->sessions().activeSession()->observationIDs.isEmpty());
    ASSERT_EQ(coordinator->history().messages().size(), 1);
    EXPECT_EQ(coordinator->history().messages().last().text,
              QStringLiteral("Rule is now active: Less YouTube."));
    EXPECT_EQ(coordinator->history().messages().last().role, ChatMessage::Role::assistant);
    EXPECT_EQ(coordinator->history().messages().last().sessionID, session.id);
    EXPECT_EQ(chatChanged.count(), 1);
}

TEST(SelfChangeNoteTest, Texts) {
    struct Case {
        Change change;
        QString oldValue, newValue, expected;
    };
    const Case cases[] = {
        {Change::form, QStringLiteral("mouse"), QStringLiteral("axolotl"),
         QStringLiteral(
             "My desktop form changed: I was a mouse, now I'm an axolotl. Anything earlier where I "
             "called myself a mouse was my old form") +
             kDash + QStringLiteral("I'm an axolotl now.")},
        // The article follows the first letter in any case; the word keeps its own case; an empty
        // word takes "a".
        {Change::form, QStringLiteral("Otter"), QString(),
         QStringLiteral(
             "My desktop form changed: I was an Otter, now I'm a . Anything earlier where I called "
             "myself an Otter was my old form") +
             kDash + QStringLiteral("I'm a  now.")},
        {Change::colorScheme, QStringLiteral("Original"), QStringLiteral("Midnight"),
         QStringLiteral("My color scheme changed: Original") + kArrow +
             QStringLiteral("Midnight. Same rurez, new colors.")},
        {Change::persona, QStringLiteral("Classic"), QStringLiteral("Deadpan Roommate"),
         QStringLiteral("My persona changed: Classic") + kArrow +
             QStringLiteral(
                 "Deadpan Roommate. If my voice feels different from earlier messages, that's why") +
             kDash + QStringLiteral("those were my Classic persona.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VovCoordinator::selfChangeNote(c.change, c.oldValue, c.newValue), c.expected)
            << c.expected.toStdString();
}

TEST_F(NoteTest, SelfIdentityNoteComparesTheSettingsBeforeAndAfter) {
    const auto& mouse = MascotColorScheme::mouseSchemes();
    const auto& axolotl = MascotColorScheme::axolotlSchemes();
    ASSERT_GE(mouse.size(), 2);
    ASSERT_GE(axolotl.size(), 2);
    using Edit = std::function<void(VovSettings&)>;
    struct Case {
        const char* label;
        QString key;
        Edit before, after;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"mouse to axolotl", QStringLiteral("mascot"),
         [](VovSettings& s) { s.mascot = QStringLiteral("mouse"); },
         [](VovSettings& s) { s.mascot = QStringLiteral("axolotl"); },
         VovCoordinator::selfChangeNote(Change::form, QStringLiteral("mouse"), QStringLiteral("axolotl"))},
        {"an unknown stored mascot counts as the mouse", QStringLiteral("mascot"),
         [](VovSettings& s) { s.mascot = QStringLiteral("tarvo"); },
         [](VovSettings& s) { s.mascot = QStringLiteral("mouse"); }, std::nullopt},
        {"scheme change", QStringLiteral("mascotColorScheme"),
         [&](VovSettings& s) { s.mascotColorScheme = mouse[0].id; },
         [&](VovSettings& s) { s.mascotColorScheme = mouse[1].id; },
         VovCoordinator::selfChangeNote(Change::colorScheme, mouse[0].displayName, mouse[1].displayName)},
        {"schemes are read against the mascot shown now", QStringLiteral("mascotColorScheme"),
         [&](VovSettings& s) {
             s.mascot = QStringLiteral("axolotl");
             s.mascotColorScheme = axolotl[0].id;
         },
         [&](VovSettings& s) { s.mascotColorScheme = axolotl[1].id; },
         VovCoordinator::selfChangeNote(Change::colorScheme, axolotl[0].displayName, axolotl[1].displayName)},
        {"an unknown id reads as the first scheme", QStringLiteral("mascotColorScheme"),
         [&](VovSettings& s) { s.mascotColorScheme = mouse[0].id; },
         [](VovSettings& s) { s.mascotColorScheme = QStringLiteral("no-such-scheme"); }, std::nullopt},
        {"persona", QStringLiteral("companionPersona"),
         [](VovSettings& s) { s.companionPersona = CompanionPersona::classic; },
         [](VovSettings& s) { s.companionPersona = CompanionPersona::deadpanRoommate; },
         VovCoordinator::selfChangeNote(Change::persona, QStringLiteral("Classic"),
                                        QStringLiteral("Deadpan Roommate"))},
        {"same persona", QStringLiteral("companionPersona"), [](VovSettings&) {}, [](VovSettings&) {},
         std::nullopt},
        {"other keys", QStringLiteral("mode"), [](VovSettings&) {},
         [](VovSettings& s) { s.mode = CoachMode::focus; }, std::nullopt},
    };
    for (const Case& c : cases) {
        auto coordinator = makeCoordinator();
        coordinator->settings().update(c.before);
        const VovSettings before = coordinator->settings().settings();
        coordinator->settings().update(c.after);
        EXPECT_EQ(coordinator->selfIdentityNote(c.key, before), c.expected) << c.label;
    }
}

TEST_F(NoteTest, SelfChangeByTheUserIsNotedAsSelfIdentity) {
    auto coordinator = makeCoordinator();
    coordinator->noteSelfChange(Change::persona, QStringLiteral("Classic"),
                                QStringLiteral("Deadpan Roommate"));
    ASSERT_EQ(coordinator->observations().observations().size(), 1);
    const DatedObservation observation = coordinator->observations().observations().first();
    EXPECT_EQ(observation.tags, (QStringList{QStringLiteral("write"), QStringLiteral("selfIdentity")}));
    EXPECT_EQ(observation.summary, VovCoordinator::selfChangeNote(Change::persona, QStringLiteral("Classic"),
                                                                  QStringLiteral("Deadpan Roommate")));
    EXPECT_EQ(coordinator->history().messages().last().text, observation.summary);
}
