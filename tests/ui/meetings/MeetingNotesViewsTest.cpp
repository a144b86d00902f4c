// The meeting notes card and sheet, offscreen. With WOBBLEFEN_SCREENSHOT_DIR set the renders are
// also saved there for a look.
#include "../kit/KitTestHelpers.h"

#include "support/QtPrinters.h"

#include "support/ImageColours.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/meetings/MeetingNotesCard.h"
#include "ui/meetings/MeetingNotesSheet.h"
#include "ui/meetings/NotesMarkdownText.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

namespace wobblefen::test {
namespace {

MeetingRecord meeting(const QString& target, qint64 seconds,
                      MeetingRecord::Status status = MeetingRecord::Status::done) {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.vovName = QStringLiteral("Teams");
    record.startedAt = QDateTime::fromString(QStringLiteral("2025-03-07T14:05:00Z"), Qt::ISODate);
    record.durationSeconds = seconds;
    record.status = status;
    record.captureTarget = target;
    return record;
}

MeetingRecord withNotes() {
    MeetingRecord record = meeting(QStringLiteral("zoom"), 42 * 60);
    record.finalNotes = QStringLiteral("## Decisions\n- Ship the <b>beta</b> on Friday\n- Ask "
                                       "<a href=\"https://example.com\">legal</a>\n\nPlain body text.");
    return record;
}

QLabel* labelWithText(QWidget& root, const QString& text) {
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

void save(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

TEST(MeetingNotesViewsTest, TheTitleNamesTheMeetingAndItsMinutes) {
    const struct {
        const char* target;
        qint64 seconds;
        const char* title;
    } cases[] = {
        {"youtube", 89, "Notes from Browser video (1 min)"},
        {"youtube", 90, "Notes from Browser video (2 min)"},
        {"youtube", 20, "Notes from Browser video (1 min)"},
        {"zoom", 0, "Notes from Zoom call (1 min)"},
        {"zoom", 42 * 60, "Notes from Zoom call (42 min)"},
        {"teams", 150, "Notes from Teams (3 min)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingNotesSheet::title(meeting(QString::fromUtf8(c.target), c.seconds)),
                  QString::fromUtf8(c.title))
            << c.target << " " << c.seconds;
}

TEST(MeetingNotesViewsTest, ASheetWithoutNotesSaysWhy) {
    MeetingRecord empty = meeting(QStringLiteral("zoom"), 600);
    empty.finalNotes = QString();
    MeetingNotesSheet noNotes(empty);
    ASSERT_TRUE(noNotes.findChild<QLabel*>(QStringLiteral("meetingNotesEmptyMessage")));
    EXPECT_EQ(noNotes.findChild<QLabel*>(QStringLiteral("meetingNotesEmptyMessage"))->text(),
              QStringLiteral("No notes for this meeting."));
    EXPECT_FALSE(noNotes.findChild<QLabel*>(QStringLiteral("meetingNotesFailedChunks")));
    EXPECT_FALSE(noNotes.findChild<NotesMarkdownText*>());

    MeetingRecord failed = meeting(QStringLiteral("zoom"), 600, MeetingRecord::Status::failed);
    failed.chunkNotes = {ChunkNote{}, ChunkNote{}, ChunkNote{}};
    failed.chunkNotes[0].failed = true;
    failed.chunkNotes[2].failed = true;
    MeetingNotesSheet failedSheet(failed);
    EXPECT_EQ(failedSheet.findChild<QLabel*>(QStringLiteral("meetingNotesEmptyMessage"))->text(),
              QStringLiteral("This meeting's notes failed."));
    ASSERT_TRUE(failedSheet.findChild<QLabel*>(QStringLiteral("meetingNotesFailedChunks")));
    EXPECT_EQ(failedSheet.findChild<QLabel*>(QStringLiteral("meetingNotesFailedChunks"))->text(),
              QStringLiteral("2 of 3 chunks failed"));
    failedSheet.show();
    QCoreApplication::processEvents();
    const QImage image = render(failedSheet);
    save(image, QStringLiteral("meeting-notes-sheet-failed"));
    EXPECT_GT(colourCount(image), 8);
}

TEST(MeetingNotesViewsTest, NotesShowAsPlainTextAndOnlyTheirTextIsSelectable) {
    MeetingNotesSheet sheet(withNotes());
    ASSERT_TRUE(sheet.findChild<NotesMarkdownText*>());
    QLabel* heading = labelWithText(sheet, QStringLiteral("Decisions"));
    QLabel* bullet = labelWithText(sheet, QStringLiteral("Ship the <b>beta</b> on Friday"));
    QLabel* link = labelWithText(sheet, QStringLiteral("Ask <a href=\"https://example.com\">legal</a>"));
    QLabel* body = labelWithText(sheet, QStringLiteral("Plain body text."));
    ASSERT_TRUE(heading && bullet && link && body);
    EXPECT_EQ(heading->textInteractionFlags(), Qt::NoTextInteraction);
    for (QLabel* label : {bullet, link, body}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse);
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_FALSE(labelWithText(sheet, QStringLiteral("No notes for this meeting.")));
}

TEST(MeetingNotesViewsTest, TheSheetIsLightOverADarkPanelAndClosesItself) {
    auto panel = makeRoot(Appearance::Dark, {440, 700});
    panel->show();
    auto* sheet = new MeetingNotesSheet(withNotes(), panel.get());
    sheet->open();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->width(), 460);
    EXPECT_GE(sheet->height(), 420);
    EXPECT_GE(sheet->minimumWidth(), 460);
    EXPECT_GE(sheet->minimumHeight(), 420);

    // Short notes fit: no scroll bar.
    QCoreApplication::processEvents();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("meetingNotesScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    const QImage image = render(*sheet);
    save(image, QStringLiteral("meeting-notes-sheet-in-dark"));
    EXPECT_GT(colourCount(image), 8);
    EXPECT_TRUE(near(pixel(image, 4, image.height() - 4), RevizUvera::paperWhite()));
    EXPECT_TRUE(near(pixel(image, image.width() / 2, image.height() - 40), RevizUvera::paperWhite()));

    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("meetingNotesCloseButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
}

TEST(MeetingNotesViewsTest, TheCardOffersTheNotesAndCanBeDismissed) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        auto root = makeRoot(appearance, {440, 120});
        auto* column = new QVBoxLayout(root.get());
        int viewed = 0;
        int dismissed = 0;
        auto* card = new MeetingNotesCard(
            withNotes(), [&] { ++viewed; }, [&] { ++dismissed; });
        column->addWidget(card);
        column->addStretch();
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));

        EXPECT_EQ(card->findChild<ClampedText*>(QStringLiteral("meetingNotesCardTitle"))->text(),
                  QStringLiteral("Notes from Zoom call (42 min)"));
        auto* dismiss = card->findChild<QAbstractButton*>(QStringLiteral("meetingNotesDismissButton"));
        ASSERT_TRUE(dismiss);
        EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss"));
        EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss meeting notes card"));
        // Nothing overlaps: the buttons sit right of the title, inside the card.
        auto* view = card->findChild<StampedButton*>(QStringLiteral("meetingNotesViewButton"));
        auto* title = card->findChild<ClampedText*>(QStringLiteral("meetingNotesCardTitle"));
        const QRect viewRect(view->mapTo(card, QPoint()), view->size());
        const QRect titleRect(title->mapTo(card, QPoint()), title->size());
        EXPECT_FALSE(viewRect.intersects(titleRect));
        EXPECT_LE(QRect(dismiss->mapTo(card, QPoint()), dismiss->size()).right(),
                  card->width() - MeetingNotesCard::kTrailingClearance);

        const QImage image = render(*root);
        save(image, QStringLiteral("meeting-notes-card-") +
                        (appearance == Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark")));
        EXPECT_GT(colourCount(image), 8);

        // Each button shows when the keyboard is on it.
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(view), dismiss}) {
            // The window gave the first button its focus as it came up, not the keyboard.
            button->clearFocus();
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const QImage focused = button->grab().toImage();
            button->clearFocus();
            EXPECT_NE(focused, button->grab().toImage()) << button->objectName().toStdString();
        }

        QTest::mouseClick(view, Qt::LeftButton);
        QTest::mouseClick(dismiss, Qt::LeftButton);
        EXPECT_EQ(viewed, 1);
        EXPECT_EQ(dismissed, 1);
    }
}

// A meeting named by a long link with no place to break, in a card at the transcript's narrowest:
// the title wraps inside the card and the buttons stay beside it, whole.
TEST(MeetingNotesViewsTest, ALongMeetingNameWrapsInsideTheCard) {
    MeetingRecord record = meeting(QStringLiteral("window"), 5 * 60);
    record.vovName = QStringLiteral("https://meet.example.org/rooms/") + QString(70, u'k');
    auto root = makeRoot(Appearance::Light, {408, 160});
    auto* column = new QVBoxLayout(root.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* card = new MeetingNotesCard(
        record, [] {}, [] {});
    column->addWidget(card);
    column->addStretch();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    EXPECT_EQ(root->width(), 408);
    auto* title = card->findChild<ClampedText*>(QStringLiteral("meetingNotesCardTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->visibleLineCount(), title->lineCount(title->width()));
    EXPECT_GT(title->visibleLineCount(), 1);
    for (const char* name : {"meetingNotesViewButton", "meetingNotesDismissButton"}) {
        auto* button = card->findChild<QAbstractButton*>(QLatin1String(name));
        ASSERT_TRUE(button);
        const QRect r(button->mapTo(root.get(), QPoint(0, 0)), button->size());
        EXPECT_LE(r.right(), root->width() - 1) << name;
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
        EXPECT_FALSE(r.intersects(QRect(title->mapTo(root.get(), QPoint(0, 0)), title->size()))) << name;
    }
    save(render(*root), QStringLiteral("meeting-notes-card-long-name"));
}

} // namespace
} // namespace wobblefen::test
