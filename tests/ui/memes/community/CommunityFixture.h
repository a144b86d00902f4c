#pragma once

#include "../../kit/KitTestHelpers.h"

#include "account/AuthState.h"
#include "coordinator/VovCoordinator.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeTestFiles.h"
#include "records/KeychainHelper.h"
#include "server/storage/Database.h"
#include "support/BackendServer.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"
#include "ui/memes/community/CommunityMemeCard.h"
#include "ui/memes/community/MemeCommunityBrowserView.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {

// The real backend in process over a temp SQLite file, and a coordinator over a temp data folder
// whose market.json points at it (with its real community service and meme library). The
// catalogue and the submissions are written straight into the backend's tables.
class CommunityTest : public ::testing::Test {
protected:
    struct Meme {
        QString id;
        QString filename;
        QByteArray data;
        QStringList emotions = {QStringLiteral("amused")};
    };

    CommunityTest() { writeMarket(backend.baseUrl()); }

    void writeMarket(const QString& base) {
        marketDir.write(QStringLiteral("market.json"),
                        QJsonDocument(QJsonObject{{QStringLiteral("backendBaseUrl"), base}}).toJson());
    }

    std::unique_ptr<server::Database> database() {
        return server::Database::open(backend.database().config());
    }

    void addFolder(const QString& name, const QList<Meme>& memes) {
        const auto db = database();
        const QString folderID = QStringLiteral("f-") + name;
        db->run(QStringLiteral("INSERT INTO community_folders (id, name, created_at_ms) VALUES (?, ?, ?)"),
                {folderID, name, ++m_order});
        int position = 0;
        for (const Meme& meme : memes) {
            db->run(
                QStringLiteral(
                    "INSERT INTO community_memes (id, folder_id, filename, content_type, emotions, "
                    "bytes, sha256, data, added_at_ms, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {meme.id, folderID, meme.filename, QStringLiteral("image/png"),
                 QString::fromUtf8(
                     QJsonDocument(QJsonArray::fromStringList(meme.emotions)).toJson(QJsonDocument::Compact)),
                 qint64(meme.data.size()),
                 QString::fromLatin1(QCryptographicHash::hash(meme.data, QCryptographicHash::Sha256).toHex()),
                 meme.data, ++m_order, position++});
        }
    }

    // A signed-in account for the next coordinator, with the given submissions of its own.
    QString signIn() {
        const QString account =
            backend.accounts().signInAccount(QStringLiteral("google"), QStringLiteral("me"), std::nullopt);
        const QString token = backend.sessions().createSession(account, 30 * 86400).token;
        AuthState state;
        state.accountID = account;
        dataDir.write(QStringLiteral("auth.json"), QJsonDocument(state.toJson().toObject()).toJson());
        runTask(keychain->write(KeychainHelper::sessionTokenAccount, token));
        return account;
    }
    void addSubmission(const QString& account, bool pack, const QString& name, const QString& status,
                       int files = 0) {
        const auto db = database();
        const QString id = QStringLiteral("s%1").arg(++m_order);
        db->run(
            QStringLiteral("INSERT INTO meme_submissions (id, account_id, kind, name, status, created_at_ms) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {id, account, pack ? QStringLiteral("pack") : QStringLiteral("meme"), pack ? name : QString(),
             status, qint64(1741339800000) - m_order * 1000});
        for (int i = 0; i < (pack ? files : 1); ++i)
            db->run(QStringLiteral("INSERT INTO meme_submission_files (submission_id, position, filename, "
                                   "content_type, emotions, bytes, sha256) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {id, i, pack ? QStringLiteral("f%1.png").arg(i) : name, QStringLiteral("image/png"),
                     QStringLiteral("[]"), 1, QStringLiteral("00")});
    }

    VovCoordinator& coordinator() {
        if (!m_coordinator) {
            VovCoordinatorDependencies dependencies;
            dependencies.scheduler = std::make_shared<FakeScheduler>();
            dependencies.keychain = keychain;
            dependencies.calendar = std::make_shared<FakeCalendarProvider>();
            dependencies.environment = Environment{
                {QStringLiteral("MARKET_CONFIG_PATH"), marketDir.file(QStringLiteral("market.json"))}};
            m_coordinator = std::make_unique<VovCoordinator>(dataDir.path(), dependencies);
            runTask(m_coordinator->reloadMemeLibrary());
        }
        return *m_coordinator;
    }

    // A browser shown at its default size, once its catalogue is on screen.
    std::unique_ptr<MemeCommunityBrowserView> openBrowser(Appearance appearance = Appearance::Light) {
        auto browser = std::make_unique<MemeCommunityBrowserView>(coordinator());
        ThemeEnvironment::setAppearance(browser.get(), appearance);
        QSignalSpy loaded(browser.get(), &MemeCommunityBrowserView::submissionsLoaded);
        browser->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, 10000)) << "never loaded";
        settle();
        return browser;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(5);
            QCoreApplication::processEvents();
        }
    }
    template <typename Spy> static void waitFor(Spy& spy, int count = 1) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= count; }, 10000)) << "timed out";
        settle();
    }

    QStringList myMemes() {
        QStringList files;
        for (const MemeManifestEntry& e : coordinator().memeFolderEntries(QStringLiteral("my-memes")))
            files << e.file;
        return files;
    }

    BackendServer backend;
    TempDataDir marketDir;
    TempDataDir dataDir;
    std::shared_ptr<KeychainHelper> keychain =
        std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
    std::unique_ptr<VovCoordinator> m_coordinator;
    int m_order = 0;
};

} // namespace wobblefen::test
