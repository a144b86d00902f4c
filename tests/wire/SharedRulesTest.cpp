#include "wire/CommunityRules.h"
#include "wire/SyncNames.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(SyncNames, ValidComponents) {
    struct Case {
        QString name;
        bool valid;
    };
    const QList<Case> cases{
        {QStringLiteral("My Memes"), true},
        {QStringLiteral("cat.png"), true},
        {QString(128, u'n'), true},
        // 128 characters, each two code units.
        {QString(128, u'n').replace(u'n', QStringLiteral("\U0001F408")), true},
        {QString(129, u'n'), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("a..b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        // Control characters are the server's own concern.
        {QStringLiteral("a\nb"), true},
        {QStringLiteral("cat.png") + QChar(0) + QStringLiteral(".gif"), false},
        {QChar(0) + QStringLiteral("cat.png"), false},
        {QStringLiteral("Cats") + QChar(0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncNames::isValidComponent(c.name), c.valid) << c.name.toStdString();
}

TEST(SyncNames, SeventeenDataFiles) {
    EXPECT_EQ(SyncNames::dataFileNames().size(), 17);
    EXPECT_TRUE(SyncNames::isDataFileName(QStringLiteral("meetings.json")));
    EXPECT_FALSE(SyncNames::isDataFileName(QStringLiteral("cloudsync.json")));
    EXPECT_FALSE(SyncNames::isDataFileName(QStringLiteral("Settings.json")));
}

TEST(CommunityRules, PackNameProblems) {
    const QString slash = QStringLiteral("pack name can't contain \"/\", \"\\\", or \"..\"");
    struct Case {
        QString name;
        std::optional<QString> problem;
    };
    const QList<Case> cases{
        {QStringLiteral("Cats"), std::nullopt},
        {QStringLiteral(" \n "), QStringLiteral("give the pack a name")},
        {QStringLiteral("  ") + QString(80, u'n') + QStringLiteral(" \n"), std::nullopt},
        {QString(81, u'n'), QStringLiteral("pack name too long (max 80 characters)")},
        {QStringLiteral(" .Cats"), QStringLiteral("pack name can't start with a dot")},
        {QStringLiteral("Cats/Dogs"), slash},
        {QStringLiteral("Cats\\Dogs"), slash},
        {QStringLiteral("Cats..Dogs"), slash},
        {QStringLiteral("community"),
         QStringLiteral("\"Community\" is reserved \u2014 pick another pack name")},
        {QStringLiteral(" COMMUNITY "),
         QStringLiteral("\"Community\" is reserved \u2014 pick another pack name")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommunityRules::packNameProblem(c.name), c.problem) << c.name.toStdString();
}

TEST(CommunityRules, ContentTypesAndNotes) {
    EXPECT_EQ(CommunityRules::contentTypeRefusal(),
              QStringLiteral("contentType must be one of image/gif, image/jpeg, image/png, image/webp"));
    EXPECT_EQ(CommunityRules::contentTypeForFileExtension(QStringLiteral("JPG")),
              QStringLiteral("image/jpeg"));
    EXPECT_EQ(CommunityRules::contentTypeForFileExtension(QStringLiteral("bmp")), std::nullopt);
    EXPECT_EQ(CommunityRules::contentTypeForFileExtension(QString()), std::nullopt);
    EXPECT_EQ(CommunityRules::noteProblem(QString(1000, u'n')), std::nullopt);
    EXPECT_EQ(CommunityRules::noteProblem(QString(1001, u'n')),
              QStringLiteral("note too long (max 1000 characters)"));
}

} // namespace
