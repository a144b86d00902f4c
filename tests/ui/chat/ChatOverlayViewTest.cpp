// The chat panel's view over the real chat service, with a recording panel source: the accent,
// the collapsed layout, the hop on a new message, a fresh transcript at each opening, the header's
// buttons and the notes sheet.
#include "ChatFixture.h"
#include "FakeChatPanelSource.h"

#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatTextEditor.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/chat/MeetingNotesControls.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/pet/RurezView.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace wobblefen::test {
namespace {

class ChatOverlayViewTest : public ChatWidgetsTest {
protected:
    void SetUp() override {
        ChatWidgetsTest::SetUp();
        model = std::make_unique<ChatOverlayModel>(scheduler);
    }
    void TearDown() override {
        if (mascot && mascot->parentWidget())
            mascot->setParent(nullptr);
        view.reset();
        ChatWidgetsTest::TearDown();
    }
    ChatOverlayView& makeView() {
        view = std::make_unique<ChatOverlayView>(*coordinator, source, *model, animationClock);
        ThemeEnvironment::setAppearance(view.get(), Appearance::Light);
        view->resize(480, 608);
        view->onCollapseChange = [this](bool collapsed) { collapseReports << collapsed; };
        view->show();
        return *view;
    }

    FakeChatPanelSource source;
    FakeMonotonicClock animationClock;
    FakeRandomSource random;
    std::unique_ptr<ChatOverlayModel> model;
    std::unique_ptr<ChatOverlayView> view;
    std::unique_ptr<RurezView> mascot;
    QList<bool> collapseReports;
};

TEST_F(ChatOverlayViewTest, TheAccentComesFromTheSettingsAndFallsBackToCoral) {
    source.accent = QString();
    makeView();
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(view->meetingNotesButton()), AccentChoice::Coral);
    source.setAccent(QStringLiteral("lavender-ish"));
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(view->inputView()), AccentChoice::Coral);
    // A change reaches the open panel at once: header controls and the conversation alike.
    source.setAccent(QStringLiteral("mint"));
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(view->meetingNotesButton()), AccentChoice::Mint);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(view->chatView()), AccentChoice::Mint);
    EXPECT_EQ(ThemeEnvironment::ravezUvador(view->inputView()), AccentChoice(AccentChoice::Mint).color());
}

TEST_F(ChatOverlayViewTest, CollapsedShowsOnlyTheHeaderAndTheStrip) {
    makeView();
    EXPECT_TRUE(collapseReports.isEmpty()) << "the first value is not reported";
    ASSERT_TRUE(view->dockHost());
    EXPECT_EQ(model->hostView, view->dockHost());

    model->setCollapsed(true);
    EXPECT_EQ(collapseReports, QList<bool>{true});
    EXPECT_FALSE(view->chatView());
    EXPECT_FALSE(view->inputView());
    EXPECT_FALSE(view->dockHost());
    EXPECT_FALSE(model->hostView);
    EXPECT_FALSE(view->findChild<ChatView*>());
    EXPECT_TRUE(view->header()->isVisible());

    model->setCollapsed(false);
    EXPECT_EQ(collapseReports, (QList<bool>{true, false}));
    ASSERT_TRUE(view->dockHost());
    EXPECT_EQ(model->hostView, view->dockHost());
    EXPECT_TRUE(view->chatView());
}

TEST_F(ChatOverlayViewTest, TheDockedMascotHopsWhenTheNumberOfMessagesChanges) {
    makeView();
    // Not docked (the host holds no mascot): a new message changes nothing but the transcript.
    chat().addNote(QStringLiteral("first"), std::nullopt);
    view->dockHost()->stepTween();
    EXPECT_FALSE(view->dockHost()->isTweening());

    mascot = std::make_unique<RurezView>(QRect(0, 0, 180, 190), animationClock, random);
    view->dockHost()->attachRurez(mascot.get());
    chat().addNote(QStringLiteral("second"), std::nullopt);
    EXPECT_TRUE(view->dockHost()->isTweening());
    view->dockHost()->stopTween();
    // A change that leaves the count as it was makes no hop.
    Q_EMIT chat().messagesChanged();
    EXPECT_FALSE(view->dockHost()->isTweening());
}

TEST_F(ChatOverlayViewTest, EachOpeningBuildsTheTranscriptAfreshAndFocusesTheInput) {
    makeView();
    ChatView* before = view->chatView();
    ChatInputView* input = view->inputView();
    view->activateWindow();
    model->setOpenCount(model->openCount() + 1);
    EXPECT_NE(view->chatView(), before);
    EXPECT_EQ(view->inputView(), input);
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->editor()->hasFocus(); }, 1000));
}

TEST_F(ChatOverlayViewTest, ReopeningDoesNotLayALongPastedMessageOutAgain) {
    // A pasted document of 120,000 characters in long paragraphs, then a short reply.
    QString pasted;
    while (pasted.size() < 120'000)
        pasted +=
            QStringLiteral("The lecture covered cell membranes, transport and signalling. ").repeated(12) +
            u'\n';
    chat().postMessage(
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, pasted, clock->now(), false));
    chat().addNote(QStringLiteral("That is a lot of biology."), std::nullopt);
    QElapsedTimer firstShowing;
    firstShowing.start();
    makeView();
    QCoreApplication::processEvents();
    const QList<MessageBubble*> bubbles = view->chatView()->bubbles();
    ASSERT_EQ(bubbles.size(), 2);
    // A long text fills its bubble a slice at a time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubbles[0]->showsWholeText(); }, 10'000));
    // Its new height reaches the transcript's layout a level per pass of the events: shown once it
    // stays the same over a few passes.
    QSize shown;
    int same = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            view->grab();
            const QSize now = bubbles[0]->textView()->size();
            same = now == shown ? same + 1 : 0;
            shown = now;
            return same >= 3;
        },
        10'000));
    const qint64 built = firstShowing.elapsed();

    // A busy machine may pause any one opening: the quickest of three tells what reopening costs.
    qint64 quickest = std::numeric_limits<qint64>::max();
    for (int opening = 1; opening <= 3; ++opening) {
        QElapsedTimer reopening;
        reopening.start();
        model->setOpenCount(model->openCount() + 1);
        QCoreApplication::processEvents();
        view->grab();
        quickest = std::min(quickest, reopening.elapsed());
        ASSERT_EQ(view->chatView()->bubbles(), bubbles) << "the new transcript shows the same bubbles";
        EXPECT_EQ(bubbles[0]->textView()->size(), shown);
        EXPECT_TRUE(bubbles[0]->textView()->toPlainText() == chat().messages()[0].text);
    }
    EXPECT_LT(3 * quickest, built) << "reopening took " << quickest << " ms; the first showing " << built
                                   << " ms";
}

TEST_F(ChatOverlayViewTest, TheHeaderButtonsCallTheirOwners) {
    makeView();
    QStringList calls;
    view->onOpenSettings = [&] { calls << QStringLiteral("settings"); };
    view->onCloseRequested = [&] { calls << QStringLiteral("close"); };
    view->onMinimizeRequested = [&] { calls << QStringLiteral("minimize"); };
    for (const char* name : {"chatPanelSettingsButton", "chatPanelCloseButton", "chatPanelMinimizeButton"})
        QTest::mouseClick(view->findChild<QToolButton*>(QLatin1String(name)), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{"settings", "close", "minimize"}));
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("chatPanelSettingsButton"))->toolTip(),
              QStringLiteral("Open settings"));
}

TEST_F(ChatOverlayViewTest, AMeetingsNotesOpenOverThePanelAndCloseBackToNone) {
    makeView();
    QList<QUuid> built;
    view->makeNotesSheet = [&built](const MeetingRecord& record) {
        built << record.id;
        return new QLabel(QStringLiteral("notes"));
    };
    MeetingRecord record;
    record.id = QUuid::createUuid();
    model->setNotesSheetRecord(record);
    ASSERT_TRUE(view->notesSheet());
    EXPECT_TRUE(view->notesSheet()->isVisible());
    EXPECT_EQ(built, QList<QUuid>{record.id});
    view->notesSheet()->close();
    EXPECT_FALSE(model->notesSheetRecord());
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->notesSheet());
}

TEST_F(ChatOverlayViewTest, TheCoordinatorsSourceFollowsTheAccent) {
    CoordinatorPanelSource coordinatorSource(*coordinator);
    EXPECT_EQ(coordinatorSource.accentChoice(), QStringLiteral("coral"));
    QSignalSpy changes(&coordinatorSource, &ChatPanelSource::accentChoiceChanged);
    coordinator->updateSettings(
        [](VovSettings& settings) { settings.accentChoice = QStringLiteral("mint"); });
    EXPECT_EQ(coordinatorSource.accentChoice(), QStringLiteral("mint"));
    EXPECT_EQ(changes.size(), 1);
    // The panel over it: mint, with its meeting button also where no notes backend is set up.
    ChatOverlayView panelView(*coordinator, coordinatorSource, *model, animationClock);
    EXPECT_TRUE(panelView.meetingNotesButton());
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(panelView.header()), AccentChoice::Mint);
}

} // namespace
} // namespace wobblefen::test
