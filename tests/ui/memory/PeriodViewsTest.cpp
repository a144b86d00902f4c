// The two sheets of one period summary; the detailed one expands the period through the
// coordinator's real retrieval over its summary and observation stores.
#include "MemorySheetsFixture.h"

#include "ui/memory/MemoryRowList.h"
#include "ui/memory/PeriodDetailView.h"
#include "ui/memory/PeriodReviewView.h"

#include <QPointer>
#include <QTest>

namespace wobblefen::test {
namespace {

class PeriodViewsTest : public MemorySheetsTest {
protected:
    // Opens the detailed sheet and waits for its expansion to end.
    PeriodDetailView* openDetail(const PeriodSummary& summary) {
        auto* sheet = new PeriodDetailView(*sheets, summary, presenter.get());
        sheet->open();
        EXPECT_TRUE(QTest::qWaitFor([sheet] { return sheet->isExpansionFinished(); }, 5000));
        return sheet;
    }

    static QStringList observationLines(const PeriodDetailView* sheet) {
        QStringList lines;
        const auto* list = sheet->findChild<MemoryRowList*>("observationList");
        if (!list)
            return lines;
        for (const QWidget* row : list->rows()) {
            QStringList texts;
            for (const QLabel* label : row->findChildren<QLabel*>())
                texts << label->text();
            lines << texts.join(QStringLiteral(" | "));
        }
        return lines;
    }

    static bool showsProgress(const PeriodDetailView* sheet) {
        return sheet->findChild<QWidget*>("progressIndicator")->isVisibleTo(sheet);
    }

    static QString textOf(const QWidget* sheet, const char* name) {
        const auto* label = sheet->findChild<QLabel*>(name);
        return label && label->isVisibleTo(sheet->window()) ? label->text() : QString();
    }
};

TEST_F(PeriodViewsTest, HeadingsAndTitlesOfDaysAndWeeks) {
    const PeriodSummary day = period(PeriodType::day, "2025-03-04T00:00:00+01:00",
                                     "2025-03-04T23:59:59+01:00", QStringLiteral("A day"));
    const PeriodSummary week = period(PeriodType::week, "2025-03-03T00:00:00+01:00",
                                      "2025-03-09T23:59:59+01:00", QStringLiteral("A week"));
    EXPECT_EQ(PeriodDetailView::heading(day), QStringLiteral("Day: Mar 4, 2025 \u2192 Mar 4, 2025"));
    EXPECT_EQ(PeriodDetailView::heading(week), QStringLiteral("Week: Mar 3, 2025 \u2192 Mar 9, 2025"));
    EXPECT_EQ(PeriodReviewView::title(day), QStringLiteral("Mar 4, 2025"));
    EXPECT_EQ(PeriodReviewView::title(week), QStringLiteral("Week of Mar 3, 2025"));

    auto* review = new PeriodReviewView(week, presenter.get());
    review->open();
    EXPECT_EQ(textOf(review, "periodTitle"), QStringLiteral("Week of Mar 3, 2025"));
    EXPECT_EQ(textOf(review, "periodSummary"), QStringLiteral("A week"));
    EXPECT_GE(review->width(), 440);
    EXPECT_GE(review->height(), 320);
    EXPECT_EQ(review->findChild<QAbstractButton*>(), nullptr) << "the review sheet has no controls";
    review->close();
}

TEST_F(PeriodViewsTest, HighlightsAndOpenIntentShowOnlyWithEntriesUnderEachVariantsHeading) {
    PeriodSummary full = period(PeriodType::day, "2025-03-04T00:00:00+01:00", "2025-03-04T23:59:59+01:00",
                                QStringLiteral("Busy"));
    full.chronologicalHighlights = {QStringLiteral("Gym at 7"), QStringLiteral("Essay draft")};
    full.unresolvedIntent = {QStringLiteral("Email the TA")};
    const PeriodSummary bare = period(PeriodType::day, "2025-03-05T00:00:00+01:00",
                                      "2025-03-05T23:59:59+01:00", QStringLiteral("Quiet"));
    store(full);
    store(bare);

    PeriodDetailView* detail = openDetail(full);
    auto* review = new PeriodReviewView(full, presenter.get());
    review->open();
    for (QWidget* sheet : {static_cast<QWidget*>(detail), static_cast<QWidget*>(review)}) {
        QStringList highlights = visibleTexts(sheet->findChild<QWidget*>("highlightsBlock"));
        EXPECT_EQ(highlights, (QStringList{"Highlights", "\u2022 Gym at 7", "\u2022 Essay draft"}));
    }
    EXPECT_EQ(visibleTexts(detail->findChild<QWidget*>("unresolvedBlock")),
              (QStringList{"Unresolved", "\u2022 Email the TA"}));
    EXPECT_EQ(visibleTexts(review->findChild<QWidget*>("unresolvedBlock")),
              (QStringList{"Still open", "\u2022 Email the TA"}));
    detail->close();
    review->close();

    detail = openDetail(bare);
    review = new PeriodReviewView(bare, presenter.get());
    review->open();
    for (QWidget* sheet : {static_cast<QWidget*>(detail), static_cast<QWidget*>(review)}) {
        EXPECT_EQ(sheet->findChild<QWidget*>("highlightsBlock"), nullptr);
        EXPECT_EQ(sheet->findChild<QWidget*>("unresolvedBlock"), nullptr);
        for (const char* heading : {"Highlights", "Unresolved", "Still open"})
            EXPECT_FALSE(visibleTexts(sheet).contains(QString::fromUtf8(heading)));
    }
    detail->close();
    review->close();
}

TEST_F(PeriodViewsTest, AWeekListsItsStoredDaysAndEachLinkedObservationOnceInStoreOrder) {
    const DatedObservation gym = addObservation(QStringLiteral("Went to the gym"), "2025-03-03T07:00:00Z");
    const DatedObservation nudge = addObservation(QStringLiteral("Nudged about the essay"),
                                                  "2025-03-04T18:30:00Z", ObservationSource::intervention);
    const DatedObservation said = addObservation(QStringLiteral("Said the quiz went well"),
                                                 "2025-03-05T12:15:00Z", ObservationSource::explicitUser);
    addObservation(QStringLiteral("Unrelated"), "2025-03-05T13:00:00Z");

    const PeriodSummary monday =
        store(period(PeriodType::day, "2025-03-03T00:00:00+01:00", "2025-03-03T23:59:59+01:00",
                     QStringLiteral("Gym day"), {gym.id}));
    const PeriodSummary tuesday =
        store(period(PeriodType::day, "2025-03-04T00:00:00+01:00", "2025-03-04T23:59:59+01:00",
                     QStringLiteral("Essay day"), {nudge.id, said.id}));
    const QUuid removedDay = QUuid::createUuid();
    // The week lists Tuesday first, a day no longer stored, and one observation a day also lists.
    const PeriodSummary week =
        store(period(PeriodType::week, "2025-03-03T00:00:00+01:00", "2025-03-09T23:59:59+01:00",
                     QStringLiteral("A steady week"), {said.id}, {tuesday.id, removedDay, monday.id}));

    PeriodDetailView* sheet = openDetail(week);
    ASSERT_TRUE(sheet->expanded().has_value());
    EXPECT_FALSE(showsProgress(sheet));
    EXPECT_EQ(visibleTexts(sheet->findChild<QWidget*>("daysBlock")),
              (QStringList{"Days in this week", "Mar 4, 2025", "Essay day", "Mar 3, 2025", "Gym day"}));
    EXPECT_EQ(textOf(sheet, "observationsHeading"),
              QStringLiteral("Raw observations (3) \u2014 always kept"));
    EXPECT_EQ(observationLines(sheet),
              (QStringList{"Went to the gym | Mar 3, 2025, 8:00 AM \u00B7 Observed",
                           "Nudged about the essay | Mar 4, 2025, 7:30 PM \u00B7 Proactive message",
                           "Said the quiz went well | Mar 5, 2025, 1:15 PM \u00B7 You said"}));
    EXPECT_EQ(textOf(sheet, "emptyListText"), QString());
    sheet->close();
}

TEST_F(PeriodViewsTest, NoDaysBlockWithoutStoredDaysAndAnEmptyObservationList) {
    const PeriodSummary plainDay =
        store(period(PeriodType::day, "2025-03-04T00:00:00+01:00", "2025-03-04T23:59:59+01:00",
                     QStringLiteral("Nothing linked")));
    const PeriodSummary orphanWeek =
        store(period(PeriodType::week, "2025-03-03T00:00:00+01:00", "2025-03-09T23:59:59+01:00",
                     QStringLiteral("Its days are gone"), {}, {QUuid::createUuid(), QUuid::createUuid()}));
    for (const PeriodSummary& summary : {plainDay, orphanWeek}) {
        SCOPED_TRACE(summary.summary.toStdString());
        PeriodDetailView* sheet = openDetail(summary);
        ASSERT_TRUE(sheet->expanded().has_value());
        EXPECT_EQ(sheet->findChild<QWidget*>("daysBlock"), nullptr);
        EXPECT_FALSE(visibleTexts(sheet).contains(QStringLiteral("Days in this week")));
        EXPECT_EQ(textOf(sheet, "observationsHeading"),
                  QStringLiteral("Raw observations (0) \u2014 always kept"));
        EXPECT_TRUE(observationLines(sheet).isEmpty());
        EXPECT_EQ(textOf(sheet, "emptyListText"), QStringLiteral("No observations linked to this period."));
        sheet->close();
    }
}

TEST_F(PeriodViewsTest, ASummaryGoneBeforeOpeningKeepsTheIndicatorUnderItsOwnTexts) {
    PeriodSummary gone = period(PeriodType::week, "2025-03-03T00:00:00+01:00", "2025-03-09T23:59:59+01:00",
                                QStringLiteral("Removed meanwhile"));
    gone.unresolvedIntent = {QStringLiteral("Call home")};
    PeriodDetailView* sheet = openDetail(gone);
    EXPECT_FALSE(sheet->expanded().has_value());
    EXPECT_TRUE(showsProgress(sheet));
    EXPECT_EQ(textOf(sheet, "periodHeading"), QStringLiteral("Week: Mar 3, 2025 \u2192 Mar 9, 2025"));
    EXPECT_EQ(textOf(sheet, "periodSummary"), QStringLiteral("Removed meanwhile"));
    EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("\u2022 Call home")));
    EXPECT_EQ(sheet->findChild<QWidget*>("observationsHeading"), nullptr);
    EXPECT_GE(sheet->width(), 520);
    EXPECT_GE(sheet->height(), 480);
    sheet->close();
}

TEST_F(PeriodViewsTest, TheDetailSheetExpandsOnceAndDoesNotFollowLaterChanges) {
    const DatedObservation first = addObservation(QStringLiteral("First"), "2025-03-04T07:00:00Z");
    const PeriodSummary day = store(period(PeriodType::day, "2025-03-04T00:00:00+01:00",
                                           "2025-03-04T23:59:59+01:00", QStringLiteral("Day"), {first.id}));
    QPointer<PeriodDetailView> sheet = openDetail(day);
    int finished = 0;
    QObject::connect(sheet, &PeriodDetailView::expansionFinished, [&finished] { ++finished; });
    coordinator->observations().remove(first.id);
    coordinator->refresh();
    sheet->hide();
    sheet->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(observationLines(sheet).size(), 1);
    sheet->close();
}

} // namespace
} // namespace wobblefen::test
