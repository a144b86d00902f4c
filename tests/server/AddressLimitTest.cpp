// The connections one address may hold, against the server binary over real sockets, while
// connections from it end by two ways at once: a head refused at once, a head cut off, a TLS record
// whose integrity check fails, the client's close or reset, the head's deadline. However they
// end, the address holds no more connections than its limit, and the descriptors come back.
#include "RecordClient.h"
#include "TlsCertificate.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

// Named, as the unity build puts this file in one unit with others.
namespace address_limit {

constexpr int kPerAddress = 4;
constexpr int kHeadTimeoutSeconds = 1;

// How the connection's input starts.
enum class Start { bareLineFeed, emptyLines, headTooLarge, malformedLine, headCutOff, nothing };
// What the client does after it, in the same segment or right after.
enum class Then { spoiltRecord, close, reset, resetAfterDeadline };

struct Row {
    bool tls;
    Start start;
    Then then;
};

std::string nameOf(const Row& row) {
    static const char* const starts[] = {"BareLineFeed",  "EmptyLines", "HeadTooLarge",
                                         "MalformedLine", "HeadCutOff", "Nothing"};
    static const char* const thens[] = {"SpoiltRecord", "Close", "Reset", "ResetAfterDeadline"};
    return std::string(row.tls ? "Tls" : "Plain") + starts[int(row.start)] + "Then" + thens[int(row.then)];
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << nameOf(row);
}

QByteArray startBytes(Start start) {
    switch (start) {
    case Start::bareLineFeed:
        return "GET /v1/auth/me HTTP/1.1\nHost: 127.0.0.1\n\n";
    case Start::emptyLines:
        return "\r\n\r\n\r\n\r\n\r\nGET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    case Start::headTooLarge:
        return "GET /v1/auth/me HTTP/1.1\r\nX-Long: " + QByteArray(70 * 1024, 'a');
    case Start::malformedLine:
        return "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n";
    case Start::headCutOff:
        return "GET /v1/auth/me HTTP/1.1\r\nHost:";
    case Start::nothing:
        return {};
    }
    return {};
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const bool tls : {false, true}) {
        for (const Start start : {Start::bareLineFeed, Start::emptyLines, Start::headTooLarge,
                                  Start::malformedLine, Start::headCutOff, Start::nothing}) {
            for (const Then then : {Then::spoiltRecord, Then::close, Then::reset, Then::resetAfterDeadline}) {
                if (then == Then::spoiltRecord && !tls)
                    continue;
                // Nothing sent has no deadline but the idle one.
                if (start == Start::nothing && then == Then::resetAfterDeadline)
                    continue;
                all.push_back({tls, start, then});
            }
        }
    }
    return all;
}

// A self-signed certificate for 127.0.0.1 and its key, in files kept for the test's life.
struct CertificateFiles {
    CertificateFiles() { writeSelfSignedCertificate(certificate(), key()); }
    QString certificate() const { return folder.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return folder.filePath(QStringLiteral("key.pem")); }
    QTemporaryDir folder;
};

const CertificateFiles& certificateFiles() {
    static const CertificateFiles files;
    return files;
}

class AddressLimitTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // The binary runs over SQLite either way.
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
    }
};

// A connection from the address that the server keeps: over TLS its handshake is done, plain its
// request answered (a connection past the limit is closed before its handshake, or answered 429).
std::unique_ptr<RecordClient> heldConnection(quint16 port, bool tls, const char* from) {
    auto client = std::make_unique<RecordClient>(port, from, tls);
    if (!client->open(5000))
        return nullptr;
    client->send(client->seal("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    client->answer(5000);
    return client->status() == 401 ? std::move(client) : nullptr;
}

TEST_P(AddressLimitTest, ConnectionsEndingTwoWaysAtOnceLeaveTheAddressNoMoreThanItsLimit) {
    const Row& row = GetParam();
    const CertificateFiles& files = certificateFiles();
    ServerBinary server(QJsonObject{{QStringLiteral("connectionsPerAddress"), kPerAddress},
                                    {QStringLiteral("headTimeoutSeconds"), kHeadTimeoutSeconds},
                                    {QStringLiteral("authRequestsPerMinute"), 1000000}},
                        row.tls ? files.certificate() : QString(), row.tls ? files.key() : QString());
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(heldConnection(server.port(), row.tls, "127.0.0.2") != nullptr);
    QTest::qWait(300);
    const int idle = server.openDescriptors();
    const auto descriptorsBack = [&] {
        return QTest::qWaitFor([&] { return server.openDescriptors() <= idle; }, 8000);
    };

    // Each round a connection that ends two ways, then one that is kept if the server takes it.
    std::vector<std::unique_ptr<RecordClient>> held;
    int refusedHolders = 0;
    for (int round = 0; round < kPerAddress + 2; ++round) {
        RecordClient ending(server.port(), "127.0.0.5", row.tls);
        // Past the limit the server closes it at once: the round then ends no connection twice.
        if (ending.open(5000)) {
            QByteArray segment = ending.seal(startBytes(row.start));
            if (row.then == Then::spoiltRecord)
                segment += ending.spoilt("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            ending.send(segment);
            if (row.then == Then::close)
                ending.finish();
            if (row.then == Then::resetAfterDeadline)
                QTest::qWait(kHeadTimeoutSeconds * 1000 + 300);
            if (row.then == Then::reset || row.then == Then::resetAfterDeadline)
                ending.reset();
            else
                ending.waitClosed(10000);
        }
        // The server has let go of it before the next comes.
        QTest::qWaitFor([&] { return server.openDescriptors() <= idle + int(held.size()); }, 5000);
        if (auto client = heldConnection(server.port(), row.tls, "127.0.0.5"))
            held.push_back(std::move(client));
        else
            ++refusedHolders;
    }
    const int heldAtMost = int(held.size());
    std::cout << "[ figures  ] " << nameOf(row) << ": " << heldAtMost << " connections held by one address ("
              << refusedHolders << " refused), " << server.openDescriptors() << " descriptors (" << idle
              << " idle)\n";
    EXPECT_EQ(heldAtMost, kPerAddress);
    EXPECT_TRUE(heldConnection(server.port(), row.tls, "127.0.0.5") == nullptr)
        << "one past the limit was taken";

    // Once they close, the address has its whole limit again, and no more.
    held.clear();
    EXPECT_TRUE(descriptorsBack()) << server.openDescriptors() << " descriptors open, " << idle << " idle";
    for (int i = 0; i < kPerAddress; ++i) {
        auto client = heldConnection(server.port(), row.tls, "127.0.0.5");
        EXPECT_TRUE(client != nullptr) << "connection " << i + 1 << " of the limit was refused";
        held.push_back(std::move(client));
    }
    EXPECT_TRUE(heldConnection(server.port(), row.tls, "127.0.0.5") == nullptr)
        << "one past the limit was taken";
    held.clear();
    EXPECT_TRUE(descriptorsBack()) << server.openDescriptors() << " descriptors open, " << idle << " idle";
}

INSTANTIATE_TEST_SUITE_P(EndingPairs, AddressLimitTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); });

} // namespace address_limit
