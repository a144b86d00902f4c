// Writes files the way the app does, so that a test can stop or kill it midway:
//   interrupted-write <save|download|qsavefile> <path> <bytes>   one write of <bytes> bytes
//   interrupted-write sweep <folder>                              the start's sweep of a data folder
//   interrupted-write churn <folder> <seed> <path>...             saves and downloads to the paths, at
//                                                                  random, until killed
#include "memes/DownloadedFile.h"
#include "memes/MemeLibraryConstants.h"
#include "records/JSONFileStore.h"
#include "records/PartialFile.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

// A body that shows whether it is whole: its length, then that many bytes, then an end mark.
QByteArray wholeBody(QRandomGenerator& random) {
    const int length = int(random.bounded(1, 300000));
    const char fill = char('a' + random.bounded(26));
    return QByteArray::number(length) + '\n' + QByteArray(length, fill) + QByteArrayLiteral("\nend\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "sweep") == 0) {
        // As the app's start sweeps its data folder.
        using namespace wobblefen::MemeLibraryConstants;
        const wobblefen::PartialFile::SweepScope scope{
            3, QStringLiteral(".sync-pending"), QStringLiteral("memes"),
            QStringList{manifestFileName(), folderSettingsFileName(), readmeFileName()}};
        std::printf("%d\n", wobblefen::PartialFile::sweep(QString::fromLocal8Bit(argv[2]), scope));
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "churn") == 0) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QRandomGenerator random(quint32(QByteArray(argv[3]).toUInt()));
        for (;;) {
            const QString path = folder + u'/' + QString::fromLocal8Bit(argv[4 + random.bounded(argc - 4)]);
            const QByteArray body = wholeBody(random);
            if (path.endsWith(QStringLiteral(".json")))
                wobblefen::JSONFileStore(path).writeBytes(body);
            else if (wobblefen::DownloadedFile::place(path, body))
                return 1;
        }
    }
    if (argc != 4)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QByteArray bytes(QByteArray(argv[3]).toInt(), 'w');
    if (std::strcmp(argv[1], "save") == 0) {
        wobblefen::JSONFileStore(path).writeBytes(bytes);
        return 0;
    }
    if (std::strcmp(argv[1], "download") == 0)
        return wobblefen::DownloadedFile::place(path, bytes) ? 1 : 0;
    // How saves were written before: Qt's save file, whose temporary is "<name>.XXXXXX".
    if (std::strcmp(argv[1], "qsavefile") == 0) {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit() ? 0 : 1;
    }
    return 2;
}
