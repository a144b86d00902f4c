// Every store that keeps a file, under the faults a user's machine may meet: a file that exists but
// cannot be read must survive the session, and everything the app creates is private.

#include "actions/ProposalManager.h"
#include "chat/ChatHistoryStore.h"
#include "chat/UsageCounter.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/JSONFileStore.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"

#include "support/FakeClock.h"
#include "support/FakeSecretStore.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

// One store opened on a folder, with one kind of change and a measure that each change raises.
class OpenStore {
public:
    virtual ~OpenStore() = default;
    virtual void change(int n) = 0;
    virtual int size() const = 0;
};

template <typename Store> class Held final : public OpenStore {
public:
    Held(std::unique_ptr<Store> store, std::function<void(Store&, int)> change,
         std::function<int(const Store&)> size)
        : m_store(std::move(store)), m_change(std::move(change)), m_size(std::move(size)) {}
    void change(int n) override { m_change(*m_store, n); }
    int size() const override { return m_size(*m_store); }

private:
    std::unique_ptr<Store> m_store;
    std::function<void(Store&, int)> m_change;
    std::function<int(const Store&)> m_size;
};

template <typename Store>
std::unique_ptr<OpenStore> hold(std::unique_ptr<Store> store, std::function<void(Store&, int)> change,
                                std::function<int(const Store&)> size) {
    return std::make_unique<Held<Store>>(std::move(store), std::move(change), std::move(size));
}

QDateTime minute(int n) {
    return at("2025-03-07T09:00:00Z").addSecs(qint64(n) * 60);
}

QUuid uid(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

struct StoreCase {
    const char* file;
    // The name in the store's "failed to persist …" line; null for a store that drops failures quietly.
    const char* persistedAs;
    std::function<std::unique_ptr<OpenStore>(const QString& directory)> open;
};

const test::FakeClock& memoryClock() {
    static const test::FakeClock clock(at("2025-03-07T09:30:00Z"));
    return clock;
}

std::vector<StoreCase> allStores() {
    return {
        {"settings.json", "settings",
         [](const QString& d) {
             auto keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
             return hold<SettingsStore>(
                 std::make_unique<SettingsStore>(d, keychain),
                 [](SettingsStore& s, int n) {
                     s.update(
                         [n](VovSettings& v) { v.excludedBundleIDs << QStringLiteral("test.app%1").arg(n); });
                 },
                 [](const SettingsStore& s) { return int(s.settings().excludedBundleIDs.size()); });
         }},
        {"chat.json", "chat",
         [](const QString& d) {
             return hold<ChatHistoryStore>(
                 std::make_unique<ChatHistoryStore>(d),
                 [](ChatHistoryStore& s, int n) {
                     s.append(ChatMessage(uid(n), ChatMessage::Role::user, QStringLiteral("line %1").arg(n),
                                          minute(n), false));
                     // The history is written in the background: the change counts once it is on disk.
                     QTest::qWaitFor([&s] { return !s.isWriting(); }, 60'000);
                 },
                 [](const ChatHistoryStore& s) { return int(s.messages().size()); });
         }},
        {"usage.json", nullptr,
         [](const QString& d) {
             return hold<UsageCounter>(
                 std::make_unique<UsageCounter>(d), [](UsageCounter& s, int) { s.addIntervention(); },
                 [](const UsageCounter& s) { return int(s.snapshot().interventions); });
         }},
        {"proposals.json", "proposals",
         [](const QString& d) {
             return hold<ProposalManager>(
                 std::make_unique<ProposalManager>(d),
                 [](ProposalManager& s, int n) {
                     RuleProposal p;
                     p.id = uid(n);
                     p.proposalId = QStringLiteral("p%1").arg(n);
                     p.kind = RuleProposal::Kind::rule;
                     p.name = QStringLiteral("Rule %1").arg(n);
                     p.thresholdMinutes = 45;
                     p.cooldownMinutes = 60;
                     p.createdAt = minute(n);
                     s.registerProposal(p);
                 },
                 [](const ProposalManager& s) { return int(s.proposals().size()); });
         }},
        {"rules.json", "rules",
         [](const QString& d) {
             return hold<RuleStore>(
                 std::make_unique<RuleStore>(d),
                 [](RuleStore& s, int n) {
                     AccountabilityRule rule = AccountabilityRule::youtubeTemplate(minute(n));
                     rule.id = uid(n);
                     s.add(rule);
                 },
                 [](const RuleStore& s) { return int(s.rules().size()); });
         }},
        {"memory.json", "memory",
         [](const QString& d) {
             return hold<MemoryStore>(
                 std::make_unique<MemoryStore>(d, memoryClock()),
                 [](MemoryStore& s, int n) {
                     s.addNote(QStringLiteral("Note number %1").arg(n), MemoryCategory::history,
                               MemoryKind::fact, MemorySource::explicitUser, std::nullopt, false,
                               std::nullopt, minute(n));
                 },
                 [](const MemoryStore& s) { return int(s.allNotes(true).size()); });
         }},
        {"sessions.json", "sessions",
         [](const QString& d) {
             return hold<DailySessionStore>(
                 std::make_unique<DailySessionStore>(d),
                 [](DailySessionStore& s, int n) {
                     s.ensureActiveSession(minute(n), QTimeZone::utc());
                     s.recordTurn(minute(n));
                 },
                 [](const DailySessionStore& s) {
                     int turns = 0;
                     for (const DailySession& session : s.sessions())
                         turns += int(session.turnCount);
                     return turns;
                 });
         }},
        {"observations.json", "observations",
         [](const QString& d) {
             return hold<ObservationStore>(
                 std::make_unique<ObservationStore>(d),
                 [](ObservationStore& s, int n) {
                     s.add(QStringLiteral("Observation %1").arg(n), {}, std::nullopt, std::nullopt,
                           ObservationSource::explicitUser, {}, {}, {}, minute(n), minute(n));
                 },
                 [](const ObservationStore& s) { return s.count(); });
         }},
        {"summaries.json", "summaries",
         [](const QString& d) {
             return hold<PeriodSummaryStore>(
                 std::make_unique<PeriodSummaryStore>(d),
                 [](PeriodSummaryStore& s, int n) {
                     PeriodSummary summary;
                     summary.id = uid(n);
                     summary.startDate = minute(n);
                     summary.endDate = minute(n + 1);
                     summary.summary = QStringLiteral("Summary %1").arg(n);
                     summary.createdAt = minute(n + 1);
                     s.add(summary);
                 },
                 [](const PeriodSummaryStore& s) { return int(s.summaries().size()); });
         }},
        {"reference.json", "reference memory",
         [](const QString& d) {
             return hold<ReferenceMemoryStore>(
                 std::make_unique<ReferenceMemoryStore>(d),
                 [](ReferenceMemoryStore& s, int n) {
                     s.proposeSection(QStringLiteral("extra%1").arg(n), QStringLiteral("Extra %1").arg(n),
                                      QString());
                 },
                 [](const ReferenceMemoryStore& s) { return int(s.data().sections.size()); });
         }},
    };
}

// Lowers the descriptor limit and takes every free descriptor, so that opening a file fails with
// "Too many open files" the way it does in a process that leaks them.
class ExhaustedDescriptors {
public:
    ExhaustedDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_taken.push_back(fd);
    }
    ~ExhaustedDescriptors() {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

enum class Fault { injectedIOError, noDescriptorsLeft };

std::unique_ptr<OpenStore> openUnder(Fault fault, const StoreCase& c, const QString& directory) {
    if (fault == Fault::noDescriptorsLeft) {
        const ExhaustedDescriptors exhausted;
        return c.open(directory);
    }
    JSONFileStore::setReadFailureForTesting(EIO);
    auto store = c.open(directory);
    JSONFileStore::setReadFailureForTesting(0);
    return store;
}

class StoreFaultsTest : public ::testing::Test {
protected:
    void TearDown() override { JSONFileStore::setReadFailureForTesting(0); }
    test::LogCapture log;
};

TEST_F(StoreFaultsTest, AFileThatCannotBeReadIsNeverReplaced) {
    for (const Fault fault : {Fault::injectedIOError, Fault::noDescriptorsLeft}) {
        const char* reason = fault == Fault::injectedIOError ? "Input/output error" : "Too many open files";
        for (const StoreCase& c : allStores()) {
            SCOPED_TRACE(std::string(c.file) + " / " + reason);
            test::TempDataDir dir;
            const QString file = QString::fromLatin1(c.file);
            int sizeBefore = 0;
            {
                auto store = c.open(dir.path());
                store->change(1);
                sizeBefore = store->size();
            }
            const QByteArray original = dir.read(file);
            ASSERT_FALSE(original.isEmpty());
            log.clear();

            {
                auto store = openUnder(fault, c, dir.path());
                EXPECT_EQ(log.lines(),
                          QStringList{QStringLiteral("rurez: unreadable store %1 left in place: %2")
                                          .arg(file, QString::fromLatin1(reason))});
                store->change(2);
                store->change(3);
                EXPECT_EQ(dir.read(file), original);
                EXPECT_EQ(dir.entries(), QStringList{file}) << "nothing is set aside";
                if (c.persistedAs) {
                    EXPECT_GE(log.count(QStringLiteral("rurez: failed to persist %1: not replacing %2, which "
                                                       "could not be read")
                                            .arg(QString::fromLatin1(c.persistedAs), file)),
                              2);
                }
            }

            // Once the file reads again, its content is back and saves go through.
            auto reopened = c.open(dir.path());
            EXPECT_EQ(reopened->size(), sizeBefore);
            reopened->change(4);
            EXPECT_NE(dir.read(file), original);
            EXPECT_GT(c.open(dir.path())->size(), sizeBefore);
        }
    }
}

TEST_F(StoreFaultsTest, AMissingFileStartsFreshAndSaves) {
    for (const StoreCase& c : allStores()) {
        SCOPED_TRACE(c.file);
        test::TempDataDir dir;
        const QString file = QString::fromLatin1(c.file);
        int size = 0;
        {
            auto store = c.open(dir.path());
            EXPECT_TRUE(dir.entries().isEmpty());
            store->change(1);
            size = store->size();
        }
        EXPECT_EQ(dir.entries(), QStringList{file});
        EXPECT_EQ(c.open(dir.path())->size(), size);
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

// A link that points to itself, or a ring of links, leads to no file: it holds nothing, so the store
// starts fresh, and its first save puts the file in the link's place (said once in the log) instead
// of refusing every change for the rest of the session.
TEST_F(StoreFaultsTest, ALinkThatLoopsIsReplacedByTheFirstSave) {
    for (const bool ring : {false, true}) {
        for (const StoreCase& c : allStores()) {
            SCOPED_TRACE(std::string(c.file) + (ring ? " / ring of two links" : " / link to itself"));
            test::TempDataDir dir;
            log.clear();
            const QString file = QString::fromLatin1(c.file);
            const QString path = dir.file(file);
            if (ring) {
                const QString other = dir.file(QStringLiteral("other.json"));
                ASSERT_EQ(
                    ::symlink(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
                ASSERT_EQ(
                    ::symlink(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
            } else {
                ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(path).constData()),
                          0);
            }

            const test::TempDataDir fresh;
            const int freshSize = c.open(fresh.path())->size();
            int size = 0;
            {
                auto store = c.open(dir.path());
                EXPECT_EQ(store->size(), freshSize);
                EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
                store->change(1);
                store->change(2);
                size = store->size();
            }
            EXPECT_TRUE(QFileInfo(path).isFile());
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_EQ(
                log.lines(),
                QStringList{
                    QStringLiteral("rurez: store %1 was a link that loops; replaced by the file").arg(file)});
            EXPECT_EQ(c.open(dir.path())->size(), size);
        }
    }
}

// A chain of more links than the system follows (40) gets the same error as a ring, yet it ends at
// the user's real file: that file is unreadable through the chain, and no save may write through it.
TEST_F(StoreFaultsTest, AChainTooLongToFollowIsNoRingAndIsNeverWrittenThrough) {
    constexpr int kLinks = 44;
    for (const StoreCase& c : allStores()) {
        SCOPED_TRACE(c.file);
        test::TempDataDir dir;
        const QString file = QString::fromLatin1(c.file);
        const QString real = dir.file(QStringLiteral("real"));
        int sizeBefore = 0;
        {
            auto store = c.open(real);
            for (int n = 1; n <= 3; ++n)
                store->change(n);
            sizeBefore = store->size();
        }
        const QByteArray original = dir.read(QStringLiteral("real/") + file);
        ASSERT_FALSE(original.isEmpty());
        // file → l1 → … → l44 → real/file
        const QString data = dir.file(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        const auto link = [&](int n) { return data + QStringLiteral("/l%1").arg(n); };
        for (int n = 1; n <= kLinks; ++n) {
            const QString target = n == kLinks ? QString(real + u'/' + file) : link(n + 1);
            ASSERT_EQ(
                ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link(n)).constData()), 0);
        }
        ASSERT_EQ(::symlink(QFile::encodeName(link(1)).constData(),
                            QFile::encodeName(data + u'/' + file).constData()),
                  0);
        log.clear();

        {
            auto store = c.open(data);
            EXPECT_EQ(log.lines(),
                      QStringList{QStringLiteral("rurez: unreadable store %1 left in place: Too many "
                                                 "levels of symbolic links")
                                      .arg(file)});
            store->change(4);
            store->change(5);
            if (c.persistedAs) {
                EXPECT_GE(log.count(QStringLiteral("rurez: failed to persist %1: not replacing %2, which "
                                                   "could not be read")
                                        .arg(QString::fromLatin1(c.persistedAs), file)),
                          2);
            }
        }
        EXPECT_EQ(dir.read(QStringLiteral("real/") + file), original) << "nothing lost";
        EXPECT_TRUE(QFileInfo(data + u'/' + file).isSymLink()) << "the chain is left as it was";
        EXPECT_EQ(c.open(real)->size(), sizeBefore);
    }
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

TEST_F(StoreFaultsTest, EverythingCreatedIsPrivateEvenUnderAnOpenUmask) {
    test::TempDataDir root;
    // An existing folder keeps its mode; only what the app creates is made private.
    const QString existing = root.file(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkdir(existing));
    ::chmod(QFile::encodeName(existing).constData(), 0755);
    const QString data = existing + QStringLiteral("/xdg/data/Wobblefen");

    {
        const ScopedUmask open(0);
        for (const StoreCase& c : allStores())
            c.open(data)->change(1);
    }

    EXPECT_EQ(modeOf(existing), mode_t(0755));
    QStringList created;
    QDirIterator it(existing, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        created << path;
        const mode_t expected = QFileInfo(path).isDir() ? 0700 : 0600;
        EXPECT_EQ(modeOf(path), expected) << path.toStdString();
    }
    // The folders, the stores' files, and the temporaries folder their saves went through with its mark.
    EXPECT_EQ(created.size(), 3 + int(allStores().size()) + 2);
    EXPECT_TRUE(created.contains(data + QStringLiteral("/.wobblefen-unfinished/ABOUT")));
}

} // namespace
