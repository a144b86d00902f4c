#include "CoordinatorFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

namespace wobblefen::test {

namespace {

const QString kWriter = QStringLiteral(WOBBLEFEN_INTERRUPTED_WRITE);
constexpr int kBytes = 480613;

// Every file below `root` (hidden ones included), as paths relative to it.
QSet<QString> filesBelow(const QString& root) {
    QSet<QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(root).relativeFilePath(it.next()));
    return files;
}

// The writer under strace, which acts on the write's rename: kills it there, or stops it there
// with the rename refused, so that it keeps its temporary file open.
class HeldWrite {
public:
    HeldWrite(const QString& kind, const QString& path, bool kill) {
        m_log = m_logDir.filePath(QStringLiteral("strace.log"));
        const QString action =
            kill ? QStringLiteral("signal=SIGKILL") : QStringLiteral("error=EINTR:signal=SIGSTOP");
        m_strace.start(QStringLiteral("strace"),
                       {QStringLiteral("-o"), m_log, QStringLiteral("-e"),
                        QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                        QStringLiteral("inject=rename,renameat,renameat2:") + action, kWriter, kind, path,
                        QString::number(kBytes)});
    }
    ~HeldWrite() {
        if (m_strace.state() != QProcess::NotRunning) {
            killWriter();
            m_strace.waitForFinished();
        }
    }

    // Whether the writer died of SIGKILL at its rename, as strace reports it.
    bool killedAtRename() {
        if (!m_strace.waitForFinished(60000))
            return false;
        // strace ends as its tracee did.
        const bool killed =
            m_strace.exitStatus() == QProcess::CrashExit || m_strace.exitCode() == 128 + SIGKILL;
        return killed && log().contains("+++ killed by SIGKILL +++") && log().startsWith("rename");
    }
    // Waits until the writer stands stopped at its rename.
    bool stoppedAtRename() {
        for (int i = 0; i < 6000 && m_strace.state() != QProcess::NotRunning; ++i) {
            if (log().contains("--- stopped by SIGSTOP ---"))
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    void killWriter() {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_strace.processId()));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : children.readAll().split(' ')) {
                if (!pid.trimmed().isEmpty())
                    ::kill(pid_t(pid.trimmed().toInt()), SIGKILL);
            }
        }
        m_strace.waitForFinished(60000);
    }

private:
    QByteArray log() const {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_logDir;
    QProcess m_strace;
    QString m_log;
};

} // namespace

class InterruptedWritesTest : public CoordinatorTest {
protected:
    void put(const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir.file(relative)).path());
        QFile file(dir.file(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(bytes);
    }
};

// A save or a download killed between its write and its rename leaves its hidden temporary file
// beside the target; the next start removes it, and only it: a person's files of like names stay,
// and so does the temporary file of a write still in progress, until that write is killed too.
TEST_F(InterruptedWritesTest, TheNextStartRemovesWhatAKilledWriteLeftAndNothingElse) {
    struct Case {
        const char* label;
        const char* kind;
        const char* target;
    };
    const Case cases[] = {
        {"data file", "save", "cloudsync.json"},
        {"data file saved before", "qsavefile", "auth.json"},
        {"staged download", "save", ".sync-pending/settings.json"},
        {"meme from the backup", "download", "memes/cat.png"},
        {"meme of a folder", "download", "memes/Trips/beach.png"},
        {"community pack meme", "download", "memes/Community/wavers/wave.png"},
        {"folder manifest", "save", "memes/Trips/memes.json"},
    };
    for (const Case& c : cases)
        put(QString::fromLatin1(c.target), "{}");
    const QStringList people = {
        QStringLiteral("cloudsync.json.backup"),         QStringLiteral("cloudsync.json.Backup"),
        QStringLiteral("cloudsync.json.BACKUP"),         QStringLiteral("notes.json.AbCdEf"),
        QStringLiteral(".settings.json.saving-AbC"),     QStringLiteral("memes/.download-cat"),
        QStringLiteral("memes/download-AbCdEf"),         QStringLiteral("memes/cat.png.AbCdEf"),
        QStringLiteral("memes/Trips/memes.json.backup"), QStringLiteral("memes/Trips/memes.json.myCopy"),
        QStringLiteral("memes/memes.json.myCopy"),
    };
    for (const QString& name : people)
        put(name, "mine");
    // A link of our temporary's form leads to a person's file; neither goes.
    put(QStringLiteral("memes/Trips/mine.txt"), "mine");
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("memes/Trips/mine.txt")),
                            dir.file(QStringLiteral("memes/Trips/.download-AbCdEf"))));
    // A folder and a pipe of our temporaries' form are no temporary file.
    put(QStringLiteral("memes/Trips/.download-QwErTy/inside.png"), "mine");
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.file(QStringLiteral("memes/.download-PiPeAb"))).constData(), 0600), 0);
    const QSet<QString> before = filesBelow(dir.path());

    QSet<QString> leftovers;
    for (const Case& c : cases) {
        QString leftover;
        for (;;) {
            const QSet<QString> was = filesBelow(dir.path());
            HeldWrite write(QString::fromLatin1(c.kind), dir.file(QString::fromLatin1(c.target)), true);
            ASSERT_TRUE(write.killedAtRename()) << c.label;
            const QSet<QString> left = filesBelow(dir.path()) - was;
            ASSERT_EQ(left.size(), 1) << c.label;
            leftover = *left.begin();
            // The six letters of an older save's temporary may read as a word, as a person's copy
            // would be named; such a name stays, so the case draws another.
            const QString letters = leftover.right(6);
            const bool wordShaped = letters == letters.toLower() || letters == letters.toUpper() ||
                                    (letters.at(0).isUpper() && letters.mid(1) == letters.mid(1).toLower());
            if (QString::fromLatin1(c.kind) != QStringLiteral("qsavefile") || !wordShaped)
                break;
            QFile::rename(dir.file(leftover), dir.file(leftover + QStringLiteral("-person")));
        }
        EXPECT_EQ(QFileInfo(leftover).path(), QFileInfo(QString::fromLatin1(c.target)).path()) << c.label;
        EXPECT_EQ(QFileInfo(dir.file(leftover)).size(), kBytes) << c.label;
        EXPECT_EQ(dir.read(QString::fromLatin1(c.target)), QByteArray("{}")) << c.label;
        leftovers += leftover;
    }

    // A write that is still going on, stopped at its rename with its temporary file open.
    HeldWrite live(QStringLiteral("save"), dir.file(QStringLiteral("settings.json")), false);
    ASSERT_TRUE(live.stoppedAtRename());
    const QSet<QString> liveFiles = filesBelow(dir.path()) - before - leftovers;
    ASSERT_EQ(liveFiles.size(), 1);

    makeCoordinator();
    const QSet<QString> after = filesBelow(dir.path());
    for (const QString& leftover : leftovers) {
        EXPECT_FALSE(after.contains(leftover)) << leftover.toStdString();
        EXPECT_EQ(log.count(leftover.section(u'/', -1)), 1) << leftover.toStdString();
    }
    for (const QString& name : before)
        EXPECT_TRUE(after.contains(name)) << name.toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("memes/Trips/mine.txt")), QByteArray("mine"));
    EXPECT_TRUE(after.contains(*liveFiles.begin()));

    live.killWriter();
    makeCoordinator();
    const QSet<QString> last = filesBelow(dir.path());
    EXPECT_FALSE(last.contains(*liveFiles.begin()));
    for (const QString& name : before)
        EXPECT_TRUE(last.contains(name)) << name.toStdString();
}

} // namespace wobblefen::test
