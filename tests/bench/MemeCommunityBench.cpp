// Opening the community browser on a catalogue of 50 folders of 40 memes from the real backend in
// process: the cards made and the thumbnails requested by the first paint, against the cards in
// sight; then the same after scrolling to the end. Run by hand: meme_community_bench [folders] [memes].
#include "coordinator/VovCoordinator.h"
#include "records/KeychainHelper.h"
#include "server/storage/Database.h"
#include "support/BackendServer.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "ui/memes/community/CommunityMemeCard.h"
#include "ui/memes/community/CommunityMemeGrid.h"
#include "ui/memes/community/CommunityThumbnailLoader.h"
#include "ui/memes/community/MemeCommunityBrowserView.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace wobblefen;

namespace {

int cardsInSight(MemeCommunityBrowserView& browser) {
    QWidget* viewport = browser.scrollArea()->viewport();
    const QRect sight(QPoint(0, 0), viewport->size());
    int n = 0;
    for (CommunityMemeCard* card : browser.cards())
        if (card->isVisible() && QRect(card->mapTo(viewport, QPoint(0, 0)), card->size()).intersects(sight))
            ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int folders = argc > 1 ? std::atoi(argv[1]) : 50;
    const int perFolder = argc > 2 ? std::atoi(argv[2]) : 40;

    test::BackendServer backend;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(&buffer, "PNG");
    }
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    {
        const auto db = server::Database::open(backend.database().config());
        db->transaction([&] {
            for (int f = 0; f < folders; ++f) {
                const QString folderID = QStringLiteral("f%1").arg(f);
                db->run("INSERT INTO community_folders (id, name, created_at_ms) VALUES (?, ?, ?)",
                        {folderID, QStringLiteral("Folder %1").arg(f), f});
                for (int m = 0; m < perFolder; ++m)
                    db->run("INSERT INTO community_memes (id, folder_id, filename, content_type, emotions, "
                            "bytes, "
                            "sha256, data, added_at_ms, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            {QStringLiteral("f%1m%2").arg(f).arg(m), folderID,
                             QStringLiteral("meme-%1.png").arg(m), "image/png", "[\"amused\"]",
                             qint64(png.size()), digest, png, m, m});
            }
            return true;
        });
    }

    QTemporaryDir market;
    {
        QFile file(market.filePath("market.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"backendBaseUrl", backend.baseUrl()}}).toJson());
    }
    QTemporaryDir data;
    VovCoordinatorDependencies dependencies;
    dependencies.scheduler = std::make_shared<test::FakeScheduler>();
    dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
    dependencies.calendar = std::make_shared<test::FakeCalendarProvider>();
    dependencies.environment = Environment{{"MARKET_CONFIG_PATH", market.filePath("market.json")}};
    VovCoordinator coordinator(data.path(), dependencies);
    QCoro::waitFor(coordinator.reloadMemeLibrary());

    MemeCommunityBrowserView browser(coordinator);
    QSignalSpy loaded(&browser, &MemeCommunityBrowserView::loaded);
    QElapsedTimer timer;
    timer.start();
    browser.show();
    if (!QTest::qWaitFor([&] { return loaded.count() > 0; }, 30000)) {
        std::fprintf(stderr, "the catalogue never loaded\n");
        return 1;
    }
    const qint64 loadMs = timer.elapsed();
    // The first paint of the loaded sheet and the cards it brings into sight.
    browser.grab();
    QCoreApplication::processEvents();
    browser.grab();
    const qint64 paintMs = timer.elapsed();
    const int columns = browser.grids().first()->columns(browser.grids().first()->width());
    const int sight = cardsInSight(browser);
    std::printf("catalogue: %d folders x %d memes = %d\n", folders, perFolder, folders * perFolder);
    std::printf("loaded after %lld ms, first paint after %lld ms\n", loadMs, paintMs);
    std::printf("first paint: %d cards in sight (%d columns), %d cards made, %d thumbnail requests "
                "(bound: in sight + one row = %d)\n",
                sight, columns, int(browser.cards().size()), browser.thumbnails().requestCount(),
                sight + columns);

    QScrollBar* bar = browser.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    browser.grab();
    QCoreApplication::processEvents();
    browser.grab();
    std::printf("after scrolling to the end: %d cards made, %d thumbnail requests\n",
                int(browser.cards().size()), browser.thumbnails().requestCount());
    return 0;
}
