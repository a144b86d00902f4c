#include "StorageHelpers.h"

#include "wire/CommunityRules.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QJsonObject memeFile(const QString& filename, const QString& contentType, const QByteArray& data,
                     const QStringList& emotions = {QStringLiteral("amused")}) {
    return QJsonObject{{QStringLiteral("filename"), filename},
                       {QStringLiteral("contentType"), contentType},
                       {QStringLiteral("dataBase64"), QString::fromLatin1(data.toBase64())},
                       {QStringLiteral("emotions"), QJsonArray::fromStringList(emotions)}};
}

QJsonObject pack(const QString& name, const QList<QJsonObject>& files) {
    QJsonArray array;
    for (const QJsonObject& file : files)
        array.append(file);
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("files"), array}};
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffff;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims 100,000 × 100,000 pixels.
QByteArray absurdPng() {
    QByteArray header("IHDR");
    for (const quint32 side : {100000u, 100000u})
        header += QByteArray::fromHex(QByteArray::number(side, 16).rightJustified(8, '0'));
    header += QByteArray::fromHex("0806000000");
    const auto chunk = [](const QByteArray& typeAndData) -> QByteArray {
        return QByteArray::fromHex(QByteArray::number(typeAndData.size() - 4, 16).rightJustified(8, '0')) +
               typeAndData +
               QByteArray::fromHex(QByteArray::number(crc32(typeAndData), 16).rightJustified(8, '0'));
    };
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk(header) + chunk("IEND");
}

class CommunityTest : public ::testing::Test {
protected:
    explicit CommunityTest(BackendServer::Options options = {}) : backend(std::move(options)) {}

    TestBrowser::Page submit(const QString& path, const QJsonObject& body, const TestAccount* account) {
        return browser.postJson(backend.url(path), body,
                                account ? std::optional<QString>(account->token) : std::nullopt);
    }
    TestBrowser::Page submitPack(const QJsonObject& body, const TestAccount& account) {
        return submit(QStringLiteral("/memes/submissions/pack"), body, &account);
    }
    TestBrowser::Page submitMeme(const QJsonObject& body, const TestAccount& account) {
        return submit(QStringLiteral("/memes/submissions"), body, &account);
    }
    QJsonObject mine(const TestAccount& account) {
        return browser.getWithBearer(backend.url(QStringLiteral("/memes/submissions/mine")), account.token)
            .json();
    }
    TestBrowser::Page catalogue(const QByteArray& ifNoneMatch = QByteArray()) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!ifNoneMatch.isEmpty())
            headers.append({"If-None-Match", ifNoneMatch});
        return browser.send("GET", backend.url(QStringLiteral("/memes/community")), QByteArray(), headers);
    }
    QJsonArray folders() { return catalogue().json().value(QStringLiteral("folders")).toArray(); }

    BackendServer backend;
    TestBrowser browser;
    TestAccount a = makeAccount(backend, QStringLiteral("subject-a"));
    TestAccount b = makeAccount(backend, QStringLiteral("subject-b"));
};

TEST_F(CommunityTest, APackGoesFromPendingThroughReviewToTheCatalogue) {
    const TestBrowser::Page empty = catalogue();
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), QJsonObject({{QStringLiteral("folders"), QJsonArray()}}));
    const QByteArray emptyTag = empty.header("ETag").value_or(QByteArray());
    EXPECT_FALSE(emptyTag.isEmpty());

    const QByteArray cat = pictureBytes("png");
    const QByteArray dance = gifBytes();
    QJsonObject body = pack(QStringLiteral("  Cats \n"),
                            {memeFile(QStringLiteral("cat.png"), QStringLiteral("image/png"), cat),
                             memeFile(QStringLiteral("dance.gif"), QStringLiteral("image/gif"), dance,
                                      {QStringLiteral("celebrating"), QStringLiteral("amused")})});
    body.insert(QStringLiteral("note"), QStringLiteral("for the cat people\u001b[2J"));
    const TestBrowser::Page ack = submitPack(body, a);
    ASSERT_EQ(ack.status, 200) << ack.body.toStdString();
    const QString packID = ack.json().value(QStringLiteral("id")).toString();
    EXPECT_FALSE(packID.isEmpty());
    EXPECT_EQ(ack.json().value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(ack.json().value(QStringLiteral("files")).toInt(), 2);

    QJsonObject listing = mine(a);
    EXPECT_EQ(listing.value(QStringLiteral("submissions")).toArray(), QJsonArray());
    ASSERT_EQ(listing.value(QStringLiteral("packs")).toArray().size(), 1);
    QJsonObject entry = listing.value(QStringLiteral("packs")).toArray()[0].toObject();
    EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), packID);
    EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("Cats"));
    EXPECT_EQ(entry.value(QStringLiteral("fileCount")).toInt(), 2);
    EXPECT_EQ(entry.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(entry.value(QStringLiteral("createdAt")).toString(),
              QStringLiteral("2025-03-07T09:30:00.000Z"));
    EXPECT_TRUE(entry.value(QStringLiteral("reviewedAt")).isNull());
    // Nobody else sees it, and nothing is published before review.
    EXPECT_EQ(mine(b), (QJsonObject{{QStringLiteral("submissions"), QJsonArray()},
                                    {QStringLiteral("packs"), QJsonArray()}}));
    EXPECT_EQ(catalogue(emptyTag).status, 304);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/memes/community/") + packID)).status, 404);

    const AdminRun pending = runAdmin(backend, {QStringLiteral("pending")});
    EXPECT_EQ(pending.code, 0);
    EXPECT_TRUE(pending.out.contains(packID));
    EXPECT_TRUE(pending.out.contains(QStringLiteral("\"Cats\"  2 files  account ") + a.id));
    // The note reaches the operator's terminal with its escape sequence written out.
    EXPECT_TRUE(pending.out.contains(QStringLiteral("note: for the cat people\\u{001B}[2J")))
        << pending.out.toStdString();
    backend.clock().advance(60);
    const AdminRun approved = runAdmin(backend, {QStringLiteral("approve"), packID});
    EXPECT_EQ(approved.code, 0) << approved.err.toStdString();
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), packID}).code, 1);
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("pending")}).out,
              QStringLiteral("nothing is waiting for review\n"));

    // Anyone, without a credential, sees the folder under a new tag; that tag then gives 304.
    const TestBrowser::Page published = catalogue();
    const QByteArray tag = published.header("ETag").value_or(QByteArray());
    EXPECT_NE(tag, emptyTag);
    const QJsonArray list = published.json().value(QStringLiteral("folders")).toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Cats"));
    const QJsonArray memes = list[0].toObject().value(QStringLiteral("memes")).toArray();
    ASSERT_EQ(memes.size(), 2);
    const QList<QByteArray> sent{cat, dance};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject meme = memes[i].toObject();
        const QString id = meme.value(QStringLiteral("id")).toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch())
            << id.toStdString();
        EXPECT_EQ(meme.value(QStringLiteral("bytes")).toInt(), sent[i].size());
        EXPECT_EQ(meme.value(QStringLiteral("sha256")).toString(), sha256Of(sent[i]));
        const TestBrowser::Page image = browser.get(backend.url(QStringLiteral("/memes/community/") + id));
        EXPECT_EQ(image.status, 200);
        EXPECT_EQ(sha256Of(image.body), meme.value(QStringLiteral("sha256")).toString());
        EXPECT_EQ(QString::fromLatin1(image.header("Content-Type").value_or(QByteArray())),
                  meme.value(QStringLiteral("contentType")).toString());
    }
    EXPECT_EQ(memes[1].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("dance.gif"));
    EXPECT_EQ(memes[1].toObject().value(QStringLiteral("emotions")).toArray(),
              QJsonArray({QStringLiteral("celebrating"), QStringLiteral("amused")}));
    const TestBrowser::Page unchanged = catalogue(tag);
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.isEmpty());
    EXPECT_EQ(unchanged.header("ETag"), tag);
    EXPECT_EQ(catalogue(emptyTag).status, 200);
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/memes/community")), b.token).json(),
              published.json());

    entry = mine(a).value(QStringLiteral("packs")).toArray()[0].toObject();
    EXPECT_EQ(entry.value(QStringLiteral("status")).toString(), QStringLiteral("approved"));
    EXPECT_EQ(entry.value(QStringLiteral("reviewedAt")).toString(),
              QStringLiteral("2025-03-07T09:31:00.000Z"));

    // A pack of the same name in other letters joins the folder; a name taken there gets a number.
    const QByteArray otherCat = pictureBytes("png", 0, Qt::green);
    const QString secondID =
        submitPack(pack(QStringLiteral("cats"),
                        {memeFile(QStringLiteral("Cat.png"), QStringLiteral("image/png"), otherCat)}),
                   b)
            .json()
            .value(QStringLiteral("id"))
            .toString();
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), secondID}).code, 0);
    const QJsonArray joined = folders();
    ASSERT_EQ(joined.size(), 1);
    ASSERT_EQ(joined[0].toObject().value(QStringLiteral("memes")).toArray().size(), 3);
    EXPECT_EQ(joined[0]
                  .toObject()
                  .value(QStringLiteral("memes"))
                  .toArray()[2]
                  .toObject()
                  .value(QStringLiteral("filename"))
                  .toString(),
              QStringLiteral("Cat 2.png"));

    // A rejection shows with its review time.
    backend.clock().advance(60);
    const QString singleID =
        submitMeme(memeFile(QStringLiteral("dog.jpg"), QStringLiteral("image/jpeg"), pictureBytes("jpeg")), a)
            .json()
            .value(QStringLiteral("id"))
            .toString();
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("reject"), singleID, QStringLiteral("--note"),
                                 QStringLiteral("blurry")})
                  .code,
              0);
    listing = mine(a);
    const QJsonObject rejected = listing.value(QStringLiteral("submissions")).toArray()[0].toObject();
    EXPECT_EQ(rejected.value(QStringLiteral("id")).toString(), singleID);
    EXPECT_EQ(rejected.value(QStringLiteral("filename")).toString(), QStringLiteral("dog.jpg"));
    EXPECT_EQ(rejected.value(QStringLiteral("status")).toString(), QStringLiteral("rejected"));
    EXPECT_EQ(rejected.value(QStringLiteral("emotions")).toArray(), QJsonArray({QStringLiteral("amused")}));
    EXPECT_EQ(rejected.value(QStringLiteral("reviewedAt")).toString(),
              QStringLiteral("2025-03-07T09:32:00.000Z"));
    EXPECT_EQ(folders().size(), 1);

    // The operator removes what should not stay.
    const QString firstMeme = memes[0].toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("remove-meme"), firstMeme}).code, 0);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/memes/community/") + firstMeme)).status, 404);
    EXPECT_EQ(folders()[0].toObject().value(QStringLiteral("memes")).toArray().size(), 2);
    EXPECT_EQ(catalogue(tag).status, 200);
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("remove-folder"), QStringLiteral("Cats")}).code, 0);
    EXPECT_EQ(folders(), QJsonArray());
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("remove-folder"), QStringLiteral("Cats")}).code, 1);
}

TEST_F(CommunityTest, ASingleMemeGoesToTheFolderTheOperatorNames) {
    const QByteArray dog = pictureBytes("webp");
    const QString id = submitMeme(memeFile(QStringLiteral("dog.webp"), QStringLiteral("image/webp"), dog), a)
                           .json()
                           .value(QStringLiteral("id"))
                           .toString();
    ASSERT_FALSE(id.isEmpty());
    const AdminRun withoutFolder = runAdmin(backend, {QStringLiteral("approve"), id});
    EXPECT_EQ(withoutFolder.code, 1);
    EXPECT_FALSE(withoutFolder.err.isEmpty());
    // Folder names are published only when they are plain and not the community folder itself.
    for (const char* folder : {"Community", "../Dogs", ".Dogs", " Dogs", "Do\tgs"})
        EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), id, QStringLiteral("--folder"),
                                     QString::fromLatin1(folder)})
                      .code,
                  1)
            << folder;
    EXPECT_EQ(
        runAdmin(backend, {QStringLiteral("approve"), id, QStringLiteral("--folder"), QStringLiteral("Dogs")})
            .code,
        0);
    const QJsonArray list = folders();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Dogs"));
    EXPECT_EQ(list[0]
                  .toObject()
                  .value(QStringLiteral("memes"))
                  .toArray()[0]
                  .toObject()
                  .value(QStringLiteral("sha256"))
                  .toString(),
              sha256Of(dog));
    EXPECT_EQ(mine(a)
                  .value(QStringLiteral("submissions"))
                  .toArray()[0]
                  .toObject()
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("approved"));
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), QStringLiteral("no-such-id"),
                                 QStringLiteral("--folder"), QStringLiteral("Dogs")})
                  .code,
              1);
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("frobnicate")}).code, 2);
}

TEST_F(CommunityTest, RefusedSubmissionsLeaveNothingBehind) {
    const QByteArray png = pictureBytes("png");
    const auto file = [&](const char* name, const char* type = "image/png", QByteArray data = QByteArray(),
                          QStringList emotions = {QStringLiteral("amused")}) {
        return memeFile(QString::fromUtf8(name), QString::fromLatin1(type), data.isNull() ? png : data,
                        emotions);
    };
    QList<QJsonObject> thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne.append(file(QStringLiteral("%1.png").arg(i).toLatin1().constData()));
    const qint64 mib = 1024 * 1024;
    QJsonObject brokenBase64 = file("cat.png");
    brokenBase64.insert(QStringLiteral("dataBase64"), QStringLiteral("@@not base64@@"));
    QJsonObject numberName = file("cat.png");
    numberName.insert(QStringLiteral("filename"), 7);

    struct Case {
        const char* what;
        bool isPack;
        QByteArray body;
        int status;
        QString reason;
    };
    const auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    const QList<Case> cases{
        {"31 files", true, json(pack(QStringLiteral("Cats"), thirtyOne)), 400,
         QStringLiteral("too many files in one pack (max 30)")},
        {"20 MiB and a byte", true,
         json(pack(QStringLiteral("Cats"), {file("a.png", "image/png", pictureBytes("png", 8 * mib)),
                                            file("b.png", "image/png", pictureBytes("png", 8 * mib)),
                                            file("c.png", "image/png", pictureBytes("png", 4 * mib + 1))})),
         413, QStringLiteral("pack exceeds 20971520 bytes in total")},
        {"a PNG sent as image/gif", true, json(pack(QStringLiteral("Cats"), {file("cat.gif", "image/gif")})),
         400, QStringLiteral("cat.gif: the file is not a readable image/gif image")},
        {"a .png sent as image/gif", true, json(pack(QStringLiteral("Cats"), {file("cat.png", "image/gif")})),
         400, QStringLiteral("cat.png: the file name's extension doesn't match image/gif")},
        {"a text file named .png", true,
         json(pack(QStringLiteral("Cats"), {file("notes.png", "image/png", "just some text")})), 400,
         QStringLiteral("notes.png: the file is not a readable image/png image")},
        {"tag Amused", true,
         json(pack(QStringLiteral("Cats"), {file("cat.png", "image/png", png, {QStringLiteral("Amused")})})),
         400, QStringLiteral("cat.png: unknown emotion tag: Amused")},
        {"pack name community", true, json(pack(QStringLiteral("community"), {file("cat.png")})), 400,
         QStringLiteral("\"Community\" is reserved \u2014 pick another pack name")},
        {"pack name with a slash", true, json(pack(QStringLiteral("Cats/Dogs"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain \"/\", \"\\\", or \"..\"")},
        {"pack name with a control character", true,
         json(pack(QStringLiteral("Cats\u0007"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain control characters")},
        // Names others see hide nothing and turn no text around.
        {"pack name with a direction override", true,
         json(pack(QStringLiteral("Cats\u202Egnp.exe"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain invisible or text-direction characters")},
        {"pack name with an isolate", true, json(pack(QStringLiteral("\u2067Cats"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain invisible or text-direction characters")},
        {"pack name with a zero-width space", true,
         json(pack(QStringLiteral("Ca\u200Bts"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain invisible or text-direction characters")},
        {"pack name with a byte order mark", true,
         json(pack(QStringLiteral("Ca\uFEFFts"), {file("cat.png")})), 400,
         QStringLiteral("pack name can't contain invisible or text-direction characters")},
        {"a file name with a word joiner", true, json(pack(QStringLiteral("Cats"), {file("ca\u2060t.png")})),
         400,
         QStringLiteral("ca\u2060t.png: the file name can't contain invisible or text-direction characters")},
        {"a single meme's name with a direction embedding", false, json(file("\u202Acat.png")), 400,
         QStringLiteral("the file name can't contain invisible or text-direction characters")},
        {"no files", true, json(pack(QStringLiteral("Cats"), {})), 400,
         QStringLiteral("a pack needs at least one file")},
        {"a name twice", true, json(pack(QStringLiteral("Cats"), {file("cat.png"), file("cat.png")})), 400,
         QStringLiteral("duplicate filename in pack: cat.png")},
        {"a file name that is a path", true, json(pack(QStringLiteral("Cats"), {file("../cat.png")})), 400,
         QStringLiteral("../cat.png: the file name must be a plain name")},
        {"broken Base64", true, json(pack(QStringLiteral("Cats"), {brokenBase64})), 400,
         QStringLiteral("cat.png: dataBase64 is not valid Base64")},
        {"an empty file", true,
         json(pack(QStringLiteral("Cats"), {file("cat.png", "image/png", QByteArray(""))})), 400,
         QStringLiteral("couldn't read cat.png")},
        {"an absurd picture size", true,
         json(pack(QStringLiteral("Cats"), {file("huge.png", "image/png", absurdPng())})), 400,
         QStringLiteral("huge.png: the file is not a readable image/png image")},
        {"not JSON", true, "name=Cats", 400, QStringLiteral("The request body must be a JSON object")},
        {"files of the wrong type", true, R"({"name":"Cats","files":{}})", 400,
         QStringLiteral("\"files\" must be an array")},
        {"a file name of the wrong type", true, json(pack(QStringLiteral("Cats"), {numberName})), 400,
         QStringLiteral("\"filename\" must be a string")},
        {"image/jpg", false, json(file("cat.jpg", "image/jpg")), 400,
         QStringLiteral("contentType must be one of image/gif, image/jpeg, image/png, image/webp")},
        {"unknown tags", false,
         json(file("cat.png", "image/png", png,
                   {QStringLiteral("Happy"), QStringLiteral("amused"), QStringLiteral("dance-slot")})),
         400, QStringLiteral("unknown emotion tag: Happy, dance-slot")},
        {"8 MiB and a byte", false,
         json(file("big.png", "image/png", pictureBytes("png", CommunityRules::kMaxSubmissionBytes + 1))),
         413, QStringLiteral("meme exceeds 8388608 bytes")},
        {"a note of 1001 characters", false,
         [&] {
             QJsonObject o = file("cat.png");
             o.insert(QStringLiteral("note"), QString(1001, u'n'));
             return json(o);
         }(),
         400, QStringLiteral("note too long (max 1000 characters)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestBrowser::Page page =
            browser.send("POST",
                         backend.url(c.isPack ? QStringLiteral("/memes/submissions/pack")
                                              : QStringLiteral("/memes/submissions")),
                         c.body, {{"Content-Type", "application/json"}, {"Authorization", a.bearer()}});
        EXPECT_EQ(page.status, c.status);
        EXPECT_EQ(page.reason(), c.reason);
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_submissions")), 0);
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_submission_files")), 0);

    // The limits themselves are taken: a file of exactly 8 MiB, a note of 1000 characters.
    QJsonObject atLimits =
        file("big.png", "image/png", pictureBytes("png", CommunityRules::kMaxSubmissionBytes));
    atLimits.insert(QStringLiteral("note"), QString(1000, u'n'));
    EXPECT_EQ(submitMeme(atLimits, a).status, 200);
}

TEST_F(CommunityTest, NamesOthersSeeKeepTheirJoiners) {
    // Emoji sequences and Persian or Indic names need the zero-width joiner and non-joiner.
    const QString family = QStringLiteral("Family \U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString persian = QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0645.png");
    const TestBrowser::Page ack =
        submitPack(pack(family, {memeFile(persian, QStringLiteral("image/png"), pictureBytes("png"))}), a);
    ASSERT_EQ(ack.status, 200) << ack.body.toStdString();
    const QString id = ack.json().value(QStringLiteral("id")).toString();
    // The operator cannot publish under a name that hides text either.
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), id, QStringLiteral("--folder"),
                                 QStringLiteral("Cats\u202E")})
                  .code,
              1);
    EXPECT_EQ(runAdmin(backend, {QStringLiteral("approve"), id}).code, 0);
    const QJsonObject folder = folders()[0].toObject();
    EXPECT_EQ(folder.value(QStringLiteral("name")).toString(), family);
    EXPECT_EQ(folder.value(QStringLiteral("memes")).toArray()[0].toObject().value(QStringLiteral("filename")),
              persian);
}

class PublicNameTest : public CommunityTest {
protected:
    PublicNameTest()
        : CommunityTest({[](server::ServerConfig& config) { config.storage.submissionsPerHour = 1000; }}) {}
};

TEST_F(PublicNameTest, NamesOthersSeeShowEveryCharacterTheyHold) {
    const QByteArray png = pictureBytes("png");
    const QString hidden = QStringLiteral("can't contain invisible or text-direction characters");
    const QString blank = QStringLiteral("needs a visible character");
    const QString stacked = QStringLiteral("can't stack more than 4 marks on one character");
    const QString tooLong = QStringLiteral("can't be longer than 255 bytes");
    const QString lineBreak = QStringLiteral("can't contain line breaks");
    // Four bytes each.
    const auto cats = [](int count) { return QStringLiteral("\U0001F431").repeated(count); };
    const QString england =
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    struct Case {
        const char* what;
        QString name;
        // Empty: the name is taken.
        QString problem;
    };
    const QList<Case> cases{
        {"left-to-right mark", QStringLiteral("Ca\u200Ets"), hidden},
        {"right-to-left mark", QStringLiteral("Ca\u200Fts"), hidden},
        {"Arabic letter mark", QStringLiteral("Ca\u061Cts"), hidden},
        {"inhibit symmetric swapping", QStringLiteral("Ca\u206Ats"), hidden},
        {"nominal digit shapes", QStringLiteral("Ca\u206Fts"), hidden},
        {"invisible times", QStringLiteral("Ca\u2062ts"), hidden},
        {"soft hyphen", QStringLiteral("Ca\u00ADts"), hidden},
        {"Mongolian vowel separator", QStringLiteral("Ca\u180Ets"), hidden},
        {"combining grapheme joiner", QStringLiteral("Ca\u034Fts"), hidden},
        {"tag characters alone", QStringLiteral("Cats\U000E0041\U000E0042"), hidden},
        {"a flag's tags without their end", QStringLiteral("\U0001F3F4\U000E0067\U000E0062"), hidden},
        {"a variation selector other than emoji's", QStringLiteral("Ca\uFE01ts"), hidden},
        {"Hangul fillers only", QStringLiteral("\u3164\u3164\u3164"), hidden},
        {"Braille blanks only", QStringLiteral("\u2800\u2800"), blank},
        {"line separator", QStringLiteral("Ca\u2028ts"), lineBreak},
        {"paragraph separator", QStringLiteral("Ca\u2029ts"), lineBreak},
        {"marks only", QStringLiteral("\u0301\u0302"), blank},
        {"a with 3,000 acute accents", QStringLiteral("a") + QString(3000, QChar(0x0301)), tooLong},
        {"a with 5 marks", QStringLiteral("a") + QString(5, QChar(0x0301)), stacked},
        {"256 bytes in 64 characters", cats(64), tooLong},
        // What real names hold.
        {"a red heart", QStringLiteral("\u2764\uFE0F"), QString()},
        {"a family", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), QString()},
        {"England's flag", england, QString()},
        {"a flag among words", QStringLiteral("Go ") + england + QStringLiteral(" go"), QString()},
        {"a keycap", QStringLiteral("1\uFE0F\u20E3 best"), QString()},
        {"a skin tone", QStringLiteral("\U0001F44B\U0001F3FD hi"), QString()},
        {"Persian with a non-joiner", QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0645"),
         QString()},
        {"Vietnamese accents", QStringLiteral("Vi\u1EC7t Nam"), QString()},
        {"accents as marks", QStringLiteral("Vie\u0323\u0302t"), QString()},
        {"255 bytes", cats(63) + QStringLiteral("abc"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestBrowser::Page asPack = submitPack(
            pack(c.name, {memeFile(QStringLiteral("cat.png"), QStringLiteral("image/png"), png)}), a);
        const TestBrowser::Page asFile =
            submitMeme(memeFile(c.name + QStringLiteral(".png"), QStringLiteral("image/png"), png), a);
        if (c.problem.isEmpty()) {
            EXPECT_EQ(asPack.status, 200) << asPack.reason().toStdString();
            // The file name is four bytes longer.
            if (c.name.toUtf8().size() + 4 <= 255)
                EXPECT_EQ(asFile.status, 200) << asFile.reason().toStdString();
        } else {
            EXPECT_EQ(asPack.status, 400);
            EXPECT_EQ(asPack.reason(), QStringLiteral("pack name ") + c.problem);
            // A file name's extension is visible.
            if (c.problem == blank)
                continue;
            EXPECT_EQ(asFile.status, 400);
            EXPECT_EQ(asFile.reason(), QStringLiteral("the file name ") + c.problem);
        }
    }
}

TEST_F(CommunityTest, PendingListsNamesWithTheirHiddenCharactersWrittenOut) {
    // Names stored before the checks they would fail today.
    const auto db = server::Database::open(backend.database().config());
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("Cats\u001b]0;owned\u0007"), QStringLiteral("\"Cats\\u{001B}]0;owned\\u{0007}\"")},
        {QStringLiteral("Cats\u202Egnp.exe"), QStringLiteral("\"Cats\\u{202E}gnp.exe\"")},
        {QStringLiteral("a\u200Eb\u2066c\U000E0041"), QStringLiteral("\"a\\u{200E}b\\u{2066}c\\u{E0041}\"")},
        {QStringLiteral("\u3164\u3164"), QStringLiteral("\"\\u{3164}\\u{3164}\"")},
        {QStringLiteral("back\\slash"), QStringLiteral("\"back\\\\slash\"")},
        {QStringLiteral("line\u2028para\u2029end"), QStringLiteral("\"line\\u{2028}para\\u{2029}end\"")},
        // What emoji need stays as it is.
        {QStringLiteral("\u2764\uFE0F \U0001F468\u200D\U0001F469\u200D\U0001F467"),
         QStringLiteral("\"\u2764\uFE0F \U0001F468\u200D\U0001F469\u200D\U0001F467\"")},
    };
    for (qsizetype i = 0; i < cases.size(); ++i)
        db->run(QStringLiteral(
                    "INSERT INTO meme_submissions (id, account_id, kind, name, note, status, created_at_ms) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {QStringLiteral("old-pack-%1").arg(i), a.id, QStringLiteral("pack"), cases[i].first,
                 QVariant(QMetaType(QMetaType::QString)), QStringLiteral("pending"), qint64(1 + i)});
    const AdminRun pending = runAdmin(backend, {QStringLiteral("pending")});
    EXPECT_EQ(pending.code, 0);
    for (const auto& [name, shown] : cases)
        EXPECT_TRUE(pending.out.contains(shown + QStringLiteral("  0 files"))) << shown.toStdString();
    EXPECT_FALSE(pending.out.contains(QChar(0x1b)));
    EXPECT_FALSE(pending.out.contains(QChar(0x202E)));
    EXPECT_FALSE(pending.out.contains(QChar(0x2028)));
    EXPECT_FALSE(pending.out.contains(QChar(0x2029)));
}

TEST_F(CommunityTest, SubmissionsNeedASession) {
    const QJsonObject meme =
        memeFile(QStringLiteral("cat.png"), QStringLiteral("image/png"), pictureBytes("png"));
    EXPECT_EQ(submit(QStringLiteral("/memes/submissions"), meme, nullptr).status, 401);
    EXPECT_EQ(submit(QStringLiteral("/memes/submissions/pack"), pack(QStringLiteral("Cats"), {meme}), nullptr)
                  .status,
              401);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/memes/submissions/mine"))).status, 401);
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_submissions")), 0);
}

class SubmissionRateTest : public CommunityTest {
protected:
    SubmissionRateTest()
        : CommunityTest({[](server::ServerConfig& config) { config.storage.submissionsPerHour = 2; }}) {}
};

TEST_F(SubmissionRateTest, AnAccountSubmitsAtMostItsRateAnHour) {
    const QJsonObject meme =
        memeFile(QStringLiteral("cat.png"), QStringLiteral("image/png"), pictureBytes("png"));
    // Where the database's clock tells the hour (PostgreSQL) it goes on while the test runs: the
    // hour has that much less left.
    QElapsedTimer running;
    running.start();
    EXPECT_EQ(submitMeme(meme, a).status, 200);
    backend.age(600);
    EXPECT_EQ(submitPack(pack(QStringLiteral("Cats"), {meme}), a).status, 200);
    const TestBrowser::Page limited = submitMeme(meme, a);
    EXPECT_EQ(limited.status, 429);
    const int retryAfter = limited.header("Retry-After").value_or("-1").toInt();
    EXPECT_LE(retryAfter, 3000);
    EXPECT_GE(retryAfter, 3000 - (running.elapsed() + 999) / 1000);
    EXPECT_FALSE(limited.reason().isEmpty());
    EXPECT_EQ(submitMeme(meme, b).status, 200);
    backend.age(3000);
    EXPECT_EQ(submitMeme(meme, a).status, 200);
    EXPECT_EQ(mine(a).value(QStringLiteral("submissions")).toArray().size(), 2);
}

} // namespace
