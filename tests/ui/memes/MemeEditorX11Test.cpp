// Under a real X server with openbox: a PNG dragged out of another window as a file list and
// dropped on the Amused section is imported; a meme card dragged onto another folder's row moves
// there.
#include "MemeEditorFixture.h"

#include "ui/memes/MemeCard.h"
#include "ui/memes/MemeFolderRow.h"

#include "support/PointerDrag.h"

#include <QDrag>
#include <QMouseEvent>
#include <QScrollArea>

namespace wobblefen::test {
namespace {

// Stands in for a file manager: pressing and moving starts a drag of one file.
class FileDragSource final : public QWidget {
public:
    explicit FileDragSource(QString file) : m_file(std::move(file)) { resize(120, 120); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || m_dragging)
            return;
        m_dragging = true;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(m_file)});
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
    }

private:
    QString m_file;
    bool m_dragging = false;
};

TEST_F(MemeEditorTest, AFileDraggedFromAnotherWindowIsImported) {
    folder(memes(), {});
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    editor->move(300, 100);
    MemeSectionView* amused = section("amused");
    editor->findChild<QScrollArea*>("memeSectionsScroll")->ensureWidgetVisible(amused, 0, 0);
    FileDragSource source(this->source("wide.png", memeFixtureBytes("wide.png")));
    source.move(20, 100);
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
    QTest::qWait(200);

    const QPoint from = source.mapToGlobal(source.rect().center());
    const QPoint to = amused->mapToGlobal(QPoint(amused->width() / 2, amused->height() - 20));
    QSignalSpy done(editor.get(), &MemeLibraryEditorView::operationFinished);
    ASSERT_TRUE(dragByThePointer(&source, from, amused, to));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 8000));
    EXPECT_EQ(editor->status(), "Added 1.");
    EXPECT_EQ(files("amused"), QStringList{"wide.png"});
}

TEST_F(MemeEditorTest, ACardDraggedOntoAnotherFoldersRowMovesThere) {
    folder(memes(), {{"x.png", {}, {}, {}}});
    folder(memes("Cats"), {});
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    editor->move(200, 100);
    QTest::qWait(200);
    MemeCard* card = section("inbox")->cards().value(0);
    ASSERT_NE(card, nullptr);
    editor->findChild<QScrollArea*>("memeSectionsScroll")->ensureWidgetVisible(card, 0, 0);
    MemeFolderRow* cats = nullptr;
    for (MemeFolderRow* row : editor->sidebar()->folderRows())
        if (row->folder().id == "cats")
            cats = row;
    ASSERT_NE(cats, nullptr);
    QTest::qWait(100);

    QSignalSpy done(editor.get(), &MemeLibraryEditorView::operationFinished);
    ASSERT_TRUE(dragByThePointer(card, card->mapToGlobal(QPoint(40, 30)), cats,
                                 cats->mapToGlobal(cats->rect().center())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 8000));
    EXPECT_EQ(editor->status(), "Moved x.png.");
    EXPECT_TRUE(lib->folderEntries("my-memes").isEmpty());
    ASSERT_EQ(lib->folderEntries("cats").size(), 1);
    EXPECT_EQ(lib->folderEntries("cats").first().file, "x.png");
}

} // namespace
} // namespace wobblefen::test
