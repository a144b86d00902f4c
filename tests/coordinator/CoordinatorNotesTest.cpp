#include "CoordinatorFixture.h"

#include "records/MascotColorScheme.h"
#include "records/SettingsStore.h"

#include <functional>

using namespace wobblefen;
using namespace wobblefen::test;
using Change = VovCoordinator::SelfIdentityChange;

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");
const QString kDash = QStringLiteral(" \u2014 ");

using NoteTest = CoordinatorTest;

} // namespace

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
