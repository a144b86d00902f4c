// The room held for deletes as others leave its file while the server holds it: a process that cuts
// it is a fault the log names; another instance of the server that gave it back for its own delete
// on a full disk (the file left a size without blocks) is none, and the room is simply not there to
// give.
#include "server/storage/HeldRoom.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace wobblefen;
using namespace wobblefen::server;

namespace {

TEST(HeldRoomTest, AFileCutIsLoggedAndOneGivenBackBesideIsNot) {
    const struct {
        const char* name;
        // The file's size after it was cut to nothing.
        qint64 leftAt;
        bool logged;
    } cases[] = {{"cut to nothing by another process", 0, true},
                 {"given back by another instance of the server", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("server.sqlite"));
        HeldRoom room(database, false);
        HeldRoom::Use store;
        ASSERT_TRUE(room.holdFor(1024 * 1024, store));
        ASSERT_GT(room.heldBytes(), 1024 * 1024);
        const QByteArray path = QFile::encodeName(database + QStringLiteral("-room"));
        ASSERT_EQ(::truncate(path.constData(), 0), 0);
        ASSERT_EQ(::truncate(path.constData(), c.leftAt), 0);
        test::LogCapture log;
        // A delete that found the disk full: nothing held to give.
        EXPECT_FALSE(room.giveForFreeing(HeldRoom::Use()));
        EXPECT_EQ(log.contains(QStringLiteral("found 0 of")), c.logged)
            << log.lines().join(u'\n').toStdString();
        // The next store takes it again whole.
        HeldRoom::Use next;
        EXPECT_TRUE(room.holdFor(1024 * 1024, next));
        EXPECT_GT(room.heldBytes(), 1024 * 1024);
    }
}

} // namespace
