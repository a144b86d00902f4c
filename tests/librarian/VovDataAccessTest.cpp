#include "librarian/VovDataAccessService.h"

#include "core/Uuid.h"

#include "support/FakeClock.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include "../llm/LLMPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QCoro::Task<QList<VovDataSource>> sourcesFrom(const QList<VovDataSource>* sources) {
    co_return *sources;
}

VovDataSource source(const QString& name, const QString& root, bool enabled = true) {
    return VovDataSource{newUuid(), name, root, enabled};
}

// Sets the modification time of the entry itself (not of what a link leads to).
void touchAt(const QString& path, const char* iso) {
    const timespec times[2] = {{0, UTIME_OMIT}, {at(iso).toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << iso;
}

QString escapes() {
    return QStringLiteral("refused: path escapes source root");
}

QString denied(const char* name) {
    return QStringLiteral("refused: '%1' matches the secret denylist").arg(QString::fromUtf8(name));
}

// A source "notes" over root/ and a folder outside it with a secret.
class VovDataAccessTest : public ::testing::Test {
protected:
    VovDataAccessTest() {
        QDir(base.path()).mkpath(QStringLiteral("notes/sub"));
        QDir(base.path()).mkpath(QStringLiteral("outside"));
        write(QStringLiteral("outside/secret.txt"), "outside\n");
        sources = {source(QStringLiteral("Notes"), root())};
    }

    QString root() const { return base.file(QStringLiteral("notes")); }
    QString outside() const { return base.file(QStringLiteral("outside")); }
    void write(const QString& relative, const QByteArray& bytes) const { base.write(relative, bytes); }
    void link(const QString& target, const QString& relative) const {
        ASSERT_TRUE(QFile::link(target, base.file(relative))) << relative.toStdString();
    }

    QString list(const QString& name, std::optional<QString> subpath = std::nullopt) const {
        return runTask(service.listFiles(name, std::move(subpath)));
    }
    QString read(const QString& path, std::optional<int> tailLines = std::nullopt) const {
        return runTask(service.readFile(QStringLiteral("notes"), path, tailLines));
    }

    TempDataDir base;
    QList<VovDataSource> sources;
    VovDataAccessService service{[this] { return sourcesFrom(&sources); }};
};

TEST_F(VovDataAccessTest, TheSourcesAreListedInOrderWithTheirRootsSpelledOut) {
    sources.clear();
    EXPECT_EQ(runTask(service.listSources()),
              QStringLiteral("no app data sources configured (the user can add them in Settings)"));
    sources = {source(QStringLiteral("Docs"), QStringLiteral("~/Documents")),
               source(QStringLiteral("Old"), QStringLiteral("/srv/old"), false)};
    EXPECT_EQ(runTask(service.listSources()), QStringLiteral("- Docs: ") + QDir::homePath() +
                                                  QStringLiteral("/Documents\n- Old: /srv/old (disabled)"));
}

TEST_F(VovDataAccessTest, ASourceIsFoundByItsNameIgnoringCase) {
    sources << source(QStringLiteral("Archive"), root(), false) << source(QStringLiteral("archive"), root());
    EXPECT_EQ(list(QStringLiteral("NOTES"), QStringLiteral("sub")), QStringLiteral("(empty directory)"));
    // The first source of the name decides, even when a later one is enabled.
    EXPECT_EQ(list(QStringLiteral("ARCHIVE")),
              QStringLiteral("refused: source 'Archive' is disabled in Settings"));
    EXPECT_EQ(runTask(service.readFile(QStringLiteral("archive"), QStringLiteral("a.md"), std::nullopt)),
              QStringLiteral("refused: source 'Archive' is disabled in Settings"));
    EXPECT_EQ(list(QStringLiteral(" notes")),
              QStringLiteral("error: unknown app data source ' notes' (use apps_list_sources)"));
}

TEST_F(VovDataAccessTest, AListingShowsEveryEntryNewestFirst) {
    write(QStringLiteral("notes/a.txt"), "a\n");
    write(QStringLiteral("notes/.hidden"), "h\n");
    write(QStringLiteral("notes/.env"), "KEY=1\n");
    link(QStringLiteral("sub"), QStringLiteral("notes/to-sub"));
    touchAt(root() + QStringLiteral("/a.txt"), "2024-05-01T09:30:00Z");
    touchAt(root() + QStringLiteral("/sub"), "2024-05-03T08:00:00Z");
    touchAt(root() + QStringLiteral("/.hidden"), "2024-05-02T08:00:00Z");
    touchAt(root() + QStringLiteral("/.env"), "2024-04-01T08:00:00Z");
    touchAt(root() + QStringLiteral("/to-sub"), "2024-04-02T08:00:00Z");
    const QString expected = QStringLiteral("- sub/ \u2014 2024-05-03T08:00:00Z\n"
                                            "- .hidden \u2014 2024-05-02T08:00:00Z\n"
                                            "- a.txt \u2014 2024-05-01T09:30:00Z\n"
                                            "- to-sub \u2014 2024-04-02T08:00:00Z\n"
                                            "- .env \u2014 2024-04-01T08:00:00Z");
    EXPECT_EQ(list(QStringLiteral("notes")), expected);
    EXPECT_EQ(list(QStringLiteral("notes"), QStringLiteral("./sub/..")), expected);
    EXPECT_EQ(list(QStringLiteral("notes"), root() + u'/'), expected);
}

TEST_F(VovDataAccessTest, ALargeFolderListsTheNewestTwoHundredAndCountsTheRest) {
    QDir(root()).mkdir(QStringLiteral("many"));
    for (int i = 0; i < 250; ++i) {
        const QString name = QStringLiteral("notes/many/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        write(name, "x");
        const QByteArray time = at("2024-05-01T00:00:00Z").addSecs(i).toString(Qt::ISODate).toLatin1();
        touchAt(base.file(name), time.constData());
    }
    const QStringList lines = list(QStringLiteral("notes"), QStringLiteral("many")).split(u'\n');
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.first(), QStringLiteral("- f249.txt \u2014 2024-05-01T00:04:09Z"));
    EXPECT_EQ(lines[199], QStringLiteral("- f050.txt \u2014 2024-05-01T00:00:50Z"));
    EXPECT_EQ(lines.last(), QStringLiteral("(+50 more entries \u2014 ask for a subpath to narrow down)"));
}

TEST_F(VovDataAccessTest, AListingStaysInsideItsRoot) {
    write(QStringLiteral("notes/a.txt"), "a\n");
    link(outside(), QStringLiteral("notes/escape"));
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/wobblefen-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("inside"));
    const QString homeName = QFileInfo(home.path()).fileName();
    sources << source(QStringLiteral("home"), QStringLiteral("~/") + homeName)
            << source(QStringLiteral("gone"), base.file(QStringLiteral("gone")));

    struct Case {
        QString source, subpath, text;
    };
    const QList<Case> cases{
        {QStringLiteral("notes"), QStringLiteral("../outside"), escapes()},
        {QStringLiteral("notes"), QStringLiteral("escape"), escapes()},
        {QStringLiteral("notes"), QStringLiteral("escape/deeper/still"), escapes()},
        {QStringLiteral("notes"), outside(), escapes()},
        {QStringLiteral("notes"), QStringLiteral("/"), escapes()},
        {QStringLiteral("notes"), root() + QStringLiteral("/sub"), QStringLiteral("(empty directory)")},
        {QStringLiteral("home"), QStringLiteral("~/") + homeName + QStringLiteral("/inside"),
         QStringLiteral("(empty directory)")},
        {QStringLiteral("notes"), QStringLiteral("missing"),
         QStringLiteral("error: no such directory: missing")},
        {QStringLiteral("notes"), QStringLiteral("a.txt"),
         QStringLiteral("error: not a directory: a.txt (use apps_read_file for files)")},
        {QStringLiteral("gone"), QString(), QStringLiteral("error: no such directory: .")},
    };
    for (const Case& c : cases) {
        const std::optional<QString> subpath = c.subpath.isNull() ? std::nullopt : std::optional(c.subpath);
        EXPECT_EQ(list(c.source, subpath), c.text) << c.subpath.toStdString();
    }
    EXPECT_EQ(runTask(service.readFile(QStringLiteral("gone"), QStringLiteral("x.md"), std::nullopt)),
              QStringLiteral("error: no such file: x.md"));
}

TEST_F(VovDataAccessTest, AReadAnswersTheTailOfTheFile) {
    write(QStringLiteral("notes/ab.txt"), "a\nb\n");
    write(QStringLiteral("notes/crlf.txt"), "x\r\ny\r\nlast");
    write(QStringLiteral("notes/empty.txt"), "");
    QByteArray thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand += "line " + QByteArray::number(i) + '\n';
    write(QStringLiteral("notes/long.txt"), thousand);
    const auto header = [](int kept, int total) {
        return QStringLiteral("[showing last %1 of %2 lines \u2014 %3 earlier lines omitted]\n")
            .arg(kept)
            .arg(total)
            .arg(total - kept);
    };

    EXPECT_EQ(read(QStringLiteral("ab.txt"), 1), header(1, 2) + QStringLiteral("b"));
    EXPECT_EQ(read(QStringLiteral("ab.txt")), QStringLiteral("a\nb"));
    EXPECT_EQ(read(QStringLiteral("crlf.txt"), 2), header(2, 3) + QStringLiteral("y\r\nlast"));
    EXPECT_EQ(read(QStringLiteral("empty.txt")), QString());
    EXPECT_EQ(read(QStringLiteral("long.txt"), 0), header(1, 1000) + QStringLiteral("line 1000"));
    EXPECT_EQ(read(QStringLiteral("long.txt"), -5), header(1, 1000) + QStringLiteral("line 1000"));
    EXPECT_TRUE(
        read(QStringLiteral("long.txt"), 1000).startsWith(header(400, 1000) + QStringLiteral("line 601\n")));
    EXPECT_TRUE(
        read(QStringLiteral("long.txt")).startsWith(header(200, 1000) + QStringLiteral("line 801\n")));
    // Absolute and home-relative paths that land inside the root are read like relative ones.
    EXPECT_EQ(read(root() + QStringLiteral("/ab.txt")), QStringLiteral("a\nb"));
}

TEST_F(VovDataAccessTest, OnlyTextFilesUpToTwoMebibytesAreRead) {
    QByteArray limit(2'097'152, 'a');
    for (qsizetype i = 99; i < limit.size(); i += 100)
        limit[i] = '\n';
    write(QStringLiteral("notes/limit.txt"), limit);
    write(QStringLiteral("notes/over.txt"), limit + 'a');
    QByteArray early(9000, 'a'), late(9000, 'a');
    early[8191] = '\0';
    late[8192] = '\0';
    write(QStringLiteral("notes/early-zero.txt"), early);
    write(QStringLiteral("notes/late-zero.txt"), late);
    write(QStringLiteral("notes/latin1.txt"), "caf\xe9\n");

    EXPECT_TRUE(read(QStringLiteral("limit.txt"), 1)
                    .startsWith(QStringLiteral(
                        "[showing last 1 of 20972 lines \u2014 20971 earlier lines omitted]")));
    EXPECT_EQ(read(QStringLiteral("over.txt")),
              QStringLiteral("refused: file is 2097153 bytes, over the 2 MB limit"));
    EXPECT_EQ(read(QStringLiteral("early-zero.txt")), QStringLiteral("refused: binary file (not text)"));
    EXPECT_EQ(read(QStringLiteral("late-zero.txt")), QString::fromLatin1(late));
    EXPECT_EQ(read(QStringLiteral("latin1.txt")), QStringLiteral("refused: binary file (not text)"));
}

TEST_F(VovDataAccessTest, SecretsEscapesAndOddFilesAreRefused) {
    write(QStringLiteral("notes/a.txt"), "inside\n");
    write(QStringLiteral("notes/.env"), "KEY=1\n");
    write(QStringLiteral("notes/id_ed25519"), "key\n");
    QDir(root()).mkpath(QStringLiteral(".ssh"));
    write(QStringLiteral("notes/.ssh/config"), "Host x\n");
    link(QStringLiteral("id_ed25519"), QStringLiteral("notes/innocent.txt"));
    link(QStringLiteral(".ssh"), QStringLiteral("notes/keys"));
    link(QStringLiteral("a.txt"), QStringLiteral("notes/inner-link.txt"));
    link(outside(), QStringLiteral("notes/escape"));
    link(outside() + QStringLiteral("/secret.txt"), QStringLiteral("notes/secret-link.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root() + QStringLiteral("/pipe")).constData(), 0600), 0);

    struct Case {
        QString path, text;
    };
    const QList<Case> cases{
        {QStringLiteral(".env"), denied(".env")},
        // A denied name is refused before the path is judged.
        {QStringLiteral("../.env"), denied(".env")},
        {QStringLiteral("sub/ID_RSA.pub"), denied("ID_RSA.pub")},
        {QStringLiteral("innocent.txt"), denied("id_ed25519")},
        {QStringLiteral(".ssh/config"), denied(".ssh")},
        {QStringLiteral("keys/config"), denied(".ssh")},
        {QStringLiteral("../outside/secret.txt"), escapes()},
        {QStringLiteral("escape/secret.txt"), escapes()},
        {QStringLiteral("secret-link.txt"), escapes()},
        {outside() + QStringLiteral("/secret.txt"), escapes()},
        {QStringLiteral("missing.md"), QStringLiteral("error: no such file: missing.md")},
        {QStringLiteral("sub"), QStringLiteral("error: 'sub' is a directory (use apps_list_files)")},
        {QStringLiteral("pipe"), QStringLiteral("error: could not read file")},
        {QStringLiteral("inner-link.txt"), QStringLiteral("inside")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.path), c.text) << c.path.toStdString();
}

TEST_F(VovDataAccessTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    // What the read is handed was judged inside the root; by the time it opens, a link stands there.
    write(QStringLiteral("notes/a.txt"), "inside\n");
    link(outside() + QStringLiteral("/secret.txt"), QStringLiteral("notes/swapped.txt"));
    link(QStringLiteral("a.txt"), QStringLiteral("notes/swapped-inside.txt"));
    link(outside(), QStringLiteral("notes/swapped-folder"));
    const QString rootPath = VovDataAccessLogic::resolvingSymlinks(root());
    for (const char* name : {"swapped.txt", "swapped-inside.txt", "swapped-folder/secret.txt"}) {
        EXPECT_EQ(VovDataAccessLogic::renderFile(rootPath + u'/' + QString::fromLatin1(name), rootPath,
                                                 QString::fromLatin1(name), std::nullopt),
                  QStringLiteral("error: could not read file"))
            << name;
    }
    EXPECT_EQ(VovDataAccessLogic::renderListing(rootPath + QStringLiteral("/swapped-folder"), rootPath),
              QStringLiteral("error: could not list directory"));
    EXPECT_EQ(VovDataAccessLogic::renderFile(rootPath + QStringLiteral("/a.txt"), rootPath,
                                             QStringLiteral("a.txt"), std::nullopt),
              QStringLiteral("inside"));
}

TEST_F(VovDataAccessTest, ARootReachedThroughALinkIsJudgedWhereItLeads) {
    write(QStringLiteral("notes/a.txt"), "inside\n");
    link(root(), QStringLiteral("notes-link"));
    sources = {source(QStringLiteral("notes"), base.file(QStringLiteral("outside/../notes-link/")))};
    EXPECT_EQ(read(QStringLiteral("a.txt")), QStringLiteral("inside"));
    EXPECT_EQ(read(root() + QStringLiteral("/a.txt")), QStringLiteral("inside"));
    EXPECT_EQ(read(QStringLiteral("../outside/secret.txt")), escapes());

    // A path below a link is judged by where the link leads, even where nothing exists yet.
    using Resolution = std::variant<QString, VovDataAccessError>;
    const QString resolvedRoot = VovDataAccessLogic::resolvingSymlinks(root());
    EXPECT_EQ(
        VovDataAccessLogic::resolve(base.file(QStringLiteral("notes-link")), QStringLiteral("sub/new/x.md")),
        Resolution(resolvedRoot + QStringLiteral("/sub/new/x.md")));
    EXPECT_EQ(VovDataAccessLogic::resolve(root(), QStringLiteral("notes-link/../../outside")),
              Resolution(VovDataAccessError{escapes()}));
}

TEST(VovDataAccessLogic, TheDenylistMatchesNamesIgnoringCase) {
    for (const char* name :
         {".env.local", "ID_RSA.pub", "server.PEM", "Cookies", "login.keychain-db", "auth.json", ".env",
          "credentials", "id_dsa", "cert.crt", "store.p12", ".netrc", ".git-credentials", ".PGPASS", ".npmrc",
          ".pypirc", "Passwords.kdbx", "backup.tar.gpg"})
        EXPECT_TRUE(VovDataAccessLogic::isDenied(QString::fromLatin1(name))) << name;
    for (const char* name : {"my.env", "cookies.sqlite", "credentials.json", "env", "pem", "notes.key.txt",
                             "readme", "npmrc", ""})
        EXPECT_FALSE(VovDataAccessLogic::isDenied(QString::fromLatin1(name))) << name;
}

TEST(VovDataAccessLogic, TildeExpansion) {
    const QString home = QDir::homePath();
    EXPECT_EQ(VovDataAccessLogic::expandTilde(QStringLiteral("~")), home);
    EXPECT_EQ(VovDataAccessLogic::expandTilde(QStringLiteral("~/Documents")),
              home + QStringLiteral("/Documents"));
    const passwd* rootUser = ::getpwnam("root");
    ASSERT_NE(rootUser, nullptr);
    EXPECT_EQ(VovDataAccessLogic::expandTilde(QStringLiteral("~root/notes")),
              QFile::decodeName(rootUser->pw_dir) + QStringLiteral("/notes"));
    for (const char* unchanged : {"~no-such-user-wobblefen/x", "/srv/~/x", "notes/~"})
        EXPECT_EQ(VovDataAccessLogic::expandTilde(QString::fromLatin1(unchanged)),
                  QString::fromLatin1(unchanged));
}

} // namespace
