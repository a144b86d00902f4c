#include "situation/SituationSnapshot.h"
#include "llm/Prompts.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::FakeClock;

namespace {

std::string s(const QString& text) {
    return text.toStdString();
}

// The main prompt of a turn built from a snapshot, the way the chat turn hands the fields on.
QString promptFor(const SituationSnapshot& snapshot) {
    const FakeClock clock(at("2026-07-28T15:00:00Z"), QTimeZone("Europe/Berlin"));
    Prompts::MainAssistantInputs inputs;
    inputs.situation = snapshot.summary;
    inputs.mode = snapshot.mode;
    inputs.referenceTOC = snapshot.referenceTOC;
    inputs.chronologicalIndex = snapshot.chronologicalIndex;
    inputs.sessionInfo = snapshot.sessionInfo;
    inputs.unfinishedIntent = snapshot.unfinishedIntent;
    inputs.toolsAvailable = true;
    inputs.nativeTools = true;
    inputs.roles = snapshot.roles;
    inputs.persona = snapshot.persona;
    inputs.currentForm = snapshot.currentForm;
    inputs.canvasConnected = snapshot.canvasConnected;
    return Prompts::mainAssistant(inputs, clock);
}

TEST(SituationSnapshot, ShortConstructionLeavesTheOptionalTextsEmpty) {
    const SituationSnapshot snapshot(CoachMode::focus, QStringLiteral("In Firefox."), {AssistantRole::tutor},
                                     CompanionPersona::devotedPet);
    EXPECT_EQ(snapshot.mode, CoachMode::focus);
    EXPECT_EQ(s(snapshot.summary), "In Firefox.");
    EXPECT_EQ(snapshot.roles, QSet<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(snapshot.persona, CompanionPersona::devotedPet);
    EXPECT_TRUE(snapshot.currentForm.isEmpty());
    EXPECT_TRUE(snapshot.referenceTOC.isEmpty());
    EXPECT_TRUE(snapshot.chronologicalIndex.isEmpty());
    EXPECT_TRUE(snapshot.sessionInfo.isEmpty());
    EXPECT_TRUE(snapshot.unfinishedIntent.isEmpty());
    EXPECT_TRUE(snapshot.canvasConnected);
}

TEST(SituationSnapshot, FullConstructionTakesTheValuesInItsOrder) {
    SituationSnapshot snapshot(CoachMode::relaxing, QStringLiteral("summary"), QStringLiteral("toc"),
                               QStringLiteral("index"), QStringLiteral("session"), QStringLiteral("intent"),
                               {AssistantRole::accountabilityPartner}, CompanionPersona::doomedCreature,
                               QStringLiteral("mouse (brown color scheme)"), false);
    EXPECT_EQ(s(snapshot.summary), "summary");
    EXPECT_EQ(s(snapshot.referenceTOC), "toc");
    EXPECT_EQ(s(snapshot.chronologicalIndex), "index");
    EXPECT_EQ(s(snapshot.sessionInfo), "session");
    EXPECT_EQ(s(snapshot.unfinishedIntent), "intent");
    EXPECT_EQ(s(snapshot.currentForm), "mouse (brown color scheme)");
    EXPECT_FALSE(snapshot.canvasConnected);

    // A plain value: a copy changes on its own.
    SituationSnapshot copy = snapshot;
    copy.summary = QStringLiteral("changed");
    copy.canvasConnected = true;
    EXPECT_EQ(s(snapshot.summary), "summary");
    EXPECT_FALSE(snapshot.canvasConnected);
}

TEST(SituationSnapshot, EmptyTextsLeaveTheirSectionsOut) {
    const QString prompt = promptFor(SituationSnapshot(CoachMode::openEnded, QStringLiteral("Nothing open."),
                                                       {}, CompanionPersona::classic));
    for (const char* absent : {"Structured reference memory", "Chronological history index",
                               "Current session:", "Unresolved intent", "Your current desktop form",
                               "Core principles", "Canvas is not connected"})
        EXPECT_FALSE(prompt.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_TRUE(prompt.contains(
        QStringLiteral("\n\nCurrent situation:\nNothing open.\n\nCurrent mode: Open-ended.\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Your current persona: Classic.")));
}

TEST(SituationSnapshot, EveryFieldReachesItsSection) {
    const QString prompt = promptFor(SituationSnapshot(
        CoachMode::exercising, QStringLiteral("On a run."), QStringLiteral("academics.courses — Courses"),
        QStringLiteral("[id:0f0f0f0f] 2026-07-27"), QStringLiteral("Day 2026-07-28, 3 turns"),
        QStringLiteral("Book the dentist"), {AssistantRole::tutor}, CompanionPersona::allergicToSincerity,
        QStringLiteral("axolotl (golden color scheme)"), false));
    const char* present[] = {
        "Your current desktop form: axolotl (golden color scheme).",
        "Your current persona: Supportive (Allergic to Sincerity).",
        "\n\nCore principles:\n",
        "needs its detail):\nacademics.courses — Courses",
        "underlying detail):\n[id:0f0f0f0f] 2026-07-27",
        "\n\nCurrent session:\nDay 2026-07-28, 3 turns",
        "naturally when relevant):\nBook the dentist",
        "\nCanvas is not connected yet.",
        "\n\nCurrent situation:\nOn a run.",
        "\n\nCurrent mode: Exercising.\n",
    };
    for (const char* text : present)
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(text))) << text;
}

// Only the tutor role adds principles; only an explicit false shows the Canvas guidance.
TEST(SituationSnapshot, RolesAndCanvasSwitches) {
    SituationSnapshot snapshot(CoachMode::openEnded, QStringLiteral("x"),
                               {AssistantRole::accountabilityPartner}, CompanionPersona::classic);
    EXPECT_FALSE(promptFor(snapshot).contains(QStringLiteral("Core principles")));
    snapshot.roles.insert(AssistantRole::tutor);
    EXPECT_TRUE(promptFor(snapshot).contains(QStringLiteral("Core principles")));
    EXPECT_FALSE(promptFor(snapshot).contains(QStringLiteral("Canvas is not connected")));
    snapshot.canvasConnected = false;
    EXPECT_TRUE(promptFor(snapshot).contains(QStringLiteral("Canvas is not connected")));
}

} // namespace
