#include "memes/MemeEditFixture.h"
#include "memes/MemeLibraryError.h"
#include "memes/MemeZipArchive.h"
#include "records/JSONFileStore.h"

#include "support/LogCapture.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDirIterator>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Entry = MemeManifestEntry;

// One entry of a test archive.
struct ZipItem {
    QString name;
    QByteArray data;
    mode_t type = AE_IFREG;
    QString link = {}; // a symbolic link's target
    QString hardlink = {};
    qint64 zeros = 0; // extra bytes of zeros after data, for archives that unpack large
};

// Writes a zip archive with libarchive, as hostile as asked.
void writeZip(const QString& path, const QList<ZipItem>& items, const char* options = nullptr) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (options) {
        ASSERT_EQ(archive_write_set_options(a, options), ARCHIVE_OK) << archive_error_string(a);
    }
    archive_write_set_passphrase(a, "secret");
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const ZipItem& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.toUtf8().constData());
        archive_entry_set_filetype(e, item.type);
        archive_entry_set_perm(e, 0644);
        if (!item.link.isEmpty())
            archive_entry_set_symlink(e, item.link.toUtf8().constData());
        if (!item.hardlink.isEmpty())
            archive_entry_set_hardlink(e, item.hardlink.toUtf8().constData());
        archive_entry_set_size(e, item.type == AE_IFREG ? item.data.size() + item.zeros : 0);
        archive_write_header(a, e);
        if (item.type == AE_IFREG) {
            archive_write_data(a, item.data.constData(), size_t(item.data.size()));
            const QByteArray block(1 << 20, '\0');
            for (qint64 left = item.zeros; left > 0; left -= block.size())
                archive_write_data(a, block.constData(), size_t(std::min<qint64>(left, block.size())));
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Rewrites the file type that the archive's central directory records for `name` (the zip writer
// refuses to store devices and pipes, but a hostile archive can claim them).
void setUnixType(const QString& path, const QByteArray& name, quint16 mode) {
    QByteArray bytes = readFile(path);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        const int nameLength = quint8(bytes[at + 28]) | quint8(bytes[at + 29]) << 8;
        if (bytes.mid(at + 46, nameLength) != name)
            continue;
        bytes[at + 5] = 3; // made on Unix
        bytes[at + 40] = char(mode & 0xff);
        bytes[at + 41] = char(mode >> 8);
    }
    putFile(path, bytes);
}

} // namespace

TEST_F(MemeEditTest, AnExportedPackImportsIntoAFreshLibraryWithoutSlotTags) {
    folder(memes(), {{"a.png", {"amused", "default"}, 2.0, "Alpha"}, {"b.png", {"sleeping", "sad"}, {}, {}}});
    putFile(memes("memes.json"), manifestJson({{"a.png", {"amused", "default"}, 2.0, "Alpha"},
                                               {"b.png", {"sleeping", "sad"}, {}, {}},
                                               {"gone.png", {"smug"}, {}, {}}}));
    folder(memes("Cats"), {{"c.png", {"sad"}, {}, {}}});
    const auto lib = library();
    const QString pack = path("out/pack.zip");
    QDir().mkpath(path("out"));
    runTask(lib->exportPack(pack));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"pack.zip"});
    EXPECT_TRUE(workingFolders().isEmpty());

    // The archive holds the manifest without slot tags and the files that exist, and nothing else (not
    // the folder the manifest was written through).
    QDir().mkpath(path("unpacked"));
    MemeZipArchive::extract(pack, path("unpacked"));
    EXPECT_EQ(
        QDir(path("unpacked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{"a.png", "b.png", "memes.json"}));
    EXPECT_EQ(manifestAt(path("unpacked")), (QList<Entry>{{"a.png", {"amused"}, 2.0, "Alpha"},
                                                          {"b.png", {"sad"}, {}, {}},
                                                          {"gone.png", {"smug"}, {}, {}}}));

    MemeLibrary fresh(path("fresh"), std::nullopt);
    runTask(fresh.reload());
    const auto result = runTask(fresh.importPack(pack));
    EXPECT_EQ(result, (MemeLibrary::ImportResult{{"a.png", "b.png"}, {"gone.png"}}));
    EXPECT_EQ(manifestAt(path("fresh")),
              (QList<Entry>{{"a.png", {"amused"}, 2.0, "Alpha"}, {"b.png", {"sad"}, {}, "B"}}));
    EXPECT_EQ(readFile(path("fresh/a.png")), readFile(memes("a.png")));
    EXPECT_EQ(fresh.count(), 2);
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST_F(MemeEditTest, PackLayoutsListedAndUnlistedImages) {
    folder(memes(), {{"lol.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const QByteArray png = pngBytes();

    // Only a folder pack/ with images.
    writeZip(path("folder.zip"), {{"pack/", {}, AE_IFDIR}, {"pack/sad_face.png", png}, {"pack/x.png", png}});
    EXPECT_EQ(runTask(lib->importPack(path("folder.zip"))),
              (MemeLibrary::ImportResult{{"sad_face.png", "x.png"}, {}}));

    // A manifest, listed images, two unlisted ones, a readme and a listed file outside the pack.
    putFile(path("secret.png"), png);
    writeZip(path("mixed.zip"), {{"memes.json", manifestJson({{"lol.png", {"smug", "default"}, 3.0, "Mine"},
                                                              {"../../secret.png", {"sad"}, {}, {}},
                                                              {"text.gif", {"sad"}, {}, {}}})},
                                 {"lol.png", png},
                                 {"text.gif", "words"},
                                 {"wow.png", png},
                                 {"plain.png", png},
                                 {"README.md", "hi"}});
    const auto mixed = runTask(lib->importPack(path("mixed.zip")));
    EXPECT_EQ(mixed.imported, (QStringList{"lol-2.png", "plain.png", "wow.png"}));
    EXPECT_EQ(mixed.failed, (QStringList{"../../secret.png", "text.gif"}));
    const QList<Entry> root = manifestAt(memes());
    EXPECT_EQ(root.mid(3), (QList<Entry>{{"lol-2.png", {"smug", "default"}, 3.0, "Mine"},
                                         {"plain.png", {}, {}, "Plain"},
                                         {"wow.png", {"shocked"}, {}, "Wow"}}));
    EXPECT_FALSE(QFile::exists(memes("secret.png")));
    EXPECT_TRUE(workingFolders().isEmpty());
}

// The root of the memes folder holds the library's own names beside My Memes' images: a pack's
// image never takes one of them, in any letter case, but a suffixed name instead.
TEST_F(MemeEditTest, PackImagesNeverTakeTheNamesOfTheRootsOwnFiles) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const QByteArray png = pngBytes();
    writeZip(path("reserved.zip"), {{"memes.json", manifestJson({{"Folders.json", {"sad"}, {}, {}},
                                                                 {"MEMES.JSON", {"sad"}, {}, {}},
                                                                 {"readme.TXT", {"sad"}, {}, {}}})},
                                    {"Folders.json", png},
                                    {"MEMES.JSON", png},
                                    {"readme.TXT", png},
                                    {"Community", png},
                                    {"folders.json", png}});
    const auto result = runTask(lib->importPack(path("reserved.zip")));
    ASSERT_EQ(result.imported.size(), 5) << result.imported.join(u' ').toStdString();
    // The listed images in their order, then the others in the order the folder lists them.
    EXPECT_EQ(result.imported.first(3), (QStringList{"Folders-2.json", "MEMES-2.JSON", "readme-2.TXT"}));
    EXPECT_EQ(QSet<QString>(result.imported.begin() + 3, result.imported.end()),
              (QSet<QString>{"Community-2", "folders-2.json"}));
    EXPECT_EQ(result.failed, QStringList());
    for (const char* name : {"Folders.json", "MEMES.JSON", "readme.TXT", "Community", "folders.json"})
        EXPECT_FALSE(QFileInfo::exists(memes(name))) << name;
    for (const QString& name : result.imported)
        EXPECT_TRUE(QFileInfo(memes(name)).isFile()) << name.toStdString();
    // Subscribing can still make the community container.
    EXPECT_NO_THROW(JSONFileStore::ensureDirectory(memes("Community/Cats")));
}

// A manifest is read no further than a pack can hold files: its other entries name nothing.
TEST_F(MemeEditTest, AnImportReadsNoMoreManifestEntriesThanAPackHoldsFiles) {
    folder(memes(), {});
    const auto lib = library();
    QList<Entry> listed;
    for (int i = 0; i < 5000; ++i)
        listed.append({QStringLiteral("missing-%1.png").arg(i), {"sad"}, {}, {}});
    writeZip(path("long.zip"), {{"memes.json", manifestJson(listed)}, {"one.png", pngBytes()}});
    const auto result = runTask(lib->importPack(path("long.zip")));
    EXPECT_EQ(result.imported, QStringList{"one.png"});
    EXPECT_EQ(result.failed.size(), MemeZipArchive::Limits().maxEntries);
    EXPECT_EQ(result.failed.last(),
              QStringLiteral("missing-%1.png").arg(MemeZipArchive::Limits().maxEntries - 1));
}

TEST_F(MemeEditTest, APackWithoutImagesFailsAndChangesNothing) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const auto before = snapshot(memes());
    writeZip(path("empty.zip"), {{"memes.json", manifestJson({})}, {"README.md", "hi"}, {"notes.txt", "x"}});
    try {
        runTask(lib->importPack(path("empty.zip")));
        FAIL() << "imported";
    } catch (const MemeLibraryError& e) {
        EXPECT_EQ(e.description(), "not a meme pack (no images found)");
    }
    EXPECT_EQ(snapshot(memes()), before);
    EXPECT_TRUE(workingFolders().isEmpty());
}

TEST_F(MemeEditTest, HostileArchivesFailWithoutWritingAnywhere) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    const QByteArray png = pngBytes();
    QList<ZipItem> many;
    for (int i = 0; i < 1001; ++i)
        many.append({QString("m%1.png").arg(i), png});
    const struct {
        const char* label;
        QList<ZipItem> items;
        const char* options = nullptr;
        quint16 claimedType = 0; // set on "x.png" afterwards
    } cases[] = {
        {"dot-dot", {{"ok.png", png}, {"../escape.png", png}}},
        {"nested dot-dot", {{"a/../../escape.png", png}}},
        {"absolute", {{"/tmp/escape.png", png}}},
        {"backslash", {{"..\\escape.png", png}}},
        {"symbolic link", {{"link.png", {}, AE_IFLNK, "/etc/hostname"}}},
        {"device", {{"x.png", png}}, nullptr, 0020644},
        {"symbolic link by mode", {{"x.png", "/etc/hostname"}}, nullptr, 0120777},
        {"encrypted", {{"x.png", png}}, "zip:encryption=zipcrypt"},
        {"too many entries", many},
        {"one entry over 64 MiB", {{"bomb.png", png, AE_IFREG, {}, {}, qint64(64) << 20}}},
    };
    const auto disk = snapshot(path(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString zip = path("hostile.zip");
        writeZip(zip, c.items, c.options);
        if (c.claimedType)
            setUnixType(zip, "x.png", c.claimedType);
        const auto before = snapshot(path(""));
        const LogCapture log;
        std::optional<MemeLibraryError> error;
        try {
            runTask(lib->importPack(zip));
        } catch (const MemeLibraryError& e) {
            error = e;
        }
        EXPECT_EQ(error, MemeLibraryError::archiveFailed("archive"));
        EXPECT_EQ(log.count("rurez: meme library: archive extract failed: "), 1)
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(snapshot(path("")), before);
        QFile::remove(zip);
    }
    EXPECT_EQ(snapshot(path("")), disk);
    EXPECT_FALSE(QFile::exists("/tmp/escape.png"));

    // Not a zip at all.
    putFile(path("words.zip"), "just words");
    const LogCapture log;
    EXPECT_THROW(runTask(lib->importPack(path("words.zip"))), MemeLibraryError);
    EXPECT_EQ(log.count("rurez: meme library: archive extract failed: "), 1);
}

TEST_F(MemeEditTest, ArchivesUnpackingPastTheTotalLimitFail) {
    QList<ZipItem> items;
    for (int i = 0; i < 4; ++i)
        items.append({QString("z%1.png").arg(i), {}, AE_IFREG, {}, {}, 1000});
    writeZip(path("total.zip"), items);
    QDir().mkpath(path("out"));
    EXPECT_THROW(MemeZipArchive::extract(path("total.zip"), path("out"), {1000, 1000, 3999}),
                 MemeLibraryError);
    QDir(path("out")).removeRecursively();
    QDir().mkpath(path("out"));
    EXPECT_NO_THROW(MemeZipArchive::extract(path("total.zip"), path("out"), {1000, 1000, 4000}));
    EXPECT_EQ(QFileInfo(path("out/z3.png")).size(), 1000);
}

TEST_F(MemeEditTest, AFailedExportLeavesNothingAtTheDestination) {
    folder(memes(), {{"a.png", {"amused"}, {}, {}}});
    const auto lib = library();
    putFile(path("out/pack.zip"), "old");
    // The destination's folder cannot be written: the archive is never created.
    QFile::setPermissions(path("out"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const LogCapture log;
    if (::geteuid() == 0) {
        // root writes anyway: a missing folder fails instead.
        EXPECT_THROW(runTask(lib->exportPack(path("missing/pack.zip"))), MemeLibraryError);
    } else {
        EXPECT_THROW(runTask(lib->exportPack(path("out/pack.zip"))), MemeLibraryError);
    }
    QFile::setPermissions(path("out"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(log.count("rurez: meme library: archive create failed: "), 1);
    EXPECT_EQ(readFile(path("out/pack.zip")), "old");
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"pack.zip"});
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_TRUE(workingFolders().isEmpty());
}

// A short entry whose header declares a larger size must not become a file of the declared size.
TEST_F(MemeEditTest, AnEntryIsNeverGrownToTheSizeItsHeaderClaims) {
    static const unsigned char claim[] = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x64, 0xaa, 0x8c, 0x01, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x5d, 0x83, 0x16, 0xdc, 0x8c, 0x03, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x2e, 0x2e, 0x2f, 0x65, 0x73, 0x63, 0x61,
        0x70, 0x65, 0x2e, 0x74, 0x78, 0x74, 0xab, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2e, 0x2e, 0x03,
        0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x64, 0xaa, 0x8c, 0x5d, 0x83, 0x16, 0xdc, 0x8c};
    putFile(path("claim.zip"), QByteArray(reinterpret_cast<const char*>(claim), sizeof claim));
    QDir().mkpath(path("out"));
    try {
        MemeZipArchive::extract(path("claim.zip"), path("out"), {50, 1024 * 1024, 4 * 1024 * 1024});
    } catch (const MemeLibraryError&) {
    }
    QDirIterator walk(path("out"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo file(walk.next());
        EXPECT_LE(file.size(), 1024 * 1024) << file.filePath().toStdString();
    }
}
