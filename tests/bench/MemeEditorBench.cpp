// Opening the meme library editor on a folder of 2,000 memes: how long until the cards are first
// painted, and how many image files were read for that paint against how many cards are visible.
// Run by hand: meme_editor_bench [memes]; offscreen by default.
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"
#include "memes/MemeOperations.h"
#include "ui/memes/MemeCard.h"
#include "ui/memes/MemeLibraryEditorView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace wobblefen;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    const QString memes = dir.filePath("memes");
    QDir().mkpath(memes);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(&buffer, "PNG");
    }
    const char* const tags[] = {"", "sad", "smug", "shocked"}; // a quarter waits in the Inbox
    MemeManifest manifest;
    for (int i = 0; i < count; ++i) {
        const QString file = QStringLiteral("meme-%1.png").arg(i, 4, 10, QLatin1Char('0'));
        QFile out(memes + '/' + file);
        out.open(QIODevice::WriteOnly);
        out.write(png);
        manifest.memes << MemeManifestEntry{
            file, i % 4 ? QStringList{QString::fromLatin1(tags[i % 4])} : QStringList{}, {}, {}};
    }
    QFile json(memes + "/memes.json");
    json.open(QIODevice::WriteOnly);
    json.write(encodeJsonDocument(manifest.toJson()));
    json.close();

    MemeLibrary library(memes, std::nullopt);
    QCoro::waitFor(library.reload());
    MemeOperations operations(library, nullptr, {});

    QElapsedTimer timer;
    timer.start();
    MemeLibraryEditorView editor(operations);
    editor.show();
    while (editor.entries().size() < count)
        QCoreApplication::processEvents();
    // What the window would show: only cards inside the scroll area's viewport are drawn.
    QCoreApplication::processEvents(); // the layout settles before a paint
    editor.grab();
    const qint64 firstPaint = timer.elapsed();

    const QWidget* view =
        editor.findChild<QWidget*>("memeSectionsScroll")->findChild<QWidget*>("qt_scrollarea_viewport");
    const QRect viewport(view->mapTo(&editor, QPoint(0, 0)), view->size());
    int read = 0;
    int visible = 0;
    for (MemeCard* card : editor.findChildren<MemeCard*>()) {
        read += card->thumbnailRequested() ? 1 : 0;
        const QRect inWindow(card->mapTo(&editor, QPoint(0, 0)), card->size());
        visible += inWindow.intersects(viewport) ? 1 : 0;
    }
    std::printf(
        "memes: %d\nfirst paint with the cards: %lld ms\nimage files asked for: %d\nvisible cards: %d\n",
        count, static_cast<long long>(firstPaint), read, visible);
    return 0;
}
