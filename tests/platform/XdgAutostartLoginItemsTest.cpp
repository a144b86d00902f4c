// Launch at login through the autostart entry in a temporary config folder.
#include "platform/linux/XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

class XdgAutostartTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    QString autostart() const { return QDir(config.path()).filePath("autostart"); }
    QByteArray written(const XdgAutostartLoginItems& items) {
        QFile file(items.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

TEST_F(XdgAutostartTest, TheFolderFollowsXdgConfigHome) {
    EXPECT_EQ(
        XdgAutostartLoginItems::autostartDirectory({{"XDG_CONFIG_HOME", "/tmp/cfg"}, {"HOME", "/home/u"}}),
        "/tmp/cfg/autostart");
    // Unset, empty or relative: the folder under HOME.
    for (const QString& value : {QString(), QStringLiteral("relative/cfg")})
        EXPECT_EQ(
            XdgAutostartLoginItems::autostartDirectory({{"XDG_CONFIG_HOME", value}, {"HOME", "/home/u"}}),
            "/home/u/.config/autostart");
}

TEST_F(XdgAutostartTest, OnWritesTheEntryAndOffRemovesIt) {
    XdgAutostartLoginItems items(autostart(), "/opt/wobblefen/bin/wobblefen");
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    // Removing an entry that is not there is no failure.
    EXPECT_NO_THROW(items.unregisterItem());

    items.registerItem();
    EXPECT_EQ(items.filePath(), autostart() + "/wobblefen.desktop");
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    const QByteArray entry = written(items);
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/wobblefen/bin/wobblefen\"\n"));
    // Registering again keeps one entry and stays enabled.
    items.registerItem();
    EXPECT_EQ(QDir(autostart()).entryList(QDir::Files), QStringList{"wobblefen.desktop"});

    items.unregisterItem();
    EXPECT_FALSE(QFile::exists(items.filePath()));
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartTest, AHiddenEntryCountsAsOffUntilRegisteredAgain) {
    XdgAutostartLoginItems items(autostart(), "/usr/bin/wobblefen");
    QDir().mkpath(autostart());
    QFile file(items.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=wobblefen\nHidden = true\n[Desktop Action x]\n");
    file.close();
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    items.registerItem();
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    EXPECT_FALSE(written(items).contains("Hidden"));
}

TEST_F(XdgAutostartTest, AnOddProgramPathStillStartsThatProgram) {
    // Quoted for the Exec rules, then escaped as a string value.
    const QString path = QStringLiteral("/home/j d/100% \"real\" $HOME/back\\slash/wobblefen");
    const QByteArray entry = XdgAutostartLoginItems::desktopEntry(path);
    EXPECT_TRUE(
        entry.contains("Exec=\"/home/j d/100%% \\\\\"real\\\\\" \\\\$HOME/back\\\\\\\\slash/wobblefen\"\n"))
        << entry.toStdString();
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenFailsWithTheReason) {
    // A file where the autostart folder should be: nobody, root included, can write into it.
    QFile blocker(autostart());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItems items(autostart(), "/usr/bin/wobblefen");
    try {
        items.registerItem();
        ADD_FAILURE() << "registered into a file";
    } catch (const LoginItemsError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeRemovedFailsAndStaysOn) {
    XdgAutostartLoginItems items(autostart(), "/usr/bin/wobblefen");
    // A folder in the entry's place, with something in it.
    QDir().mkpath(items.filePath() + "/inside");
    EXPECT_THROW(items.unregisterItem(), LoginItemsError);
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
}

} // namespace
} // namespace wobblefen
