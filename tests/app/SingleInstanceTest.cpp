#include "app/SingleInstance.h"

#include "support/TempDataDir.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wobblefen;
using namespace wobblefen::test;

TEST(SingleInstanceTest, TheSocketIsPerUserInTheRuntimeFolder) {
    EXPECT_EQ(SingleInstance::defaultSocketPath(),
              qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/wobblefen.socket"));
}

TEST(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    TempDataDir dir;
    const QString path = dir.file(QStringLiteral("app.socket"));
    EXPECT_FALSE(SingleInstance::sendToRunning(path, {})) << "nobody listens yet";

    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the user's alone";

    QSignalSpy messages(&running, &SingleInstance::messageReceived);
    const QStringList forwarded{QStringLiteral("wobblefen://auth?code=abc"), QStringLiteral("ünïcode")};
    for (const QStringList& arguments : {QStringList(), forwarded}) {
        ASSERT_TRUE(SingleInstance::sendToRunning(path, arguments));
        ASSERT_TRUE(messages.wait(2000) || !messages.isEmpty());
        EXPECT_EQ(messages.takeFirst().at(0).toStringList(), arguments);
    }

    // A second app on the same socket does not take it over.
    SingleInstance second(path);
    EXPECT_FALSE(second.listen());
}

TEST(SingleInstanceTest, ASocketLeftByAGoneAppIsReplaced) {
    TempDataDir dir;
    const QString path = dir.file(QStringLiteral("app.socket"));
    // A bound socket whose owner is gone, as after a crash: the file stays, nobody answers.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    QSignalSpy messages(&running, &SingleInstance::messageReceived);
    ASSERT_TRUE(SingleInstance::sendToRunning(path, {}));
    EXPECT_TRUE(messages.wait(2000) || !messages.isEmpty());
}

TEST(SingleInstanceTest, GarbageOnTheSocketIsNotAMessage) {
    TempDataDir dir;
    const QString path = dir.file(QStringLiteral("app.socket"));
    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    QSignalSpy messages(&running, &SingleInstance::messageReceived);
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("\xff\xff\xff\xf0garbage");
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    EXPECT_FALSE(messages.wait(300));
}

TEST(SingleInstanceTest, TheRunningAppLetsGoOfTheSocketWhenItEnds) {
    TempDataDir dir;
    const QString path = dir.file(QStringLiteral("app.socket"));
    QLocalSocket sender;
    {
        SingleInstance running(path);
        ASSERT_TRUE(running.listen());
        // A sender that never hangs up does not keep the app from ending.
        sender.connectToServer(path);
        ASSERT_TRUE(sender.waitForConnected(1000));
        sender.write("half a message");
        ASSERT_TRUE(sender.waitForBytesWritten(1000));
    }
    EXPECT_TRUE(sender.state() == QLocalSocket::UnconnectedState || sender.waitForDisconnected(2000))
        << "the app's side is closed";
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket file is removed";
    EXPECT_FALSE(SingleInstance::sendToRunning(path, {}));
}
