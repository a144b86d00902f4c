#pragma once

#include "core/Environment.h"
#include "platform/LoginItems.h"

#include <QString>

namespace wobblefen {

// Launch at login through an XDG autostart entry, "wobblefen.desktop" in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). The entry is enabled when it
// exists and does not say Hidden=true; there is no approval step.
class XdgAutostartLoginItems final : public LoginItems {
public:
    static inline const QString kFileName = QStringLiteral("wobblefen.desktop");

    // `executable` is the program the entry starts (the running binary in the app).
    XdgAutostartLoginItems(QString autostartDirectory, QString executable);

    // The user's autostart folder for this environment.
    static QString autostartDirectory(const Environment& environment);
    // The entry's text for `executable`.
    static QByteArray desktopEntry(const QString& executable);

    QString filePath() const;

    LoginItemStatus status() const override;
    void registerItem() override;
    void unregisterItem() override;

private:
    QString m_directory;
    QString m_executable;
};

} // namespace wobblefen
