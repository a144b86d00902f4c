// The desktop's file choosers as screens ask for them: window-modal, filtered, and answering only
// when the user picked a path.
#include "ui/kit/FileDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

TEST(SystemFileDialogs, AskWindowModalAndAnswerOnlyWithAChoice) {
    QTemporaryDir dir;
    QWidget parent;
    parent.show();
    SystemFileDialogs dialogs;
    QStringList chosen;
    auto note = [&](const QString& path) { chosen << path; };

    dialogs.chooseFileToSave(&parent, "meme-pack.zip", "Meme packs (*.zip)", note);
    auto* save = parent.findChild<QFileDialog*>("saveFileDialog");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->windowModality(), Qt::WindowModal);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->nameFilters(), QStringList{"Meme packs (*.zip)"});
    EXPECT_EQ(save->defaultSuffix(), "zip");
    ASSERT_FALSE(save->selectedFiles().isEmpty());
    EXPECT_TRUE(save->selectedFiles().first().endsWith("/meme-pack.zip"));
    save->reject();
    QTest::qWait(10);
    EXPECT_TRUE(chosen.isEmpty()) << "cancel answers nothing";

    const QString archive = dir.filePath("pack.zip");
    QFile(archive).open(QIODevice::WriteOnly);
    dialogs.chooseFileToOpen(&parent, "Meme packs (*.zip)", note);
    auto* open = parent.findChild<QFileDialog*>("openFileDialog");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile) << "one file, no folders";
    open->setDirectory(dir.path());
    open->selectFile(archive);
    static_cast<QDialog*>(open)->accept();
    QTest::qWait(10);
    EXPECT_EQ(chosen, QStringList{archive});
}

} // namespace
} // namespace wobblefen
