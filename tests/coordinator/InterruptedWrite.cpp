// Writes one file the way the app does, so that a test can stop or kill it between the write and
// the rename: interrupted-write <save|download|qsavefile> <path> <bytes>.
#include "memes/DownloadedFile.h"
#include "records/JSONFileStore.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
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
