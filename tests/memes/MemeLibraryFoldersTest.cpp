#include "memes/MemeEditFixture.h"
#include "memes/MemeLibraryError.h"

#include "support/LogCapture.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Entry = MemeManifestEntry;

// Runs a folder operation and gives the library error it threw, if any.
template <typename T> std::optional<MemeLibraryError> errorOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const MemeLibraryError& e) {
        return e;
    }
    return std::nullopt;
}

QStringList folderIDs(const MemeLibrary& lib) {
    QStringList ids;
    for (const MemeFolder& folder : lib.folders())
        ids << folder.id + (folder.enabled ? "" : " (off)");
    return ids;
}

} // namespace

TEST_F(MemeEditTest, FolderNameChecks) {
    const QString empty = "the folder name can't be empty";
    const struct {
        QString name;
        std::optional<QString> reason;
    } cases[] = {
        {"", empty},
        {"   ", empty},
        {"a/b", "folder names can't contain \"/\""},
        {"a..b", "folder names can't contain \"..\""},
        {".hidden", "folder names can't start with a dot"},
        {"community", "\"Community\" is reserved for community packs"},
        {"!!!", "the folder name needs at least one letter or digit"},
        {"My Memes", "\"My Memes\" is taken by the default folder"},
        {"my memes", "\"my memes\" is taken by the default folder"},
        {"Reaction Pics", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemeLibrary::invalidFolderNameReason(c.name), c.reason) << c.name.toStdString();

    const auto lib = library();
    EXPECT_EQ(errorOf(lib->createFolder("a/b")),
              MemeLibraryError::invalidFolderName("folder names can't contain \"/\""));
    EXPECT_EQ(MemeLibraryError::folderIsReadOnly("community/x").description(),
              "\"community/x\" is a community folder — it's read-only");
}

TEST_F(MemeEditTest, CreateRenameAndDeleteUserFolders) {
    folder(memes("Community/Pack"), {{"p.png", {"amused"}, {}, {}}});
    const auto lib = library();
    EXPECT_EQ(runTask(lib->createFolder("Cats")), "cats");
    EXPECT_EQ(readFile(memes("Cats/memes.json")), "{\"memes\": []}");
    EXPECT_EQ(errorOf(lib->createFolder("CATS")), MemeLibraryError::folderExists("CATS"));
    EXPECT_EQ(folderIDs(*lib), (QStringList{"my-memes", "cats", "community/pack"}));

    using E = MemeLibraryError;
    EXPECT_EQ(errorOf(lib->renameFolder("my-memes", "X")), E::folderIsReserved("my-memes"));
    EXPECT_EQ(errorOf(lib->deleteFolder("my-memes")), E::folderIsReserved("my-memes"));
    EXPECT_EQ(errorOf(lib->renameFolder("community/pack", "X")), E::folderIsReadOnly("community/pack"));
    EXPECT_EQ(errorOf(lib->deleteFolder("community/pack")), E::folderIsReadOnly("community/pack"));
    EXPECT_EQ(errorOf(lib->renameFolder("dogs", "X")), E::folderNotFound("dogs"));
    EXPECT_EQ(errorOf(lib->renameFolder("cats", "cats")), E::folderExists("cats"));
    EXPECT_EQ(runTask(lib->renameFolder("cats", "Cats")), "cats");

    // A switched-off folder stays off under its new name; deleting it drops its switch.
    runTask(lib->setFolderEnabled("cats", false));
    putFile(memes("Cats/c.png"), pngBytes());
    EXPECT_EQ(runTask(lib->renameFolder("cats", "Kittens!")), "kittens");
    EXPECT_TRUE(QFile::exists(memes("Kittens!/c.png")));
    EXPECT_EQ(folderIDs(*lib), (QStringList{"my-memes", "kittens (off)", "community/pack"}));
    EXPECT_EQ(lib->folderSettings().folders.keys(), QStringList{"kittens"});

    // Deleting removes a symbolic link inside, never what it points at.
    putFile(path("elsewhere/keep.png"), pngBytes());
    QFile::link(path("elsewhere"), memes("Kittens!/link"));
    runTask(lib->deleteFolder("kittens"));
    EXPECT_FALSE(QFileInfo::exists(memes("Kittens!")));
    EXPECT_TRUE(QFile::exists(path("elsewhere/keep.png")));
    EXPECT_TRUE(lib->folderSettings().folders.isEmpty());
    EXPECT_EQ(folderIDs(*lib), (QStringList{"my-memes", "community/pack"}));
}

TEST_F(MemeEditTest, SwitchingMyMemesOffWritesItsSwitchAndShelvesTheStarters) {
    folder(path("starter"), {{"s.png", {"amused"}, {}, {}}});
    folder(memes("Community/Pack"), {{"p.png", {"amused"}, {}, {}}});
    const auto lib = library(path("starter"));
    EXPECT_EQ(lib->count(), 2);
    runTask(lib->setFolderEnabled("my-memes", false));
    EXPECT_EQ(readFile(memes("folders.json")),
              "{\n    \"community\": {\n    },\n    \"folders\": {\n        \"my-memes\": {\n"
              "            \"enabled\": false\n        }\n    }\n}\n");
    EXPECT_EQ(lib->count(), 1);
    runTask(lib->setFolderEnabled("community/pack", false));
    EXPECT_EQ(lib->count(), 0);
    EXPECT_FALSE(lib->folderSettings().community.value("community/pack").enabled);
    EXPECT_EQ(errorOf(lib->setFolderEnabled("nope", true)), MemeLibraryError::folderNotFound("nope"));
}

TEST_F(MemeEditTest, MovingAMemeKeepsItsTagsUnderAUniqueName) {
    folder(memes(), {{"cat.png", {"amused", "default"}, 2.0, "Cat"}});
    folder(memes("Cats"), {{"cat.png", {"sad"}, {}, {}}});
    folder(memes("Community/Pack"), {{"p.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const QByteArray moved = readFile(memes("cat.png"));

    EXPECT_TRUE(lib->folders().isEmpty() == false);
    runTask(lib->moveToFolder("cat.png", "cats", "cats")); // same folder: nothing
    runTask(lib->moveToFolder("cat.png", "my-memes", "cats"));
    EXPECT_FALSE(QFile::exists(memes("cat.png")));
    EXPECT_EQ(readFile(memes("Cats/cat-2.png")), moved);
    EXPECT_TRUE(manifestAt(memes()).isEmpty());
    EXPECT_EQ(manifestAt(memes("Cats")),
              (QList<Entry>{{"cat.png", {"sad"}, {}, {}}, {"cat-2.png", {"amused", "default"}, 2.0, "Cat"}}));

    using E = MemeLibraryError;
    EXPECT_EQ(errorOf(lib->moveToFolder("p.png", "community/pack", "cats")),
              E::folderIsReadOnly("community/pack"));
    EXPECT_EQ(errorOf(lib->moveToFolder("cat.png", "cats", "community/pack")),
              E::folderIsReadOnly("community/pack"));
    EXPECT_EQ(errorOf(lib->moveToFolder("cat.png", "cats", "dogs")), E::folderNotFound("dogs"));
    EXPECT_EQ(errorOf(lib->moveToFolder("nope.png", "cats", "my-memes")), E::memeNotFound("nope.png"));
}

TEST_F(MemeEditTest, FolderSummariesCountTaggedAndAllEntries) {
    MemeLibrary unloaded(memes(), std::nullopt);
    EXPECT_TRUE(unloaded.folders().isEmpty());
    EXPECT_TRUE(unloaded.folderEntries("my-memes").isEmpty());

    folder(memes(), {{"a.png", {"amused", "default"}, {}, {}}, {"b.png", {"default", "weird"}, {}, {}}});
    putFile(memes("c.png"), pngBytes());
    const auto lib = library();
    const MemeFolder root = lib->folders().first();
    EXPECT_EQ(root, (MemeFolder{"my-memes", "My Memes", false, true, memes(), 1, 3}));
    EXPECT_EQ(lib->folderEntries("my-memes").last().file, "c.png");
    EXPECT_TRUE(lib->folderEntries("none").isEmpty());
}
