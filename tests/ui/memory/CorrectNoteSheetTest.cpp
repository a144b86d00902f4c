// The note correction sheet: it edits the presenter's text and reports the choice, nothing more.
#include "../kit/KitTestHelpers.h"

#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/memory/CorrectNoteSheet.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

struct Presenter {
    QString text;
    int saves = 0;
    int cancels = 0;
    std::unique_ptr<QWidget> window;

    CorrectNoteSheet* open(Appearance appearance = Appearance::Light) {
        window = makeRoot(appearance, {600, 400});
        window->show();
        auto* sheet = new CorrectNoteSheet(
            CorrectNoteSheet::TextBinding::to(text), [this] { ++saves; }, [this] { ++cancels; },
            window.get());
        sheet->open();
        return sheet;
    }
};

TEST(CorrectNoteSheet, SaveIsDisabledExactlyWhileTheTextIsBlank) {
    struct Case {
        const char* name;
        QString text;
        bool enabled;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"spaces, tabs and line breaks", QStringLiteral("  \t\n \r\n\u00A0"), false},
        {"the wording it was opened with", QStringLiteral("Prefers mornings"), true},
        {"blank lines around words", QStringLiteral("\n\n Prefers evenings \n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Presenter presenter;
        presenter.text = c.text;
        CorrectNoteSheet* sheet = presenter.open();
        EXPECT_EQ(sheet->editor()->toPlainText().trimmed(), c.text.trimmed());
        EXPECT_EQ(sheet->saveButton()->isEnabled(), c.enabled);
        EXPECT_TRUE(sheet->cancelButton()->isEnabled());
        EXPECT_EQ(sheet->size(), QSize(420, 230));
        sheet->close();
    }
}

TEST(CorrectNoteSheet, TypingWritesThePresentersTextAndTheButtonsOnlyReport) {
    Presenter presenter;
    presenter.text = QStringLiteral("Prefers mornings");
    QPointer<CorrectNoteSheet> sheet = presenter.open();
    sheet->editor()->selectAll();
    QTest::keyClick(sheet->editor(), Qt::Key_Delete);
    EXPECT_EQ(presenter.text, QString());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->editor(), QStringLiteral("  Evenings "));
    EXPECT_EQ(presenter.text, QStringLiteral("  Evenings ")) << "the sheet trims nothing";
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    // No key reaches either button.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(presenter.saves + presenter.cancels, 0);
    EXPECT_TRUE(sheet->isVisible());

    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.saves, 1);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.cancels, 1);
    EXPECT_TRUE(sheet->isVisible()) << "the presenter closes the sheet";
    EXPECT_EQ(presenter.text, QStringLiteral("  Evenings "));

    // The presenter's own close is no cancel.
    sheet->close();
    EXPECT_EQ(presenter.cancels, 1);
}

TEST(CorrectNoteSheet, TheWindowsCloseButtonCountsAsCancel) {
    Presenter presenter;
    presenter.text = QStringLiteral("Prefers mornings");
    QPointer<CorrectNoteSheet> sheet = presenter.open();
    QCoreApplication::processEvents();
    // As the window manager's close arrives.
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QCoreApplication::instance()->notify(sheet, &close);
    EXPECT_EQ(presenter.cancels, 1);
    EXPECT_EQ(presenter.saves, 0);
    EXPECT_FALSE(sheet && sheet->isVisible());
}

TEST(CorrectNoteSheet, TheEditorStaysCreamInADarkWindow) {
    Presenter presenter;
    presenter.text = QStringLiteral("Prefers mornings");
    CorrectNoteSheet* sheet = presenter.open(Appearance::Dark);
    QCoreApplication::processEvents();
    const QImage image = render(*sheet);
    ASSERT_EQ(image.size(), QSize(420, 230));
    EXPECT_TRUE(near(pixel(image, 4, 4), RevizUvera::background().resolve(Appearance::Dark)));
    const QWidget* frame = sheet->editor()->parentWidget();
    const QPoint inside = frame->mapTo(sheet, QPoint(frame->width() - 6, frame->height() - 6));
    EXPECT_TRUE(near(pixel(image, inside), RevizUvera::paperCream()));
    // The border, ink at 18 % on cream, just inside the edge.
    const QPoint edge = frame->mapTo(sheet, QPoint(frame->width() / 2, 0));
    EXPECT_TRUE(near(pixel(image, edge), blend(RevizUvera::paperCream(), RevizUvera::ink(), 0.18), 4));
    EXPECT_GE(frame->height(), 80);
    sheet->close();
}

} // namespace
} // namespace wobblefen::test
