#include "memes/MemeOperations.h"
#include "memes/MemeEditFixture.h"
#include "memes/MemeLibraryError.h"

using namespace wobblefen;
using namespace wobblefen::test;

TEST_F(MemeEditTest, OperationsPublishTheSummaryOnlyAfterSuccess) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    QStringList published;
    MemeOperations ops(*lib, nullptr, {});
    QObject::connect(&ops, &MemeOperations::summaryPublished,
                     [&published](const QString& line) { published << line; });

    runTask(ops.reloadMemeLibrary());
    runTask(ops.importMemeImages({source("sad.png")}, std::nullopt, "my-memes"));
    EXPECT_EQ(published, (QStringList{"1 memes", "2 memes"}));

    // A failure reaches the caller unchanged and publishes nothing.
    EXPECT_THROW(runTask(ops.createMemeFolder("Community")), MemeLibraryError);
    EXPECT_THROW(runTask(ops.moveMeme("a.png", "my-memes", "nowhere")), MemeLibraryError);
    EXPECT_EQ(published.size(), 2);

    // An export changes nothing and publishes nothing.
    runTask(ops.exportMemePack(path("pack.zip")));
    EXPECT_EQ(published.size(), 2);

    EXPECT_EQ(runTask(ops.createMemeFolder("Cats")), "cats");
    runTask(ops.moveMeme("a.png", "my-memes", "cats"));
    runTask(ops.setMemeFolderEnabled("cats", false));
    EXPECT_EQ(published.mid(2), (QStringList{"2 memes", "2 memes", "1 memes"}));
    EXPECT_EQ(ops.memeFolders().size(), 2);
    EXPECT_EQ(ops.memeFolderEntries("cats").first().file, "a.png");
}
