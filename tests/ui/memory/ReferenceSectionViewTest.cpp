// The two sheets of one reference section, against the coordinator's real reference store.
#include "MemorySheetsFixture.h"

#include "ui/memory/ReferenceSectionReviewView.h"
#include "ui/memory/ReferenceSectionView.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

namespace wobblefen::test {
namespace {

using Variant = ReferenceSectionSheet::Variant;

class ReferenceSectionViewTest : public MemorySheetsTest {
protected:
    // Builds the variant's sheet over the presenter's window and opens it, as a presenter does.
    ReferenceSectionSheet* open(Variant variant, const QString& path) {
        ReferenceSectionSheet* sheet = nullptr;
        if (variant == Variant::inspector)
            sheet = new ReferenceSectionView(*sheets, path, presenter.get());
        else
            sheet = new ReferenceSectionReviewView(*sheets, path, presenter.get());
        sheet->open();
        QCoreApplication::processEvents();
        return sheet;
    }

    static bool isLoading(const ReferenceSectionSheet* sheet) {
        return sheet->findChild<QStackedWidget*>()->currentWidget()->objectName() == "loadingPage";
    }

    static QString emptyText(const ReferenceSectionSheet* sheet) {
        const QLabel* label = sheet->findChild<QLabel*>("emptyListText");
        return label && label->isVisibleTo(sheet) ? label->text() : QString();
    }

    static QStringList titles(const ReferenceSectionSheet* sheet) {
        QStringList texts;
        for (const ReferenceItemRow* row : sheet->rows())
            texts << row->lines().first();
        return texts;
    }
};

const Variant kVariants[] = {Variant::inspector, Variant::review};

const char* nameOf(Variant variant) {
    return variant == Variant::inspector ? "inspector" : "review";
}

TEST_F(ReferenceSectionViewTest, ASectionWithoutItemsShowsItsHeadingCaptionAndOnlyTheEmptyText) {
    for (Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        ReferenceSectionSheet* sheet = open(variant, QStringLiteral("academics.exams"));
        ASSERT_FALSE(isLoading(sheet));
        EXPECT_TRUE(sheet->rows().isEmpty());
        EXPECT_EQ(sheet->findChild<QLabel*>("sectionTitle")->text(), QStringLiteral("Exams"));
        const QString caption = sheet->findChild<QLabel*>("sectionCaption")->text();
        if (variant == Variant::inspector) {
            EXPECT_EQ(caption, QStringLiteral("academics.exams \u2014 Exam dates, coverage, and format."));
            EXPECT_EQ(emptyText(sheet), QStringLiteral("No items in this section yet."));
            EXPECT_NE(sheet->findChild<QAbstractButton*>("rurezCloseButton"), nullptr);
        } else {
            EXPECT_EQ(caption, QStringLiteral("Exam dates, coverage, and format."));
            EXPECT_EQ(emptyText(sheet), QStringLiteral("Nothing in this section yet."));
            EXPECT_EQ(sheet->findChild<QAbstractButton*>("rurezCloseButton"), nullptr);
        }
        EXPECT_GE(sheet->width(), 480);
        EXPECT_GE(sheet->height(), 360);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        sheet->close();
    }
}

TEST_F(ReferenceSectionViewTest, RowsShowTitleSummaryDetailsAndEachVariantsFooterNewestFirst) {
    const QString path = QStringLiteral("academics.deadlines");
    addItem(
        path, QStringLiteral("Essay"), "2025-03-04T15:00:00Z",
        {{QStringLiteral("pointsPossible"), JSONValue(10)}, {QStringLiteral("course"), JSONValue("HIST 2")}},
        QStringLiteral("canvas"));
    addItem(path, QStringLiteral("Lab report"), "2025-03-05T10:00:00Z", {}, QStringLiteral("librarian"));
    // Same time as the essay, stored after it: stays after it.
    addItem(path, QStringLiteral("Quiz"), "2025-03-04T15:00:00Z", {}, QStringLiteral("classroom"));
    // Another section's item never shows.
    addItem(QStringLiteral("academics.exams"), QStringLiteral("Midterm"), "2025-03-06T10:00:00Z");

    for (Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        ReferenceSectionSheet* sheet = open(variant, path);
        ASSERT_EQ(titles(sheet), (QStringList{"Lab report", "Essay", "Quiz"}));
        const QStringList essay = sheet->rows().at(1)->lines();
        const QStringList lab = sheet->rows().at(0)->lines();
        EXPECT_EQ(essay.at(1), QStringLiteral("Essay summary"));
        EXPECT_EQ(essay.at(2), QStringLiteral("course: HIST 2 \u00B7 pointsPossible: 10"));
        if (variant == Variant::inspector) {
            EXPECT_EQ(essay.at(3), QStringLiteral("source: canvas \u00B7 updated Mar 4, 2025"));
            EXPECT_EQ(lab, (QStringList{"Lab report", "Lab report summary",
                                        "source: librarian \u00B7 updated Mar 5, 2025"}));
        } else {
            EXPECT_EQ(essay.at(3), QStringLiteral("updated Mar 4, 2025"));
            EXPECT_EQ(lab, (QStringList{"Lab report", "Lab report summary", "updated Mar 5, 2025"}));
        }
        EXPECT_EQ(emptyText(sheet), QString()) << "the empty text shows only without items";
        EXPECT_EQ(sheet->rows().at(2)->lines().join('\n').contains("classroom"),
                  variant == Variant::inspector);
        sheet->close();
    }
}

TEST_F(ReferenceSectionViewTest, RemovingDeletesThenRepublishesThenReloadsAndTheSheetStaysOpen) {
    const QString path = QStringLiteral("academics.deadlines");
    for (Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        addItem(path, QStringLiteral("Essay"), "2025-03-04T15:00:00Z");
        addItem(path, QStringLiteral("Quiz"), "2025-03-05T15:00:00Z");
        sheets->refreshes.clear();
        QPointer<ReferenceSectionSheet> sheet = open(variant, path);
        ASSERT_EQ(sheet->rows().size(), 2);
        ReferenceItemRow* first = sheet->rows().first();
        EXPECT_EQ(first->removeButton()->text(),
                  variant == Variant::inspector ? QStringLiteral("Delete") : QStringLiteral("Forget"));

        // At the republish the store has already let the item go, and the sheet still shows it.
        int rowsAtRefresh = -1;
        int storedAtRefresh = -1;
        sheets->onRefresh = [&] {
            rowsAtRefresh = int(sheet->rows().size());
            storedAtRefresh = int(reference().items(path).size());
        };
        QTest::mouseClick(first->removeButton(), Qt::LeftButton);
        EXPECT_EQ(sheets->refreshes, (QList<QDateTime>{clock->now()}));
        EXPECT_EQ(rowsAtRefresh, 2);
        EXPECT_EQ(storedAtRefresh, 1);
        EXPECT_EQ(titles(sheet), QStringList{"Essay"});

        QTest::mouseClick(sheet->rows().first()->removeButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet->rows().isEmpty());
        EXPECT_FALSE(emptyText(sheet).isEmpty());
        EXPECT_TRUE(reference().items(path).isEmpty());
        EXPECT_EQ(sheets->refreshes.size(), 2);
        QCoreApplication::processEvents();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        sheets->onRefresh = nullptr;
        sheet->close();
    }
}

TEST_F(ReferenceSectionViewTest, AProposedSectionOrNoSectionStaysLoading) {
    ASSERT_TRUE(reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                                           QStringLiteral("Gyms and grades.")));
    for (Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        for (const QString& path : {QStringLiteral("hobbies.climbing"), QStringLiteral("nowhere.at.all")}) {
            ReferenceSectionSheet* sheet = open(variant, path);
            EXPECT_TRUE(isLoading(sheet)) << path.toStdString();
            EXPECT_FALSE(sheet->section().has_value());
            if (variant == Variant::inspector)
                EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("Loading\u2026")));
            else
                EXPECT_TRUE(sheet->findChild<QWidget*>("progressIndicator")->isVisibleTo(sheet));
            EXPECT_FALSE(visibleTexts(sheet).contains(QStringLiteral("Climbing")));
            sheet->close();
        }
    }
}

TEST_F(ReferenceSectionViewTest, LoadsOnceWhenShownAndGoesBackToLoadingWhenTheSectionWent) {
    reference().proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"),
                               QStringLiteral("Gyms and grades."));
    reference().confirmSection(QStringLiteral("hobbies.climbing"));
    addItem(QStringLiteral("hobbies.climbing"), QStringLiteral("Home gym"), "2025-03-04T15:00:00Z");

    ReferenceSectionSheet* sheet = open(Variant::inspector, QStringLiteral("hobbies.climbing"));
    ASSERT_EQ(sheet->rows().size(), 1);
    // A change elsewhere and a republish do not reload the sheet.
    addItem(QStringLiteral("hobbies.climbing"), QStringLiteral("Shoes"), "2025-03-05T15:00:00Z");
    coordinator->refresh();
    sheet->hide();
    sheet->show();
    EXPECT_EQ(sheet->rows().size(), 1);

    reference().rejectSection(QStringLiteral("hobbies.climbing"));
    sheet->load();
    EXPECT_TRUE(isLoading(sheet));
    sheet->close();
}

TEST_F(ReferenceSectionViewTest, OutsideTextIsShownAsPlainTextAndWraps) {
    const QString markup = QStringLiteral("<img src=\"https://example.invalid/x.png\"><b>bold</b>");
    addItem(QStringLiteral("academics.deadlines"), markup, "2025-03-04T15:00:00Z",
            {{QStringLiteral("note"), JSONValue(markup)}}, markup);
    for (Variant variant : kVariants) {
        SCOPED_TRACE(nameOf(variant));
        ReferenceSectionSheet* sheet = open(variant, QStringLiteral("academics.deadlines"));
        for (QLabel* label : sheet->rows().first()->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->wordWrap());
        }
        EXPECT_EQ(sheet->rows().first()->lines().first(), markup);
        sheet->close();
    }
}

TEST_F(ReferenceSectionViewTest, TheReviewSheetClosesWithEscapeOrTheWindowsCloseButton) {
    QPointer<ReferenceSectionSheet> sheet = open(Variant::review, QStringLiteral("academics.exams"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet && sheet->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet) << "a sheet is built afresh for each opening";

    sheet = open(Variant::review, QStringLiteral("academics.exams"));
    sheet->windowHandle()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
}

} // namespace
} // namespace wobblefen::test
