// The editor drawn whole at its minimum size in the light and the dark theme, with My Memes filled
// and with a pack selected, and its three folder alerts. Fails on a crash or an empty render; the
// pictures are saved under the build tree for a look.
#include "MemeEditorFixture.h"

#include "support/ImageColours.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/MemeCard.h"
#include "ui/memes/MemeFolderDialog.h"

#include <QLineEdit>

#include <QSet>

namespace wobblefen::test {
namespace {

TEST_F(MemeEditorTest, RendersInBothThemes) {
    QList<MemeManifestEntry> mine;
    for (int i = 0; i < 9; ++i)
        mine << MemeManifestEntry{
            QStringLiteral("meme-%1.png").arg(i), {i % 2 ? "amused" : "default"}, {}, {}};
    mine << MemeManifestEntry{"a-very-long-name-for-a-meme-that-keeps-going.png", {}, {}, {}};
    mine << MemeManifestEntry{"missing.png", {"sleeping"}, {}, {}};
    putFile(memes("memes.json"), manifestJson(mine));
    for (int i = 0; i < 9; ++i)
        putFile(memes(mine[i].file), pngBytes(QSize(120, 80), QColor::fromHsv(i * 40, 200, 220)));
    putFile(memes(mine[9].file), memeFixtureBytes("wave.webp"));
    folder(memes("Community/Pack"), {{"p.png", {"amused"}, {}, {}}});
    open();

    for (const QString& folderID : {QStringLiteral("my-memes"), QStringLiteral("community/pack")}) {
        editor->setSelectedFolderID(folderID);
        settle();
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ThemeEnvironment::setAppearance(editor.get(), appearance);
            editor->grab();
            QTest::qWait(50);
            settle();
            const QImage image = editor->grab().toImage();
            EXPECT_EQ(image.size(), QSize(820, 480));
            EXPECT_GT(colourCount(image), 30) << "an empty render";
            const QString name = QStringLiteral("meme-editor-%1-%2.png")
                                     .arg(folderID == "my-memes" ? "mine" : "pack",
                                          appearance == Appearance::Dark ? "dark" : "light");
            image.save(QCoreApplication::applicationDirPath() + u'/' + name);
        }
    }
}

void save(const QImage& image, const QString& name) {
    image.save(QCoreApplication::applicationDirPath() + u'/' + name);
}

TEST_F(MemeEditorTest, SidebarAndFolderAlertsRenderInBothThemes) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}, {"b.png", {}, {}, {}}});
    folder(memes("Cats"), {{"c.png", {"sad"}, {}, {}}});
    folder(memes("A folder with a name much too long for the sidebar"), {});
    folder(memes("Community/Reaction Classics"), {{"p.png", {"amused"}, {}, {}}});
    putFile(memes("folders.json"), R"({"folders":{"cats":{"enabled":false}}})");
    open();
    editor->setSelectedFolderID("cats");
    settle();
    const auto found = std::find_if(editor->folders().begin(), editor->folders().end(),
                                    [](const MemeFolder& f) { return f.id == "cats"; });
    ASSERT_NE(found, editor->folders().end());
    const MemeFolder cats = *found;

    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString theme = appearance == Appearance::Dark ? "dark" : "light";
        ThemeEnvironment::setAppearance(editor.get(), appearance);
        editor->grab();
        QTest::qWait(50);
        settle();
        const QImage image = editor->grab().toImage();
        EXPECT_EQ(image.size(), QSize(820, 480));
        EXPECT_GT(colourCount(image), 30) << "an empty render";
        save(image, "meme-editor-sidebar-" + theme + ".png");

        const std::function<MemeFolderDialog*()> alerts[] = {
            [&] {
                editor->sidebar()->showNewFolderDialog();
                editor->sidebar()->newFolderDialog()->field()->setText("Reaction faces");
                return editor->sidebar()->newFolderDialog();
            },
            [&] {
                editor->sidebar()->startRename(cats);
                return editor->sidebar()->renameDialog();
            },
            [&] {
                editor->sidebar()->startDelete(cats);
                return editor->sidebar()->deleteDialog();
            },
        };
        const char* names[] = {"new", "rename", "delete"};
        for (int i = 0; i < 3; ++i) {
            MemeFolderDialog* dialog = alerts[i]();
            ASSERT_NE(dialog, nullptr);
            settle();
            const QImage alert = dialog->grab().toImage();
            EXPECT_GT(alert.width(), 200);
            EXPECT_GT(colourCount(alert), 8) << names[i] << ": an empty render";
            save(alert, QStringLiteral("meme-folder-alert-%1-%2.png").arg(names[i], theme));
            dialog->close();
            settle();
        }
    }
}

} // namespace
} // namespace wobblefen::test
