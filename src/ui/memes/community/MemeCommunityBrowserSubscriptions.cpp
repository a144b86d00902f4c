// The browser's subscriptions: subscribing to a community folder or leaving it, each run to its end
// even after the sheet has closed, the outcome in the status line.
#include "ui/memes/community/MemeCommunityBrowserView.h"

#include "coordinator/VovCoordinator.h"
#include "core/Error.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryConstants.h"

namespace wobblefen {

bool MemeCommunityBrowserView::subscribeBinding(const CommunityFolder& folder) const {
    return m_subscriptions.contains(folder.name);
}

void MemeCommunityBrowserView::setSubscribeBinding(const CommunityFolder& folder, bool subscribed) {
    if (m_busyFolders.contains(folder.name) || !m_coordinator)
        return;
    m_busyFolders.insert(folder.name);
    syncFolder(folder.name);
    // Not tied to the sheet: it runs to its end after the sheet closes.
    QCoro::connect(subscriptionTask(this, m_coordinator, folder.name, subscribed), m_coordinator.data(),
                   [] {});
}

QCoro::Task<void> MemeCommunityBrowserView::subscriptionTask(QPointer<MemeCommunityBrowserView> self,
                                                             QPointer<VovCoordinator> coordinator,
                                                             QString name, bool subscribe) {
    QString message;
    if (subscribe) {
        std::optional<QString> failure;
        try {
            co_await coordinator->subscribeToCommunityFolder(name);
        } catch (...) {
            failure = describeException(std::current_exception());
        }
        if (failure) {
            if (self) {
                self->setStatus(*failure);
                self->m_busyFolders.remove(name);
                self->syncFolder(name);
                Q_EMIT self->subscriptionFinished(name);
            }
            co_return;
        }
        message = QStringLiteral("Subscribed to ") + name + QStringLiteral(" — it's in your library now.");
    } else {
        co_await coordinator->unsubscribeFromCommunityFolder(MemeLibraryConstants::communityIDPrefix() +
                                                             MemeLibrary::slugifiedFolderID(name));
        message = QStringLiteral("Unsubscribed from ") + name + u'.';
    }
    if (!self)
        co_return;
    self->m_subscriptions = self->storedSubscriptions();
    self->setStatus(message);
    self->m_busyFolders.remove(name);
    for (const FolderParts& parts : std::as_const(self->m_folderParts))
        self->syncFolder(parts.name);
    Q_EMIT self->subscriptionFinished(name);
}

} // namespace wobblefen
