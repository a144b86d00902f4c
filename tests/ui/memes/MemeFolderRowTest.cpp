// The folder row on its own: what it shows, what its menu and drops offer for each callback given,
// and that it keeps no copy of the folder's switch.
#include "ui/memes/MemeFolderRow.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/MemeDrag.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

MemeFolder folder(QString id, QString name, int entries = 0, bool enabled = true) {
    const bool community = id.startsWith("community/");
    return {id, name, community, enabled, "/tmp/x", 0, entries};
}

// Every callback given, each noting its call.
struct Recorder {
    QStringList calls;
    QList<int> dropSizes;
    MemeFolderRow::Callbacks all() {
        return {[this] { calls << "select"; },
                [this](bool on) { calls << (on ? "on" : "off"); },
                [this](QList<MemeDropItem> items) { dropSizes << int(items.size()); },
                [this] { calls << "rename"; },
                [this] { calls << "submit"; },
                [this] { calls << "delete"; },
                [this] { calls << "unsubscribe"; }};
    }
};

QStringList menuTexts(MemeFolderRow& row) {
    QMenu menu;
    QStringList texts;
    for (QAction* action : row.buildMenu(menu))
        texts << action->text();
    return texts;
}

// Sends a drag over the row and drops it; true when the row took the drag.
bool dragOnto(MemeFolderRow& row, QMimeData& mime, bool drop = true) {
    const QPoint at = row.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &enter);
    if (!enter.isAccepted())
        return false;
    if (drop) {
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&row, &event);
    }
    return true;
}

TEST(MemeFolderRow, ShowsKindNameAndCount) {
    const struct {
        MemeFolder folder;
        const char* symbol;
        const char* count;
    } cases[] = {
        {folder("my-memes", "My Memes", 0), "house", "0 memes"},
        {folder("cats", "Cats", 1), "folder", "1 meme"},
        {folder("community/pack", "Pack", 12), "cloud", "12 memes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        MemeFolderRow row(c.folder, false, {});
        EXPECT_EQ(row.symbolName(), c.symbol);
        EXPECT_EQ(row.countText(), c.count);
    }

    // A long name keeps its start and its end.
    MemeFolderRow row(folder("long", "Beginning of a rather long folder name that goes on to its end"), false,
                      {});
    row.resize(190, row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    const QString shown = row.shownName();
    EXPECT_TRUE(shown.startsWith("Beg")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("end")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u'…')) << shown.toStdString();
}

TEST(MemeFolderRow, MenuItemsFollowTheCallbacksGiven) {
    Recorder rec;
    MemeFolderRow full(folder("cats", "Cats"), false, rec.all());
    EXPECT_EQ(menuTexts(full), (QStringList{"Rename folder\u2026", "Submit Folder to Community\u2026",
                                            "Unsubscribe", "Delete folder\u2026"}));
    QMenu menu;
    for (QAction* action : full.buildMenu(menu))
        action->trigger();
    EXPECT_EQ(rec.calls, (QStringList{"rename", "submit", "unsubscribe", "delete"}));
    EXPECT_TRUE(menu.findChild<QAction*>("deleteFolderAction")->property("destructive").toBool());

    MemeFolderRow bare(folder("cats", "Cats"), false, {});
    EXPECT_TRUE(menuTexts(bare).isEmpty());
    EXPECT_FALSE(bare.acceptDrops());
}

TEST(MemeFolderRow, ASwitchedOffRowIsDimmedYetSelectableDroppableAndHasItsMenu) {
    Recorder rec;
    MemeFolderRow row(folder("cats", "Cats", 3, false), false, rec.all());
    row.resize(194, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(row.graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.5);
    EXPECT_FALSE(row.enabledSwitch()->isOn());

    // A click between the name and the switch selects.
    const QPoint gap(row.enabledSwitch()->x() - 6, row.height() / 2);
    QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, gap);
    EXPECT_EQ(rec.calls, QStringList{"select"});
    EXPECT_EQ(menuTexts(row).size(), 4);

    // Three files in one drop reach the handler once, with all three.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.png"),
                   QUrl::fromLocalFile("/tmp/c.png")});
    EXPECT_TRUE(dragOnto(row, files));
    EXPECT_EQ(rec.dropSizes, QList<int>{3});
    EXPECT_FALSE(row.isTargeted());

    // A card hovering marks the row until it leaves; plain text is not taken at all.
    QMimeData card;
    card.setData(MemeDrag::type, "x.png");
    EXPECT_TRUE(dragOnto(row, card, false));
    EXPECT_TRUE(row.isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.isTargeted());
    QMimeData text;
    text.setText("words");
    EXPECT_FALSE(dragOnto(row, text));
    EXPECT_FALSE(row.isTargeted());
    EXPECT_EQ(rec.dropSizes, QList<int>{3});

    // The switch only reports the wish; it moves when the next folder value says so.
    QTest::mouseClick(row.enabledSwitch(), Qt::LeftButton);
    EXPECT_EQ(rec.calls.last(), "on");
    EXPECT_FALSE(row.enabledSwitch()->isOn());
}

TEST(MemeFolderRow, WithoutADropHandlerTheRowTakesNoDrag) {
    Recorder rec;
    MemeFolderRow::Callbacks callbacks = rec.all();
    callbacks.onDropProviders = nullptr;
    MemeFolderRow row(folder("community/pack", "Pack"), true, callbacks);
    EXPECT_FALSE(row.acceptDrops());
    QMimeData card;
    card.setData(MemeDrag::type, "x.png");
    EXPECT_FALSE(dragOnto(row, card));
    EXPECT_FALSE(row.isTargeted());
    EXPECT_EQ(row.graphicsEffect(), nullptr) << "a switched-on row is drawn whole";
}

} // namespace
} // namespace wobblefen::test
