#include "memes/MemeEditFixture.h"
#include "memes/MemeZipArchive.h"
#include "records/JSONFileStore.h"

#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"

#include <QSignalSpy>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Entry = MemeManifestEntry;

QStringList files(const QList<Entry>& entries) {
    QStringList names;
    for (const Entry& entry : entries)
        names << entry.file;
    return names;
}

// The id of the meme holding the slot, or "" when none does.
QString holder(const QMap<MemeMascotSlot, Meme>& slots, MemeMascotSlot slot) {
    const auto it = slots.find(slot);
    return it == slots.end() ? QString() : it->id;
}

} // namespace

TEST_F(MemeEditTest, ImportStoresUniqueNamesWithGuessedTagsAndDisplayNames) {
    folder(memes("Cats"), {});
    putFile(memes("lol.png"), pngBytes()); // an untagged image already in the folder
    const auto lib = library();
    using R = MemeLibrary::ImportResult;

    EXPECT_EQ(runTask(lib->importImages({source("cat.png")}, std::nullopt, "my-memes")),
              (R{{"cat.png"}, {}}));
    EXPECT_EQ(runTask(lib->importImages({source("cat.png")}, std::nullopt, "my-memes")),
              (R{{"cat-2.png"}, {}}));
    EXPECT_EQ(runTask(lib->importImages({source("cat.png"), source("cat.png"), source("cat.png")},
                                        MemeEmotion::smug, "cats")),
              (R{{"cat.png", "cat-2.png", "cat-3.png"}, {}}));

    const R guessed = runTask(lib->importImages(
        {source("lol_cat.gif"), source("Sad.png"), source("happy-dance.gif"), source("cat_lol.gif"),
         source("lol.png"), source(".hidden.png"), source("notes.png", "just words"), source("my cat.png")},
        std::nullopt, "my-memes"));
    EXPECT_EQ(guessed.imported, (QStringList{"lol_cat.gif", "Sad.png", "happy-dance.gif", "cat_lol.gif",
                                             "lol-2.png", "my cat.png"}));
    EXPECT_EQ(guessed.failed, (QStringList{".hidden.png", "notes.png"}));

    const QList<Entry> root = manifestAt(memes());
    EXPECT_EQ(root.mid(root.size() - 6), (QList<Entry>{
                                             {"lol_cat.gif", {"amused"}, std::nullopt, "Lol cat"},
                                             {"Sad.png", {"sad"}, std::nullopt, "Sad"},
                                             {"happy-dance.gif", {}, std::nullopt, "Happy dance"},
                                             {"cat_lol.gif", {}, std::nullopt, "Cat lol"},
                                             {"lol-2.png", {"amused"}, std::nullopt, "Lol 2"},
                                             {"my cat.png", {}, std::nullopt, "My cat"},
                                         }));
    EXPECT_EQ(manifestAt(memes("Cats")).first(), (Entry{"cat.png", {"smug"}, std::nullopt, "Cat"}));
    EXPECT_EQ(readFile(memes("Cats/cat-3.png")), readFile(path("in/4/cat.png")));
    // The library has reloaded: the tagged imports are memes.
    EXPECT_EQ(lib->folders().at(1).memeCount, 3);
}

TEST_F(MemeEditTest, ImportIntoAFolderItCannotWriteFailsEveryInput) {
    folder(memes("Community/Pack"), {{"p.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const auto before = snapshot(memes());
    for (const QString id : {"community/pack", "nowhere"}) {
        const auto result = runTask(lib->importImages({source("a.png"), source("b.gif")}, std::nullopt, id));
        EXPECT_EQ(result, (MemeLibrary::ImportResult{{}, {"a.png", "b.gif"}}));
    }
    EXPECT_EQ(snapshot(memes()), before);
}

TEST_F(MemeEditTest, EmptyImportAndTagSwitchesWriteAsTheyShould) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    QSignalSpy changed(lib.get(), &MemeLibrary::didChange);
    FileWriteCounter writes(memes(), "memes.json");

    runTask(lib->importImages({}, std::nullopt, "my-memes"));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(changed.count(), 1);

    runTask(lib->setTag("a.png", MemeEmotion::amused, true, "my-memes")); // already there
    EXPECT_EQ(writes.count(), 1);
    runTask(lib->setTag("a.png", MemeEmotion::sad, true, "my-memes"));
    runTask(lib->setTag("a.png", MemeEmotion::smug, false, "my-memes")); // absent: still written
    EXPECT_EQ(writes.count(), 3);
    runTask(lib->setTag("a.png", MemeEmotion::amused, false, "my-memes"));
    runTask(lib->setTag("missing.png", MemeEmotion::sad, true, "my-memes"));
    EXPECT_EQ(writes.count(), 4);
    EXPECT_EQ(manifestAt(memes()), (QList<Entry>{{"a.png", {"sad"}, {}, {}}}));
    EXPECT_EQ(lib->memes().first().emotions, QSet<MemeEmotion>{MemeEmotion::sad});
}

TEST_F(MemeEditTest, AMascotSlotHasOneHolderAmongTheUsersFolders) {
    folder(memes(), {{"a.gif", {"amused"}, {}, {}}});
    folder(memes("Cats"),
           {{"b.gif", {"default", "sad", "default"}, {}, {}}, {"c.gif", {"sleeping"}, {}, {}}});
    folder(memes("Community/Pack"), {{"p.gif", {"default", "sleeping"}, {}, {}}});
    folder(path("starter"), {{"s.gif", {"default", "sleeping"}, {}, {}}});
    const auto lib = library(path("starter"));

    auto slots = runTask(lib->mascotMemes());
    EXPECT_EQ(holder(slots, MemeMascotSlot::default_), "b.gif");
    EXPECT_EQ(holder(slots, MemeMascotSlot::sleeping), "c.gif");

    FileWriteCounter rootWrites(memes(), "memes.json");
    FileWriteCounter catWrites(memes("Cats"), "memes.json");
    FileWriteCounter packWrites(memes("Community/Pack"), "memes.json");
    runTask(lib->setMascotMeme(MemeMascotSlot::default_, "a.gif", "my-memes"));
    EXPECT_EQ(manifestAt(memes()), (QList<Entry>{{"a.gif", {"amused", "default"}, {}, {}}}));
    EXPECT_EQ(manifestAt(memes("Cats")).first().emotions, QStringList{"sad"});
    EXPECT_EQ(rootWrites.count(), 1);
    EXPECT_EQ(catWrites.count(), 1);
    EXPECT_EQ(packWrites.count(), 0);
    EXPECT_EQ(holder(runTask(lib->mascotMemes()), MemeMascotSlot::default_), "a.gif");

    // A missing target still clears the slot everywhere; the starter meme then stands in.
    runTask(lib->setMascotMeme(MemeMascotSlot::sleeping, "gone.gif", "cats"));
    EXPECT_EQ(manifestAt(memes("Cats")).at(1).emotions, QStringList());
    slots = runTask(lib->mascotMemes());
    EXPECT_EQ(holder(slots, MemeMascotSlot::sleeping), "s.gif");
    EXPECT_FALSE(slots.find(MemeMascotSlot::sleeping)->folderID);

    // Clearing a slot the entry does not carry writes nothing.
    runTask(lib->clearMascotMeme(MemeMascotSlot::sleeping, "a.gif", "my-memes"));
    EXPECT_EQ(rootWrites.count(), 1);
    runTask(lib->clearMascotMeme(MemeMascotSlot::default_, "a.gif", "my-memes"));
    EXPECT_EQ(manifestAt(memes()).first().emotions, QStringList{"amused"});
    EXPECT_EQ(holder(runTask(lib->mascotMemes()), MemeMascotSlot::default_), "s.gif");
}

TEST_F(MemeEditTest, DeleteRemovesTheEntryAndItsFileButNothingOutsideTheFolder) {
    putFile(path("outside.png"), pngBytes());
    folder(memes(), {{"a.png", {"amused"}, {}, {}}, {"b.png", {"sad"}, {}, {}}});
    putFile(memes("memes.json"), manifestJson({{"a.png", {"amused"}, {}, {}},
                                               {"b.png", {"sad"}, {}, {}},
                                               {"../outside.png", {"sad", "default"}, {}, {}}}));
    const auto lib = library();

    runTask(lib->deleteMeme("a.png", "my-memes"));
    EXPECT_FALSE(QFile::exists(memes("a.png")));
    EXPECT_EQ(files(manifestAt(memes())), (QStringList{"b.png", "../outside.png"}));

    // An entry naming a place outside its folder is never acted on.
    const auto before = snapshot(path(""));
    runTask(lib->deleteMeme("../outside.png", "my-memes"));
    runTask(lib->setTag("../outside.png", MemeEmotion::smug, true, "my-memes"));
    runTask(lib->clearMascotMeme(MemeMascotSlot::default_, "../outside.png", "my-memes"));
    EXPECT_EQ(snapshot(path("")), before);
}

TEST_F(MemeEditTest, UniqueFileNames) {
    const QString dir = path("names");
    const auto in = [&dir](const QList<Entry>& entries = {}) {
        return FolderState{"names", "names", false, true, dir, entries};
    };
    putFile(dir + "/cat.png", "x");
    putFile(dir + "/cat", "x");
    EXPECT_EQ(MemeLibrary::uniqueFilename("dog.png", in()), "dog.png");
    EXPECT_EQ(MemeLibrary::uniqueFilename("cat.png", in()), "cat-2.png");
    EXPECT_EQ(MemeLibrary::uniqueFilename("cat.png", in({{"cat-2.png", {}, {}, {}}})), "cat-3.png");
    EXPECT_EQ(MemeLibrary::uniqueFilename("cat", in()), "cat-2");
    EXPECT_EQ(MemeLibrary::uniqueFilename("dog.png", in({{"dog.png", {}, {}, {}}})), "dog-2.png");
    // Only the memes folder itself keeps names of its own.
    EXPECT_EQ(MemeLibrary::uniqueFilename("readme.TXT", in()), "readme.TXT");
    EXPECT_EQ(MemeLibrary::uniqueFilename("readme.TXT", {"my-memes", "My Memes", false, true, dir, {}}),
              "readme-2.TXT");

    putFile(dir + "/x.png", "x");
    for (int n = 2; n <= 999; ++n)
        putFile(dir + QString("/x-%1.png").arg(n), "x");
    const QString last = MemeLibrary::uniqueFilename("x.png", in());
    EXPECT_TRUE(QRegularExpression("^x-[0-9A-F]{8}\\.png$").match(last).hasMatch()) << last.toStdString();
}

TEST_F(MemeEditTest, GuessedEmotionsAndDisplayNames) {
    const struct {
        QString file;
        std::optional<MemeEmotion> emotion;
    } guesses[] = {
        {"lol_cat.gif", MemeEmotion::amused},
        {"Sad.png", MemeEmotion::sad},
        {"happy-dance.gif", std::nullopt},
        {"cat_lol.gif", std::nullopt},
        {"OMG wow.png", MemeEmotion::shocked},
        {"sideeye.webp", MemeEmotion::skeptical},
        {"smug.face.gif", MemeEmotion::smug},
        {"devotion", MemeEmotion::devoted},
        {"---.gif", std::nullopt},
        {"victory.lap.gif", MemeEmotion::celebrating},
    };
    for (const auto& c : guesses)
        EXPECT_EQ(MemeLibrary::guessEmotion(c.file), c.emotion) << c.file.toStdString();
    EXPECT_EQ(MemeLibrary::displayName("this-is-fine.gif"), "This is fine");
    EXPECT_EQ(MemeLibrary::displayName("my_cat.final.png"), "My cat final");
    EXPECT_EQ(MemeLibrary::displayName("---.gif"), "---.gif");
}

TEST_F(MemeEditTest, AManifestThatCannotBeWrittenIsLoggedAndTheEditLost) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    // A folder in the manifest's place: the atomic replace fails.
    QFile::remove(memes("memes.json"));
    QDir().mkpath(memes("memes.json"));
    const LogCapture log;
    runTask(lib->setTag("a.png", MemeEmotion::sad, true, "my-memes"));
    EXPECT_EQ(log.count("rurez: meme library: FAILED to save manifest: "), 1);
    EXPECT_TRUE(lib->memes().isEmpty()); // the reload read the disk: untagged again
}

// The memes folder itself holds My Memes' images beside the names the library keeps there (the
// community container, the switches, the manifest, the guide). No way of putting an image there
// takes one of those names, in any letter case: it gets the suffixed name a clash gives instead, and
// the library's own files keep working.
TEST_F(MemeEditTest, ImagesPutInMyMemesNeverTakeTheNamesTheLibraryKeepsThere) {
    enum class Way { import, slotDrop, move, pack };
    const struct {
        Way way;
        QString name;
        QString stored;
    } cases[] = {
        {Way::import, "Community", "Community-2"},     {Way::import, "README.TXT", "README-2.TXT"},
        {Way::import, "Memes.JSON", "Memes-2.JSON"},   {Way::slotDrop, "folders.json", "folders-2.json"},
        {Way::move, "folders.json", "folders-2.json"}, {Way::move, "community", "community-2"},
        {Way::pack, "FOLDERS.JSON", "FOLDERS-2.JSON"},
    };
    const QStringList ways{"import", "drop on a mascot slot", "move", "pack import"};
    // The library's own entries of the folder, each of the kind it is.
    const QMap<QString, bool> own{
        {"Community", true}, {"folders.json", false}, {"memes.json", false}, {"README.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ways.at(int(c.way)).toStdString() + " " + c.name.toStdString());
        QDir(memes()).removeRecursively();
        folder(memes(), {{"a.png", {"amused"}, {}, {}}});
        folder(memes("Cats"), {{c.name, {"sad"}, {}, {}}});
        const auto lib = library();

        QString stored;
        switch (c.way) {
        case Way::import:
            stored =
                runTask(lib->importImages({source(c.name)}, MemeEmotion::sad, "my-memes")).imported.value(0);
            break;
        case Way::slotDrop:
            stored = runTask(lib->importImages({source(c.name)}, std::nullopt, "my-memes")).imported.value(0);
            runTask(lib->setMascotMeme(MemeMascotSlot::default_, stored, "my-memes"));
            break;
        case Way::move:
            runTask(lib->moveToFolder(c.name, "cats", "my-memes"));
            stored = manifestAt(memes()).last().file;
            break;
        case Way::pack: {
            const QString pack = path("pack-" + c.name);
            folder(pack, {{c.name, {"sad"}, {}, {}}});
            MemeZipArchive::create(pack, path("pack.zip"));
            stored = runTask(lib->importPack(path("pack.zip"))).imported.value(0);
            break;
        }
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(readFile(memes(stored)), pngBytes());
        for (const QFileInfo& entry : QDir(memes()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            EXPECT_FALSE(entry.fileName().contains(".corrupt")) << entry.fileName().toStdString();
            if (!MemeLibrary::isReservedRootName(entry.fileName()))
                continue;
            EXPECT_TRUE(own.contains(entry.fileName())) << entry.fileName().toStdString();
            EXPECT_EQ(entry.isDir(), own.value(entry.fileName())) << entry.fileName().toStdString();
        }

        // The next load sets nothing aside and finds the image as a meme; downloads can still make
        // their folder.
        const LogCapture log;
        const auto next = library();
        EXPECT_FALSE(log.contains("corrupt store")) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(std::any_of(next->memes().begin(), next->memes().end(),
                                [&](const Meme& meme) { return meme.id == stored; }));
        if (c.way == Way::slotDrop)
            EXPECT_EQ(holder(runTask(next->mascotMemes()), MemeMascotSlot::default_), stored);
        EXPECT_NO_THROW(JSONFileStore::ensureDirectory(memes("Community/Cats")));
    }
}
