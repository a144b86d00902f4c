// How many of a client's bytes a TLS connection takes in one pass: so many records, counted across
// reads that split a record or its header anywhere.
#include "TlsCertificate.h"

#include "server/http/TlsContext.h"
#include "server/http/TlsSession.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wobblefen;

// Named, as the unity build puts this file in one unit with others.
namespace tls_records {

// A record's header and `size` bytes after it (what they hold does not matter here).
QByteArray record(int size) {
    QByteArray bytes(5 + size, 'x');
    bytes[0] = 23;
    bytes[1] = 3;
    bytes[2] = 3;
    bytes[3] = char(size >> 8);
    bytes[4] = char(size & 0xff);
    return bytes;
}

TEST(TlsRecordsTest, APassTakesSoManyRecordsWhereverTheReadsSplitThem) {
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    test::writeSelfSignedCertificate(certificate, key);
    QString error;
    const std::shared_ptr<server::TlsContext> context = server::TlsContext::load(certificate, key, &error);
    ASSERT_TRUE(context) << error.toStdString();

    const QByteArray tiny = record(17);
    const QByteArray full = record(16 * 1024);
    struct Case {
        const char* what;
        // Taken before, then what has come since.
        QByteArray taken;
        QByteArray come;
        int most;
        qsizetype expected;
    };
    const QList<Case> cases{
        {"tiny records, so many of them", {}, tiny.repeated(40), 16, 16 * tiny.size()},
        {"empty records count as records", {}, record(0).repeated(40), 16, 16 * 5},
        {"a full record, then tiny ones", {}, full + tiny.repeated(4), 1, full.size()},
        {"fewer than the most: all of them", {}, tiny.repeated(3), 16, 3 * tiny.size()},
        {"the rest of a record under way is not a new one", full.left(100), full.mid(100) + tiny.repeated(4),
         2, full.size() - 100 + 2 * tiny.size()},
        {"a header split after three bytes", tiny.left(3), tiny.mid(3) + tiny.repeated(4), 1,
         tiny.size() - 3 + tiny.size()},
        {"a record that has not come whole is taken as far as it came", {}, full.left(9000), 1, 9000},
        {"a header not yet whole is taken", tiny.repeated(2), tiny.left(2), 1, 2},
        {"a length past what any record may be is the session's to refuse",
         {},
         QByteArray("\x17\x03\x03\xff\xff", 5) + QByteArray(300, 'x'),
         1,
         305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server::TlsSession session(*context);
        session.take(c.taken.constData(), c.taken.size());
        int most = c.most;
        EXPECT_EQ(session.recordsWithin(c.come.constData(), c.come.size(), most), c.expected);
    }
}

} // namespace tls_records
