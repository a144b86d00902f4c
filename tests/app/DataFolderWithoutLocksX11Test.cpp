// The real program with its data folder where every lock is refused (preloaded, as NFS without a
// lock service, some FUSE filesystems and some network shares refuse them): the chat is saved, a
// quit and a second start keep it, and nothing tells of a failed save.
#include "RealChat.h"
#include "support/HttpServerPeer.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wobblefen::test;

namespace {

QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

TEST(DataFolderWithoutLocksX11Test, AChatIsSavedAndKeptAcrossAStartWhereLocksAreRefused) {
    HttpServerPeer peer(false, {HttpServerPeer::Answer{"finish", "fin", 0.05, "length"}});
    ASSERT_TRUE(peer.isRunning());
    const QTemporaryDir counted;
    const QString refusals = counted.filePath(QStringLiteral("refusals"));
    RealChat chat;
    const QString data = chat.root().file(QStringLiteral("data/Wobblefen"));
    QProcessEnvironment noLocks;
    noLocks.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_NO_LOCKS_SHIM));
    noLocks.insert(QStringLiteral("WOBBLEFEN_TEST_NO_LOCKS_UNDER"), data);
    noLocks.insert(QStringLiteral("WOBBLEFEN_TEST_NO_LOCKS_COUNT"), refusals);
    const QString whole = QStringLiteral("The first part of an answer about the sea");

    ASSERT_TRUE(chat.open(peer.baseURL(), noLocks));
    chat.send(QStringLiteral("tell me about the sea"));
    ASSERT_TRUE(chat.waitForReplies(1, 30000)) << filesBelow(data).join(u' ').toStdString();
    ASSERT_TRUE(chat.quit());
    EXPECT_GT(QFileInfo(refusals).size(), 0) << "no lock was refused";
    const QStringList saved = filesBelow(data);
    for (const char* name : {"chat.json", "settings.json", "sessions.json"})
        EXPECT_TRUE(saved.contains(QString::fromLatin1(name)))
            << name << ": " << saved.join(u' ').toStdString();
    EXPECT_EQ(chat.sent(), QStringList{QStringLiteral("tell me about the sea")});
    EXPECT_EQ(chat.replies(), QStringList{whole});

    ASSERT_TRUE(chat.open(peer.baseURL(), noLocks));
    chat.send(QStringLiteral("and the shore"));
    ASSERT_TRUE(chat.waitForReplies(2, 30000));
    ASSERT_TRUE(chat.quit());
    EXPECT_EQ(chat.sent(),
              (QStringList{QStringLiteral("tell me about the sea"), QStringLiteral("and the shore")}));
    for (const QString& name : saved)
        EXPECT_TRUE(QFileInfo::exists(data + u'/' + name)) << name.toStdString();
    EXPECT_FALSE(chat.log().contains("failed to persist")) << chat.log().toStdString();
    EXPECT_FALSE(chat.log().contains("No locks available")) << chat.log().toStdString();
}
