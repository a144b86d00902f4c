// Feeds arbitrary bytes to the meme library as a folder's memes.json, read the way a load reads it:
// the manifest, the folder's entries, each entry checked. Aborts when reading writes into the
// folder, when an unusable manifest goes unreported, or when a checked meme breaks what the
// library promises (a usable file name of the folder, a weight above 0).
#include "memes/MemeScanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir temporary;
    const QDir folder(temporary.path() + QStringLiteral("/Cats"));
    folder.mkpath(QStringLiteral("."));
    const QString manifestPath = folder.filePath(QStringLiteral("memes.json"));
    {
        QFile manifest(manifestPath);
        check(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(manifest.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }

    FolderState state;
    state.id = QStringLiteral("cats");
    state.name = QStringLiteral("Cats");
    state.directory = folder.path();
    QStringList problems;
    const std::optional<MemeManifest> manifest =
        MemeScanner::readManifest(manifestPath, state.issueContext(), problems);
    check(manifest.has_value() || !problems.isEmpty());

    QStringList entryProblems;
    state.entries = MemeScanner::readEntries(state, entryProblems);
    if (manifest)
        check(state.entries.mid(0, manifest->memes.size()) == manifest->memes);
    for (const MemeManifestEntry& entry : std::as_const(state.entries)) {
        const ValidationResult result =
            MemeScanner::validate(entry, state.directory, state.id, state.issueContext());
        if (!result.isSuccess()) {
            check(!result.problem().isEmpty());
            continue;
        }
        check(MemeScanner::isUsableFileName(result.meme().id));
        check(result.meme().weight > 0);
    }
    // Reading never writes: the folder holds the manifest alone.
    check(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) ==
          QStringList{QStringLiteral("memes.json")});
    check(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
          QStringList{QStringLiteral("Cats")});
    return 0;
}
