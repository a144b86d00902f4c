// The server binary over a SQLite file on a disk that fills up: a store that does not fit is
// answered 507 saying that the server's storage is full (never 2xx, never "something went wrong"),
// deleting backed-up memes still goes through and frees room, and stores fit again afterwards.
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "support/TestDatabase.h"
#include "wire/SyncNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <functional>
#include <iostream>
#include <memory>

using namespace wobblefen;
using namespace wobblefen::test;

namespace full_disk {

constexpr qint64 kMebibyte = 1024 * 1024;

// A file system of `bytes` of its own (tmpfs), mounted for the test's life; needs root.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes) {
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       QStringLiteral("size=%1,mode=0700").arg(bytes),
                                       QStringLiteral("tmpfs"), m_folder.path()}) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder.path()});
    }
    bool mounted() const { return m_mounted; }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    qint64 freeBytes() const {
        struct statvfs info {};
        return ::statvfs(QFile::encodeName(m_folder.path()).constData(), &info) == 0
                   ? qint64(info.f_bavail) * qint64(info.f_frsize)
                   : -1;
    }
    // Takes what room is left, to the last byte.
    void fill() const {
        QFile filler(path(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        while (filler.write("x", 1) == 1 && filler.flush()) {
        }
    }
    // Takes all but `bytes` of the room left.
    void fillLeaving(qint64 bytes) const {
        fill();
        QFile filler(path(QStringLiteral("filler")));
        filler.resize(qMax<qint64>(0, filler.size() - bytes));
    }
    void unfill() const { QFile::remove(path(QStringLiteral("filler"))); }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString reasonOf(const RawReply& reply) {
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("reason")).toString();
}

class FullDiskTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small disk";
    }
};

class DiskFillsBetweenStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small disk";
    }
};

// With true, something else takes the last byte the server left once its stores no longer fit.
TEST_P(FullDiskTest, StoresThatDoNotFitAre507DeletesGoThroughAndFreeRoom) {
    const bool filledToTheLastByte = GetParam();
    SmallDisk disk(48 * kMebibyte);
    ASSERT_TRUE(disk.mounted());
    server::DatabaseConfig config;
    config.engine = server::DatabaseConfig::Engine::sqlite;
    config.path = disk.path(QStringLiteral("server.sqlite"));
    const QByteArray bearer = signedInBearer(config);
    ServerProcess server(config, {});
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();

    // Stores of one kind until the disk has no room for the next, which is refused for that.
    const auto storeUntilFull = [&](const char* kind, const std::function<QByteArray(int)>& target,
                                    qint64 size) {
        SCOPED_TRACE(kind);
        QList<QByteArray> stored;
        RawReply reply;
        for (int i = 0; i < 16; ++i) {
            reply = rawRequest(server.port(), "PUT", target(i), bearer, randomBytes(size, quint32(i)), 30000);
            if (reply.status != 200)
                break;
            stored.append(target(i));
        }
        std::cout << "[ figures  ] a " << kind << " that did not fit: " << reply.status << " \""
                  << reasonOf(reply).toStdString() << "\", " << disk.freeBytes() / 1024 << " KiB left\n";
        EXPECT_EQ(reply.status, 507) << reply.body.toStdString();
        EXPECT_EQ(reasonOf(reply), QStringLiteral("The server's storage is full"));
        return stored;
    };
    const auto meme = [](int i) -> QByteArray {
        return "/v1/sync/memes/Cats/m" + QByteArray::number(i) + ".png";
    };
    const auto syncedFile = [](int i) -> QByteArray {
        return "/v1/sync/" + SyncNames::dataFileNames().value(i).toUtf8();
    };

    const QList<QByteArray> memes = storeUntilFull("meme", meme, 8 * kMebibyte);
    ASSERT_GE(memes.size(), 2);
    if (filledToTheLastByte) {
        storeUntilFull("synced file", syncedFile, 2 * kMebibyte);
        disk.fill();
    }
    int deleted = 0;
    for (const QByteArray& target : memes) {
        const RawReply reply = rawRequest(server.port(), "DELETE", target, bearer);
        deleted += reply.status == 200;
        EXPECT_EQ(reply.status, 200) << target.toStdString() << ": " << reply.body.toStdString();
    }
    std::cout << "[ figures  ] " << deleted << " of " << memes.size() << " memes deleted on the full disk\n";
    // The room they held takes a meme again; on a disk without a byte left the file has the room,
    // but not its log.
    const RawReply again =
        rawRequest(server.port(), "PUT", meme(100), bearer, randomBytes(8 * kMebibyte, 99), 30000);
    EXPECT_EQ(again.status, filledToTheLastByte ? 507 : 200) << again.body.toStdString();
    if (!filledToTheLastByte)
        storeUntilFull("synced file", syncedFile, 2 * kMebibyte);
}

// Something else takes the disk's room between two stores of the server, which found plenty at the
// first: the second store, of either kind, is refused for want of room before it takes what is left.
TEST_F(DiskFillsBetweenStoresTest, TheNextStoreFindsTheRoomGoneAndLeavesWhatIsLeft) {
    SmallDisk disk(160 * kMebibyte);
    ASSERT_TRUE(disk.mounted());
    server::DatabaseConfig config;
    config.engine = server::DatabaseConfig::Engine::sqlite;
    config.path = disk.path(QStringLiteral("server.sqlite"));
    const QByteArray bearer = signedInBearer(config);
    ServerProcess server(config, {});
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    const struct {
        const char* kind;
        QByteArray target;
    } cases[] = {{"synced file", "/v1/sync/memory.json"}, {"meme", "/v1/sync/memes/Cats/m.png"}};
    quint32 seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const QByteArray first = randomBytes(2 * kMebibyte, seed++);
        ASSERT_EQ(rawRequest(server.port(), "PUT", c.target, bearer, first, 30000).status, 200);
        // Room for the store's bytes, not for what a store leaves to spare.
        disk.fillLeaving(3 * kMebibyte);
        // Past the moment for which the server takes what it found of the disk as standing.
        QTest::qWait(1500);
        const qint64 before = disk.freeBytes();
        const RawReply refused =
            rawRequest(server.port(), "PUT", c.target, bearer, randomBytes(2 * kMebibyte, seed++), 30000);
        EXPECT_EQ(refused.status, 507) << refused.body.toStdString();
        EXPECT_GE(disk.freeBytes(), before - 256 * 1024) << "of " << before / 1024 << " KiB left";
        EXPECT_TRUE(rawRequest(server.port(), "GET", c.target, bearer, {}, 30000).body == first);
        disk.unfill();
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FilledToTheLastByte")
                                               : std::string("FilledByTheServer");
                         });

} // namespace full_disk
