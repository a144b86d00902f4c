#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// One line of a folder's memes.json: an image file of the folder and its tags. The tags keep their
// stored order and may hold emotion names, mascot slot names and anything else a user typed; the
// entry is kept exactly as read, so writing a manifest back never loses what it held.
struct MemeManifestEntry {
    QString file;
    QStringList emotions;
    // Relative chance of being picked; none means 1.
    std::optional<double> weight;
    // Display name; none means the file name.
    std::optional<QString> name;

    // A copy without the "default" and "sleeping" tags, so a shared pack never carries the
    // exporter's choice of mascot stand-ins.
    MemeManifestEntry withoutMascotSlots() const;

    // Strict: `file` and `emotions` are required, a value of the wrong type fails (DecodeError).
    static MemeManifestEntry fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    bool operator==(const MemeManifestEntry&) const = default;
};

} // namespace wobblefen
