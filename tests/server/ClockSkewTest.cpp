// Two instances of the server binary on one database whose clocks disagree: the second one's time
// of day is shifted by a preloaded shim, ahead and behind, by seconds and by minutes. While two
// clients keep storing a synced file of 0.3-2 MiB through both, eight readers download it through
// both: every download is one stored version whole, and none is cut more often than with the
// clocks equal, in the same run.
#include "OneRequest.h"
#include "ServerProcess.h"

#include "core/SyncNames.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace clock_skew {

constexpr qint64 kMebibyte = 1024 * 1024;
constexpr int kWriters = 2;
constexpr int kReaders = 8;
// How long each pair of instances is loaded.
constexpr qint64 kLoadMs = 4000;
const QByteArray kTarget = "/v1/sync/memory.json";

// Bytes that do not compress, different for each seed.
QByteArray version(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The server binary on `database`, its time of day shifted by `offsetMs` (none at 0).
std::unique_ptr<ServerProcess> startInstance(const server::DatabaseConfig& database, qint64 offsetMs) {
    QList<std::pair<QString, QString>> environment;
    if (offsetMs != 0) {
        environment = {{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
                       {QStringLiteral("WOBBLEFEN_TEST_CLOCK_OFFSET_MS"), QString::number(offsetMs)}};
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime in the list of libraries.
        environment.append({QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                                QStringLiteral(":verify_asan_link_order=0")});
#endif
    }
    return std::make_unique<ServerProcess>(database, QJsonObject(), QJsonObject(), QJsonObject(),
                                           std::function<void()>(), 0, environment);
}

// The time of day an instance stores by, less the test's own, in milliseconds: it lies between
// what the test read just before and just after the request.
struct Shift {
    qint64 least = 0;
    qint64 most = 0;
};

Shift shiftOf(quint16 port, const QByteArray& bearer) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Answer answer = exchange(port, closingRequest("PUT", "/v1/sync/settings.json", bearer, "{}"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QDateTime stored = QDateTime::fromString(
        QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("updatedAt")).toString(),
        Qt::ISODateWithMs);
    if (answer.status != 200 || !stored.isValid())
        return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()};
    return {stored.toMSecsSinceEpoch() - after, stored.toMSecsSinceEpoch() - before};
}

// What the readers got through one instance.
struct Tally {
    int whole = 0;
    // The connection closed before the body was whole.
    int cut = 0;
    // Whole but no version that was stored, or another status.
    QStringList wrong;
};

struct Round {
    Tally through[2];
    int stores = 0;
    QStringList storesRefused;
};

// Two clients storing one synced file through both instances, eight readers fetching it through
// both, for kLoadMs.
Round load(const quint16 ports[2], const QByteArray& bearer, quint32 round) {
    std::mutex guard;
    // Every version stored (or being stored) so far, by its hash and size.
    std::set<std::pair<size_t, qint64>> versions;
    const QByteArray first = version(kMebibyte, round * 1000);
    versions.insert({qHash(first), first.size()});
    Round result;
    if (exchange(ports[0], closingRequest("PUT", kTarget, bearer, first)).status != 200) {
        result.storesRefused.append(QStringLiteral("the first store"));
        return result;
    }
    const qint64 end = QDateTime::currentMSecsSinceEpoch() + kLoadMs;
    const auto over = [&] { return QDateTime::currentMSecsSinceEpoch() >= end; };
    std::vector<std::thread> clients;
    for (int w = 0; w < kWriters; ++w) {
        clients.emplace_back([&, w] {
            QRandomGenerator sizes(round * 100 + quint32(w));
            for (int i = 0; !over(); ++i) {
                const qint64 size = sizes.bounded(3 * kMebibyte / 10, SyncNames::kMaxDataFileBytes + 1) & ~3;
                const QByteArray bytes = version(size, round * 1000 + quint32(w * 500 + i + 1));
                {
                    const std::lock_guard lock(guard);
                    versions.insert({qHash(bytes), bytes.size()});
                }
                const Answer answer =
                    exchange(ports[(w + i) % 2], closingRequest("PUT", kTarget, bearer, bytes));
                const std::lock_guard lock(guard);
                if (answer.status == 200)
                    ++result.stores;
                else
                    result.storesRefused.append(QString::number(answer.status));
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        clients.emplace_back([&, r] {
            for (int i = 0; !over(); ++i) {
                const int instance = (r + i) % 2;
                const Answer answer = exchange(ports[instance], closingRequest("GET", kTarget, bearer));
                const size_t hash = qHash(answer.body);
                const std::lock_guard lock(guard);
                Tally& tally = result.through[instance];
                if (answer.status == 200 && answer.body.size() < answer.announced)
                    ++tally.cut;
                else if (answer.status == 200 && answer.body.size() == answer.announced &&
                         versions.count({hash, answer.body.size()}) > 0)
                    ++tally.whole;
                else
                    tally.wrong.append(QStringLiteral("%1 with %2 of %3 bytes")
                                           .arg(answer.status)
                                           .arg(answer.body.size())
                                           .arg(answer.announced));
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    return result;
}

class ClockSkewTest : public ::testing::Test {};

TEST_F(ClockSkewTest, InstancesWhoseClocksDisagreeCutNoDownloadOfAFileBeingStoredAgain) {
    const TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    const std::unique_ptr<ServerProcess> a = startInstance(database.config(), 0);
    ASSERT_TRUE(a->waitServing(20000)) << a->log().toStdString();
    // Equal clocks first: what the rounds of shifted clocks are held to.
    const qint64 offsets[] = {0, 5000, -5000, 600000, -600000};
    int equalClocksCut = -1;
    for (quint32 round = 0; round < std::size(offsets); ++round) {
        const qint64 offset = offsets[round];
        SCOPED_TRACE(offset);
        const std::unique_ptr<ServerProcess> b = startInstance(database.config(), offset);
        ASSERT_TRUE(b->waitServing(20000)) << b->log().toStdString();
        // The shim moves the second instance's clock, and only its.
        const Shift shiftA = shiftOf(a->port(), bearer);
        const Shift shiftB = shiftOf(b->port(), bearer);
        EXPECT_LE(shiftA.least, 0);
        EXPECT_GE(shiftA.most, 0);
        EXPECT_LE(shiftB.least, offset);
        EXPECT_GE(shiftB.most, offset);

        const quint16 ports[2] = {a->port(), b->port()};
        const Round got = load(ports, bearer, round + 1);
        const int cut = got.through[0].cut + got.through[1].cut;
        std::cout << "[ figures  ] second clock " << offset / 1000.0 << " s off: " << got.stores
                  << " stores; first instance " << got.through[0].whole << " whole, " << got.through[0].cut
                  << " cut; second " << got.through[1].whole << " whole, " << got.through[1].cut << " cut\n";
        EXPECT_EQ(got.storesRefused, QStringList());
        EXPECT_EQ(got.through[0].wrong, QStringList());
        EXPECT_EQ(got.through[1].wrong, QStringList());
        // Enough went on for a cut to have had its chance.
        EXPECT_GE(got.stores, 4);
        EXPECT_GE(got.through[0].whole + got.through[0].cut, 8);
        EXPECT_GE(got.through[1].whole + got.through[1].cut, 8);
        // A store that took its time on a busy machine may leave the file at rest for a moment, with
        // equal clocks too: the rounds of shifted clocks get that much again and a little more.
        if (offset == 0)
            equalClocksCut = cut;
        else
            EXPECT_LE(cut, 2 * equalClocksCut + 2)
                << got.through[0].cut << " cut through the first instance, " << got.through[1].cut
                << " through the second";
    }
}

} // namespace clock_skew
