#include "CoordinatorFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cctype>
#include <csignal>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wobblefen::test {

namespace {

const QString kWriter = QStringLiteral(WOBBLEFEN_INTERRUPTED_WRITE);
const QString kNoLocksShim = QStringLiteral(WOBBLEFEN_NO_LOCKS_SHIM);
const QString kTemporaries = QStringLiteral(".wobblefen-unfinished");
constexpr int kBytes = 480613;

// Every file below `root` (hidden ones included), as paths relative to it.
QSet<QString> filesBelow(const QString& root) {
    QSet<QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(root).relativeFilePath(it.next()));
    return files;
}

// The writer's environment: as the test's, or with every lock on files below `noLocksUnder` refused.
QProcessEnvironment writerEnvironment(const QString& noLocksUnder = {}, const QString& refusals = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!noLocksUnder.isEmpty()) {
        environment.insert(QStringLiteral("LD_PRELOAD"), kNoLocksShim);
        environment.insert(QStringLiteral("WOBBLEFEN_TEST_NO_LOCKS_UNDER"), noLocksUnder);
        if (!refusals.isEmpty())
            environment.insert(QStringLiteral("WOBBLEFEN_TEST_NO_LOCKS_COUNT"), refusals);
    }
    return environment;
}

// Runs the writer to its end; its exit code, or -1 when it did not end well.
int runWriter(const QStringList& arguments, const QProcessEnvironment& environment = writerEnvironment(),
              QByteArray* output = nullptr) {
    QProcess writer;
    writer.setProcessEnvironment(environment);
    writer.start(kWriter, arguments);
    if (!writer.waitForFinished(60000) || writer.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = writer.readAllStandardOutput() + writer.readAllStandardError();
    return writer.exitCode();
}

// The writer under strace, which acts on the write's rename: kills it there, or stops it there
// with the rename refused, so that it keeps its temporary file open.
class HeldWrite {
public:
    // `runAs` goes before the writer (setpriv and its options, to run it as another user).
    HeldWrite(const QString& kind, const QString& path, bool kill,
              const QProcessEnvironment& environment = writerEnvironment(), const QStringList& runAs = {}) {
        m_log = m_logDir.filePath(QStringLiteral("strace.log"));
        const QString action =
            kill ? QStringLiteral("signal=SIGKILL") : QStringLiteral("error=EINTR:signal=SIGSTOP");
        m_strace.setProcessEnvironment(environment);
        const QStringList tracing = {
            QStringLiteral("-o"), m_log,
            QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"),
            QStringLiteral("-e"), QStringLiteral("inject=rename,renameat,renameat2:") + action};
        m_strace.start(QStringLiteral("strace"),
                       tracing + runAs + QStringList{kWriter, kind, path, QString::number(kBytes)});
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

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a killed write of `kind` to `target` left: the one new file below `root` (besides the mark of
// a temporaries folder it made).
QString killedWriteLeftover(const QString& root, const QString& kind, const QString& target,
                            const QProcessEnvironment& environment = writerEnvironment(),
                            const QStringList& runAs = {}) {
    const QSet<QString> was = filesBelow(root);
    HeldWrite write(kind, target, true, environment, runAs);
    if (!write.killedAtRename())
        return QStringLiteral("(the write was not killed at its rename)");
    QSet<QString> left = filesBelow(root) - was;
    left.removeIf([](const QString& name) { return name.endsWith(kTemporaries + QStringLiteral("/ABOUT")); });
    if (left.size() != 1)
        return QStringLiteral("(%1 files left)").arg(left.size());
    return *left.begin();
}

} // namespace

class InterruptedWritesTest : public CoordinatorTest {
protected:
    void put(const QString& relative, const QByteArray& bytes) { test::put(dir.file(relative), bytes); }
};

// A save or a download killed between its write and its rename leaves its temporary file in the
// temporaries folder beside the target; the next start removes it, and only it: a person's files of
// every name stay, whatever folder they are in, and so does the temporary file of a write still in
// progress, until that write is killed too.
TEST_F(InterruptedWritesTest, TheNextStartRemovesWhatAKilledWriteLeftAndNothingElse) {
    // A data file linked onto another filesystem is saved through a temporary beside its target.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wobblefen-linked-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    test::put(elsewhere.filePath(QStringLiteral("chat.json")), "[]");
    ASSERT_TRUE(
        QFile::link(elsewhere.filePath(QStringLiteral("chat.json")), dir.file(QStringLiteral("chat.json"))));

    struct Case {
        const char* label;
        const char* kind;
        const char* target;
    };
    const Case cases[] = {
        {"data file", "save", "cloudsync.json"},
        {"staged download", "save", ".sync-pending/settings.json"},
        {"meme from the backup", "download", "memes/cat.png"},
        {"meme of a folder", "download", "memes/Trips/beach.png"},
        {"meme of a nested folder", "download", "memes/Trip/Day1/sea.png"},
        {"community pack meme", "download", "memes/Community/wavers/wave.png"},
        {"folder manifest", "save", "memes/Trips/memes.json"},
        {"linked data file", "save", "chat.json"},
    };
    for (const Case& c : cases) {
        if (!QFileInfo(dir.file(QString::fromLatin1(c.target))).isSymLink())
            put(QString::fromLatin1(c.target), "{}");
    }
    put(QStringLiteral("settings.json"), "{}");
    // A person's files, of every shape temporaries had before and more.
    const QStringList people = {
        QStringLiteral("settings.json.myCopy"),
        QStringLiteral("settings.json.oldOne"),
        QStringLiteral("settings.json.BkUpAB"),
        QStringLiteral("chat.json.backUp"),
        QStringLiteral("cloudsync.json.backup"),
        QStringLiteral("cloudsync.json.BACKUP"),
        QStringLiteral(".settings.json.saving-AbCdEf"),
        QStringLiteral("memes/.download-photos"),
        QStringLiteral("memes/.holiday.saving-backup"),
        QStringLiteral("memes/Trip/.download-images"),
        QStringLiteral("memes/Trip/Day1/.download-thumbs"),
        QStringLiteral("memes/Trips/memes.json.myCopy"),
        QStringLiteral("memes/cat.png.AbCdEf"),
        // Names in folders the app keeps for itself elsewhere.
        QStringLiteral("memes/Trips/wobblefen-unfinished/beach.png.AbCdEf"),
        QStringLiteral("memes/Trips/.wobblefen-unfinishedX/beach.png.AbCdEf"),
        // Copies a person put in the app's staging folder, named as earlier builds' leftovers were
        // but for a word where those had random letters.
        QStringLiteral(".sync-pending/my.json.backup"),
        QStringLiteral(".sync-pending/my.json.BACKUP"),
        QStringLiteral(".sync-pending/my.json.Backup"),
        QStringLiteral(".sync-pending/.my.json.saving-backup"),
    };
    for (const QString& name : people)
        put(name, "mine");
    // A link into the temporaries folder leads to a person's file; neither goes.
    put(QStringLiteral("memes/Trips/mine.txt"), "mine");
    const QString before_folder = QStringLiteral("memes/Trips/") + kTemporaries;
    ASSERT_EQ(runWriter({QStringLiteral("download"), dir.file(QStringLiteral("memes/Trips/first.png")),
                         QStringLiteral("2")}),
              0);
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("memes/Trips/mine.txt")),
                            dir.file(before_folder + QStringLiteral("/beach.png.AbCdEf"))));
    // Leftovers of earlier builds: in the app's own staging folder they go, elsewhere a person could
    // have named them and they stay.
    put(QStringLiteral(".sync-pending/.memory.json.saving-QwErTy"), "partial");
    put(QStringLiteral(".sync-pending/memory.json"), "{}");
    put(QStringLiteral("auth.json"), "{}");
    // Its random letters read as a word now and then (all of one case, or capitalised: one write in
    // some twenty); that name stays as a person's copy would (with the files here before the start),
    // and the write is tried again.
    QString formerStaged;
    QStringList wordLike;
    for (int attempt = 0; attempt < 20 && formerStaged.isEmpty(); ++attempt) {
        const QString left = killedWriteLeftover(dir.path(), QStringLiteral("qsavefile"),
                                                 dir.file(QStringLiteral(".sync-pending/memory.json")));
        ASSERT_TRUE(left.startsWith(QStringLiteral(".sync-pending/memory.json."))) << left.toStdString();
        const QString letters = left.right(6);
        const QString capitalised = letters.left(1).toUpper() + letters.mid(1).toLower();
        if (letters == letters.toLower() || letters == letters.toUpper() || letters == capitalised)
            wordLike << left;
        else
            formerStaged = left;
    }
    ASSERT_FALSE(formerStaged.isEmpty()) << wordLike.join(u' ').toStdString();
    const QString formerHere =
        killedWriteLeftover(dir.path(), QStringLiteral("qsavefile"), dir.file(QStringLiteral("auth.json")));
    ASSERT_TRUE(formerHere.startsWith(QStringLiteral("auth.json."))) << formerHere.toStdString();
    const QSet<QString> before = filesBelow(dir.path());
    const QSet<QString> elsewhereBefore = filesBelow(elsewhere.path());

    QSet<QString> leftovers;
    for (const Case& c : cases) {
        const QString target = QString::fromLatin1(c.target);
        const bool linked = QFileInfo(dir.file(target)).isSymLink();
        const QString root = linked ? elsewhere.path() : dir.path();
        const QString leftover = killedWriteLeftover(root, QString::fromLatin1(c.kind), dir.file(target));
        const QString beside = linked ? QString() : QFileInfo(target).path() + u'/';
        EXPECT_EQ(QFileInfo(leftover).path(), QDir::cleanPath(beside + kTemporaries)) << c.label;
        EXPECT_EQ(QFileInfo(root + u'/' + leftover).size(), kBytes) << c.label;
        EXPECT_EQ(dir.read(target), QByteArray(linked ? "[]" : "{}")) << c.label;
        leftovers += root + u'/' + leftover;
    }
    leftovers += dir.file(QStringLiteral(".sync-pending/.memory.json.saving-QwErTy"));
    leftovers += dir.file(formerStaged);

    // A write that is still going on, stopped at its rename with its temporary file open.
    HeldWrite live(QStringLiteral("save"), dir.file(QStringLiteral("settings.json")), false);
    ASSERT_TRUE(live.stoppedAtRename());
    QSet<QString> leftoversHere;
    for (const QString& path : leftovers)
        leftoversHere += QDir(dir.path()).relativeFilePath(path);
    QSet<QString> liveFiles = filesBelow(dir.path()) - before - leftoversHere;
    liveFiles.removeIf(
        [](const QString& name) { return name.endsWith(kTemporaries + QStringLiteral("/ABOUT")); });
    ASSERT_EQ(liveFiles.size(), 1);

    makeCoordinator();
    for (const QString& leftover : leftovers) {
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
        EXPECT_EQ(log.count(leftover), 1) << leftover.toStdString();
    }
    const QSet<QString> after = filesBelow(dir.path());
    for (const QString& name : before) {
        if (!leftovers.contains(dir.file(name)))
            EXPECT_TRUE(after.contains(name)) << name.toStdString();
    }
    for (const QString& name : people)
        EXPECT_EQ(dir.read(name), QByteArray("mine")) << name.toStdString();
    EXPECT_TRUE(after.contains(formerHere));
    EXPECT_EQ(dir.read(QStringLiteral("memes/Trips/mine.txt")), QByteArray("mine"));
    EXPECT_TRUE(after.contains(*liveFiles.begin()));
    for (const QString& name : elsewhereBefore)
        EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(name))) << name.toStdString();

    live.killWriter();
    makeCoordinator();
    const QSet<QString> last = filesBelow(dir.path());
    EXPECT_FALSE(last.contains(*liveFiles.begin()));
    for (const QString& name : people)
        EXPECT_TRUE(last.contains(name)) << name.toStdString();
}

namespace {

// Which of the memes folder's places are links into another filesystem: folders (memes kept on
// another disk) or a file saved through its link.
struct MemesLayout {
    const char* label;
    QStringList linked;
};

void PrintTo(const MemesLayout& layout, std::ostream* out) {
    *out << layout.label;
}

std::string layoutName(const ::testing::TestParamInfo<MemesLayout>& info) {
    std::string name;
    for (const char c : std::string(info.param.label))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace

class LinkedMemesSweepTest : public InterruptedWritesTest,
                             public ::testing::WithParamInterface<MemesLayout> {};

// The app writes through a linked memes folder, and through linked folders and manifests in it, so a
// write killed there leaves its temporary beside the link's target. The next start removes it, as it
// does in the same layout without links, once however many ways lead to its folder; a person's files
// there stay, and so does what a link the app writes nothing through leads to.
TEST_P(LinkedMemesSweepTest, TheNextStartRemovesWhatKilledWritesLeftThroughTheLinks) {
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wobblefen-linked-memes-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    int made = 0;
    for (const QString& place : GetParam().linked) {
        // The real place, then the link to it; a linked folder may hold the next link.
        const QString real = elsewhere.filePath(QString::number(made++) + u'/' + QFileInfo(place).fileName());
        if (place.endsWith(QStringLiteral(".json")))
            test::put(real, "{}");
        else
            ASSERT_TRUE(QDir().mkpath(real));
        QDir().mkpath(QFileInfo(dir.file(place)).path());
        ASSERT_TRUE(QFile::link(real, dir.file(place))) << place.toStdString();
    }
    struct Write {
        const char* kind;
        const char* target;
    };
    const Write writes[] = {
        {"save", "memes/memes.json"},       {"save", "memes/README.txt"},
        {"download", "memes/cat.png"},      {"download", "memes/Funny/joke.png"},
        {"save", "memes/Funny/memes.json"}, {"download", "memes/Community/Pack/wave.png"},
    };
    for (const Write& w : writes) {
        const QString target = QString::fromLatin1(w.target);
        if (!QFileInfo(dir.file(target)).isSymLink())
            put(target, "{}");
    }
    // A person's files, in every folder of the tree and of the shapes a leftover has.
    const QStringList people = {
        QStringLiteral("memes/joke.png.AbCdEf"),
        QStringLiteral("memes/.cat.png.saving-AbCdEf"),
        QStringLiteral("memes/Funny/memes.json.myCopy"),
        QStringLiteral("memes/Funny/.wobblefen-unfinishedX/joke.png.AbCdEf"),
        QStringLiteral("memes/Trips/.wobblefen-unfinished/beach.png.AbCdEf"),
        QStringLiteral("memes/Community/Pack/wave.png.QwErTy"),
    };
    for (const QString& name : people)
        put(name, "mine");
    // A link back up the tree, which the sweep must not go round.
    ASSERT_TRUE(
        QFile::link(dir.file(QStringLiteral("memes")), dir.file(QStringLiteral("memes/Funny/Again"))));
    // Links that lead where the app writes nothing: a person's folder beside the data files, and a
    // meme that is a person's picture (a download replaces such a link, never writes through it).
    // What killed writes left there is no start's to take.
    QSet<QString> outside;
    for (const QString& folder : {QStringLiteral("archive"), QStringLiteral("pictures")}) {
        const QString target = elsewhere.filePath(folder + QStringLiteral("/mine.png"));
        test::put(target, "mine");
        const QString left =
            killedWriteLeftover(elsewhere.filePath(folder), QStringLiteral("download"), target);
        ASSERT_TRUE(left.startsWith(kTemporaries + u'/')) << left.toStdString();
        outside += elsewhere.filePath(folder + u'/' + left);
    }
    ASSERT_TRUE(
        QFile::link(elsewhere.filePath(QStringLiteral("archive")), dir.file(QStringLiteral("Archive"))));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("pictures/mine.png")),
                            dir.file(QStringLiteral("memes/Funny/mine.png"))));

    QStringList leftovers;
    for (const Write& w : writes) {
        const QString target = dir.file(QString::fromLatin1(w.target));
        // Where the write's temporary goes: beside the file it reaches through every link.
        const QString real = QFileInfo(QFileInfo(target).canonicalFilePath()).path();
        const QString left = killedWriteLeftover(real, QString::fromLatin1(w.kind), target);
        ASSERT_TRUE(left.startsWith(kTemporaries + u'/')) << w.target << ": " << left.toStdString();
        EXPECT_EQ(QFileInfo(real + u'/' + left).size(), kBytes) << w.target;
        EXPECT_EQ(contents(target), QByteArray("{}")) << w.target;
        leftovers << real + u'/' + left;
    }

    makeCoordinator();
    for (const QString& leftover : std::as_const(leftovers)) {
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
        EXPECT_EQ(log.count(u'/' + QFileInfo(leftover).fileName() + QStringLiteral(", left by a write")), 1)
            << leftover.toStdString();
    }
    for (const QString& name : people)
        EXPECT_EQ(dir.read(name), QByteArray("mine")) << name.toStdString();
    for (const QString& leftover : std::as_const(outside)) {
        EXPECT_TRUE(QFileInfo::exists(leftover)) << leftover.toStdString();
        EXPECT_EQ(log.count(QFileInfo(leftover).fileName()), 0) << leftover.toStdString();
    }
    EXPECT_EQ(contents(elsewhere.filePath(QStringLiteral("pictures/mine.png"))), QByteArray("mine"));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LinkedMemesSweepTest,
    ::testing::Values(MemesLayout{"no link", {}},
                      MemesLayout{"memes folder linked", {QStringLiteral("memes")}},
                      MemesLayout{"memes folder and a folder of it linked",
                                  {QStringLiteral("memes"), QStringLiteral("memes/Funny")}},
                      MemesLayout{"a pack linked in a plain memes folder",
                                  {QStringLiteral("memes/Community/Pack")}},
                      MemesLayout{"a folder's manifest linked", {QStringLiteral("memes/Funny/memes.json")}}),
    layoutName);

// A folder the sweep looks into is swapped for a link while the sweep runs, stopped at its first
// removal: the link leads to a person's folder holding files named exactly as the leftovers in the
// folder it replaced. The sweep goes on in the folder it looked into and takes nothing through the
// link.
TEST_F(InterruptedWritesTest, AFolderSwappedForALinkWhileTheSweepRunsCostsNothingOfWhereTheLinkLeads) {
    struct Case {
        const char* label;
        // The folder swapped, and where the leftovers lie below it.
        const char* swapped;
        const char* leftoversIn;
        QStringList leftovers;
    };
    const QStringList memeLeftovers = {QStringLiteral("a.png.AbCdEf"), QStringLiteral("b.png.GhIjKl"),
                                       QStringLiteral("c.png.MnOpQr")};
    const Case cases[] = {
        {"a meme folder's temporaries folder", "memes/Trips/.wobblefen-unfinished",
         "memes/Trips/.wobblefen-unfinished", memeLeftovers},
        {"a meme folder", "memes/Trips", "memes/Trips/.wobblefen-unfinished", memeLeftovers},
        {"the staging folder",
         ".sync-pending",
         ".sync-pending",
         {QStringLiteral("memory.json.QwErTy"), QStringLiteral(".chat.json.saving-aBcDeF"),
          QStringLiteral("rules.json.xYzXyZ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        const QTemporaryDir person;
        // The person's folder, shaped as the one it replaces.
        const QString below = QDir(dir.file(QString::fromLatin1(c.swapped)))
                                  .relativeFilePath(dir.file(QString::fromLatin1(c.leftoversIn)));
        const QString personsLeftovers = QDir::cleanPath(person.path() + u'/' + below);
        QStringList personsFiles;
        for (const QString& name : c.leftovers) {
            test::put(personsLeftovers + u'/' + name, "mine");
            personsFiles << personsLeftovers + u'/' + name;
        }
        QDir().mkpath(dir.file(QStringLiteral("memes/Trips")));
        // A marked temporaries folder (from a write that ended), then what killed writes leave there.
        if (QString::fromLatin1(c.leftoversIn).endsWith(kTemporaries)) {
            ASSERT_EQ(runWriter({QStringLiteral("download"),
                                 dir.file(QStringLiteral("memes/Trips/first.png")), QStringLiteral("2")}),
                      0);
        }
        for (const QString& name : c.leftovers)
            put(QString::fromLatin1(c.leftoversIn) + u'/' + name, "partial");

        QTemporaryDir logDir;
        const QString traced = logDir.filePath(QStringLiteral("strace.log"));
        QProcess sweep;
        sweep.start(QStringLiteral("strace"),
                    {QStringLiteral("-o"), traced, QStringLiteral("-e"), QStringLiteral("trace=flock"),
                     QStringLiteral("-e"), QStringLiteral("inject=flock:signal=SIGSTOP:when=1"), kWriter,
                     QStringLiteral("sweep"), dir.path()});
        bool stopped = false;
        for (int i = 0; i < 6000 && !stopped && sweep.state() != QProcess::NotRunning; ++i) {
            stopped = contents(traced).contains("--- stopped by SIGSTOP ---");
            if (!stopped)
                QThread::msleep(10);
        }
        ASSERT_TRUE(stopped) << contents(traced).toStdString();
        const QString swapped = dir.file(QString::fromLatin1(c.swapped));
        ASSERT_TRUE(QDir().rename(swapped, dir.file(QStringLiteral("moved"))));
        ASSERT_TRUE(QFile::link(person.path(), swapped));
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(sweep.processId()));
        ASSERT_TRUE(children.open(QIODevice::ReadOnly));
        const pid_t swept = pid_t(children.readAll().trimmed().toInt());
        ASSERT_GT(swept, 0);
        ::kill(swept, SIGCONT);
        ASSERT_TRUE(sweep.waitForFinished(60000));
        EXPECT_EQ(sweep.exitCode(), 0);

        for (const QString& file : std::as_const(personsFiles))
            EXPECT_EQ(contents(file), QByteArray("mine")) << file.toStdString();
        // What the sweep looked into is swept whole, wherever it now is.
        const QString moved = dir.file(QStringLiteral("moved/") + below);
        for (const QString& name : c.leftovers)
            EXPECT_FALSE(QFileInfo::exists(QDir::cleanPath(moved + u'/' + name))) << name.toStdString();
    }
}

namespace {

// The sweep of `data` in a process of its own: what it printed, and its peak resident memory in KiB.
std::pair<QByteArray, long> sweepWithItsPeak(const QString& data) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const QByteArray program = QFile::encodeName(kWriter);
    const QByteArray folder = QFile::encodeName(data);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl(program.constData(), program.constData(), "sweep", folder.constData(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    return {said, usage.ru_maxrss};
}

} // namespace

// A linked memes folder may hold a hundred thousand memes: the start's sweep, which runs before the
// first window shows, only lists that folder, keeping nothing of each meme, and still takes what a
// killed write left beside them. A sweep of an empty one is the yardstick, in the same run.
TEST_F(InterruptedWritesTest, AMemesFolderOfManyMemesCostsTheSweepItsListingAlone) {
    constexpr int kMemes = 50000;
    QTemporaryDir many(QStringLiteral("/dev/shm/wobblefen-many-memes-XXXXXX"));
    QTemporaryDir none(QStringLiteral("/dev/shm/wobblefen-no-memes-XXXXXX"));
    QTemporaryDir emptyData;
    ASSERT_TRUE(many.isValid() && none.isValid() && emptyData.isValid());
    for (int i = 0; i < kMemes; ++i) {
        const QByteArray name = QFile::encodeName(many.filePath(QStringLiteral("m%1.png").arg(i)));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::link(many.path(), dir.file(QStringLiteral("memes"))));
    ASSERT_TRUE(QFile::link(none.path(), emptyData.filePath(QStringLiteral("memes"))));
    const QString leftover = killedWriteLeftover(many.path(), QStringLiteral("download"),
                                                 dir.file(QStringLiteral("memes/m7.png")));
    ASSERT_TRUE(leftover.startsWith(kTemporaries + u'/')) << leftover.toStdString();

    const auto [saidOfNone, peakOfNone] = sweepWithItsPeak(emptyData.path());
    const auto [saidOfMany, peakOfMany] = sweepWithItsPeak(dir.path());
    ASSERT_EQ(saidOfNone, QByteArray("0\n"));
    EXPECT_EQ(saidOfMany, QByteArray("1\n"));
    // Held for every meme, a name and its details come to a kilobyte or more: 50 MB here.
    EXPECT_LT(peakOfMany - peakOfNone, 8 * 1024) << peakOfMany << " KiB beside " << peakOfNone;
    EXPECT_FALSE(QFileInfo::exists(many.filePath(leftover)));
    EXPECT_EQ(QDir(many.path()).entryList(QDir::Files).size(), kMemes);
}

// Where the temporaries folder cannot be had, writes still succeed, beside their targets; the sweep
// then takes nothing of what is in that folder's place, nor what such a write left.
TEST_F(InterruptedWritesTest, WritesGoBesideTheTargetWhereTheTemporariesFolderCannotBeHad) {
    const QString target = QStringLiteral("memes/Trip/beach.png");
    const QString folder = QStringLiteral("memes/Trip/") + kTemporaries;
    const QString mark = folder + QStringLiteral("/ABOUT");
    // Root writes into any folder: the writer of the unwritable case runs as another user, over
    // folders it owns.
    const bool root = ::geteuid() == 0;
    const QStringList asOther = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                 QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    struct Case {
        const char* label;
        std::function<void()> arrange;
        bool unwritable;
        bool beside;
    };
    const Case cases[] = {
        {"missing", [] {}, false, false},
        {"a file of that name", [&] { put(folder, "mine"); }, false, true},
        {"a person's folder of that name",
         [&] {
             put(folder + QStringLiteral("/beach.png.AbCdEf"), "mine");
             put(mark, "mine");
         },
         false, true},
        {"an empty folder, as a write killed while making it leaves",
         [&] { QDir().mkpath(dir.file(folder)); }, false, false},
        {"ours, unwritable",
         [&] {
             ASSERT_EQ(runWriter({QStringLiteral("download"), dir.file(target), QStringLiteral("2")}), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        QDir(dir.file(QStringLiteral("memes"))).removeRecursively();
        put(target, "old");
        c.arrange();
        const QStringList runAs = c.unwritable && root ? asOther : QStringList();
        if (c.unwritable) {
            if (root)
                ASSERT_EQ(
                    QProcess::execute(QStringLiteral("chown"),
                                      {QStringLiteral("-R"), QStringLiteral("65534:65534"), dir.path()}),
                    0);
            ASSERT_EQ(::chmod(QFile::encodeName(dir.file(folder)).constData(), 0500), 0);
        }
        const QSet<QString> placed = filesBelow(dir.path());
        QProcess writer;
        const QStringList command =
            runAs + QStringList{kWriter, QStringLiteral("download"), dir.file(target), QStringLiteral("3")};
        writer.start(command.first(), command.mid(1));
        ASSERT_TRUE(writer.waitForFinished(60000)) << c.label;
        EXPECT_EQ(writer.exitCode(), 0) << c.label << writer.readAllStandardError().toStdString();
        EXPECT_EQ(dir.read(target), QByteArray("www")) << c.label;
        EXPECT_EQ(filesBelow(dir.path()) - placed - QSet<QString>{mark}, QSet<QString>()) << c.label;

        // A write killed at its rename, then a start.
        const QSet<QString> was = filesBelow(dir.path());
        const QString leftover = killedWriteLeftover(dir.path(), QStringLiteral("download"), dir.file(target),
                                                     writerEnvironment(), runAs);
        EXPECT_EQ(QFileInfo(leftover).path() == QStringLiteral("memes/Trip"), c.beside)
            << c.label << " " << leftover.toStdString();
        makeCoordinator();
        const QSet<QString> after = filesBelow(dir.path());
        EXPECT_EQ(after.contains(leftover), c.beside) << c.label;
        for (const QString& name : was)
            EXPECT_TRUE(after.contains(name)) << c.label << " " << name.toStdString();
        if (!c.unwritable && c.beside)
            EXPECT_EQ(dir.read(c.label == std::string("a file of that name") ? folder : mark),
                      QByteArray("mine"))
                << c.label;
        ::chmod(QFile::encodeName(dir.file(folder)).constData(), 0700);
    }
}

// Where the filesystem refuses locks, saves and downloads succeed unlocked; the sweep, which can then
// not tell a live write from a dead one, leaves their temporaries, and takes them once locks work.
TEST_F(InterruptedWritesTest, WritesSucceedWhereLocksAreRefusedAndTheSweepThenLeavesTheirTemporaries) {
    const QTemporaryDir counted;
    const QString refusals = counted.filePath(QStringLiteral("refusals"));
    const QProcessEnvironment noLocks = writerEnvironment(dir.path(), refusals);
    struct Case {
        const char* kind;
        const char* target;
    };
    const Case cases[] = {{"save", "chat.json"},
                          {"save", "settings.json"},
                          {"save", ".sync-pending/memory.json"},
                          {"download", "memes/cat.png"},
                          {"download", "memes/Trip/Day1/sea.png"}};
    QSet<QString> leftovers;
    for (const Case& c : cases) {
        const QString target = dir.file(QString::fromLatin1(c.target));
        QDir().mkpath(QFileInfo(target).path());
        const qint64 refusedBefore = QFileInfo(refusals).size();
        EXPECT_EQ(runWriter({QString::fromLatin1(c.kind), target, QStringLiteral("5")}, noLocks), 0)
            << c.target;
        EXPECT_EQ(contents(target), QByteArray(5, 'w')) << c.target;
        EXPECT_GT(QFileInfo(refusals).size(), refusedBefore) << c.target << ": the shim refused no lock";
        const QString leftover =
            killedWriteLeftover(dir.path(), QString::fromLatin1(c.kind), target, noLocks);
        EXPECT_EQ(QFileInfo(dir.file(leftover)).size(), kBytes) << c.target << " " << leftover.toStdString();
        leftovers += leftover;
    }
    // A stopped write on such a filesystem: nothing tells it from the killed ones.
    HeldWrite live(QStringLiteral("save"), dir.file(QStringLiteral("sessions.json")), false, noLocks);
    ASSERT_TRUE(live.stoppedAtRename());
    const QSet<QString> withLive = filesBelow(dir.path());

    QByteArray said;
    ASSERT_EQ(runWriter({QStringLiteral("sweep"), dir.path()}, noLocks, &said), 0);
    EXPECT_TRUE(said.startsWith("0\n")) << said.toStdString();
    EXPECT_EQ(filesBelow(dir.path()), withLive);
    for (const QString& leftover : leftovers)
        EXPECT_TRUE(said.contains(("left " + dir.file(leftover)).toUtf8())) << said.toStdString();

    // With locks granted again (the lock service back), the dead writes' temporaries go; the live
    // write's, which holds no lock, can then not be told apart: it stops and is killed first.
    live.killWriter();
    ASSERT_EQ(runWriter({QStringLiteral("sweep"), dir.path()}, writerEnvironment(), &said), 0);
    EXPECT_TRUE(said.startsWith(QByteArray(QByteArray::number(leftovers.size() + 1) + '\n')))
        << said.toStdString();
    for (const QString& leftover : leftovers)
        EXPECT_FALSE(QFileInfo::exists(dir.file(leftover))) << leftover.toStdString();
}

// On an NFS client with a lock service, saves and downloads lock as elsewhere, and so must the sweep:
// there an exclusive lock needs the file open for writing. The dead writes' temporaries go at the next
// start, the live write's stays.
TEST_F(InterruptedWritesTest, TheSweepLocksAsANetworkFilesystemAllowsAndTakesWhatKilledWritesLeftThere) {
    const QTemporaryDir counted;
    const QString refusals = counted.filePath(QStringLiteral("refusals"));
    QProcessEnvironment nfs = writerEnvironment(dir.path(), refusals);
    nfs.insert(QStringLiteral("WOBBLEFEN_TEST_LOCKS_AS_NFS"), QStringLiteral("1"));
    const char* const cases[][2] = {{"save", "chat.json"},
                                    {"save", ".sync-pending/memory.json"},
                                    {"download", "memes/Trip/Day1/sea.png"}};
    QSet<QString> leftovers;
    for (const auto& c : cases) {
        const QString target = dir.file(QString::fromLatin1(c[1]));
        QDir().mkpath(QFileInfo(target).path());
        const QString leftover = killedWriteLeftover(dir.path(), QString::fromLatin1(c[0]), target, nfs);
        EXPECT_EQ(QFileInfo(dir.file(leftover)).size(), kBytes) << c[1] << " " << leftover.toStdString();
        leftovers += leftover;
    }
    EXPECT_EQ(QFileInfo(refusals).size(), 0) << "a write's own lock was refused";
    HeldWrite live(QStringLiteral("save"), dir.file(QStringLiteral("sessions.json")), false, nfs);
    ASSERT_TRUE(live.stoppedAtRename());
    const QSet<QString> withLive = filesBelow(dir.path());

    QByteArray said;
    ASSERT_EQ(runWriter({QStringLiteral("sweep"), dir.path()}, nfs, &said), 0);
    EXPECT_TRUE(said.startsWith(QByteArray(QByteArray::number(leftovers.size()) + '\n')))
        << said.toStdString();
    EXPECT_EQ(filesBelow(dir.path()), withLive - leftovers);
    live.killWriter();
}

// Lives of saves and downloads killed at random moments, half of them where locks are refused, each
// followed by a start's sweep: every file stays whole, a person's files stay, and once locks work
// no temporary is left.
TEST_F(InterruptedWritesTest, ARandomRunOfKilledWritesKeepsEveryFileWholeAndEveryPersonsFile) {
    const quint32 given = quint32(qEnvironmentVariableIntValue("WOBBLEFEN_TEST_SEED"));
    const quint32 seed = given != 0 ? given : 1357;
    QRandomGenerator random(seed);
    const QStringList targets = {QStringLiteral("chat.json"),
                                 QStringLiteral("settings.json"),
                                 QStringLiteral(".sync-pending/memory.json"),
                                 QStringLiteral("memes/cat.png"),
                                 QStringLiteral("memes/Trip/Day1/sea.png"),
                                 QStringLiteral("memes/Trip/memes.json")};
    const QStringList people = {
        QStringLiteral("settings.json.myCopy"),          QStringLiteral("chat.json.backUp"),
        QStringLiteral("memes/.download-photos"),        QStringLiteral("memes/.holiday.saving-backup"),
        QStringLiteral("memes/Trip/.download-images"),   QStringLiteral("memes/Trip/Day1/.download-thumbs"),
        QStringLiteral("memes/Trip/Day1/sea.png.AbCdEf")};
    for (const QString& name : targets)
        QDir().mkpath(QFileInfo(dir.file(name)).path());
    for (const QString& name : people)
        put(name, "mine");
    const QProcessEnvironment noLocks = writerEnvironment(dir.path());
    const auto whole = [](const QByteArray& bytes) {
        const qsizetype newline = bytes.indexOf('\n');
        const qsizetype length = bytes.left(newline).toLongLong();
        return newline > 0 && bytes.size() == newline + 1 + length + 5 && bytes.endsWith("\nend\n") &&
               bytes.mid(newline + 1, length).count(bytes.at(newline + 1)) == length;
    };
    constexpr int kLives = 16;
    int killed = 0;
    for (int life = 0; life < kLives; ++life) {
        const bool locksRefused = random.bounded(2) == 1;
        QProcess writer;
        writer.setProcessEnvironment(locksRefused ? noLocks : writerEnvironment());
        writer.start(kWriter,
                     QStringList{QStringLiteral("churn"), dir.path(), QString::number(random.generate())} +
                         targets);
        ASSERT_TRUE(writer.waitForStarted()) << "seed " << seed;
        // Some writes done, one midway: the moment is the seed's, what holds afterwards is not.
        QThread::msleep(random.bounded(20, 400));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(60000));
        killed += writer.exitStatus() == QProcess::CrashExit;
        ASSERT_EQ(runWriter({QStringLiteral("sweep"), dir.path()},
                            random.bounded(2) ? noLocks : writerEnvironment()),
                  0)
            << "seed " << seed << ", life " << life;
        for (const QString& name : targets) {
            if (QFileInfo::exists(dir.file(name)))
                EXPECT_TRUE(whole(dir.read(name)))
                    << "seed " << seed << ", life " << life << ": " << name.toStdString();
        }
        for (const QString& name : people)
            EXPECT_EQ(dir.read(name), QByteArray("mine"))
                << "seed " << seed << ", life " << life << ": " << name.toStdString();
    }
    EXPECT_EQ(killed, kLives);
    ASSERT_EQ(runWriter({QStringLiteral("sweep"), dir.path()}), 0);
    QSet<QString> expected;
    for (const QString& name : targets + people) {
        if (QFileInfo::exists(dir.file(name)))
            expected += name;
    }
    QSet<QString> left;
    for (const QString& name : filesBelow(dir.path())) {
        if (!name.endsWith(QStringLiteral("/ABOUT")) && name != QStringLiteral("ABOUT"))
            left += name;
    }
    EXPECT_EQ(left - expected, QSet<QString>()) << "seed " << seed;
}

} // namespace wobblefen::test
