#pragma once

#include <QString>
#include <QtGlobal>

namespace wobblefen {

// Meme packs as plain zip archives (deflate, UTF-8 names). Runs on a worker thread; a failure is
// logged as "rurez: meme library: archive create failed: " (or "extract") with the reason and
// thrown as MemeLibraryError::archiveFailed("archive").
class MemeZipArchive {
public:
    // What an archive may unpack to; anything beyond fails the whole extraction.
    struct Limits {
        int maxEntries = 1000;
        qint64 maxEntryBytes = qint64(64) * 1024 * 1024;
        qint64 maxTotalBytes = qint64(256) * 1024 * 1024;
    };

    // Writes the content of `sourceFolder` (not the folder itself) to `destination`. The archive is
    // written beside the destination and renamed into place once complete, so a failure never
    // leaves a truncated archive there.
    static void create(const QString& sourceFolder, const QString& destination);

    // Unpacks `archive` into the existing `folder`. Archives are untrusted: only regular files and
    // folders with plain relative names are accepted (no "..", no absolute path, no "\", no links,
    // no devices, nothing encrypted), within the limits counted as really decompressed.
    static void extract(const QString& archive, const QString& folder, const Limits& limits);
    static void extract(const QString& archive, const QString& folder) { extract(archive, folder, Limits()); }

    // A name an archive entry may carry.
    static bool isSafeEntryName(const QString& name);
};

} // namespace wobblefen
