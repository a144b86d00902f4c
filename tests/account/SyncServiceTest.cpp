#include "account/SyncService.h"
#include "account/SyncError.h"
#include "account/SyncStatusText.h"
#include "core/Json.h"
#include "llm/NetworkError.h"

#include "support/BackendServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/PassOn.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <QCoroNetworkReply>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kSettings = QStringLiteral("settings.json");
const QString kMemory = QStringLiteral("memory.json");
const QString kChat = QStringLiteral("chat.json");
const QString kRules = QStringLiteral("rules.json");
const QString kSkipLine = QStringLiteral("rurez: cloud sync skipping ");

QDateTime realNow() {
    return wholeSeconds(QDateTime::currentDateTimeUtc());
}

void writeFile(const TempDataDir& dir, const QString& name, const QByteArray& bytes,
               const QDateTime& modified) {
    dir.write(name, bytes);
    QFile file(dir.file(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QDateTime modified(const TempDataDir& dir, const QString& name) {
    return QFileInfo(dir.file(name)).lastModified().toUTC();
}

int modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

QString staged(const QString& name) {
    return QStringLiteral(".sync-pending/") + name;
}

// One computer: its data folder and its sync service, which a launch makes afresh.
class Computer {
public:
    Computer(QNetworkAccessManager& network, const QString& baseUrl) : m_network(network) {
        m_config.backendBaseUrl = baseUrl;
        start();
    }

    // Quits and starts again: the launch step, then a service that reads cloudsync.json.
    void relaunch(const QDateTime& now) {
        service.reset();
        SyncService::applyPendingPulls(dir.path(), now);
        start();
    }
    SyncState sync(const QDateTime& now, const SyncCredential& credential) {
        return runTask(service->sync(now, dir.path(), credential));
    }
    // A run that must fail: its error.
    SyncError failedSync(const QDateTime& now, const SyncCredential& credential) {
        try {
            sync(now, credential);
        } catch (const SyncError& e) {
            return e;
        }
        ADD_FAILURE() << "the run did not fail with a SyncError";
        return SyncError::cancelled();
    }
    SyncState stateOnDisk() const {
        return SyncState::fromJson(decodeJsonDocument(dir.read(QStringLiteral("cloudsync.json"))));
    }

    TempDataDir dir;
    std::unique_ptr<SyncService> service;

private:
    void start() { service = std::make_unique<SyncService>(dir.path(), &m_network, m_config); }

    QNetworkAccessManager& m_network;
    MarketConfig m_config;
};

QCoro::Task<QByteArray> request(QNetworkAccessManager* network, QUrl url, QByteArray method, QString token,
                                QByteArray body) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network->sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    co_return answer;
}

class SyncWithBackend : public ::testing::Test {
protected:
    SyncWithBackend() {
        backend.clock().set(base);
        ada = account(QStringLiteral("ada"));
    }

    // An account with a live session, as a sign-in leaves it.
    SyncCredential account(const QString& subject, qint64 lifetimeSeconds = 30 * 86400) {
        SyncCredential credential;
        credential.accountID =
            backend.accounts().signInAccount(QStringLiteral("google"), subject, std::nullopt);
        credential.sessionToken =
            backend.sessions().createSession(credential.accountID, lifetimeSeconds).token;
        return credential;
    }
    QByteArray onBackend(const SyncCredential& who, const QString& name) {
        return runTask(
            request(&network, backend.url(QStringLiteral("/sync/") + name), "GET", who.sessionToken, {}));
    }
    // Another computer of the account stores a file.
    void storeOnBackend(const SyncCredential& who, const QString& name, const QByteArray& bytes) {
        runTask(
            request(&network, backend.url(QStringLiteral("/sync/") + name), "PUT", who.sessionToken, bytes));
    }

    const QDateTime base = realNow();
    BackendServer backend;
    QNetworkAccessManager network;
    SyncCredential ada;
    Computer a{network, backend.baseUrl()};
    Computer b{network, backend.baseUrl()};
};

TEST_F(SyncWithBackend, FilesOfOneComputerReachTheOtherAsStagedDownloads) {
    const QDateTime old = base.addSecs(-7200);
    writeFile(a.dir, kSettings, "A-settings", base.addSecs(-3600));
    writeFile(a.dir, kMemory, "same-memory", base.addSecs(-3600));
    writeFile(a.dir, kChat, "A-chat", base.addSecs(-3600));
    EXPECT_EQ(a.sync(base, ada).blobCount, 3);

    writeFile(b.dir, kSettings, "B-settings", old);
    writeFile(b.dir, kMemory, "same-memory", old);
    writeFile(b.dir, kRules, "B-rules", old);
    const SyncState first = b.sync(base.addSecs(60), ada);
    // Three downloads staged (the identical memory among them, adopted at once) and one upload.
    EXPECT_EQ(first.blobCount, 4);
    EXPECT_EQ(first.pendingPulls.keys(), (QStringList{kChat, kSettings}));
    EXPECT_EQ(first.pendingPulls.value(kSettings), base.addSecs(60));
    EXPECT_EQ(first.pushedMTimes.value(kMemory), old);
    EXPECT_FALSE(first.pushedMTimes.contains(kSettings));
    EXPECT_EQ(first.accountID, ada.accountID);
    EXPECT_EQ(b.stateOnDisk(), first);
    // Nothing live is replaced by a run; the upload of a file whose download waits is held back.
    EXPECT_EQ(b.dir.read(kSettings), "B-settings");
    EXPECT_FALSE(b.dir.exists(kChat));
    EXPECT_FALSE(b.dir.exists(staged(kMemory)));
    EXPECT_EQ(b.dir.read(staged(kSettings)), "A-settings");
    EXPECT_EQ(modeOf(b.dir.file(QStringLiteral(".sync-pending"))), 0700);
    EXPECT_EQ(modeOf(b.dir.file(staged(kSettings))), 0600);
    EXPECT_EQ(onBackend(ada, kSettings), "A-settings");
    EXPECT_EQ(onBackend(ada, kRules), "B-rules");

    // B's next run does not fetch the staged files again while the backend holds what it staged.
    const SyncState second = b.sync(base.addSecs(180), ada);
    EXPECT_EQ(second.blobCount, 0);
    EXPECT_EQ(SyncStatusText::afterSync(second), QStringLiteral("pulled changes apply on next launch"));
    EXPECT_EQ(second.pendingPulls, first.pendingPulls);
    EXPECT_EQ(b.dir.read(staged(kSettings)), "A-settings");

    // The next launch applies them, keeping the replaced version in a backup copy.
    b.relaunch(at("2026-03-01T10:15:30Z"));
    EXPECT_EQ(b.dir.read(kSettings), "A-settings");
    EXPECT_EQ(b.dir.read(QStringLiteral("settings.sync-backup-2026-03-01T10-15-30Z.json")), "B-settings");
    EXPECT_EQ(b.dir.read(kChat), "A-chat");
    EXPECT_EQ(b.dir.entries().filter(QStringLiteral(".sync-backup-")).size(), 1);
    EXPECT_TRUE(QDir(b.dir.file(QStringLiteral(".sync-pending"))).isEmpty());
    const SyncState launched = b.service->state();
    EXPECT_TRUE(launched.pendingPulls.isEmpty());
    EXPECT_EQ(launched.pushedMTimes.value(kSettings), modified(b.dir, kSettings));
    EXPECT_EQ(launched.pushedMTimes.value(kChat), modified(b.dir, kChat));
    EXPECT_EQ(launched.lastSyncAt, second.lastSyncAt);

    // Now A's newer settings come, and nothing else moves.
    backend.clock().set(base.addSecs(200));
    writeFile(a.dir, kSettings, "A-settings-2", base.addSecs(190));
    a.sync(base.addSecs(200), ada);
    const SyncState third = b.sync(base.addSecs(240), ada);
    EXPECT_EQ(third.blobCount, 1);
    EXPECT_EQ(third.pendingPulls.keys(), QStringList{kSettings});
    EXPECT_EQ(b.dir.read(staged(kSettings)), "A-settings-2");
}

// Another computer stores a newer version of a file whose older download waits here for the
// launch: the next run stages the newer one in its place, so the launch applies what the backend
// holds, never a version it has already replaced, and this computer's own copy is kept once.
TEST_F(SyncWithBackend, ANewerVersionStoredWhileAnOlderWaitsTakesItsPlace) {
    const QString classroom = QStringLiteral("classroom.json");
    const QByteArray version4 = "{\"version\": 4}      ";
    ASSERT_EQ(version4.size(), 20);
    const QByteArray version5 = "{\"version\": 5, \"pad\": \"" + QByteArray(1999985, 'p') + "\"}";
    ASSERT_EQ(version5.size(), 2000010);
    writeFile(b.dir, classroom, "B's classroom", base.addSecs(-3600));
    EXPECT_EQ(b.sync(base, ada).blobCount, 1);

    backend.clock().set(base.addSecs(60));
    storeOnBackend(ada, classroom, version4);
    EXPECT_EQ(b.sync(base.addSecs(120), ada).pendingPulls.keys(), QStringList{classroom});
    EXPECT_EQ(b.dir.read(staged(classroom)), version4);

    backend.clock().set(base.addSecs(180));
    storeOnBackend(ada, classroom, version5);
    const SyncState restaged = b.sync(base.addSecs(240), ada);
    EXPECT_EQ(restaged.blobCount, 1);
    EXPECT_EQ(restaged.pendingPulls.value(classroom), base.addSecs(240)) << "the staged date follows";
    EXPECT_EQ(b.dir.read(staged(classroom)), version5);
    EXPECT_EQ(b.stateOnDisk(), restaged);
    // Once it holds the backend's version, later runs leave it waiting.
    const SyncState idle = b.sync(base.addSecs(300), ada);
    EXPECT_EQ(idle.blobCount, 0);
    EXPECT_EQ(idle.pendingPulls, restaged.pendingPulls);

    b.relaunch(at("2026-03-01T10:15:30Z"));
    EXPECT_EQ(b.dir.read(classroom), version5);
    EXPECT_EQ(b.dir.read(QStringLiteral("classroom.sync-backup-2026-03-01T10-15-30Z.json")), "B's classroom");
    EXPECT_EQ(b.dir.entries().filter(QStringLiteral(".sync-backup-")).size(), 1);
    // Nothing goes up over the backend's copy, and nothing comes down again.
    const SyncState after = b.sync(base.addSecs(360), ada);
    EXPECT_EQ(after.blobCount, 0);
    EXPECT_TRUE(after.pendingPulls.isEmpty());
    EXPECT_EQ(onBackend(ada, classroom), version5);
    // An edit made now is newer than the backend's copy, and goes up.
    writeFile(b.dir, classroom, "B's edit", base.addSecs(400));
    EXPECT_EQ(b.sync(base.addSecs(420), ada).blobCount, 1);
    EXPECT_EQ(onBackend(ada, classroom), "B's edit");
}

// The server's time of day steps back between two stores of a file, by hours, by a millisecond,
// or not on at all, while the computers' clocks run ahead of it: the later store is another
// computer's edit all the same, though dated before the copy here. The computer takes it (in place
// of an older version staged for it, too), applies it at its launch, neither uploads its own copy
// over it nor takes it again, and its next edit reaches the other computer.
TEST_F(SyncWithBackend, AnEditStoredWhileTheServersClockIsBehindReachesTheOtherComputer) {
    const QString canvas = QStringLiteral("canvas.json");
    struct Case {
        const char* what;
        qint64 backMs;
        bool olderStaged;
    };
    const Case cases[] = {
        {"two hours back", 2 * 3600 * 1000, false},
        {"a millisecond back", 1, false},
        {"standing still", 0, false},
        {"two hours back, an older version staged", 2 * 3600 * 1000, true},
        {"standing still, an older version staged", 0, true},
    };
    int subject = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SyncCredential who = account(QStringLiteral("clock-") + QString::number(++subject));
        Computer first{network, backend.baseUrl()};
        Computer second{network, backend.baseUrl()};
        // The computers' clocks are half an hour ahead of the server's.
        const QDateTime ahead = base.addSecs(1800);
        QDateTime serverAt = base;
        backend.clock().set(serverAt);
        writeFile(first.dir, canvas, "first's canvas", ahead.addSecs(-60));
        EXPECT_EQ(first.sync(ahead, who).blobCount, 1);
        EXPECT_EQ(second.sync(ahead.addSecs(10), who).pendingPulls.keys(), QStringList{canvas});
        second.relaunch(ahead.addSecs(20));
        ASSERT_EQ(second.dir.read(canvas), "first's canvas");
        if (c.olderStaged) {
            serverAt = serverAt.addSecs(30);
            backend.clock().set(serverAt);
            writeFile(second.dir, canvas, "second's first edit", ahead.addSecs(30));
            EXPECT_EQ(second.sync(ahead.addSecs(40), who).blobCount, 1);
            EXPECT_EQ(first.sync(ahead.addSecs(50), who).pendingPulls.keys(), QStringList{canvas});
            EXPECT_EQ(first.dir.read(staged(canvas)), "second's first edit");
        }

        // The server's clock steps back; the second computer edits and stores.
        backend.clock().set(serverAt.addMSecs(-c.backMs));
        writeFile(second.dir, canvas, "second's edit", ahead.addSecs(120));
        EXPECT_EQ(second.sync(ahead.addSecs(150), who).blobCount, 1);
        EXPECT_EQ(onBackend(who, canvas), "second's edit");

        const SyncState taken = first.sync(ahead.addSecs(180), who);
        EXPECT_EQ(taken.blobCount, 1);
        EXPECT_EQ(taken.pendingPulls.keys(), QStringList{canvas});
        EXPECT_EQ(first.dir.read(staged(canvas)), "second's edit");
        // Still behind, and once it has come forward again: not taken twice, nothing goes up.
        EXPECT_EQ(first.sync(ahead.addSecs(200), who).blobCount, 0);
        first.relaunch(ahead.addSecs(240));
        EXPECT_EQ(first.dir.read(canvas), "second's edit");
        backend.clock().set(ahead.addSecs(250));
        EXPECT_EQ(first.sync(ahead.addSecs(260), who).blobCount, 0);
        EXPECT_EQ(second.sync(ahead.addSecs(270), who).blobCount, 0);
        EXPECT_EQ(onBackend(who, canvas), "second's edit");

        // The first computer's next edit goes up, and reaches the second.
        writeFile(first.dir, canvas, "first's next edit", ahead.addSecs(300));
        EXPECT_EQ(first.sync(ahead.addSecs(310), who).blobCount, 1);
        EXPECT_EQ(second.sync(ahead.addSecs(320), who).pendingPulls.keys(), QStringList{canvas});
        EXPECT_EQ(second.dir.read(staged(canvas)), "first's next edit");
    }
}

// A front before the real server that passes every request on and gives the server's answer, or
// what `spoil` makes of it.
class SpoilingFront {
public:
    using Spoil = std::function<ScriptedResponse(const RecordedRequest&, ScriptedResponse honest)>;
    SpoilingFront(QNetworkAccessManager& network, const BackendServer& backend) {
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(backend.url(QString()).port());
        m_front.setLaterHandler(
            [this, &network, origin](const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
                passOn(network, origin, r, [this, r, answer](ScriptedResponse honest) {
                    answer(spoil ? spoil(r, std::move(honest)) : std::move(honest));
                });
            });
    }
    QString baseUrl() const { return m_front.url(QStringLiteral("/v1")).toString(); }

    Spoil spoil;

private:
    LoopbackHttpServer m_front;
};

// An upload the server stored but whose answer was lost: this computer does not know the date the
// server gave it, and must not take its own upload for another computer's edit. Changed again
// here, the file goes up at the next run; nothing is staged over the change.
TEST_F(SyncWithBackend, AnUploadWhoseAnswerWasLostIsNotTakenBackOverTheNextEdit) {
    SpoilingFront front(network, backend);
    Computer c{network, front.baseUrl()};
    writeFile(c.dir, kSettings, "v1", base.addSecs(-60));
    EXPECT_EQ(c.sync(base, ada).blobCount, 1);

    backend.clock().set(base.addSecs(60));
    writeFile(c.dir, kSettings, "v2", base.addSecs(50));
    front.spoil = [](const RecordedRequest& r, ScriptedResponse honest) {
        if (r.method != "PUT")
            return honest;
        ScriptedResponse reset;
        reset.drop = ScriptedResponse::Drop::reset;
        return reset;
    };
    EXPECT_ANY_THROW(c.sync(base.addSecs(60), ada));
    EXPECT_EQ(onBackend(ada, kSettings), "v2");

    front.spoil = nullptr;
    writeFile(c.dir, kSettings, "v3", base.addSecs(120));
    const SyncState next = c.sync(base.addSecs(180), ada);
    EXPECT_TRUE(next.pendingPulls.isEmpty());
    EXPECT_FALSE(c.dir.exists(staged(kSettings)));
    EXPECT_EQ(onBackend(ada, kSettings), "v3");
    c.relaunch(base.addSecs(200));
    EXPECT_EQ(c.dir.read(kSettings), "v3");
    EXPECT_EQ(c.sync(base.addSecs(240), ada).blobCount, 0);
}

// The same with the record the build before left: it kept the date of the version before when an
// upload's answer was lost. Taken as the date of the version held here, the stored upload would look
// like another computer's and be staged over the next edit; the dates of that build's record are
// not taken as such, and the digest tells instead.
TEST_F(SyncWithBackend, TheRecordOfTheBuildBeforeAfterAnUploadWhoseAnswerWasLostTakesNothingBack) {
    SpoilingFront front(network, backend);
    Computer c{network, front.baseUrl()};
    writeFile(c.dir, kSettings, "v1", base.addSecs(-60));
    EXPECT_EQ(c.sync(base, ada).blobCount, 1);
    // What the build before wrote after this run (its keys, the date of v1 among them), and kept
    // when its next upload failed.
    const QByteArray before = c.dir.read(QStringLiteral("cloudsync.json"));
    const QJsonObject record = QJsonDocument::fromJson(before).object();
    QJsonObject older;
    for (const QString& key :
         {QStringLiteral("pushedMTimes"), QStringLiteral("pushedMTimesMillis"), QStringLiteral("lastSyncAt"),
          QStringLiteral("blobCount"), QStringLiteral("accountID"), QStringLiteral("pendingPulls")})
        if (record.contains(key))
            older.insert(key, record.value(key));
    older.insert(QStringLiteral("backendDates"), QJsonObject{{kSettings, isoDateText(base)}});

    backend.clock().set(base.addSecs(60));
    writeFile(c.dir, kSettings, "v2", base.addSecs(50));
    front.spoil = [](const RecordedRequest& r, ScriptedResponse honest) {
        if (r.method != "PUT")
            return honest;
        ScriptedResponse reset;
        reset.drop = ScriptedResponse::Drop::reset;
        return reset;
    };
    EXPECT_ANY_THROW(c.sync(base.addSecs(60), ada));
    EXPECT_EQ(onBackend(ada, kSettings), "v2");
    front.spoil = nullptr;
    c.dir.write(QStringLiteral("cloudsync.json"), QJsonDocument(older).toJson());
    c.relaunch(base.addSecs(70));

    writeFile(c.dir, kSettings, "v3", base.addSecs(120));
    const SyncState next = c.sync(base.addSecs(180), ada);
    EXPECT_TRUE(next.pendingPulls.isEmpty());
    EXPECT_EQ(onBackend(ada, kSettings), "v3");
    c.relaunch(base.addSecs(200));
    EXPECT_EQ(c.dir.read(kSettings), "v3");
    EXPECT_EQ(c.sync(base.addSecs(240), ada).blobCount, 0);
}

// An upload answered with success but without the stored file's date (an empty answer, an object
// without it, more bytes than the entry): the manifest's digest tells this computer that the
// backend holds its version, so another computer's later store reaches it though the server's
// clock has gone back behind this computer's copy, and its own is not taken back.
TEST_F(SyncWithBackend, AnUploadAnsweredWithoutItsDateLeavesTheDigestToTell) {
    const QString canvas = QStringLiteral("canvas.json");
    const std::pair<const char*, std::function<QByteArray(const QByteArray&)>> answers[] = {
        {"empty", [](const QByteArray&) { return QByteArray(); }},
        {"an object without the entry", [](const QByteArray&) { return QByteArray("{}"); }},
        {"the entry and more", [](const QByteArray& body) { return body + "}}"; }},
    };
    int subject = 0;
    for (const auto& [what, answer] : answers) {
        SCOPED_TRACE(what);
        const SyncCredential who = account(QStringLiteral("dateless-") + QString::number(++subject));
        SpoilingFront front(network, backend);
        Computer here{network, front.baseUrl()};
        Computer other{network, backend.baseUrl()};
        const QDateTime ahead = base.addSecs(1800); // the computers' clocks, ahead of the server's
        backend.clock().set(base);
        front.spoil = [&answer](const RecordedRequest& r, ScriptedResponse honest) {
            if (r.method == "PUT" && !honest.steps.isEmpty())
                honest.steps.first().bytes = answer(honest.steps.first().bytes);
            return honest;
        };
        writeFile(here.dir, canvas, "here", ahead.addSecs(-60));
        EXPECT_EQ(here.sync(ahead, who).blobCount, 1);
        EXPECT_FALSE(here.service->state().backendDates.contains(canvas));
        // Its own version is not taken back, and its date is known from then on.
        EXPECT_EQ(here.sync(ahead.addSecs(10), who).blobCount, 0);
        EXPECT_TRUE(here.service->state().backendDates.contains(canvas));

        EXPECT_EQ(other.sync(ahead.addSecs(20), who).pendingPulls.keys(), QStringList{canvas});
        other.relaunch(ahead.addSecs(30));
        backend.clock().set(base.addSecs(-7200));
        writeFile(other.dir, canvas, "other's edit", ahead.addSecs(60));
        EXPECT_EQ(other.sync(ahead.addSecs(70), who).blobCount, 1);
        EXPECT_EQ(here.sync(ahead.addSecs(80), who).pendingPulls.keys(), QStringList{canvas});
        EXPECT_EQ(here.dir.read(staged(canvas)), "other's edit");
    }
}

TEST_F(SyncWithBackend, AFileChangedAfterStagingIsKeptAndUploadedByTheNextRun) {
    writeFile(b.dir, kSettings, "v1", base.addSecs(-7200));
    EXPECT_EQ(b.sync(base, ada).blobCount, 1);
    // A run with nothing to do.
    const SyncState idle = b.sync(base.addSecs(30), ada);
    EXPECT_EQ(idle.blobCount, 0);
    EXPECT_EQ(SyncStatusText::afterSync(idle), QStringLiteral("everything up to date"));

    backend.clock().set(base.addSecs(60));
    storeOnBackend(ada, kSettings, "v2-elsewhere");
    EXPECT_EQ(b.sync(base.addSecs(120), ada).pendingPulls.keys(), QStringList{kSettings});
    writeFile(b.dir, kSettings, "v3-here", base.addSecs(180));

    b.relaunch(base.addSecs(240));
    EXPECT_EQ(b.dir.read(kSettings), "v3-here");
    EXPECT_FALSE(b.dir.exists(staged(kSettings)));
    EXPECT_TRUE(b.dir.entries().filter(QStringLiteral(".sync-backup-")).isEmpty());
    EXPECT_TRUE(b.service->state().pendingPulls.isEmpty());

    const SyncState next = b.sync(base.addSecs(300), ada);
    EXPECT_EQ(next.blobCount, 1);
    EXPECT_EQ(onBackend(ada, kSettings), "v3-here");
    EXPECT_EQ(next.pushedMTimes.value(kSettings), base.addSecs(180));
}

TEST_F(SyncWithBackend, DatesKeepTheirMillisecondsSoARelaunchUploadsNothingAgain) {
    writeFile(b.dir, kSettings, "s", base.addSecs(-3600).addMSecs(750));
    writeFile(b.dir, kRules, "r", base.addSecs(-3600).addMSecs(250));
    EXPECT_EQ(b.sync(base.addMSecs(400), ada).blobCount, 2);
    b.relaunch(base.addSecs(10));
    EXPECT_EQ(b.service->state().pushedMTimes.value(kSettings), base.addSecs(-3600).addMSecs(750));
    EXPECT_EQ(b.sync(base.addSecs(60), ada).blobCount, 0);
}

// A file saved here in the same second as, but after, the run that staged another computer's
// version: the local change wins at the next launch and goes up with the next run.
TEST_F(SyncWithBackend, AnEditInTheSecondOfTheStagingIsKeptAtTheNextLaunch) {
    writeFile(b.dir, kSettings, "v1", base.addSecs(-7200));
    EXPECT_EQ(b.sync(base, ada).blobCount, 1);
    backend.clock().set(base.addSecs(60));
    storeOnBackend(ada, kSettings, "v2-elsewhere");
    const QDateTime run = base.addSecs(120).addMSecs(300);
    EXPECT_EQ(b.sync(run, ada).pendingPulls.keys(), QStringList{kSettings});
    writeFile(b.dir, kSettings, "v3-here", run.addMSecs(400));

    b.relaunch(run.addSecs(60));
    EXPECT_EQ(b.dir.read(kSettings), "v3-here");
    EXPECT_FALSE(b.dir.exists(staged(kSettings)));
    EXPECT_TRUE(b.service->state().pendingPulls.isEmpty());
    EXPECT_EQ(b.sync(run.addSecs(120), ada).blobCount, 1);
    EXPECT_EQ(onBackend(ada, kSettings), "v3-here");
}

// A file saved in the same second as the upload of its previous version, after the run read it,
// goes up with the next run, also across a launch.
TEST_F(SyncWithBackend, AChangeInTheSecondOfItsUploadIsUploadedByTheNextRun) {
    writeFile(b.dir, kSettings, "v1", base.addMSecs(200));
    EXPECT_EQ(b.sync(base.addMSecs(500), ada).blobCount, 1);
    writeFile(b.dir, kSettings, "v2", base.addMSecs(800));

    b.relaunch(base.addSecs(30));
    const SyncState next = b.sync(base.addSecs(60), ada);
    EXPECT_EQ(next.blobCount, 1);
    EXPECT_NE(SyncStatusText::afterSync(next), QStringLiteral("everything up to date"));
    EXPECT_EQ(onBackend(ada, kSettings), "v2");
    EXPECT_EQ(b.sync(base.addSecs(120), ada).blobCount, 0);
}

// Another computer's upload stored in the same second as ours is a newer version: it is downloaded.
TEST_F(SyncWithBackend, AnotherComputersUploadInTheSecondOfOursIsDownloaded) {
    writeFile(b.dir, kSettings, "here", base.addSecs(-3600));
    backend.clock().set(base.addMSecs(200));
    EXPECT_EQ(b.sync(base, ada).blobCount, 1);
    backend.clock().set(base.addMSecs(700));
    storeOnBackend(ada, kSettings, "elsewhere");

    b.relaunch(base.addSecs(30));
    const SyncState next = b.sync(base.addSecs(60), ada);
    EXPECT_EQ(next.pendingPulls.keys(), QStringList{kSettings});
    EXPECT_EQ(b.dir.read(staged(kSettings)), "elsewhere");
}

TEST_F(SyncWithBackend, AFileOverTheLimitIsSkippedAtEveryRun) {
    LogCapture log;
    writeFile(b.dir, kMemory, QByteArray(SyncService::kMaxBlobBytes + 1, 'x'), base.addSecs(-60));
    writeFile(b.dir, kSettings, QByteArray(SyncService::kMaxBlobBytes, 'y'), base.addSecs(-60));
    EXPECT_EQ(b.sync(base, ada).blobCount, 1);
    const SyncState second = b.sync(base.addSecs(60), ada);
    EXPECT_EQ(
        log.count(QStringLiteral("rurez: cloud sync skipping memory.json: 2097153 bytes exceeds 2097152")),
        2);
    EXPECT_FALSE(second.pushedMTimes.contains(kMemory));
    EXPECT_EQ(onBackend(ada, kSettings).size(), SyncService::kMaxBlobBytes);
}

TEST_F(SyncWithBackend, AnExpiredSessionIsRecordedAndKeepsTheLastCount) {
    const SyncCredential brief = account(QStringLiteral("brief"), 3600);
    writeFile(b.dir, kSettings, "s", base.addSecs(-60));
    EXPECT_EQ(b.sync(base, brief).blobCount, 1);
    writeFile(b.dir, kRules, "r", base.addSecs(60));

    backend.clock().advance(7200);
    backend.age(7200);
    const QDateTime later = base.addSecs(7200);
    const SyncError error = b.failedSync(later, brief);
    EXPECT_EQ(error, SyncError::unauthorized());
    const SyncState state = b.service->state();
    EXPECT_EQ(state.lastError,
              QStringLiteral("Cloud sync: the backend refused the sign-in (401) — sign in again"));
    EXPECT_EQ(state.lastSyncAt, later);
    EXPECT_EQ(state.blobCount, 1);
    EXPECT_FALSE(state.pushedMTimes.contains(kRules));
    EXPECT_EQ(b.stateOnDisk(), state);
    // The failed run counts for the interval.
    EXPECT_FALSE(b.service->syncDue(later.addSecs(14 * 60), 15));
    EXPECT_TRUE(b.service->syncDue(later.addSecs(15 * 60), 15));
}

TEST_F(SyncWithBackend, DeletingAllMemoryDropsTheStagedFilesOfTheWipedNames) {
    const QStringList wiped{kMemory,
                            QStringLiteral("reference.json"),
                            QStringLiteral("observations.json"),
                            QStringLiteral("summaries.json"),
                            QStringLiteral("sessions.json"),
                            kChat,
                            QStringLiteral("meetings.json")};
    // Nothing pending yet: nothing removed, and the state is saved all the same.
    b.service->clearPendingPulls(wiped, b.dir.path());
    EXPECT_EQ(b.stateOnDisk(), SyncState());

    for (const QString& name : wiped + QStringList{kSettings})
        storeOnBackend(ada, name, name.toUtf8());
    EXPECT_EQ(b.sync(base, ada).pendingPulls.size(), 8);

    b.service->clearPendingPulls(wiped, b.dir.path());
    EXPECT_EQ(b.service->state().pendingPulls.keys(), QStringList{kSettings});
    EXPECT_EQ(QDir(b.dir.file(QStringLiteral(".sync-pending"))).entryList(QDir::Files),
              QStringList{kSettings});
    EXPECT_EQ(b.stateOnDisk(), b.service->state());

    b.relaunch(base.addSecs(60));
    EXPECT_EQ(b.dir.read(kSettings), "settings.json");
    for (const QString& name : wiped)
        EXPECT_FALSE(b.dir.exists(name)) << name.toStdString();
}

TEST_F(SyncWithBackend, AnotherAccountStartsFromAFreshRecord) {
    writeFile(b.dir, kSettings, "ada-settings", base.addSecs(-3600));
    writeFile(b.dir, kRules, "ada-rules", base.addSecs(-3600));
    b.sync(base, ada);
    storeOnBackend(ada, kChat, "ada-chat");
    EXPECT_EQ(b.sync(base.addSecs(60), ada).pendingPulls.keys(), QStringList{kChat});

    const SyncCredential bob = account(QStringLiteral("bob"));
    storeOnBackend(bob, kSettings, "bob-settings");
    const SyncState state = b.sync(base.addSecs(120), bob);
    EXPECT_EQ(state.accountID, bob.accountID);
    // Ada's staged chat is gone; Bob's settings wait with their backup to come; only what Bob lacks
    // is uploaded to him.
    EXPECT_EQ(state.pendingPulls.keys(), QStringList{kSettings});
    EXPECT_FALSE(b.dir.exists(staged(kChat)));
    EXPECT_EQ(onBackend(bob, kSettings), "bob-settings");
    EXPECT_EQ(onBackend(bob, kRules), "ada-rules");
    EXPECT_EQ(state.blobCount, 2);

    b.relaunch(at("2026-03-01T10:15:30Z"));
    EXPECT_EQ(b.dir.read(kSettings), "bob-settings");
    EXPECT_EQ(b.dir.read(QStringLiteral("settings.sync-backup-2026-03-01T10-15-30Z.json")), "ada-settings");
    EXPECT_FALSE(b.dir.exists(kChat));
}

TEST_F(SyncWithBackend, ASecondCallWhileARunIsInFlightJoinsIt) {
    storeOnBackend(ada, kSettings, "s");
    writeFile(b.dir, kRules, "r", base.addSecs(-60));
    QCoro::Task<SyncState> first = b.service->sync(base, b.dir.path(), ada);
    EXPECT_TRUE(b.service->isSyncing());
    const SyncState joined = runTask(b.service->sync(base.addSecs(5), b.dir.path(), ada));
    const SyncState own = runTask(std::move(first));
    EXPECT_EQ(joined, own);
    EXPECT_EQ(own.blobCount, 2);
    EXPECT_EQ(own.lastSyncAt, base);
    EXPECT_FALSE(b.service->isSyncing());
}

// ---- What the server never sends: a scripted loopback backend ----------------------------------

class SyncWithScriptedBackend : public ::testing::Test {
protected:
    SyncCredential credential{QStringLiteral("tok-123"), QStringLiteral("acct-1")};
    QNetworkAccessManager network;
    LoopbackHttpServer server;
    TempDataDir dir;
    const QDateTime now = realNow();

    std::unique_ptr<SyncService> service(const QString& baseUrl) {
        MarketConfig config;
        config.backendBaseUrl = baseUrl;
        return std::make_unique<SyncService>(dir.path(), &network, config);
    }
    std::variant<SyncState, QString> run(SyncService& s) {
        try {
            return runTask(s.sync(now, dir.path(), credential));
        } catch (const Error& e) {
            return e.description();
        }
    }
    QString failure(SyncService& s) {
        const auto outcome = run(s);
        if (const auto* text = std::get_if<QString>(&outcome))
            return *text;
        return QStringLiteral("(succeeded)");
    }
};

TEST_F(SyncWithScriptedBackend, RequestsCarryTheTokenAndTheirHeaders) {
    writeFile(dir, kSettings, "{\"a\": 1}", now.addSecs(-60));
    server.enqueue(ScriptedResponse::withBody(200, "[]", "application/json"));
    server.enqueue(ScriptedResponse::withBody(204, ""));
    // Without a data folder the service keeps its state in memory only.
    MarketConfig config;
    config.backendBaseUrl = server.url(QStringLiteral("/v1/")).toString();
    SyncService sync(std::nullopt, &network, config);
    const auto outcome = run(sync);
    ASSERT_TRUE(std::holds_alternative<SyncState>(outcome)) << std::get<QString>(outcome).toStdString();
    EXPECT_EQ(std::get<SyncState>(outcome).blobCount, 1);
    ASSERT_EQ(server.requestCount(), 2);
    const RecordedRequest manifest = server.requests()[0];
    EXPECT_EQ(manifest.method, "GET");
    EXPECT_EQ(manifest.path, "/v1/sync/manifest");
    EXPECT_EQ(manifest.header("Authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(manifest.header("Accept"), QByteArray("application/json"));
    const RecordedRequest upload = server.requests()[1];
    EXPECT_EQ(upload.method, "PUT");
    EXPECT_EQ(upload.path, "/v1/sync/settings.json");
    EXPECT_EQ(upload.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(upload.header("Authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(upload.body, "{\"a\": 1}");
    EXPECT_FALSE(dir.exists(QStringLiteral("cloudsync.json")));
}

TEST_F(SyncWithScriptedBackend, RepliesThatFailTheRun) {
    struct Case {
        const char* what;
        ScriptedResponse reply;
        QString error;
    };
    const QByteArray page = "<html><body>" + QByteArray(5000, 'e') + "</body></html>";
    const Case cases[] = {
        {"a manifest object", ScriptedResponse::withBody(200, R"({"files": []})", "application/json"),
         QStringLiteral("Sync response not understood: expected an array")},
        {"an HTML error page", ScriptedResponse::withBody(500, page, "text/html"),
         QStringLiteral("Sync backend error 500: ") + QString::fromLatin1(page.left(200))},
        {"a non-UTF-8 error page", ScriptedResponse::withBody(502, "\xff\xfe bad", "text/plain"),
         QStringLiteral("Sync backend error 502: ")},
        {"forbidden", ScriptedResponse::withBody(403, "no", "text/plain"),
         QStringLiteral("Sync backend error 403: no")},
        // The server's reason, where its body gives one; the body as it is otherwise.
        {"a busy server's reason",
         ScriptedResponse::withBody(503, R"({"reason":"The server is busy \u2014 try again shortly"})",
                                    "application/json")
             .header("Retry-After", "1"),
         QStringLiteral("Sync backend error 503: The server is busy \u2014 try again shortly")},
        {"a reason beside other keys",
         ScriptedResponse::withBody(507, R"({"code":7,"reason":"Not enough room"})", "application/json"),
         QStringLiteral("Sync backend error 507: Not enough room")},
        {"a long reason",
         ScriptedResponse::withJson(500, QJsonObject{{QStringLiteral("reason"), QString(300, u'r')}}),
         QStringLiteral("Sync backend error 500: ") + QString(200, u'r')},
        {"JSON without a reason", ScriptedResponse::withBody(500, R"({"error":"boom"})", "application/json"),
         QStringLiteral(R"(Sync backend error 500: {"error":"boom"})")},
        {"an empty reason", ScriptedResponse::withBody(500, R"({"reason":""})", "application/json"),
         QStringLiteral(R"(Sync backend error 500: {"reason":""})")},
        {"a reason that is no text", ScriptedResponse::withBody(500, R"({"reason":7})", "application/json"),
         QStringLiteral(R"(Sync backend error 500: {"reason":7})")},
        {"a JSON array", ScriptedResponse::withBody(500, R"(["reason"])", "application/json"),
         QStringLiteral(R"(Sync backend error 500: ["reason"])")},
        {"a redirect the token does not follow",
         ScriptedResponse::withBody(302, "", "text/plain").header("Location", "http://127.0.0.1:1/elsewhere"),
         QStringLiteral("Sync backend error 302: ")},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        const auto sync = service(server.url(QStringLiteral("/v1")).toString());
        EXPECT_EQ(failure(*sync), c.error) << c.what;
        EXPECT_EQ(sync->state().lastError, c.error) << c.what;
        EXPECT_EQ(sync->state().lastSyncAt, now) << c.what;
    }
}

TEST_F(SyncWithScriptedBackend, RefusedSettingsSendNothing) {
    struct Case {
        QString base;
        QString token;
        QString error;
    };
    const QString loopback = server.url(QStringLiteral("/v1")).toString();
    const Case cases[] = {
        {QStringLiteral("backend.example.com/"), QStringLiteral("t"),
         QStringLiteral("Cloud sync not configured: bad backend URL: backend.example.com/")},
        {QStringLiteral("ftp://backend.example.com"), QStringLiteral("t"),
         QStringLiteral("Cloud sync not configured: bad backend URL: ftp://backend.example.com")},
        {QStringLiteral("https://"), QStringLiteral("t"),
         QStringLiteral("Cloud sync not configured: bad backend URL: https://")},
        {QStringLiteral("http://backend.example.com"), QStringLiteral("t"),
         QStringLiteral("Cloud sync not configured: the backend URL must be an https:// URL (plain http is "
                        "accepted only for localhost)")},
        {loopback, QString(), QStringLiteral("Cloud sync not configured: no session token")},
    };
    for (const Case& c : cases) {
        credential.sessionToken = c.token;
        const auto sync = service(c.base);
        EXPECT_EQ(failure(*sync), c.error) << c.base.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SyncWithScriptedBackend, DownloadsOverTheLimitAreSkipped) {
    LogCapture log;
    const QJsonArray manifest{
        QJsonObject{{QStringLiteral("name"), kMemory}, {QStringLiteral("size"), 2097153}},
        QJsonObject{{QStringLiteral("name"), kChat}, {QStringLiteral("size"), 10}},
        QJsonObject{{QStringLiteral("name"), kSettings}, {QStringLiteral("size"), 2097152}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("cloudsync.json")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("usage.json")}},
    };
    server.enqueue(ScriptedResponse::withJson(200, manifest));
    server.enqueue(ScriptedResponse::withBody(200, QByteArray(SyncService::kMaxBlobBytes + 1, 'c'))); // chat
    server.enqueue(ScriptedResponse::withBody(200, QByteArray(SyncService::kMaxBlobBytes, 's'))); // settings
    server.enqueue(ScriptedResponse::withBody(200, QByteArray()));                                // usage
    const auto sync = service(server.url(QStringLiteral("/v1")).toString());
    const auto outcome = run(*sync);
    ASSERT_TRUE(std::holds_alternative<SyncState>(outcome)) << std::get<QString>(outcome).toStdString();
    EXPECT_EQ(std::get<SyncState>(outcome).pendingPulls.keys(),
              (QStringList{kSettings, QStringLiteral("usage.json")}));
    EXPECT_EQ(std::get<SyncState>(outcome).blobCount, 2);
    QStringList paths;
    for (const RecordedRequest& r : server.requests())
        paths << QString::fromLatin1(r.path);
    EXPECT_EQ(paths,
              (QStringList{QStringLiteral("/v1/sync/manifest"), QStringLiteral("/v1/sync/chat.json"),
                           QStringLiteral("/v1/sync/settings.json"), QStringLiteral("/v1/sync/usage.json")}));
    // In the plan's order: the announced size spares one download, the received length stops the other.
    EXPECT_EQ(log.lines(),
              (QStringList{kSkipLine + QStringLiteral("chat.json: 2097153 bytes exceeds 2097152"),
                           kSkipLine + QStringLiteral("memory.json: 2097153 bytes exceeds 2097152")}));
    EXPECT_FALSE(dir.exists(staged(kChat)));
    EXPECT_TRUE(dir.exists(staged(QStringLiteral("usage.json"))));
    EXPECT_TRUE(dir.read(staged(QStringLiteral("usage.json"))).isEmpty());
}

// A download of another length than the manifest gave (an older server's empty answer, a file
// stored again since the manifest), or of its length with other bytes than its digest where the
// manifest gives one, is not staged, however its end is framed: the device keeps its file and does
// not upload it over the backend's, and the next run fetches it again. A manifest without digests
// (an older server) still brings the file as listed.
TEST_F(SyncWithScriptedBackend, ADownloadOfOtherBytesThanListedIsFetchedAgainNextRun) {
    using Framing = ScriptedResponse::Framing;
    const QByteArray listed(200, 'm');
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(listed, QCryptographicHash::Sha256).toHex().toUpper());
    QByteArray spoilt = listed;
    spoilt[120] = 'x';
    struct Case {
        const char* what;
        QByteArray body;
        bool withDigest;
        QString logged;
    };
    const QString lengths = QStringLiteral("memory.json: received %1 bytes, the manifest gave 200");
    const Case cases[] = {
        {"fewer bytes", listed.left(199), true, lengths.arg(199)},
        {"more bytes", listed + 'm', true, lengths.arg(201)},
        {"no bytes", QByteArray(), true, lengths.arg(0)},
        {"other bytes of the length", spoilt, true,
         QStringLiteral("memory.json: received SHA-256 %1, the manifest gave %2")
             .arg(QString::fromLatin1(QCryptographicHash::hash(spoilt, QCryptographicHash::Sha256).toHex()),
                  digest)},
        {"fewer bytes, no digest listed", listed.left(199), false, lengths.arg(199)},
        {"no bytes, no digest listed", QByteArray(), false, lengths.arg(0)},
    };
    const std::pair<Framing, const char*> framings[] = {
        {Framing::contentLength, "Content-Length"},
        {Framing::chunked, "chunked"},
        {Framing::closeDelimited, "closed"},
    };
    for (const Case& c : cases) {
        QJsonObject listing{{QStringLiteral("name"), kMemory},
                            {QStringLiteral("size"), listed.size()},
                            {QStringLiteral("updatedAt"), now.addSecs(-60).toString(Qt::ISODate)}};
        if (c.withDigest)
            listing.insert(QStringLiteral("sha256"), digest);
        const QJsonArray manifest{listing};
        for (const auto& [framing, framed] : framings) {
            SCOPED_TRACE(std::string(c.what) + ", " + framed);
            LoopbackHttpServer backend;
            TempDataDir device;
            writeFile(device, kMemory, "device memory", now.addSecs(-3600));
            MarketConfig config;
            config.backendBaseUrl = backend.url().toString();
            const auto sync = std::make_unique<SyncService>(device.path(), &network, config);

            // Answered by path: a request Qt sends again on a fresh connection gets the same answer.
            QByteArray served = c.body;
            backend.setHandler([&](const RecordedRequest& request) {
                if (request.method != "GET")
                    return ScriptedResponse::withBody(500, "only downloads are expected");
                if (request.path.endsWith("/sync/manifest"))
                    return ScriptedResponse::withJson(200, manifest);
                ScriptedResponse file = ScriptedResponse::withBody(200, served, "application/json");
                file.framing = framing;
                return file;
            });
            LogCapture log;
            const SyncState first = runTask(sync->sync(now, device.path(), credential));
            EXPECT_TRUE(first.pendingPulls.isEmpty());
            EXPECT_EQ(first.blobCount, 0);
            EXPECT_FALSE(first.pushedMTimes.contains(kMemory));
            EXPECT_FALSE(device.exists(staged(kMemory)));
            EXPECT_EQ(log.lines(), QStringList(kSkipLine + c.logged));
            for (const RecordedRequest& r : backend.requests())
                EXPECT_EQ(r.method, "GET") << "the device's copy went up";
            SyncService::applyPendingPulls(device.path(), now.addSecs(30));
            EXPECT_EQ(device.read(kMemory), "device memory");

            // The next run gets the file as listed.
            served = listed;
            const SyncState next = runTask(sync->sync(now.addSecs(60), device.path(), credential));
            EXPECT_EQ(next.pendingPulls.keys(), QStringList{kMemory});
            EXPECT_EQ(next.blobCount, 1);
            SyncService::applyPendingPulls(device.path(), now.addSecs(90));
            EXPECT_EQ(device.read(kMemory), listed);
        }
    }
}

// A newer version listed for a file whose older download waits here: it is fetched in its place.
// When it cannot be had in this run, the older one is dropped all the same (a launch never
// applies a version the backend has replaced), and this computer's copy stays as it is, neither
// replaced nor uploaded over the backend's; a listing that still gives the staged version
// fetches nothing.
TEST_F(SyncWithScriptedBackend, AStagedDownloadTheBackendHasReplacedIsNeverApplied) {
    const QByteArray older = "older";
    const QByteArray newer = "the newer one";
    const QDateTime olderAt = now.addSecs(-600);
    const QDateTime newerAt = now.addSecs(-60);
    struct Case {
        const char* what;
        QDateTime listedAt;
        ScriptedResponse download;
        bool runFails;
        QByteArray liveAfterLaunch;
        std::optional<qint64> listedSize = std::nullopt;
    };
    const Case cases[] = {
        {"the newer version", newerAt, ScriptedResponse::withBody(200, newer), false, newer},
        {"gone since the listing", newerAt,
         ScriptedResponse::withJson(
             404, QJsonObject{{QStringLiteral("reason"), QStringLiteral("No such file is stored")}}),
         false, "mine"},
        {"another length than listed", newerAt, ScriptedResponse::withBody(200, "short"), false, "mine"},
        {"a server error", newerAt, ScriptedResponse::withBody(500, "boom"), true, "mine"},
        {"over the limit", newerAt, ScriptedResponse::withBody(500, "not fetched"), false, "mine",
         SyncService::kMaxBlobBytes + 1},
        {"the staged version still listed", olderAt, ScriptedResponse::withBody(500, "not fetched"), false,
         older},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer backend;
        TempDataDir device;
        writeFile(device, kMemory, "mine", now.addSecs(-3600));
        MarketConfig config;
        config.backendBaseUrl = backend.url().toString();
        const auto sync = std::make_unique<SyncService>(device.path(), &network, config);

        QByteArray listed = older;
        QDateTime listedAt = olderAt;
        std::optional<qint64> listedSize;
        std::optional<ScriptedResponse> download;
        backend.setHandler([&](const RecordedRequest& request) {
            if (request.path.endsWith("/sync/manifest"))
                return ScriptedResponse::withJson(
                    200, QJsonArray{QJsonObject{{QStringLiteral("name"), kMemory},
                                                {QStringLiteral("size"), listedSize.value_or(listed.size())},
                                                {QStringLiteral("updatedAt"), isoDateText(listedAt)}}});
            if (request.method == "GET")
                return download ? *download : ScriptedResponse::withBody(200, listed);
            return ScriptedResponse::withBody(500, "no upload is expected");
        });
        EXPECT_EQ(runTask(sync->sync(now, device.path(), credential)).pendingPulls.keys(),
                  QStringList{kMemory});
        ASSERT_EQ(device.read(staged(kMemory)), older);

        listed = newer;
        listedAt = c.listedAt;
        listedSize = c.listedSize;
        download = c.download;
        LogCapture log;
        bool failed = false;
        try {
            runTask(sync->sync(now.addSecs(60), device.path(), credential));
        } catch (const SyncError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.runFails);
        for (const RecordedRequest& r : backend.requests())
            EXPECT_EQ(r.method, "GET") << "this computer's copy went up";
        const SyncState state = sync->state();
        EXPECT_EQ(state.pendingPulls.contains(kMemory), c.liveAfterLaunch != "mine");
        EXPECT_EQ(device.exists(staged(kMemory)), c.liveAfterLaunch != "mine");

        SyncService::applyPendingPulls(device.path(), now.addSecs(120));
        EXPECT_EQ(device.read(kMemory), c.liveAfterLaunch);
    }
}

// One file that cannot be downloaded because the backend has no such file (another computer
// deleted it since the listing, or an older instance does not know how it is kept) is that file's
// outcome: logged and left for the next run, neither staged nor uploaded, while the run's other
// files go on. Every other failure of a download still ends the run.
TEST_F(SyncWithScriptedBackend, ADownloadTheBackendCannotFindSkipsThatFileOnly) {
    const QString canvas = QStringLiteral("canvas.json");
    struct Case {
        const char* what;
        ScriptedResponse download;
        QString error; // empty: the run succeeds
    };
    const QByteArray busy = R"({"reason":"The server is busy \u2014 try again shortly"})";
    const Case cases[] = {
        {"404",
         ScriptedResponse::withJson(
             404, QJsonObject{{QStringLiteral("reason"), QStringLiteral("No such file is stored")}}),
         QString()},
        {"404 without a body", ScriptedResponse::withBody(404, ""), QString()},
        {"410", ScriptedResponse::withBody(410, "gone"), QStringLiteral("Sync backend error 410: gone")},
        {"500", ScriptedResponse::withBody(500, "boom"), QStringLiteral("Sync backend error 500: boom")},
        {"503 with Retry-After",
         ScriptedResponse::withBody(503, busy, "application/json").header("Retry-After", "1"),
         QStringLiteral("Sync backend error 503: The server is busy \u2014 try again shortly")},
        {"503", ScriptedResponse::withBody(503, "down"), QStringLiteral("Sync backend error 503: down")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer backend;
        TempDataDir device;
        writeFile(device, kRules, "rules", now.addSecs(-3600));
        // A copy of the file here that never went up: held back while the backend's is unknown.
        writeFile(device, canvas, "canvas here", now.addSecs(-3600));
        MarketConfig config;
        config.backendBaseUrl = backend.url().toString();
        const auto sync = std::make_unique<SyncService>(device.path(), &network, config);

        QJsonArray manifest;
        backend.setHandler([&](const RecordedRequest& request) {
            if (request.path.endsWith("/sync/manifest"))
                return ScriptedResponse::withJson(200, manifest);
            if (request.method == "PUT")
                return ScriptedResponse::withBody(200, "{}", "application/json");
            if (request.path.endsWith("/sync/canvas.json"))
                return c.download;
            return ScriptedResponse::withBody(500, "unexpected");
        });
        // Both files went up once; then the rules are edited here and the canvas listed anew.
        ASSERT_EQ(runTask(sync->sync(now, device.path(), credential)).blobCount, 2);
        writeFile(device, kRules, "rules edited", now.addSecs(30));
        writeFile(device, canvas, "canvas edited", now.addSecs(30));
        manifest = QJsonArray{QJsonObject{{QStringLiteral("name"), canvas},
                                          {QStringLiteral("size"), 15},
                                          {QStringLiteral("updatedAt"), isoDateText(now.addSecs(40))}},
                              QJsonObject{{QStringLiteral("name"), kRules},
                                          {QStringLiteral("size"), 5},
                                          {QStringLiteral("updatedAt"), isoDateText(now)}}};
        const int before = backend.requestCount();
        LogCapture log;
        QString error;
        std::optional<SyncState> state;
        try {
            state = runTask(sync->sync(now.addSecs(60), device.path(), credential));
        } catch (const Error& e) {
            error = e.description();
        }
        EXPECT_EQ(error, c.error);
        QStringList sent;
        for (const RecordedRequest& r : backend.requests().mid(before))
            sent << QString::fromLatin1(r.method + ' ' + r.path);
        if (c.error.isEmpty()) {
            // The edit went up in that run; the canvas neither came nor went.
            ASSERT_TRUE(state);
            EXPECT_EQ(sent,
                      (QStringList{"GET /sync/manifest", "GET /sync/canvas.json", "PUT /sync/rules.json"}));
            EXPECT_EQ(backend.requests().last().body, "rules edited");
            EXPECT_EQ(state->blobCount, 1);
            EXPECT_FALSE(state->lastError);
            EXPECT_TRUE(state->pendingPulls.isEmpty());
            EXPECT_FALSE(device.exists(staged(canvas)));
            EXPECT_EQ(log.lines()
                          .filter(QStringLiteral("cloud sync skipping canvas.json: Sync backend error 404"))
                          .size(),
                      1);
        } else {
            EXPECT_EQ(sent, (QStringList{"GET /sync/manifest", "GET /sync/canvas.json"}));
            EXPECT_EQ(sync->state().lastError, c.error);
        }
        EXPECT_EQ(device.read(canvas), "canvas edited");
    }
}

TEST_F(SyncWithScriptedBackend, ADownloadClearedWhileOnItsWayIsNotStaged) {
    const QJsonArray manifest{QJsonObject{{QStringLiteral("name"), kMemory}},
                              QJsonObject{{QStringLiteral("name"), kSettings}}};
    server.enqueue(ScriptedResponse::withJson(200, manifest));
    ScriptedResponse slow = ScriptedResponse::withBody(200, "old memory");
    slow.headerDelayMs = 300;
    server.enqueue(slow);
    server.enqueue(ScriptedResponse::withBody(200, "settings"));
    const auto sync = service(server.url().toString());
    QCoro::Task<SyncState> running = sync->sync(now, dir.path(), credential);
    ASSERT_TRUE(server.waitForRequests(2));
    // Deleting all memory while the download is under way.
    sync->clearPendingPulls({kMemory}, dir.path());
    const SyncState state = runTask(std::move(running));
    EXPECT_EQ(state.pendingPulls.keys(), QStringList{kSettings});
    EXPECT_FALSE(dir.exists(staged(kMemory)));
}

TEST_F(SyncWithScriptedBackend, AServiceClosedDuringARunEndsItWithoutTouchingAnything) {
    server.enqueue(ScriptedResponse::silent());
    auto sync = service(server.url().toString());
    QCoro::Task<SyncState> running = sync->sync(now, dir.path(), credential);
    ASSERT_TRUE(server.waitForRequests(1));
    sync.reset();
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>())
        reply->abort();
    EXPECT_THROW(runTask(std::move(running)), SyncError);
    EXPECT_FALSE(dir.exists(QStringLiteral("cloudsync.json")));
}

TEST_F(SyncWithScriptedBackend, ATransportFailureKeepsThePlatformsText) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const auto sync = service(QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_THROW(runTask(sync->sync(now, dir.path(), credential)), NetworkError);
    EXPECT_EQ(sync->state().lastError, QStringLiteral("Connection refused"));
}

// ---- The launch step alone ----------------------------------------------------------------------

class LaunchStep : public ::testing::Test {
protected:
    void stage(const QString& name, const QByteArray& bytes, const QDateTime& at) {
        QDir(dir.path()).mkpath(QStringLiteral(".sync-pending"));
        dir.write(staged(name), bytes);
        state.pendingPulls.insert(name, at);
    }
    void saveState() { dir.write(QStringLiteral("cloudsync.json"), encodeJsonDocument(state.toJson())); }
    SyncState savedState() const {
        return SyncState::fromJson(decodeJsonDocument(dir.read(QStringLiteral("cloudsync.json"))));
    }

    TempDataDir dir;
    SyncState state;
    const QDateTime stagedAt = realNow().addSecs(-600);
    const QDateTime launch = at("2026-03-01T10:15:30Z");
};

TEST_F(LaunchStep, WithoutAStateFileNothingIsTouched) {
    stage(kSettings, "staged", stagedAt);
    SyncService::applyPendingPulls(dir.path(), launch);
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral(".sync-pending")});
    EXPECT_EQ(dir.read(staged(kSettings)), "staged");
}

TEST_F(LaunchStep, EachStagedFileIsAppliedDroppedOrAdopted) {
    writeFile(dir, kSettings, "same", stagedAt.addSecs(120)); // identical, though newer
    stage(kSettings, "same", stagedAt);
    stage(kChat, "new chat", stagedAt);          // no live file
    state.pendingPulls.insert(kRules, stagedAt); // staged file gone
    state.blobCount = 4;
    saveState();

    SyncService::applyPendingPulls(dir.path(), launch);
    const SyncState after = savedState();
    EXPECT_TRUE(after.pendingPulls.isEmpty());
    EXPECT_EQ(after.pushedMTimes.value(kSettings), stagedAt.addSecs(120));
    EXPECT_EQ(after.pushedMTimes.value(kChat), modified(dir, kChat));
    EXPECT_FALSE(after.pushedMTimes.contains(kRules));
    EXPECT_EQ(after.blobCount, 4);
    EXPECT_EQ(dir.read(kChat), "new chat");
    EXPECT_TRUE(dir.entries().filter(QStringLiteral(".sync-backup-")).isEmpty());
    EXPECT_TRUE(QDir(dir.file(QStringLiteral(".sync-pending"))).isEmpty());
}

// The backend's date of a staged version goes with it: the file that holds it at the launch takes
// it as the version it holds, and so does one changed here since, whose change won over it (else
// the next run would take that version again, and hold the change back); a download dropped
// because its staged file is gone leaves nothing behind.
TEST_F(LaunchStep, TheStagedVersionsBackendDateGoesWithIt) {
    const QDateTime version = stagedAt.addSecs(-300);
    writeFile(dir, kSettings, "mine", stagedAt.addSecs(-60));
    stage(kSettings, "theirs", stagedAt);
    stage(kChat, "chat", stagedAt);
    writeFile(dir, kRules, "same", stagedAt.addSecs(-60));
    stage(kRules, "same", stagedAt);
    writeFile(dir, kMemory, "changed here", stagedAt.addSecs(60));
    stage(kMemory, "old memory", stagedAt);
    const QString usage = QStringLiteral("usage.json");
    writeFile(dir, usage, "usage", stagedAt.addSecs(-60));
    state.pendingPulls.insert(usage, stagedAt); // its staged file is gone
    for (const QString& name : {kSettings, kRules, kMemory, usage})
        state.pendingBackendDates.insert(name, version);
    state.backendDates.insert(kMemory, version.addSecs(-600));
    state.backendDates.insert(usage, version.addSecs(-600));
    saveState();

    SyncService::applyPendingPulls(dir.path(), launch);
    const SyncState after = savedState();
    EXPECT_TRUE(after.pendingPulls.isEmpty());
    EXPECT_TRUE(after.pendingBackendDates.isEmpty());
    EXPECT_EQ(after.backendDates.value(kSettings), version) << "applied";
    EXPECT_EQ(after.backendDates.value(kRules), version) << "already held";
    EXPECT_FALSE(after.backendDates.contains(kChat)) << "staged without a backend date";
    EXPECT_EQ(after.backendDates.value(kMemory), version) << "dropped for the change here";
    EXPECT_EQ(after.backendDates.value(usage), version.addSecs(-600)) << "dropped, its staged file gone";
    EXPECT_EQ(dir.read(kSettings), "theirs");
    EXPECT_EQ(dir.read(kMemory), "changed here");
}

TEST_F(LaunchStep, ALiveFileThatCannotBeBackedUpWaitsForTheNextLaunch) {
    LogCapture log;
    const QString backup = QStringLiteral("settings.sync-backup-2026-03-01T10-15-30Z.json");
    writeFile(dir, kSettings, "mine", stagedAt.addSecs(-60));
    writeFile(dir, kMemory, "my memory", stagedAt.addSecs(-60));
    stage(kSettings, "theirs", stagedAt);
    stage(kMemory, "their memory", stagedAt);
    dir.write(backup, "something else");
    // A copy from an attempt that stopped after the backup already holds the same bytes.
    dir.write(QStringLiteral("memory.sync-backup-2026-03-01T10-15-30Z.json"), "my memory");
    saveState();

    SyncService::applyPendingPulls(dir.path(), launch);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("rurez: cloud sync could not back up settings.json: a "
                                                      "different copy named ") +
                                       backup + QStringLiteral(" already exists")});
    EXPECT_EQ(dir.read(kSettings), "mine");
    EXPECT_EQ(dir.read(staged(kSettings)), "theirs");
    EXPECT_EQ(dir.read(backup), "something else");
    EXPECT_EQ(savedState().pendingPulls.keys(), QStringList{kSettings});
    EXPECT_EQ(dir.read(kMemory), "their memory");

    // The next launch makes its own copy and applies the file.
    SyncService::applyPendingPulls(dir.path(), launch.addSecs(86400));
    EXPECT_EQ(dir.read(kSettings), "theirs");
    EXPECT_EQ(dir.read(QStringLiteral("settings.sync-backup-2026-03-02T10-15-30Z.json")), "mine");
    EXPECT_TRUE(savedState().pendingPulls.isEmpty());
}

TEST_F(LaunchStep, AStateFileOfTheWrongShapeIsSetAside) {
    stage(kSettings, "staged", stagedAt);
    dir.write(QStringLiteral("cloudsync.json"), R"({"blobCount": "many", "pendingPulls": {}})");
    LogCapture log;
    SyncService::applyPendingPulls(dir.path(), launch);
    EXPECT_FALSE(dir.exists(QStringLiteral("cloudsync.json")));
    EXPECT_EQ(dir.entries().filter(QStringLiteral("cloudsync.json.corrupt-")).size(), 1);
    EXPECT_FALSE(dir.exists(kSettings));
    EXPECT_EQ(SyncService(dir.path(), nullptr, MarketConfig()).state(), SyncState());
}

} // namespace
