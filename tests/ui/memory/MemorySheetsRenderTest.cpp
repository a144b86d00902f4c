// The five memory detail sheets drawn whole at their minimum size, in the light and the dark
// theme. Fails on a crash, an empty render, a widget that spills out of its parent or a button
// without a name; the pictures are saved under the build tree for a look.
#include "MemorySheetsFixture.h"

#include "support/ImageColours.h"
#include "ui/memory/CorrectNoteSheet.h"
#include "ui/memory/PeriodDetailView.h"
#include "ui/memory/PeriodReviewView.h"
#include "ui/memory/ReferenceSectionReviewView.h"
#include "ui/memory/ReferenceSectionView.h"

#include <QAbstractButton>
#include <QSet>
#include <QTest>

namespace wobblefen::test {
namespace {

class MemorySheetsRenderTest : public MemorySheetsTest {
protected:
    void SetUp() override {
        MemorySheetsTest::SetUp();
        const QString path = QStringLiteral("academics.deadlines");
        addItem(path, QStringLiteral("Essay on the French Revolution"), "2025-03-04T15:00:00Z",
                {{QStringLiteral("course"), JSONValue("HIST 210")},
                 {QStringLiteral("dueAt"), JSONValue("2025-03-14T23:59:00Z")},
                 {QStringLiteral("pointsPossible"), JSONValue(100)},
                 {QStringLiteral("submissionState"), JSONValue("unsubmitted")}},
                QStringLiteral("canvas"));
        addItem(path, QStringLiteral("Lab report 3"), "2025-03-03T10:00:00Z", {},
                QStringLiteral("librarian"));

        // A section longer than the sheet, with a summary that wraps over several lines.
        for (int i = 1; i <= 6; ++i)
            addItem(QStringLiteral("academics.exams"), QStringLiteral("Exam %1").arg(i),
                    "2025-03-01T10:00:00Z",
                    {{QStringLiteral("room"), JSONValue(QStringLiteral("B%1").arg(100 + i))}},
                    QStringLiteral("classroom"));
        addItem(QStringLiteral("academics.exams"), QStringLiteral("Final exam"), "2025-03-02T10:00:00Z", {},
                QStringLiteral("canvas"));
        const ReferenceItem longest = reference().items(QStringLiteral("academics.exams")).first();
        ReferenceItem wordy = longest;
        wordy.summary =
            QStringLiteral("Covers every chapter from the first week to the last, with a take-home "
                           "part due two days later and an oral part for anyone who asks for it.");
        reference().upsertItem(wordy);

        const DatedObservation gym =
            addObservation(QStringLiteral("Went to the gym before class"), "2025-03-03T07:00:00Z");
        const DatedObservation nudge =
            addObservation(QStringLiteral("Was nudged about the essay and started an outline"),
                           "2025-03-04T18:30:00Z", ObservationSource::intervention);
        const PeriodSummary monday =
            store(period(PeriodType::day, "2025-03-03T00:00:00+01:00", "2025-03-03T23:59:59+01:00",
                         QStringLiteral("Gym in the morning, lectures all afternoon."), {gym.id}));
        PeriodSummary w = period(PeriodType::week, "2025-03-03T00:00:00+01:00", "2025-03-09T23:59:59+01:00",
                                 QStringLiteral("A steady week: the essay got going and the gym habit held."),
                                 {nudge.id}, {monday.id});
        w.chronologicalHighlights = {QStringLiteral("Started the essay outline"),
                                     QStringLiteral("Three gym visits")};
        w.unresolvedIntent = {QStringLiteral("Email the TA about the lab report")};
        week = store(w);
    }

    // Draws the sheet once shown and settled, checks it and saves the picture.
    void check(QDialog* sheet, const QString& name, Appearance appearance) {
        sheet->open();
        QTest::qWait(20);
        QCoreApplication::processEvents();
        const QImage image = render(*sheet);
        EXPECT_EQ(image.size(), sheet->minimumSize()) << "drawn at its minimum size";
        EXPECT_GT(colourCount(image), 30) << "an empty render";
        EXPECT_TRUE(near(pixel(image, 3, image.height() - 3), RevizUvera::background().resolve(appearance)));
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->objectName().isEmpty()) << button->metaObject()->className();
        for (QWidget* widget : sheet->findChildren<QWidget*>()) {
            const QWidget* parent = widget->parentWidget();
            // Scrolled content may be taller than its viewport.
            if (!widget->isVisibleTo(sheet) || !parent || parent->inherits("QAbstractScrollArea") ||
                (parent->parentWidget() && parent->parentWidget()->inherits("QAbstractScrollArea")))
                continue;
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
        saveShot(image, name, appearance);
        sheet->close();
    }

    PeriodSummary week;
};

TEST_F(MemorySheetsRenderTest, EverySheetInLightAndDark) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
        ThemeEnvironment::setAppearance(presenter.get(), appearance);
        const QString path = QStringLiteral("academics.deadlines");
        check(new ReferenceSectionView(*sheets, path, presenter.get()), "reference-section", appearance);
        check(new ReferenceSectionReviewView(*sheets, path, presenter.get()), "reference-section-review",
              appearance);
        check(new ReferenceSectionView(*sheets, QStringLiteral("academics.exams"), presenter.get()),
              "reference-section-long", appearance);
        auto* detail = new PeriodDetailView(*sheets, week, presenter.get());
        check(detail, "period-detail", appearance);
        check(new PeriodReviewView(week, presenter.get()), "period-review", appearance);
        QString text = QStringLiteral("Prefers studying in the library after 8 pm");
        check(new CorrectNoteSheet(
                  CorrectNoteSheet::TextBinding::to(text), [] {}, [] {}, presenter.get()),
              "correct-note", appearance);
    }
}

} // namespace
} // namespace wobblefen::test
