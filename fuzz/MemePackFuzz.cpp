// Feeds arbitrary bytes to the meme pack import as a zip archive, unpacked into a temp folder with
// small limits. Aborts when anything lands outside that folder, when a link or anything but a
// regular file or folder is created, or when more is written than the limits allow.
#include "memes/MemeZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace wobblefen;

namespace {

void checkAt(bool condition, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "memes_pack: check at line %d failed\n", line);
    std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr MemeZipArchive::Limits kLimits{50, 1024 * 1024, 4 * 1024 * 1024};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir temporary;
    const QDir root(temporary.path());
    const QString archive = root.filePath(QStringLiteral("pack.zip"));
    const QString out = root.filePath(QStringLiteral("out/inner"));
    {
        QFile file(archive);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    QDir().mkpath(out);

    try {
        MemeZipArchive::extract(archive, out, kLimits);
    } catch (const std::exception&) {
    }

    // Only the archive and our folder beside it, and nothing but the folder inside "out".
    check(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) ==
          (QStringList{QStringLiteral("out"), QStringLiteral("pack.zip")}));
    check(QDir(root.filePath(QStringLiteral("out")))
              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) ==
          QStringList{QStringLiteral("inner")});
    qint64 total = 0;
    int entries = 0;
    QDirIterator walk(out, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        check(!info.isSymLink());
        check(info.isFile() || info.isDir());
        check(info.canonicalFilePath().startsWith(QFileInfo(out).canonicalFilePath() + QLatin1Char('/')));
        if (info.isFile()) {
            check(info.size() <= kLimits.maxEntryBytes);
            total += info.size();
        }
        ++entries;
    }
    check(total <= kLimits.maxTotalBytes);
    check(entries <= 2 * kLimits.maxEntries); // files plus the folders their names imply

    QDir(root.filePath(QStringLiteral("out"))).removeRecursively();
    return 0;
}
