// The server over TLS, through real sockets on loopback: large answers read slowly, fast or with a
// request sent after them, and a flood of connections that never speak, against the binary with a
// low descriptor limit.
#include "RawHttp.h"
#include "StorageHelpers.h"
#include "TlsCertificate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// A self-signed certificate for 127.0.0.1 and its key, in files kept for the test's life.
struct CertificateFiles {
    CertificateFiles() { writeSelfSignedCertificate(certificate(), key()); }
    QString certificate() const { return folder.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return folder.filePath(QStringLiteral("key.pem")); }
    QTemporaryDir folder;
};

// A socket connecting from `from` (any of 127.0.0.0/8) to the port on 127.0.0.1 without waiting;
// -1 when none could be made. `receiveBuffer`: a small one keeps the kernel from taking in a whole
// answer for the client.
int startConnecting(quint16 port, const char* from, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TLS client on a socket of the test's own. `readAhead`: what Qt may take in beyond what was
// read (0: all that comes), so that with a small receive buffer a client that reads slowly holds
// the server back as a real one would.
class TlsClient {
public:
    TlsClient(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0, qint64 readAhead = 0)
        : m_fd(startConnecting(port, from, receiveBuffer)), m_readAhead(readAhead) {}
    ~TlsClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Whether the connection and its handshake were done within the time.
    bool open(int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        const bool connected = m_fd >= 0 && QTest::qWaitFor(
                                                [&] {
                                                    pollfd ready{m_fd, POLLOUT, 0};
                                                    return ::poll(&ready, 1, 0) > 0;
                                                },
                                                timeoutMs);
        int error = 0;
        socklen_t size = sizeof error;
        if (!connected || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
        // The socket takes the descriptor over.
        if (!socket.setSocketDescriptor(std::exchange(m_fd, -1)))
            return false;
        socket.setReadBufferSize(m_readAhead);
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.startClientEncryption();
        return QTest::qWaitFor([&] { return socket.isEncrypted(); },
                               int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    }
    // Reads what has come, at most `most` bytes; false once the server has closed.
    bool receive(qint64 most = std::numeric_limits<qint64>::max()) {
        received += most < socket.bytesAvailable() ? socket.read(most) : socket.readAll();
        return socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0;
    }

    QSslSocket socket;
    QByteArray received;

private:
    int m_fd;
    qint64 m_readAhead;
};

struct Answer {
    int status = 0;
    QByteArray body;
};

// The answers whole in `bytes`, in order (each framed by its Content-Length).
QList<Answer> answers(QByteArray bytes) {
    QList<Answer> found;
    for (;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0)
            return found;
        const QByteArray head = bytes.left(headEnd).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
        if (bytes.size() < headEnd + 4 + length)
            return found;
        found.append({bytes.mid(9, 3).toInt(), bytes.mid(headEnd + 4, length)});
        bytes.remove(0, headEnd + 4 + length);
    }
}

// Bytes that do not compress.
QByteArray incompressible(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 5);
    return bytes;
}

// ---- large answers ----------------------------------------------------------------------------

class TlsAnswerTest : public ::testing::Test {
protected:
    // Not reading for the idle timeout drops a client: an answer that stalls ends soon. The client
    // shares the server's thread, and on a busy two-core machine one connection can go several
    // seconds between two reads while its upload is under way.
    TlsAnswerTest()
        : backend({[this](server::ServerConfig& config) {
              config.tlsCertificatePath = files.certificate();
              config.tlsKeyPath = files.key();
              config.limits.idleTimeoutSeconds = 30;
          }}) {}

    QByteArray request(const QByteArray& method, const QByteArray& target,
                       const QByteArray& body = QByteArray()) const {
        QByteArray bytes = method + ' ' + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() + "\r\n";
        if (!body.isEmpty())
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return bytes + "\r\n" + body;
    }

    // Stores a body with a PUT over TLS; gives the status.
    int put(const QByteArray& target, const QByteArray& body) {
        TlsClient client(backend.server().port());
        if (!client.open())
            return 0;
        client.socket.write(request("PUT", target, body));
        runEventsUntil(
            [&] {
                client.receive();
                return !answers(client.received).isEmpty() || !client.receive();
            },
            60000);
        return answers(client.received).value(0).status;
    }

    CertificateFiles files;
    BackendServer backend;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-tls"));
};

TEST_F(TlsAnswerTest, LargeAnswersReachSlowAndFastReadersWholeAndTheRequestAfterThemIsAnswered) {
    const QByteArray settings = incompressible(2'000'000);
    const QByteArray meme = incompressible(8'000'000);
    ASSERT_EQ(put("/v1/sync/settings.json", settings), 200);
    ASSERT_EQ(put("/v1/sync/memes/Cats/big.png", meme), 200);
    struct Case {
        const char* what;
        QByteArray target;
        const QByteArray* body;
        // How often the client reads 64 KiB; 0: all that comes, as it comes.
        int readEveryMs;
    };
    const QList<Case> cases{
        {"settings read 64 KiB each 20 ms", "/v1/sync/settings.json", &settings, 20},
        {"meme read 64 KiB each 40 ms", "/v1/sync/memes/Cats/big.png", &meme, 40},
        {"meme read as it comes", "/v1/sync/memes/Cats/big.png", &meme, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool slow = c.readEveryMs > 0;
        TlsClient client(backend.server().port(), "127.0.0.1", slow ? 16 * 1024 : 0, slow ? 64 * 1024 : 0);
        ASSERT_TRUE(client.open());
        client.socket.write(request("GET", c.target) + request("GET", "/v1/auth/me"));
        QElapsedTimer clock;
        clock.start();
        bool open = true;
        while (answers(client.received).size() < 2 && open && clock.elapsed() < 60000) {
            QTest::qWait(slow ? c.readEveryMs : 5);
            open = client.receive(slow ? 64 * 1024 : std::numeric_limits<qint64>::max());
        }
        const QList<Answer> got = answers(client.received);
        const qsizetype headEnd = client.received.indexOf("\r\n\r\n");
        std::cout << "[ figures  ] TLS, " << c.what << ": " << client.received.size() - headEnd - 4
                  << " bytes after the first head in " << clock.elapsed() << " ms\n";
        EXPECT_EQ(got.size(), 2) << "the connection " << (open ? "stalled" : "was closed") << " after "
                                 << client.received.size() << " bytes";
        if (got.size() < 2)
            continue;
        EXPECT_EQ(got[0].status, 200);
        EXPECT_TRUE(got[0].body == *c.body) << got[0].body.size() << " bytes of " << c.body->size();
        EXPECT_EQ(got[1].status, 200);
        EXPECT_TRUE(client.receive());
    }
}

// ---- a flood of connections that never speak --------------------------------------------------

// The server binary over TLS with at most `descriptors` open files, on a fresh SQLite database.
class TlsServerProcess {
public:
    TlsServerProcess(const CertificateFiles& files, int descriptors, const QJsonObject& limits)
        : TlsServerProcess(files.certificate(), files.key(), descriptors, limits) {}
    TlsServerProcess(const QString& certificatePath, const QString& keyPath, int descriptors = 1024,
                     const QJsonObject& limits = {}) {
        const QJsonObject settings{
            {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), 0},
            {QStringLiteral("database"),
             QJsonObject{{QStringLiteral("path"), m_folder.filePath(QStringLiteral("server.sqlite"))}}},
            {QStringLiteral("tls"),
             QJsonObject{{QStringLiteral("certificate"), certificatePath}, {QStringLiteral("key"), keyPath}}},
            {QStringLiteral("limits"), limits}};
        QFile file(m_folder.filePath(QStringLiteral("settings.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
        file.close();
        m_process.setChildProcessModifier([descriptors] {
            const rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        // Its log in a file, as a pipe nobody reads would stall it once full.
        m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("server.log")));
        m_process.start(QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                        {QStringLiteral("--config"), file.fileName()});
        static const QRegularExpression address(QStringLiteral("https://127\\.0\\.0\\.1:(\\d+)/"));
        QByteArray printed;
        QTest::qWaitFor(
            [&] {
                printed += m_process.readAllStandardOutput();
                m_port = quint16(address.match(QString::fromUtf8(printed)).captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~TlsServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    // Whether it ended within the time; what it logged until then.
    bool waitEnded(int timeoutMs) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }
    QByteArray log() const {
        QFile file(m_folder.filePath(QStringLiteral("server.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int openDescriptors() const {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(m_process.processId()))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

TEST(TlsAcceptFloodTest, ConnectionsPastTheAddressLimitCloseAtOnceAndSilentHandshakesEndSoon) {
    constexpr int kDescriptors = 1024;
    constexpr int kHeadTimeoutSeconds = 3;
    const CertificateFiles files;
    // The idle timeout far off: only the handshake's own deadline ends a connection that never
    // speaks within the test.
    const TlsServerProcess server(files, kDescriptors,
                                  QJsonObject{{QStringLiteral("idleTimeoutSeconds"), 120},
                                              {QStringLiteral("headTimeoutSeconds"), kHeadTimeoutSeconds}});
    ASSERT_NE(server.port(), 0);
    // The flood's sockets and the server's together, with room to spare.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit raised = original;
    raised.rlim_cur = qMax<rlim_t>(original.rlim_cur, qMin<rlim_t>(original.rlim_max, 16384));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    {
        // Served once, so that what the server opens for its first request is counted as its own.
        TlsClient first(server.port());
        ASSERT_TRUE(first.open());
        first.socket.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                first.receive();
                return !answers(first.received).isEmpty();
            },
            10000));
    }
    QTest::qWait(500);
    const int idle = server.openDescriptors();

    // One address opens about 470 connections a second and sends nothing on any of them.
    constexpr int kPerSecond = 470;
    std::vector<int> flood;
    int mostHeld = 0;
    QElapsedTimer floodClock;
    floodClock.start();
    QTimer opener;
    QObject::connect(&opener, &QTimer::timeout, [&] {
        const qint64 due = floodClock.elapsed() * kPerSecond / 1000;
        for (int i = 0; qint64(flood.size()) < due && i < 50; ++i) {
            const int fd = startConnecting(server.port(), "127.0.0.7");
            if (fd < 0)
                break;
            flood.push_back(fd);
        }
        mostHeld = qMax(mostHeld, server.openDescriptors());
    });
    opener.start(10);
    // Past the time the descriptors ran out when refused connections waited for their handshake.
    QTest::qWait(3000);

    // Another address, meanwhile.
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    {
        TlsClient other(server.port(), "127.0.0.2");
        if (other.open(15000)) {
            other.socket.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            QTest::qWaitFor(
                [&] {
                    other.receive();
                    return !answers(other.received).isEmpty() || clock.elapsed() > 15000;
                },
                15000);
            status = answers(other.received).value(0).status;
        }
    }
    const qint64 waited = clock.elapsed();
    QTest::qWaitFor([&] { return floodClock.elapsed() >= 5000; }, 5000);
    opener.stop();
    const qint64 opened = qint64(flood.size());
    const qint64 floodMs = floodClock.elapsed();

    // The flood stops but keeps its connections: those the server took in wait for a handshake
    // only until its deadline.
    QElapsedTimer settleClock;
    settleClock.start();
    const bool settled = QTest::qWaitFor([&] { return server.openDescriptors() <= idle + 2; },
                                         (kHeadTimeoutSeconds + 7) * 1000);
    const qint64 settledIn = settleClock.elapsed();
    for (const int fd : flood)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);

    std::cout << "[ figures  ] TLS accept flood: " << opened << " connections in " << floodMs
              << " ms, the server held at most " << mostHeld << " descriptors (" << idle
              << " idle), another address answered " << status << " in " << waited
              << " ms; the flood's descriptors were back " << settledIn << " ms after it stopped\n";
    EXPECT_EQ(status, 401);
    EXPECT_LT(waited, 3000);
    EXPECT_LT(mostHeld, kDescriptors / 2);
    EXPECT_TRUE(settled) << server.openDescriptors() << " descriptors open, " << idle << " when idle";
}

// ---- certificate files and suites -------------------------------------------------------------

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(TlsSetupTest, AChainFileWithABadBlockOrAKeyOfAnotherCertificateStopsTheStartSayingWhatIsWrong) {
    const CertificateFiles server;
    const CertificateFiles authority;
    const CertificateFiles other;
    const QByteArray leaf = contentsOf(server.certificate());
    const QByteArray ca = contentsOf(authority.certificate());
    ASSERT_TRUE(leaf.startsWith("-----BEGIN CERTIFICATE-----") &&
                ca.startsWith("-----BEGIN CERTIFICATE-----"));
    const auto block = [](const QByteArray& base64) -> QByteArray {
        return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
    };
    // A certificate whose DER ends early, its base64 still whole.
    const QByteArray der =
        QByteArray::fromBase64(ca.mid(28, ca.indexOf("-----END") - 28).replace('\n', QByteArray()));
    const QByteArray shortened = block(der.left(der.size() - 40).toBase64());
    struct Case {
        const char* what;
        QByteArray certificates;
        QString key;
        const char* says;
    };
    const QList<Case> cases{
        {"a block of base64 that is no certificate", leaf + block("aGVsbG8gd29ybGQ=") + ca, server.key(),
         "its PEM block 2 is not a valid certificate"},
        {"a certificate cut short", leaf + shortened + ca, server.key(),
         "its PEM block 2 is not a valid certificate"},
        {"a block that is not base64", leaf + block("@@@@ not base64 @@@@") + ca, server.key(),
         "its PEM block 2 is malformed"},
        {"a block without its end line", leaf + "-----BEGIN CERTIFICATE-----\nMIIB\n", server.key(),
         "its PEM block 2 is malformed"},
        {"no certificate at all", QByteArray("nothing here\n"), server.key(), "it holds no certificate"},
        {"the key of another certificate", leaf + ca, other.key(), "does not match the certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = server.folder.filePath(QStringLiteral("chain.pem"));
        writeFile(path, c.certificates);
        TlsServerProcess process(path, c.key);
        EXPECT_EQ(process.port(), 0);
        ASSERT_TRUE(process.waitEnded(10000));
        const QString log = QString::fromUtf8(process.log());
        EXPECT_TRUE(log.contains(QLatin1String(c.says))) << log.toStdString();
        const QString named = QString(c.says).startsWith(QLatin1String("does not match")) ? c.key : path;
        EXPECT_TRUE(log.contains(named)) << log.toStdString();
    }

    // The same chain whole starts, and the server sends it all.
    const QString path = server.folder.filePath(QStringLiteral("chain.pem"));
    writeFile(path, leaf + ca);
    const TlsServerProcess process(path, server.key());
    ASSERT_NE(process.port(), 0);
    TlsClient client(process.port());
    ASSERT_TRUE(client.open());
    const QList<QSslCertificate> sent = client.socket.peerCertificateChain();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].toPem(), leaf);
    EXPECT_EQ(sent[1].toPem(), ca);
}

// Whether a TLS 1.2 handshake offering only `suite` is accepted, and what the server chose.
bool handshakeWith(quint16 port, const char* suite, QByteArray* chosen) {
    const int fd = startConnecting(port, "127.0.0.1");
    if (fd < 0)
        return false;
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 10000);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    // Every suite the library knows, its default security level's limits aside.
    SSL_CTX_set_security_level(context, 0);
    const bool offered = SSL_CTX_set_cipher_list(context, suite) == 1;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    const bool accepted = offered && SSL_connect(ssl) == 1;
    if (accepted)
        *chosen = SSL_get_cipher_name(ssl);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    ERR_clear_error();
    return accepted;
}

TEST(TlsSetupTest, TlsTwelveOffersOnlySuitesWithAnEphemeralKeyExchange) {
    const CertificateFiles files;
    const TlsServerProcess server(files, 1024, {});
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char* suite;
        bool accepted;
    };
    const QList<Case> cases{
        {"AES128-SHA256", false},
        {"AES128-GCM-SHA256", false},
        {"AES256-GCM-SHA384", false},
        {"AES128-SHA", false},
        {"DES-CBC3-SHA", false},
        {"DHE-RSA-AES128-GCM-SHA256", false},
        {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        QByteArray chosen;
        EXPECT_EQ(handshakeWith(server.port(), c.suite, &chosen), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(chosen, c.suite);
        }
    }
}

} // namespace
