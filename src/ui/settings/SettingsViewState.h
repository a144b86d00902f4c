#pragma once

#include "records/AssistantRole.h"
#include "records/CompanionPersona.h"
#include "records/VovDataSource.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace wobblefen {

// What the settings window keeps while its pages come and go: a page is built afresh each time its
// category is selected, and these values are handed to it. They last as long as the window, so
// for the rest of the run. changed() follows every change the view makes itself; a page that
// changes a value tells the others with notify().
class SettingsViewState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The companion choices of the Companion page.
    QSet<AssistantRole> roles{AssistantRole::accountabilityPartner};
    CompanionPersona persona = CompanionPersona::classic;
    QString colorSchemeID = QStringLiteral("original");
    QString mascotID = QStringLiteral("mouse");
    // The excluded application ids of the Memory and privacy page, one per line.
    QString excludedText;
    // The Canvas connection of the Connections page. The token field is never filled from storage.
    QString canvasBaseURL;
    QString canvasToken;
    bool canvasSyncing = false;
    QString canvasMessage;
    bool hasCanvasToken = false;
    // The app data sources of the Advanced page.
    QList<VovDataSource> vovDataSources;
    // The manual cloud sync of the Account page.
    bool cloudSyncBusy = false;
    QString cloudSyncMessage;
    // The values above have been filled from the stored settings.
    bool hydrated = false;

    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

} // namespace wobblefen
