#include "CoordinatorFixture.h"

#include "chat/ChatService.h"
#include "records/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

namespace wobblefen::test {

// A save that fails reaches the chat's error banner, not only the log: the chat history and the
// settings, each with its file's place taken by a folder, which no rename can replace.
TEST_F(CoordinatorTest, ASaveThatFailsIsShownInTheChat) {
    struct Case {
        const char* file;
        std::function<void(VovCoordinator&)> save;
    };
    const Case cases[] = {
        {"chat.json", [](VovCoordinator& c) { c.chat().addNote(QStringLiteral("noted"), std::nullopt); }},
        {"settings.json",
         [](VovCoordinator& c) {
             c.settings().update([](VovSettings& s) { s.memoryEnabled = !s.memoryEnabled; });
         }},
    };
    for (const Case& c : cases) {
        const QString file = QString::fromLatin1(c.file);
        const auto coordinator = makeCoordinator();
        ASSERT_FALSE(coordinator->chat().lastError()) << c.file;
        c.save(*coordinator);
        ASSERT_TRUE(historyWritten(*coordinator));
        QCoreApplication::processEvents();
        ASSERT_FALSE(coordinator->chat().lastError()) << c.file;
        ASSERT_TRUE(QFile::remove(dir.file(file))) << c.file;
        ASSERT_TRUE(QDir().mkpath(dir.file(file + QStringLiteral("/taken"))));
        c.save(*coordinator);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->chat().lastError().has_value(); }, 10000))
            << c.file;
        EXPECT_TRUE(coordinator->chat().lastError()->startsWith(QStringLiteral("Couldn't save "))) << c.file;
        EXPECT_TRUE(coordinator->chat().lastError()->contains(file))
            << coordinator->chat().lastError()->toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("failed to persist"))) << c.file;
        QDir(dir.file(file)).removeRecursively();
    }
}

} // namespace wobblefen::test
