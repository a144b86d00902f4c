// The community browser (loading and loaded) at its default size and the submission sheet, drawn in
// the light and the dark theme. Fails on a crash or an empty render; the pictures are saved under
// the build tree for a look.
#include "CommunityFixture.h"

#include "support/ImageColours.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"

#include <QLineEdit>
#include <QSet>

namespace wobblefen::test {
namespace {

void save(const QImage& image, const QString& name) {
    image.save(QCoreApplication::applicationDirPath() + u'/' + name + QStringLiteral(".png"));
}

QImage render(QWidget* widget) {
    widget->grab();
    QTest::qWait(150);
    return widget->grab().toImage();
}

TEST_F(CommunityTest, ScreensRenderInBothThemes) {
    const QString account = signIn();
    addSubmission(account, true, "A pack with a rather long name that keeps on going and going", "approved",
                  12);
    addSubmission(account, true, "Reaction Faces", "pending", 1);
    addSubmission(account, false, "smug-cat-with-a-very-long-file-name.png", "rejected");
    QList<Meme> cats;
    for (int i = 0; i < 9; ++i)
        cats << Meme{QStringLiteral("c%1").arg(i), QStringLiteral("cat-number-%1-with-long-name.png").arg(i),
                     pngBytes(QSize(120, 80), QColor::fromHsv(i * 40, 200, 220))};
    cats << Meme{"broken", "broken.png", "not an image"};
    addFolder("Cats", cats);
    addFolder("Dogs", {{"d1", "dog.png", pngBytes(QSize(50, 50), Qt::darkYellow)}});

    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString theme = appearance == Appearance::Dark ? "dark" : "light";
        {
            MemeCommunityBrowserView loading(coordinator());
            ThemeEnvironment::setAppearance(&loading, appearance);
            const QImage image = render(&loading);
            EXPECT_EQ(image.size(), QSize(640, 480));
            EXPECT_GT(colourCount(image, 2), 5) << "an empty render";
            save(image, "community-browser-loading-" + theme);
        }
        auto browser = openBrowser(appearance);
        QTest::qWaitFor(
            [&] {
                for (CommunityMemeCard* c : browser->cards())
                    if (c->thumbnail() == CommunityMemeCard::Thumbnail::notLoaded)
                        return false;
                return true;
            },
            5000);
        browser->setSubscribeBinding(browser->folders().last(), true);
        QSignalSpy finished(browser.get(), &MemeCommunityBrowserView::subscriptionFinished);
        waitFor(finished);
        const QImage loaded = render(browser.get());
        EXPECT_EQ(loaded.size(), QSize(640, 480));
        EXPECT_GT(colourCount(loaded, 2), 40) << "an empty render";
        save(loaded, "community-browser-" + theme);
        browser->setSubscribeBinding(browser->folders().last(), false);
        waitFor(finished, 2);

        MemeFolder folder;
        folder.id = "my-memes";
        folder.name = "My Memes";
        MemePackSubmissionSheet sheet(coordinator(), folder, {});
        ThemeEnvironment::setAppearance(&sheet, appearance);
        sheet.show();
        settle();
        sheet.nameField()->setText("");
        const QImage form = render(&sheet);
        EXPECT_EQ(form.width(), MemePackSubmissionSheet::kWidth);
        EXPECT_GT(colourCount(form, 2), 10) << "an empty render";
        save(form, "community-submission-" + theme);
    }
}

} // namespace
} // namespace wobblefen::test
