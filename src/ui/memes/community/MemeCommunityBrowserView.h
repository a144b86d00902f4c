#pragma once

#include "memes/MemeCommunityRecords.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <optional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace wobblefen {

class CommunityMemeCard;
class CommunityMemeGrid;
class CommunityThumbnailLoader;
class KitLabel;
class ToggleSwitch;
class VovCoordinator;

// The sheet on which the user browses the community catalogue, subscribes to and unsubscribes
// from its folders, follows their own submissions and adds single memes to My Memes. Everything
// it shows comes from the coordinator's community operations and the community service, read
// afresh each time the sheet is shown. Subscriptions and adds run to their end after the sheet
// closes; the thumbnails' requests do not. The subscriptions' code is in
// MemeCommunityBrowserSubscriptions.cpp, the rest in MemeCommunityBrowserView.cpp.
class MemeCommunityBrowserView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 640;
    static constexpr int kMinHeight = 480;
    static constexpr int kSubmissionRowsShown = 10;

    explicit MemeCommunityBrowserView(VovCoordinator& coordinator, QWidget* parent = nullptr);
    ~MemeCommunityBrowserView() override;

    // ---- state ----
    bool isLoading() const { return m_loading; }
    const QList<CommunityFolder>& folders() const { return m_folders; }
    const QSet<QString>& subscriptions() const { return m_subscriptions; }
    const QSet<QString>& busyFolders() const { return m_busyFolders; }
    const MemeSubmissionsMine& submissions() const { return m_submissions; }
    const QSet<QString>& adding() const { return m_adding; }
    const QString& status() const { return m_status; }

    // Reads the catalogue (refreshed) and the subscriptions, shows them, then the submissions.
    QCoro::Task<void> load();
    QCoro::Task<void> loadSubmissions();

    // The folder's "Subscribe" switch: reads as subscribed; setting it starts the subscription or
    // unsubscription, which changes the subscriptions only when it is done.
    bool subscribeBinding(const CommunityFolder& folder) const;
    void setSubscribeBinding(const CommunityFolder& folder, bool subscribed);

    // Where a catalogue meme's image is fetched from; none without a usable backend address.
    std::optional<QUrl> imageURL(const CommunityMeme& meme) const;
    // Copies one catalogue meme into My Memes; a second request for a meme being added is ignored.
    void addMeme(const CommunityMeme& meme);

    CommunityThumbnailLoader& thumbnails() const { return *m_thumbnails; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The cards made so far, every folder's.
    QList<CommunityMemeCard*> cards() const;
    QList<CommunityMemeGrid*> grids() const;
    ToggleSwitch* subscribeSwitch(const QString& folderName) const;

Q_SIGNALS:
    // The catalogue and the subscriptions are on screen.
    void loaded();
    void submissionsLoaded();
    // A subscribe or unsubscribe of the folder ended.
    void subscriptionFinished(const QString& folderName);
    // An add of the meme ended, its message on the status line.
    void addFinished(const QString& memeID);

public Q_SLOTS:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of one folder section the view changes after it is built.
    struct FolderParts {
        QString name;
        QWidget* busy = nullptr;
        ToggleSwitch* toggle = nullptr;
        CommunityMemeGrid* grid = nullptr;
    };

    static QCoro::Task<void> subscriptionTask(QPointer<MemeCommunityBrowserView> self,
                                              QPointer<VovCoordinator> coordinator, QString name, bool subscribe);
    static QCoro::Task<void> addTask(QPointer<MemeCommunityBrowserView> self, QPointer<VovCoordinator> coordinator,
                                     CommunityMeme meme, QUrl url);
    QSet<QString> storedSubscriptions() const;
    void setStatus(const QString& status);
    void showLoaded();
    void rebuildFolders();
    void rebuildSubmissions();
    void syncFolder(const QString& name);
    void syncCards(const QString& memeID);
    QWidget* folderSection(const CommunityFolder& folder);
    void ensureCards();
    void fitContent();
    void scheduleFit();

    QPointer<VovCoordinator> m_coordinator;
    CommunityThumbnailLoader* m_thumbnails;

    bool m_loading = true;
    QList<CommunityFolder> m_folders;
    QSet<QString> m_subscriptions;
    QSet<QString> m_busyFolders;
    MemeSubmissionsMine m_submissions;
    QSet<QString> m_adding;
    QString m_status;
    // Each showing's load; a load of an earlier showing drops its results.
    int m_showing = 0;
    bool m_fitScheduled = false;

    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_content = nullptr;
    QWidget* m_submissionsSection = nullptr;
    QVBoxLayout* m_submissionRows = nullptr;
    KitLabel* m_emptyCatalogue = nullptr;
    QList<QWidget*> m_folderSections;
    QList<FolderParts> m_folderParts;
    KitLabel* m_statusLabel = nullptr;
};

} // namespace wobblefen
