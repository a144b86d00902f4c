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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
        const int fd =
            ::open(QFile::encodeName(path(name)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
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
        const auto send = [&](const QByteArray& method, const QByteArray& target,
                              const QByteArray& body = {}) {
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

server::DatabaseConfig sqliteAt(const QString& path) {
    server::DatabaseConfig config;
    config.engine = server::DatabaseConfig::Engine::sqlite;
    config.path = path;
    return config;
}

QByteArray memeTarget(int i) {
    return "/v1/sync/memes/Cats/m" + QByteArray::number(i) + ".png";
}

// The server stopped (cleanly, which removes SQLite's log and its index, or killed while another
// process fills the disk under its stores), the disk is then kept full to the last byte, and the
// server started again there: it starts, every meme it acknowledged reads back whole, and each is
// deleted.
TEST_F(DiskFillsBetweenStoresTest, StartsOnADiskKeptFullAndServesReadsAndDeletes) {
    const struct {
        const char* name;
        bool killed;
        int rounds;
    } cases[] = {{"a clean stop", false, 2}, {"kill -9 while another process fills the disk", true, 4}};
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            SmallDisk disk(32 * kMebibyte);
            ASSERT_TRUE(disk.mounted());
            const server::DatabaseConfig config = sqliteAt(disk.path(QStringLiteral("server.sqlite")));
            const QByteArray bearer = signedInBearer(config);
            QMap<QByteArray, QByteArray> stored;
            {
                ServerProcess server(config, {});
                ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
                const auto store = [&](int i) {
                    const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(100 * round + i));
                    const RawReply reply =
                        rawRequest(server.port(), "PUT", memeTarget(i), bearer, bytes, 30000);
                    EXPECT_TRUE(reply.status == 200 || reply.status == 507)
                        << reply.status << reply.body.toStdString();
                    if (reply.status == 200)
                        stored.insert(memeTarget(i), bytes);
                };
                for (int i = 0; i < 3; ++i)
                    store(i);
                ASSERT_EQ(stored.size(), 3);
                if (c.killed) {
                    // Takes every byte that comes free while the server stores, and the server is
                    // killed under the last store.
                    std::atomic<bool> filling = true;
                    std::thread filler([&] {
                        for (int n = 0; filling;) {
                            if (disk.freeBytes() > 0)
                                disk.fillLeavingAtOnce(0, QStringLiteral("filler%1").arg(n++));
                            else
                                std::this_thread::yield();
                        }
                    });
                    for (int i = 3; i < 5; ++i)
                        store(i);
                    auto last = std::async(std::launch::async, [&] {
                        return exchange(server.port(), closingRequest("PUT", memeTarget(9), bearer,
                                                                      randomBytes(2 * kMebibyte, 9)));
                    });
                    QTest::qWait(QRandomGenerator::global()->bounded(5, 60));
                    server.signal(SIGKILL);
                    last.get();
                    filling = false;
                    filler.join();
                } else {
                    server.signal(SIGTERM);
                }
                ASSERT_TRUE(server.waitEnded(20000));
            }
            if (!c.killed)
                EXPECT_FALSE(QFile::exists(config.path + QStringLiteral("-wal")));
            disk.fillLeavingAtOnce(0, QStringLiteral("filler-kept"));
            disk.fill();
            ASSERT_EQ(disk.freeBytes(), 0);
            ServerProcess server(config, {});
            ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
            int read = 0;
            int deleted = 0;
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                const RawReply reply = rawRequest(server.port(), "GET", it.key(), bearer, {}, 30000);
                read += reply.status == 200 && reply.body == it.value();
                EXPECT_TRUE(reply.status == 200 && reply.body == it.value())
                    << it.key().toStdString() << ": " << reply.status;
            }
            // One that was never stored, as a read that finds nothing.
            EXPECT_EQ(rawRequest(server.port(), "GET", memeTarget(50), bearer, {}, 30000).status, 404);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                const RawReply reply = rawRequest(server.port(), "DELETE", it.key(), bearer, {}, 30000);
                deleted += reply.status == 200;
                EXPECT_EQ(reply.status, 200) << it.key().toStdString() << ": " << reply.body.toStdString();
            }
            EXPECT_FALSE(server.log().contains("went wrong")) << server.log().toStdString();
            std::cout << "[ figures  ] " << c.name << ", round " << round << ": started on a full disk, "
                      << read << " of " << stored.size() << " read whole, " << deleted << " deleted, "
                      << disk.freeBytes() / 1024 << " KiB free after\n";
        }
    }
}

// After a stop, another process keeps the disk full, taking every block that comes free the moment
// it does, while the server starts there: the start and this process race for what the server gives
// back, and the server either does not start (exits 1, saying the disk is full) or serves every read
// of what it acknowledged, never 507; a delete there is answered 200 or 507.
struct KeptFull {
    const char* name;
    // Killed rather than stopped.
    bool killed;
    // How long the other process waits before it looks again at a full disk (0: it looks at once).
    int lookEveryMs;
};

void PrintTo(const KeptFull& c, std::ostream* out) {
    *out << c.name;
}

class KeptFullStartTest : public DiskFillsBetweenStoresTest,
                          public ::testing::WithParamInterface<KeptFull> {};

TEST_P(KeptFullStartTest, AStartEitherServesEveryReadOrDoesNotStart) {
    const KeptFull& c = GetParam();
    constexpr int kRounds = 5;
    int served = 0;
    int refusedStarts = 0;
    int deletes = 0;
    int deleted = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SmallDisk disk(32 * kMebibyte);
        ASSERT_TRUE(disk.mounted());
        const server::DatabaseConfig config = sqliteAt(disk.path(QStringLiteral("server.sqlite")));
        const QByteArray bearer = signedInBearer(config);
        QMap<QByteArray, QByteArray> stored;
        {
            ServerProcess server(config, {});
            ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
            for (int i = 0; i < 3; ++i) {
                const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(100 * round + i));
                ASSERT_EQ(rawRequest(server.port(), "PUT", memeTarget(i), bearer, bytes, 30000).status, 200);
                stored.insert(memeTarget(i), bytes);
            }
            server.signal(c.killed ? SIGKILL : SIGTERM);
            ASSERT_TRUE(server.waitEnded(20000));
        }
        // Takes every block that comes free, from now until the server is done with.
        disk.fillLeavingAtOnce(0, QStringLiteral("filler-kept"));
        std::atomic<bool> filling = true;
        std::thread filler([&] {
            for (int n = 0; filling;) {
                if (disk.freeBytes() > 0)
                    disk.fillLeavingAtOnce(0, QStringLiteral("filler%1").arg(n++));
                else if (c.lookEveryMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.lookEveryMs));
                else
                    std::this_thread::yield();
            }
        });
        const auto stopFilling = qScopeGuard([&] {
            filling = false;
            filler.join();
        });
        ServerProcess server(config, {});
        if (!server.waitServing(20000)) {
            ASSERT_TRUE(server.waitEnded(20000));
            EXPECT_EQ(server.process().exitCode(), 1);
            EXPECT_TRUE(server.log().contains("the disk has no room to open the database"))
                << server.log().toStdString();
            ++refusedStarts;
            continue;
        }
        ++served;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            const RawReply reply = rawRequest(server.port(), "GET", it.key(), bearer, {}, 30000);
            EXPECT_TRUE(reply.status == 200 && reply.body == it.value())
                << it.key().toStdString() << ": " << reply.status << " "
                << reply.body.left(200).toStdString();
        }
        EXPECT_EQ(rawRequest(server.port(), "GET", memeTarget(50), bearer, {}, 30000).status, 404);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            const RawReply reply = rawRequest(server.port(), "DELETE", it.key(), bearer, {}, 30000);
            ++deletes;
            deleted += reply.status == 200;
            EXPECT_TRUE(reply.status == 200 || reply.status == 507)
                << reply.status << reply.body.toStdString();
        }
        EXPECT_FALSE(server.log().contains("went wrong")) << server.log().toStdString();
    }
    std::cout << "[ figures  ] " << c.name << ": " << served << " of " << kRounds
              << " starts served (every read whole), " << refusedStarts << " did not start; " << deleted
              << " of " << deletes << " deletes went through\n";
}

INSTANTIATE_TEST_SUITE_P(Stops, KeptFullStartTest,
                         ::testing::Values(KeptFull{"StoppedThenTakenAtOnce", false, 0},
                                           KeptFull{"StoppedThenTakenWithin2ms", false, 2},
                                           KeptFull{"KilledThenTakenAtOnce", true, 0},
                                           KeptFull{"KilledThenTakenWithin2ms", true, 2}),
                         [](const ::testing::TestParamInfo<KeptFull>& info) {
                             return std::string(info.param.name);
                         });

// A store the disk has no room for is refused before the room held for deletes grows for it: the
// disk's room stays free for everyone else.
TEST_F(DiskFillsBetweenStoresTest, AStoreRefusedLeavesTheDisksRoomFree) {
    const struct {
        qint64 store;
        qint64 left;
    } cases[] = {
        {8 * kMebibyte, 10 * kMebibyte}, {3 * kMebibyte, 5 * kMebibyte}, {2 * kMebibyte, 1 * kMebibyte}};
    SmallDisk disk(48 * kMebibyte);
    ASSERT_TRUE(disk.mounted());
    const server::DatabaseConfig config = sqliteAt(disk.path(QStringLiteral("server.sqlite")));
    const QByteArray bearer = signedInBearer(config);
    ServerProcess server(config, {});
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    const QByteArray kept = randomBytes(kMebibyte, 1);
    ASSERT_EQ(rawRequest(server.port(), "PUT", memeTarget(0), bearer, kept, 30000).status, 200);
    int seed = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.store / kMebibyte) + " MiB with " + std::to_string(c.left / kMebibyte) +
                     " MiB left");
        disk.fillLeavingAtOnce(c.left);
        const qint64 before = disk.freeBytes();
        const RawReply refused = rawRequest(server.port(), "PUT", memeTarget(seed), bearer,
                                            randomBytes(c.store, quint32(seed)), 30000);
        ++seed;
        EXPECT_EQ(refused.status, 507) << refused.body.toStdString();
        EXPECT_GE(disk.freeBytes(), before - 256 * 1024) << "of " << before / 1024 << " KiB";
        std::cout << "[ figures  ] a " << c.store / kMebibyte << " MiB store refused: " << before / 1024
                  << " KiB free before, " << disk.freeBytes() / 1024 << " after\n";
        disk.unfill();
    }
    EXPECT_TRUE(rawRequest(server.port(), "GET", memeTarget(0), bearer, {}, 30000).body == kept);
}

// The room file as someone else may leave it: the server says so in its log, reads go on, and
// deletes on the disk filled to the last byte go through where there is room to give them. A room
// named by a link to a person's file, or that is not the server's own, is never cut nor grown.
TEST_F(DiskFillsBetweenStoresTest, TheRoomFileMissingStaleOrUnusableIsLogged) {
    enum class Room { missing, stale, directory, cut, removed, symlink, hardLink, otherOwner, fifo };
    const struct {
        const char* name;
        Room room;
        // Set while the server is stopped, else while it runs.
        bool stopped;
        // What the log says of the room, always or (when a delete was refused) for that; and whether
        // deletes must go through.
        const char* logged;
        bool alwaysLogged;
        bool deletes;
    } cases[] = {{"missing at the start", Room::missing, true, "it was missing", true, true},
                 {"left larger by an older run", Room::stale, true, "given back to open", true, true},
                 {"made a directory", Room::directory, true, "Is a directory", true, false},
                 {"cut to nothing by another process", Room::cut, false, "found 0 of", false, false},
                 {"removed by another process", Room::removed, false, "", false, true},
                 {"a symbolic link to a person's file", Room::symlink, true, "cannot be opened", true, false},
                 {"a hard link to a person's file", Room::hardLink, true, "of the server's own", true, false},
                 {"a file of another owner", Room::otherOwner, true, "of the server's own", true, false},
                 {"a named pipe", Room::fifo, true, "of the server's own", true, false}};
    const QByteArray personal = QByteArray("a person's notes, never to be cut\n").repeated(4096);
    QTemporaryDir home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(32 * kMebibyte);
        ASSERT_TRUE(disk.mounted());
        const server::DatabaseConfig config = sqliteAt(disk.path(QStringLiteral("server.sqlite")));
        const QString room = config.path + QStringLiteral("-room");
        const QByteArray roomPath = QFile::encodeName(room);
        const QByteArray bearer = signedInBearer(config);
        QMap<QByteArray, QByteArray> stored;
        auto server = std::make_unique<ServerProcess>(config, QJsonObject());
        ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
        for (int i = 0; i < 2; ++i) {
            const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(i));
            ASSERT_EQ(rawRequest(server->port(), "PUT", memeTarget(i), bearer, bytes, 30000).status, 200);
            stored.insert(memeTarget(i), bytes);
        }
        if (c.stopped) {
            server->signal(SIGTERM);
            ASSERT_TRUE(server->waitEnded(20000));
            server.reset();
        }
        switch (c.room) {
        case Room::missing:
            ASSERT_TRUE(QFile::remove(room));
            break;
        case Room::stale: {
            const int fd = ::open(roomPath.constData(), O_RDWR);
            ASSERT_EQ(::posix_fallocate(fd, 0, 12 * kMebibyte), 0);
            ::close(fd);
            break;
        }
        case Room::directory:
            ASSERT_TRUE(QFile::remove(room));
            ASSERT_TRUE(QDir().mkdir(room));
            break;
        case Room::cut:
            ASSERT_EQ(::truncate(roomPath.constData(), 0), 0);
            break;
        case Room::removed:
            ASSERT_TRUE(QFile::remove(room));
            break;
        case Room::symlink:
        case Room::hardLink:
        case Room::otherOwner:
            ASSERT_TRUE(QFile::remove(room));
            break;
        case Room::fifo:
            ASSERT_TRUE(QFile::remove(room));
            ASSERT_EQ(::mkfifo(roomPath.constData(), 0600), 0);
            break;
        }
        // The person's file: elsewhere for a symbolic link, on the disk for a hard link, else the
        // room's own name.
        const QString personsFile = c.room == Room::symlink      ? home.filePath(QStringLiteral("notes"))
                                    : c.room == Room::hardLink   ? disk.path(QStringLiteral("notes"))
                                    : c.room == Room::otherOwner ? room
                                                                 : QString();
        if (!personsFile.isEmpty()) {
            QFile notes(personsFile);
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(notes.write(personal), personal.size());
            notes.close();
            if (c.room == Room::symlink)
                ASSERT_TRUE(QFile::link(personsFile, room));
            if (c.room == Room::hardLink)
                ASSERT_EQ(::link(QFile::encodeName(personsFile).constData(), roomPath.constData()), 0);
            if (c.room == Room::otherOwner)
                ASSERT_EQ(::chown(roomPath.constData(), 4242, 4242), 0);
        }
        if (c.room == Room::missing || c.room == Room::directory || !personsFile.isEmpty() ||
            c.room == Room::fifo) {
            // Found at a start while the disk has room: a disk kept full needs the room to start on.
            server = std::make_unique<ServerProcess>(config, QJsonObject());
            ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
            const RawReply another =
                rawRequest(server->port(), "PUT", memeTarget(5), bearer, randomBytes(kMebibyte, 5), 30000);
            EXPECT_EQ(another.status, 200);
            if (another.status == 200)
                stored.insert(memeTarget(5), randomBytes(kMebibyte, 5));
        }
        disk.fillLeavingAtOnce(0);
        disk.fill();
        if (!server) {
            server = std::make_unique<ServerProcess>(config, QJsonObject());
            ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
        }
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            EXPECT_TRUE(rawRequest(server->port(), "GET", it.key(), bearer, {}, 30000).body == it.value())
                << it.key().toStdString();
        int deleted = 0;
        QList<int> statuses;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            const RawReply reply = rawRequest(server->port(), "DELETE", it.key(), bearer, {}, 30000);
            statuses.append(reply.status);
            deleted += reply.status == 200;
            EXPECT_TRUE(reply.status == 200 || reply.status == 507)
                << reply.status << reply.body.toStdString();
        }
        if (!personsFile.isEmpty()) {
            QFile notes(personsFile);
            ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
            EXPECT_TRUE(notes.readAll() == personal)
                << "the person's file was cut or grown: " << notes.size();
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(personsFile).constData(), &info), 0);
            EXPECT_LT(qint64(info.st_blocks) * 512, 2 * personal.size()) << "room taken in the person's file";
        }
        const QByteArray log = server->log();
        if (c.deletes)
            EXPECT_EQ(deleted, stored.size()) << log.toStdString();
        // A delete refused for want of the room says why in the log.
        if (c.alwaysLogged || deleted < stored.size())
            EXPECT_TRUE(log.contains("room held for deletes") && log.contains(c.logged)) << log.toStdString();
        std::cout << "[ figures  ] the room file " << c.name << ": deletes";
        for (const int status : statuses)
            std::cout << ' ' << status;
        std::cout << "; the log:";
        for (const QByteArray& line : log.split('\n'))
            if (line.contains("room held"))
                std::cout << "\n             " << line.toStdString();
        std::cout << '\n';
    }
}

// A clean stop leaves no SQLite log beside the database, however its timing falls against the work
// its connections do idle: a start on a disk kept full then needs no room for one.
TEST(CleanStopTest, EveryCleanStopRemovesTheLog) {
    if (TestDatabase::usesPostgres())
        GTEST_SKIP() << "SQLite only";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small disk";
    SmallDisk disk(32 * kMebibyte);
    ASSERT_TRUE(disk.mounted());
    const server::DatabaseConfig config = sqliteAt(disk.path(QStringLiteral("server.sqlite")));
    int left = 0;
    constexpr int kStops = 30;
    for (int i = 0; i < kStops; ++i) {
        ServerProcess server(config, {});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        QTest::qWait(QRandomGenerator::global()->bounded(0, 1000));
        server.signal(SIGTERM);
        ASSERT_TRUE(server.waitEnded(20000));
        left += QFile::exists(config.path + QStringLiteral("-wal"));
    }
    EXPECT_EQ(left, 0) << "of " << kStops << " clean stops left the log";
}

// The bytes the files of `folder` take on the disk.
qint64 bytesIn(const QString& folder) {
    qint64 used = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        struct stat info {};
        if (::stat(QFile::encodeName(file.filePath()).constData(), &info) == 0)
            used += qint64(info.st_blocks) * 512;
    }
    return used;
}

// A quota on the database's owner (writes and allocations refused EDQUOT, while statvfs shows the
// disk's room): stores past it are refused 507 (never 500), and every meme stored is deleted there.
// Needs no root.
TEST(DiskQuotaTest, PastAQuotaStoresAre507AndDeletesGoThrough) {
    if (TestDatabase::usesPostgres())
        GTEST_SKIP() << "SQLite only";
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const server::DatabaseConfig config = sqliteAt(folder + QStringLiteral("/server.sqlite"));
    const QByteArray bearer = signedInBearer(config);
    const QList<std::pair<QString, QString>> environment{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_QUOTA_SHIM)},
        {QStringLiteral("WOBBLEFEN_TEST_QUOTA_FOLDER"), folder},
        {QStringLiteral("WOBBLEFEN_TEST_QUOTA_BYTES"), QString::number(bytesIn(folder) + 24 * kMebibyte)}};
    ServerProcess server(config, {}, {}, {}, {}, 0, environment);
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    QMap<QByteArray, QByteArray> stored;
    RawReply reply;
    for (int i = 0; i < 24; ++i) {
        const QByteArray bytes = randomBytes(2 * kMebibyte, quint32(i));
        reply = rawRequest(server.port(), "PUT", memeTarget(i), bearer, bytes, 30000);
        if (reply.status != 200)
            break;
        stored.insert(memeTarget(i), bytes);
    }
    EXPECT_EQ(reply.status, 507) << reply.body.toStdString();
    EXPECT_EQ(reasonOf(reply), QStringLiteral("The server's storage is full"));
    ASSERT_GE(stored.size(), 3);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &disk), 0);
    std::cout << "[ figures  ] past the quota after " << stored.size() << " memes; statvfs shows "
              << qint64(disk.f_bavail) * qint64(disk.f_frsize) / kMebibyte << " MiB free\n";
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        EXPECT_TRUE(rawRequest(server.port(), "GET", it.key(), bearer, {}, 30000).body == it.value())
            << it.key().toStdString();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const RawReply deleted = rawRequest(server.port(), "DELETE", it.key(), bearer, {}, 30000);
        EXPECT_EQ(deleted.status, 200) << it.key().toStdString() << ": " << deleted.body.toStdString();
    }
    EXPECT_FALSE(server.log().contains("went wrong")) << server.log().toStdString();
}

// Past a quota, stores that would grow the room held for deletes are refused 507 one after another,
// each of another size: the log says the disk refused the room once for as long as that lasts, and
// once more only after the room was held again and the quota is met anew.
TEST(DiskQuotaTest, TheRoomRefusedIsLoggedOncePerFault) {
    // On SQLite whichever engine the other tests run on.
    const struct {
        const char* name;
        int error;
    } cases[] = {{"a quota on the owner", EDQUOT}, {"a project quota, which answers ENOSPC", ENOSPC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const server::DatabaseConfig config = sqliteAt(folder + QStringLiteral("/server.sqlite"));
        const QByteArray bearer = signedInBearer(config);
        // Outside the folder, so that it takes nothing of the quota itself.
        QTemporaryFile quotaFile;
        ASSERT_TRUE(quotaFile.open());
        const auto setQuota = [&](qint64 bytes) {
            quotaFile.resize(0);
            quotaFile.write(QByteArray::number(bytes));
            quotaFile.flush();
        };
        setQuota(bytesIn(folder) + 24 * kMebibyte);
        const QList<std::pair<QString, QString>> environment{
            {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_QUOTA_SHIM)},
            {QStringLiteral("WOBBLEFEN_TEST_QUOTA_FOLDER"), folder},
            {QStringLiteral("WOBBLEFEN_TEST_QUOTA_BYTES"), quotaFile.fileName()},
            {QStringLiteral("WOBBLEFEN_TEST_QUOTA_ERRNO"), QString::number(c.error)}};
        ServerProcess server(config, {}, {}, {}, {}, 0, environment);
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        int n = 0;
        const auto store = [&](qint64 bytes) {
            ++n;
            return rawRequest(server.port(), "PUT", memeTarget(n), bearer, randomBytes(bytes, quint32(n)),
                              30000)
                .status;
        };
        const auto refusedLines = [&] { return server.log().count("the disk refused"); };
        int status = 200;
        for (int i = 0; i < 24 && status == 200; ++i)
            status = store(2 * kMebibyte);
        ASSERT_EQ(status, 507) << server.log().toStdString();
        // Each larger than the room held: each asks the disk for more.
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(store(2 * kMebibyte + i * 64 * 1024), 507);
        EXPECT_EQ(refusedLines(), 1) << server.log().toStdString();

        // Room again, for a store larger than any before, which holds the room anew; then the
        // quota is met again.
        setQuota(bytesIn(folder) + 64 * kMebibyte);
        EXPECT_EQ(store(3 * kMebibyte), 200) << server.log().toStdString();
        setQuota(bytesIn(folder));
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(store(3 * kMebibyte + i * 64 * 1024), 507);
        EXPECT_EQ(refusedLines(), 2) << server.log().toStdString();
        EXPECT_FALSE(server.log().contains("went wrong")) << server.log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FilledToTheLastByte")
                                               : std::string("FilledByTheServer");
                         });

} // namespace full_disk
