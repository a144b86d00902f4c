// The server binary over a SQLite file on a disk that fills up: a store that does not fit is
// answered 507 saying that the server's storage is full (never 2xx, never "something went wrong"),
// deleting backed-up memes still goes through and frees room, and stores fit again afterwards.
#include "OneRequest.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "support/TestDatabase.h"
#include "wire/SyncNames.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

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
    // Takes all but `bytes` of the room left at once, in one call, as a process that preallocates
    // its file does.
    void fillLeavingAtOnce(qint64 bytes, const QString& name = QStringLiteral("filler")) const {
        const int fd = ::open(QFile::encodeName(path(name)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::posix_fallocate(fd, 0, qMax<qint64>(1, freeBytes() - bytes));
        ::close(fd);
    }
    void unfill() const {
        for (const QString& name : QDir(path(QString())).entryList({QStringLiteral("filler*")}, QDir::Files))
            QFile::remove(path(name));
    }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A PNG of random pixels, which hardly compress: about `bytes` long.
QByteArray noisePng(qint64 bytes, quint32 seed) {
    const int side = int(std::sqrt(double(bytes) / 3));
    QImage image(side, side, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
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

// Something else takes the disk's room between two stores of the server: the second store, of any
// kind, is refused for want of room before it takes what is left, and memes backed up before are
// still deleted.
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
        // Stored first, 2 MiB.
        QByteArray target;
        // The next store: a community submission there, of PNG files of about these sizes (in all
        // no larger than the first store, so the room held for deletes need not grow); with none,
        // the target again.
        QByteArray submission;
        QList<qint64> files;
    } cases[] = {
        {"synced file", "/v1/sync/memory.json", {}, {}},
        {"meme", "/v1/sync/memes/Cats/m.png", {}, {}},
        {"community submission", "/v1/sync/memes/Cats/s.png", "/v1/memes/submissions", {1900 * 1024}},
        // Neither file alone is too large for the room left.
        {"community pack",
         "/v1/sync/memes/Cats/p.png",
         "/v1/memes/submissions/pack",
         {950 * 1024, 950 * 1024}}};
    quint32 seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A submission follows a first store that found so little room that its look at the disk
        // stands for no other. The stores before follow one that found plenty, and wait past the
        // moment for which the server takes that look as standing.
        const bool submitting = !c.submission.isEmpty();
        if (submitting)
            disk.fillLeaving(32 * kMebibyte);
        const QByteArray first = randomBytes(2 * kMebibyte, seed++);
        ASSERT_EQ(rawRequest(server.port(), "PUT", c.target, bearer, first, 30000).status, 200);
        // Room for the store's bytes, not for what a store leaves to spare.
        disk.fillLeaving(3 * kMebibyte);
        if (!submitting)
            QTest::qWait(1500);
        QByteArray next;
        if (submitting) {
            QJsonArray files;
            for (const qint64 size : c.files)
                files.append(QJsonObject{
                    {QStringLiteral("filename"), QStringLiteral("noise%1.png").arg(files.size())},
                    {QStringLiteral("contentType"), QStringLiteral("image/png")},
                    {QStringLiteral("dataBase64"), QString::fromLatin1(noisePng(size, seed++).toBase64())},
                    {QStringLiteral("emotions"), QJsonArray{QStringLiteral("amused")}}});
            const QJsonObject body = c.files.size() == 1
                                         ? files.first().toObject()
                                         : QJsonObject{{QStringLiteral("name"), QStringLiteral("Noise")},
                                                       {QStringLiteral("files"), files}};
            next = QJsonDocument(body).toJson(QJsonDocument::Compact);
        } else {
            next = randomBytes(2 * kMebibyte, seed++);
        }
        const qint64 before = disk.freeBytes();
        const RawReply refused = rawRequest(server.port(), submitting ? "POST" : "PUT",
                                            submitting ? c.submission : c.target, bearer, next, 30000);
        EXPECT_EQ(refused.status, 507) << refused.body.toStdString();
        EXPECT_GE(disk.freeBytes(), before - 256 * 1024) << "of " << before / 1024 << " KiB left";
        EXPECT_TRUE(rawRequest(server.port(), "GET", c.target, bearer, {}, 30000).body == first);
        if (c.target.startsWith("/v1/sync/memes/")) {
            const RawReply deleted = rawRequest(server.port(), "DELETE", c.target, bearer, {}, 30000);
            EXPECT_EQ(deleted.status, 200) << deleted.body.toStdString();
        }
        disk.unfill();
    }
}

// Another process fills the disk while the server stores (right after the look at the disk that a
// store starts with, or during the store itself): whatever the store is answered, the memes backed up
// before are deleted, one after another, as the disk stays full; stores that do not fit are refused;
// and once the room comes back, stores fit again and everything stored reads back whole.
TEST_F(DiskFillsBetweenStoresTest, DeletesGoThroughWhateverAnotherProcessTakesDuringAStore) {
    enum class Filler { afterTheLook, beforeALookAStoreAndADeleteAtOnce, duringTheStore, beforeALargerStore };
    const struct {
        const char* name;
        Filler filler;
    } cases[] = {
        {"filled right after a store's look", Filler::afterTheLook},
        {"filled, then a store and a delete at once", Filler::beforeALookAStoreAndADeleteAtOnce},
        {"filled to the last byte while the store runs", Filler::duringTheStore},
        {"filled to the last byte, then a store larger than any before", Filler::beforeALargerStore}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(160 * kMebibyte);
        ASSERT_TRUE(disk.mounted());
        server::DatabaseConfig config;
        config.engine = server::DatabaseConfig::Engine::sqlite;
        config.path = disk.path(QStringLiteral("server.sqlite"));
        const QByteArray bearer = signedInBearer(config);
        ServerProcess server(config, {});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        const auto meme = [](int i) -> QByteArray {
            return "/v1/sync/memes/Cats/m" + QByteArray::number(i) + ".png";
        };
        const auto send = [&](const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
            return exchange(server.port(), closingRequest(method, target, bearer, body));
        };
        QMap<QByteArray, QByteArray> stored;
        // One meme on a fresh database, as the fault was seen first; three for more to delete.
        const int before = c.filler == Filler::afterTheLook ? 1 : 3;
        for (int i = 0; i < before; ++i) {
            const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(i));
            ASSERT_EQ(send("PUT", meme(i), bytes).status, 200);
            stored.insert(meme(i), bytes);
        }
        // The next store: on a disk with room for its bytes but not for what a store leaves.
        const QByteArray next = randomBytes(2 * kMebibyte, 7);
        Answer store;
        QList<QByteArray> deleting = stored.keys().mid(0, 2);
        switch (c.filler) {
        case Filler::afterTheLook: {
            // The store just answered looked at the disk a moment ago; until the next comes within
            // the time that look stands for, as the server serves them on a busy machine.
            disk.fillLeavingAtOnce(3 * kMebibyte);
            store = send("PUT", meme(3), next);
            int attempts = 1;
            while (store.status != 200 && attempts++ < 20) {
                disk.unfill();
                const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(100 + attempts));
                ASSERT_EQ(send("PUT", meme(0), bytes).status, 200);
                stored.insert(meme(0), bytes);
                disk.fillLeavingAtOnce(3 * kMebibyte);
                store = send("PUT", meme(3), next);
            }
            EXPECT_EQ(store.status, 200) << "no store came within its look's time in " << attempts;
            break;
        }
        case Filler::beforeALookAStoreAndADeleteAtOnce: {
            disk.fillLeavingAtOnce(3 * kMebibyte);
            auto storing = std::async(std::launch::async, [&] { return send("PUT", meme(3), next); });
            const Answer deleted = send("DELETE", meme(0));
            EXPECT_EQ(deleted.status, 200) << deleted.body.toStdString();
            if (deleted.status == 200)
                stored.remove(meme(0));
            deleting.removeFirst();
            store = storing.get();
            break;
        }
        case Filler::duringTheStore:
        case Filler::beforeALargerStore: {
            // Takes every byte, and every byte that comes free until the store is answered.
            disk.fillLeavingAtOnce(0);
            std::atomic<bool> storing = true;
            std::thread filler([&] {
                for (int n = 0; storing;) {
                    if (disk.freeBytes() > 0)
                        disk.fillLeavingAtOnce(0, QStringLiteral("filler%1").arg(n++));
                    else
                        std::this_thread::yield();
                }
            });
            store = send("PUT", meme(3), next);
            storing = false;
            filler.join();
            if (c.filler == Filler::duringTheStore)
                break;
            // Nothing holds the larger store's bytes but the room held for deletes, which it must
            // neither take nor give back to the disk, where the filler takes what comes free.
            const Answer larger = send("PUT", meme(6), randomBytes(6 * kMebibyte, 6));
            EXPECT_EQ(larger.status, 507) << larger.body.toStdString();
            disk.fillLeavingAtOnce(0, QStringLiteral("filler-after"));
            break;
        }
        }
        EXPECT_TRUE(store.status == 200 || store.status == 507) << store.status << store.body.toStdString();
        if (store.status == 200)
            stored.insert(meme(3), next);
        std::cout << "[ figures  ] " << c.name << ": the store " << store.status << ", "
                  << disk.freeBytes() / 1024 << " KiB left\n";
        const auto deleteAll = [&](const QList<QByteArray>& targets) {
            for (const QByteArray& target : targets) {
                const Answer deleted = send("DELETE", target);
                EXPECT_EQ(deleted.status, 200) << target.toStdString() << ": " << deleted.body.toStdString();
                if (deleted.status == 200)
                    stored.remove(target);
            }
        };
        deleteAll(deleting);
        // Another store, with the room the deletes freed in the file: whatever it is answered, the
        // memes left are deleted after it as well.
        const QByteArray another = randomBytes(2 * kMebibyte, 8);
        const Answer again = send("PUT", meme(4), another);
        EXPECT_TRUE(again.status == 200 || again.status == 507) << again.status << again.body.toStdString();
        if (again.status == 200)
            stored.insert(meme(4), another);
        std::cout << "[ figures  ] " << c.name << ": a store after the deletes " << again.status << ", "
                  << disk.freeBytes() / 1024 << " KiB left\n";
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            EXPECT_TRUE(send("GET", it.key()).body == it.value()) << it.key().toStdString();
        deleteAll(stored.keys());
        // Once the room comes back, stores fit again.
        disk.unfill();
        const QByteArray last = randomBytes(2 * kMebibyte, 9);
        EXPECT_EQ(send("PUT", meme(5), last).status, 200);
        EXPECT_TRUE(send("GET", meme(5)).body == last);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FilledToTheLastByte")
                                               : std::string("FilledByTheServer");
                         });

} // namespace full_disk
