// The pack submission sheet over the real library, coordinator and backend.
#include "CommunityFixture.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace wobblefen::test {
namespace {

class SubmissionSheetTest : public CommunityTest {
protected:
    // A folder "Cats" of the user's own, with the given entries' tags.
    MemeFolder folder(const QList<QStringList>& tags) {
        QJsonArray memes;
        for (int i = 0; i < tags.size(); ++i) {
            const QString file = QStringLiteral("m%1.png").arg(i);
            putFile(dataDir.file("memes/Cats/" + file), pngBytes(QSize(4 + i, 3)));
            memes.append(QJsonObject{{"file", file}, {"emotions", QJsonArray::fromStringList(tags[i])}});
        }
        putFile(dataDir.file("memes/Cats/memes.json"), QJsonDocument(QJsonObject{{"memes", memes}}).toJson());
        runTask(coordinator().reloadMemeLibrary());
        for (const MemeFolder& f : coordinator().memeFolders())
            if (f.id == "cats")
                return f;
        ADD_FAILURE() << "no folder";
        return {};
    }

    std::unique_ptr<MemePackSubmissionSheet> open(const MemeFolder& f) {
        auto sheet = std::make_unique<MemePackSubmissionSheet>(
            coordinator(), f, [this](QString name, int files) { submitted << qMakePair(name, files); });
        EXPECT_EQ(sheet->countLine(), "0 memes will be submitted · 0 untagged skipped");
        EXPECT_FALSE(sheet->submitButton()->isEnabled());
        QSignalSpy counted(sheet.get(), &MemePackSubmissionSheet::countsReady);
        sheet->show();
        waitFor(counted);
        return sheet;
    }

    QList<QPair<QString, int>> submitted;
};

TEST_F(SubmissionSheetTest, AnAllUntaggedFolderCannotBeSubmitted) {
    auto sheet = open(folder({{}, {"default"}, {"Sad", "wiggly"}}));
    EXPECT_EQ(sheet->findChild<KitLabel*>("submissionCountLine")->text(),
              "0 memes will be submitted · 3 untagged skipped");
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(submitted.isEmpty());
}

TEST_F(SubmissionSheetTest, SubmitsTheTrimmedNameAndNoBlankNote) {
    signIn();
    auto sheet = open(folder({{"amused"}, {"sad", "default"}, {}}));
    EXPECT_EQ(sheet->countLine(), "2 memes will be submitted · 1 untagged skipped");
    EXPECT_EQ(sheet->name(), "Cats");
    sheet->nameField()->setText("   ");
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    sheet->nameField()->setText("  Cat Pack  ");
    sheet->noteField()->setPlainText("  \n  ");
    EXPECT_TRUE(sheet->submitButton()->isEnabled());

    QSignalSpy closed(sheet.get(), &QDialog::finished);
    QTest::keyClick(sheet->noteField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isSubmitting());
    EXPECT_EQ(sheet->submitButton()->text(), "Submitting…");
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    waitFor(closed);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(submitted, (QList<QPair<QString, int>>{{"Cat Pack", 2}}));
    const auto row = database()->row("SELECT name, note, status FROM meme_submissions");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(0).toString(), "Cat Pack");
    EXPECT_TRUE(row->value(1).isNull());
    EXPECT_EQ(row->value(2).toString(), "pending");
}

TEST_F(SubmissionSheetTest, ARefusalShowsItsReasonAndSubmitAgain) {
    // Signed out: the backend refuses the pack.
    auto sheet = open(folder({{"amused"}}));
    QSignalSpy failed(sheet.get(), &MemePackSubmissionSheet::submissionFailed);
    sheet->noteField()->setPlainText("for you");
    sheet->submitButton()->click();
    waitFor(failed);
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_FALSE(sheet->errorMessage()->isEmpty());
    const auto* error = sheet->findChild<KitLabel*>("submissionError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *sheet->errorMessage());
    EXPECT_EQ(sheet->submitButton()->text(), "Submit");
    EXPECT_TRUE(sheet->submitButton()->isEnabled());
    EXPECT_EQ(sheet->note(), "for you");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(submitted.isEmpty());

    // The service's own rule, in its words; the next attempt clears the old line first.
    sheet->nameField()->setText("community");
    sheet->submit();
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(error->isVisible());
    waitFor(failed, 2);
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_TRUE(sheet->errorMessage()->contains("Community")) << sheet->errorMessage()->toStdString();
}

} // namespace
} // namespace wobblefen::test
