#include "core/Error.h"
#include "core/Json.h"
#include "memes/FolderSettings.h"
#include "memes/Meme.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"
#include "records/MemeEmotionTexts.h"

#include "memes/MemeTestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

QJsonValue json(const char* text) {
    return decodeJsonDocument(QByteArray(text));
}

MemeManifest manifest(const char* text) {
    return MemeManifest::fromJson(json(text));
}

MemeAnimation oneFrame(int width) {
    return MemeAnimation({QImage(width, 1, QImage::Format_RGB32)}, {0.1});
}

} // namespace

TEST(MemeRecordsTest, ManifestEntriesReadStrictlyAndWriteOnlyWhatTheyHold) {
    const MemeManifest m = manifest(R"({"memes": [
        {"file": "a.gif", "emotions": ["amused", "default"], "weight": 2.5, "name": "A"},
        {"file": "b.png", "emotions": [], "weight": null, "name": null, "extra": true}
    ]})");
    ASSERT_EQ(m.memes.size(), 2);
    EXPECT_EQ(m.memes[0], (MemeManifestEntry{"a.gif", {"amused", "default"}, 2.5, "A"}));
    EXPECT_EQ(m.memes[1], (MemeManifestEntry{"b.png", {}, std::nullopt, std::nullopt}));

    const QJsonObject written = m.memes[1].toJson().toObject();
    EXPECT_EQ(written.keys(), (QStringList{"emotions", "file"}));
    EXPECT_EQ(MemeManifest::fromJson(m.toJson()), m);

    for (const char* broken : {
             R"({})",
             R"({"memes": null})",
             R"({"memes": [{"file": "a.gif"}]})",
             R"({"memes": [{"emotions": ["amused"]}]})",
             R"({"memes": [{"file": 3, "emotions": []}]})",
             R"({"memes": [{"file": "a.gif", "emotions": "amused"}]})",
             R"({"memes": [{"file": "a.gif", "emotions": ["amused", 4]}]})",
             R"({"memes": [{"file": "a.gif", "emotions": [], "weight": "2"}]})",
             R"({"memes": [{"file": "a.gif", "emotions": [], "name": 7}]})",
             R"([])",
         }) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(manifest(broken), DecodeError);
    }
}

TEST(MemeRecordsTest, AnEntryWithAnUnusableFileNameStaysAsWritten) {
    // Such an entry is refused when loading, but a manifest rewritten later must keep it.
    const MemeManifest m = manifest(R"({"memes": [{"file": "../outside.png", "emotions": ["smug"]}]})");
    EXPECT_EQ(m.memes.first().file, "../outside.png");
    EXPECT_EQ(MemeManifest::fromJson(decodeJsonDocument(encodeJsonDocument(m.toJson()))), m);
}

TEST(MemeRecordsTest, WithoutMascotSlotsKeepsEveryOtherTagInOrder) {
    const MemeManifestEntry entry{"x.gif", {"default", "smug", "sleeping", "zesty", "default"}, 3, "X"};
    EXPECT_EQ(entry.withoutMascotSlots(), (MemeManifestEntry{"x.gif", {"smug", "zesty"}, 3, "X"}));
}

TEST(MemeRecordsTest, MemesCompareByWhatPicksThem) {
    const Meme a{"cat.gif", "Cat", {MemeEmotion::amused}, 1, "my-memes", {}, oneFrame(1)};
    Meme b{"cat.gif", "Another name", {MemeEmotion::amused}, 1, std::nullopt, {}, oneFrame(2)};
    EXPECT_EQ(a, b);
    b.weight = 2;
    EXPECT_NE(a, b);
    b.weight = 1;
    b.mascotSlots = {MemeMascotSlot::sleeping};
    EXPECT_NE(a, b);
    b.mascotSlots = {};
    b.emotions = {MemeEmotion::amused, MemeEmotion::smug};
    EXPECT_NE(a, b);
}

TEST(MemeRecordsTest, FolderSettingsReadMissingMapsAsEmptyAndNeedEveryFlag) {
    EXPECT_EQ(FolderSettings::fromJson(json(R"({"folders": {}})")), FolderSettings());
    EXPECT_EQ(FolderSettings::fromJson(json(R"({"folders": null, "community": null})")), FolderSettings());

    const FolderSettings read = FolderSettings::fromJson(json(
        R"({"folders": {"my-memes": {"enabled": false}}, "community": {"community/cats": {"enabled": true}}})"));
    EXPECT_FALSE(read.folders.value("my-memes").enabled);
    EXPECT_TRUE(read.community.value("community/cats").enabled);

    for (const char* broken : {R"({"folders": {"cats": {}}})", R"({"folders": {"cats": {"enabled": "no"}}})",
                               R"({"community": []})", R"([])"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW(FolderSettings::fromJson(json(broken)), DecodeError);
    }

    EXPECT_EQ(encodeJsonDocument(FolderSettings().toJson()),
              QByteArray("{\n    \"community\": {\n    },\n    \"folders\": {\n    }\n}\n"));
    FolderSettings off;
    off.folders.insert("my-memes", {false});
    EXPECT_EQ(QJsonDocument::fromJson(encodeJsonDocument(off.toJson())).object(),
              json(R"({"community": {}, "folders": {"my-memes": {"enabled": false}}})").toObject());
}

TEST(MemeRecordsTest, TheCurationGuideListsEveryTagWithItsGloss) {
    const QString guide = MemeLibrary::curationReadme();
    EXPECT_TRUE(guide.startsWith("WOBBLEFEN — MEME LIBRARY\n\nMeme mode:"));
    EXPECT_FALSE(guide.contains('\r'));
    const QStringList lines = guide.split('\n');
    const qsizetype heading = lines.indexOf("EMOTION TAGS (pick from these exactly):");
    ASSERT_GE(heading, 0);
    const QList<MemeEmotion> emotions = allEnumValues<MemeEmotion>();
    for (qsizetype i = 0; i < emotions.size(); ++i)
        EXPECT_EQ(lines.value(heading + 1 + i),
                  "- " + enumName(emotions[i]) + ": " + classifierDescription(emotions[i]));
    EXPECT_EQ(lines.value(heading + 1 + emotions.size()), "");
    EXPECT_EQ(lines.value(heading + 2 + emotions.size()), "NOTES");
    for (
        const char* piece :
        {"FOLDERS", "HOW TO ADD A MEME", "\"My Memes\"", "\"Community\"", "folders.json",
         "Settings → Companion → \"Edit library…\" → \"New folder\"", "\"Community memes…\"",
         "\"Reload library\"",
         R"({ "file": "this-is-fine.gif", "emotions": ["frustrated"], "weight": 1.0, "name": "This is fine" })"}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(guide.contains(QString::fromUtf8(piece)));
    }
}
