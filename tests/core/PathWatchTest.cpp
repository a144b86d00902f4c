#include "core/PathWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wobblefen;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

// Whether a notice arrives within a short wait; the wait ends early when one does.
bool noticed(PathWatch& watch) {
    return QTest::qWaitFor([&] { return watch.takeChange(); }, 300);
}

TEST(PathWatch, NoticesWhatChangesAStampAndNothingElse) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/memes";
    const QString manifest = folder + "/memes.json";
    const QString image = folder + "/cat.png";
    ASSERT_TRUE(QDir().mkpath(folder + "/Cats"));
    write(manifest, "[]");
    write(image, "png");

    PathWatch watch;
    watch.watch({folder, manifest, folder + "/missing.json"});
    EXPECT_TRUE(watch.takeChange()) << "new watches count once";
    EXPECT_FALSE(watch.takeChange());
    watch.watch({folder, manifest});
    EXPECT_FALSE(watch.takeChange()) << "paths watched already";

    const struct {
        const char* what;
        std::function<void()> change;
        bool noticed;
    } cases[] = {
        {"an image written in place", [&] { write(image, "more"); }, false},
        {"the manifest written", [&] { write(manifest, " "); }, true},
        {"a file created in the folder", [&] { write(folder + "/new.png", "png"); }, true},
        {"a missing file appearing", [&] { write(folder + "/missing.json", "{}"); }, true},
        {"a file renamed", [&] { QFile::rename(folder + "/new.png", folder + "/old.png"); }, true},
        {"a file removed", [&] { QFile::remove(folder + "/old.png"); }, true},
        {"a subfolder created", [&] { QDir().mkpath(folder + "/Dogs"); }, true},
        {"a file created in an unwatched subfolder", [&] { write(folder + "/Cats/cat.png", "png"); }, false},
        {"the manifest's date set", [&] { ::utimensat(AT_FDCWD, QFile::encodeName(manifest), nullptr, 0); }, true},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(noticed(watch), c.noticed) << c.what;
        EXPECT_FALSE(watch.takeChange()) << c.what << ": the mark is cleared by the look";
    }

    // A watched folder removed and made again is watched anew, and counts once as new.
    const QString dogs = folder + "/Dogs";
    watch.watch({dogs});
    EXPECT_TRUE(watch.takeChange());
    ASSERT_TRUE(QDir(dogs).removeRecursively());
    EXPECT_TRUE(noticed(watch));
    ASSERT_TRUE(QDir().mkpath(dogs));
    EXPECT_TRUE(noticed(watch));
    watch.watch({dogs});
    EXPECT_TRUE(watch.takeChange());
    write(dogs + "/dog.png", "png");
    EXPECT_TRUE(noticed(watch));

    // Nothing reads the notices between two looks: more of them than the kernel keeps still count,
    // and as notices of removed watches may be among those lost, every path counts as new again.
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    const int limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt() : 0;
    if (limit <= 0 || limit > 200000)
        return;
    const QByteArray churn = QFile::encodeName(folder + "/churn");
    for (int i = 0; i <= limit / 2; ++i) {
        ::close(::open(churn.constData(), O_CREAT | O_WRONLY, 0600));
        ::unlink(churn.constData());
    }
    EXPECT_TRUE(watch.takeChange());
    EXPECT_FALSE(watch.takeChange());
    watch.watch({folder});
    EXPECT_TRUE(watch.takeChange()) << "watched anew after the overflow";
}

} // namespace
