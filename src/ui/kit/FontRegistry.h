#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace wobblefen {

// The kit's two typefaces: a typewriter-like stamp face (regular and bold) and a handwriting face.
// Registers the TrueType files of one folder once, then probes which faces can be had, counting
// faces installed on the system too; each font request afterwards only reads two flags.
class FontRegistry {
public:
    struct Faces {
        QString stampFamily;
        QString handFamily;
        // Font files registered before probing, so that they win over faces of the same name that
        // the system lists in no reliable order.
        QStringList pinnedFiles = {};
    };

    // `defaultFolder` names the folder registered when no other is given; it is asked only at the
    // registration attempt.
    FontRegistry(Faces faces, std::function<QString()> defaultFolder);

    // Registers the ".ttf" files (any letter case) of `overrideDir`, or of the default folder, for
    // this process, and probes the faces. Only the first call in the registry's life does anything;
    // a missing folder or a file that is no font is passed over silently.
    void registerFonts(const std::optional<QString>& overrideDir = std::nullopt);

    // The handwriting face exists in its bold style.
    bool handAvailable() const { return m_handAvailable; }
    // The stamp face exists in its regular and its bold style.
    bool stampAvailable() const { return m_stampAvailable; }

    // The stamp face at `size` pixels; else the system's fixed-pitch font in the same weight.
    QFont stamp(qreal size, bool bold);
    // The handwriting face at `size` pixels; else a cursive family at semibold.
    QFont hand(qreal size);

private:
    void attemptRegistration(const std::optional<QString>& overrideDir);

    Faces m_faces;
    std::function<QString()> m_defaultFolder;
    std::once_flag m_registration;
    bool m_handAvailable = false;
    bool m_stampAvailable = false;
};

} // namespace wobblefen
