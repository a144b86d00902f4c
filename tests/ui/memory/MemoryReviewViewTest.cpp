// The memory review sheet against the coordinator's real memory stores.
#include "MemoryScreensFixture.h"

#include "core/DisplayDates.h"
#include "ui/kit/StampedButton.h"
#include "ui/meetings/MeetingNotesSheet.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/memory/MemoryReviewView.h"
#include "ui/memory/PeriodReviewView.h"
#include "ui/memory/ReferenceSectionReviewView.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace wobblefen::test {
namespace {

class MemoryReviewViewTest : public MemoryScreensTest {
protected:
    MemoryReviewView* open() {
        auto* view = new MemoryReviewView(*sheets, presenter.get());
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        settle();
        return view;
    }

    static MemoryListSection* section(const MemoryReviewView* view, const char* name) {
        return view->findChild<MemoryListSection*>(QString::fromLatin1(name));
    }

    static QStringList shownHeaders(const MemoryReviewView* view) {
        QStringList headers;
        for (const MemoryListSection* s : shownSections(view))
            headers << headerText(s);
        return headers;
    }
};

TEST_F(MemoryReviewViewTest, FreshMemoryListsTheBuiltInSectionsAndNoStickyNote) {
    MemoryReviewView* view = open();
    EXPECT_FALSE(view->isEmpty());
    EXPECT_FALSE(view->stickyNote()->isVisibleTo(view));
    EXPECT_EQ(shownHeaders(view), QStringList{"From your connections"});
    const QList<QStringList> connections = rows(section(view, "connectionsSection"));
    ASSERT_EQ(connections.size(), ReferenceMemoryStore::fixedSections().size());
    for (const QStringList& row : connections) {
        ASSERT_EQ(row.size(), 2);
        EXPECT_EQ(row[1], "(0)");
    }
    EXPECT_TRUE(view->findChild<QPushButton*>("doneButton")->isDefault());
    EXPECT_GE(view->width(), MemoryReviewView::kMinimumSize.width());
    EXPECT_GE(view->height(), MemoryReviewView::kMinimumSize.height());

    // Nothing in any of the seven lists: the sticky note alone.
    sheets->hideReferenceSections = true;
    view->updateNow();
    EXPECT_TRUE(view->isEmpty());
    EXPECT_TRUE(view->stickyNote()->isVisibleTo(view));
    EXPECT_TRUE(shownHeaders(view).isEmpty());

    view->findChild<QPushButton*>("doneButton")->click();
    EXPECT_FALSE(view->isVisible());
}

TEST_F(MemoryReviewViewTest, RowsShowTheirRecordsInTheirSectionsInOrder) {
    reference().proposeSection("hobbies.climbing", "Climbing", "Gyms, grades and partners");
    addNote("Working on the thesis draft", MemoryCategory::currentContext);
    addNote("Likes oat milk", MemoryCategory::preferences);
    const PatternNote pattern = addPattern("Studies late before exams", 0.7);
    struct MeetingCase {
        const char* target;
        qint64 seconds;
        MeetingRecord::Status status;
        const char* started;
        QStringList tail; // after the date and time
    };
    const MeetingCase meetings[] = {
        {"zoom", 0, MeetingRecord::Status::done, "2025-03-06T10:00:00Z", {}},
        {"zoom", 20, MeetingRecord::Status::processing, "2025-03-06T09:00:00Z", {"processing"}},
        {"youtube", 89, MeetingRecord::Status::done, "2025-03-06T08:00:00Z", {}},
        {"ZOOM", 90, MeetingRecord::Status::failed, "2025-03-06T07:00:00Z", {"failed"}},
    };
    const QString lines[] = {"Zoom call \u00B7 1 min", "Zoom call \u00B7 1 min", "Browser video \u00B7 1 min",
                             "Teams \u00B7 2 min"};
    for (const MeetingCase& m : meetings)
        addMeeting(QString::fromLatin1(m.target), m.seconds, m.status, m.started);
    store(period(PeriodType::week, "2025-02-24T00:00:00Z", "2025-03-02T23:59:59Z", "A week of labs."));
    for (int day = 1; day <= 20; ++day) {
        const QByteArray start =
            QStringLiteral("2025-02-%1T00:00:00Z").arg(day, 2, 10, QLatin1Char('0')).toLatin1();
        const QByteArray end =
            QStringLiteral("2025-02-%1T23:59:59Z").arg(day, 2, 10, QLatin1Char('0')).toLatin1();
        store(
            period(PeriodType::day, start.constData(), end.constData(), QStringLiteral("Day %1.").arg(day)));
    }
    coordinator->refresh(clock->now());
    MemoryReviewView* view = open();

    EXPECT_EQ(shownHeaders(view),
              (QStringList{"Your wobbler wants to organize something new", "PREFERENCES", "CURRENT CONTEXT",
                           "HISTORY", "Things your wobbler has noticed", "Meeting notes",
                           "From your connections", "Earlier days"}));
    EXPECT_EQ(rows(section(view, "proposedSectionsSection")).first(),
              (QStringList{"Climbing", "Gyms, grades and partners", "Keep", "No thanks"}));
    EXPECT_EQ(
        rows(section(view, "patternsSection")).first(),
        (QStringList{"Studies late before exams",
                     "first noticed " + DisplayDates::abbreviatedDate(pattern.firstObservedAt), "Forget"}));

    const QList<QStringList> meetingRows = rows(section(view, "meetingsSection"));
    ASSERT_EQ(meetingRows.size(), std::size(meetings));
    for (qsizetype i = 0; i < meetingRows.size(); ++i)
        EXPECT_EQ(meetingRows[i],
                  QStringList({lines[i], DisplayDates::abbreviatedDateTime(at(meetings[i].started))}) +
                      meetings[i].tail)
            << i;

    // The week first, then the 14 latest days, oldest of them first.
    const QList<QStringList> earlier = rows(section(view, "earlierDaysSection"));
    ASSERT_EQ(earlier.size(), 15);
    EXPECT_EQ(earlier[0], (QStringList{"Week of Feb 24, 2025", "A week of labs."}));
    EXPECT_EQ(earlier[1], (QStringList{"Feb 7, 2025", "Day 7."}));
    EXPECT_EQ(earlier[14], (QStringList{"Feb 20, 2025", "Day 20."}));
}

TEST_F(MemoryReviewViewTest, KeepAndNoThanksActOnTheProposal) {
    reference().proposeSection("hobbies.climbing", "Climbing", "Gyms, grades and partners");
    reference().proposeSection("hobbies.chess", "Chess", "Openings being learnt");
    coordinator->refresh(clock->now());
    MemoryReviewView* view = open();
    const MemoryListSection* proposed = section(view, "proposedSectionsSection");

    click(rowWith(proposed, "Climbing"), "keepSectionButton");
    settle();
    EXPECT_NE(rowWith(section(view, "connectionsSection"), "Climbing"), nullptr);
    click(rowWith(proposed, "Chess"), "declineSectionButton");
    settle();
    EXPECT_FALSE(proposed->isVisibleTo(view));
    EXPECT_TRUE(reference().proposedSections().isEmpty());
    EXPECT_EQ(rowWith(section(view, "connectionsSection"), "Chess"), nullptr);
    EXPECT_EQ(sheets->refreshes.size(), 3) << "one when shown, one after each change";
}

TEST_F(MemoryReviewViewTest, CorrectAndForgetChangeTheNoteOrPatternInPlace) {
    addNote("Lives in Leeds", MemoryCategory::history);
    const QUuid id = addNote("Studies biology", MemoryCategory::history);
    addPattern("Studies late before exams", 0.7);
    coordinator->refresh(clock->now());
    MemoryReviewView* view = open();
    auto* history = view->findChildren<MemoryListSection*>("notesSection")[int(MemoryCategory::history)];

    click(rowWith(history, "Lives in Leeds"), "correctNoteButton");
    auto* sheet = qobject_cast<CorrectNoteSheet*>(view->openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), CorrectNoteSheet::kSize);
    sheet->editor()->setPlainText("Lives in York");
    sheet->cancelButton()->click();
    settle();
    EXPECT_NE(rowWith(history, "Lives in Leeds"), nullptr);

    const QList<QWidget*> before = history->column()->rows();
    click(rowWith(history, "Studies biology"), "correctNoteButton");
    sheet = qobject_cast<CorrectNoteSheet*>(view->openSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->editor()->toPlainText(), "Studies biology");
    sheet->editor()->setPlainText("  Studies marine biology\n\n");
    sheet->saveButton()->click();
    settle();
    const QList<MemoryNote> stored = memory().allNotes(false);
    const auto corrected =
        std::find_if(stored.begin(), stored.end(), [&](const MemoryNote& n) { return n.id == id; });
    ASSERT_NE(corrected, stored.end());
    EXPECT_EQ(corrected->text, "Studies marine biology");
    EXPECT_EQ(corrected->kind, MemoryKind::correction);
    EXPECT_EQ(corrected->source, MemorySource::explicitUser);
    const QList<QWidget*> after = history->column()->rows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(rowTexts(after[before.indexOf(rowWith(history, "Lives in Leeds"))]).first(), "Lives in Leeds");
    EXPECT_NE(rowWith(history, "Studies marine biology"), nullptr);

    click(section(view, "patternsSection")->column()->rows().first(), "forgetPatternButton");
    click(rowWith(history, "Lives in Leeds"), "forgetNoteButton");
    settle();
    EXPECT_FALSE(section(view, "patternsSection")->isVisibleTo(view));
    EXPECT_TRUE(memory().allPatterns().isEmpty());
    EXPECT_EQ(rowWith(history, "Lives in Leeds"), nullptr);
}

TEST_F(MemoryReviewViewTest, RowsOpenTheReviewVariantsOfTheDetailSheets) {
    const PeriodSummary week =
        store(period(PeriodType::week, "2025-02-24T00:00:00Z", "2025-03-02T23:59:59Z", "A week of labs."));
    coordinator->refresh(clock->now());
    MemoryReviewView* view = open();

    qobject_cast<QAbstractButton*>(section(view, "connectionsSection")->column()->rows().first())->click();
    ASSERT_NE(qobject_cast<ReferenceSectionReviewView*>(view->openSheet()), nullptr);
    EXPECT_EQ(view->selectedSectionPath(), coordinator->tocEntries().first().path);
    view->openSheet()->close();
    settle();
    EXPECT_FALSE(view->selectedSectionPath().has_value());

    qobject_cast<QAbstractButton*>(section(view, "earlierDaysSection")->column()->rows().first())->click();
    auto* summary = qobject_cast<PeriodReviewView*>(view->openSheet());
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->period(), week);
    view->openSheet()->close();
    settle();
    EXPECT_FALSE(view->selectedPeriod().has_value());
}

TEST_F(MemoryReviewViewTest, AnUnchangedRepublishRebuildsNoRow) {
    addNote("Likes oat milk", MemoryCategory::preferences);
    coordinator->refresh(clock->now());
    MemoryReviewView* view = open();
    QSignalSpy updates(view, &MemoryReviewView::updated);
    const int built = view->rowsBuilt();
    for (int i = 0; i < 3; ++i)
        republish();
    settle();
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(view->rowsBuilt(), built);
}

} // namespace
} // namespace wobblefen::test
