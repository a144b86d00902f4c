#include "ui/memes/community/MemeCommunityBrowserView.h"

#include "coordinator/VovCoordinator.h"
#include "core/DisplayDates.h"
#include "core/Error.h"
#include "memes/MemeCommunityService.h"
#include "memes/MemeLibrary.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/memes/community/CommunityMemeAdd.h"
#include "ui/memes/community/CommunityMemeCard.h"
#include "ui/memes/community/CommunityMemeGrid.h"
#include "ui/memes/community/CommunityThumbnailLoader.h"
#include "ui/memory/MemorySheetStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

const QString kEmptyCatalogue = QStringLiteral("No community folders yet — check back soon.");
const QString kNoCommunityServer = QStringLiteral("No community server is set up for this build.");
const QString kNothingSubmitted = QStringLiteral(
    "Nothing submitted yet — right-click a folder in the library editor to send it in for review.");
const QString kFooterHelp =
    QStringLiteral("Subscribed folders land in your library as read-only packs — toggle them in the library "
                   "editor. Hover a meme to add just that one to My Memes.");

constexpr int kSpinnerIntervalMs = 90;

QFont browserHeadlineFont() {
    return DormFonts::system(15, QFont::Bold);
}
QFont browserCaptionFont() {
    return DormFonts::system(12);
}
QFont browserSmallCaptionFont() {
    return DormFonts::system(11);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

KitLabel* browserWrapping(const QString& text, const DynamicColor& colour, const QFont& font,
                          QWidget* parent) {
    auto* label = new KitLabel(text, colour, font, parent);
    label->setWordWrap(true);
    return label;
}

// One line of text shortened in the middle when it does not fit.
class MiddleElidedLabel final : public KitLabel {
public:
    MiddleElidedLabel(const QString& text, const DynamicColor& colour, const QFont& font, QWidget* parent)
        : KitLabel(text, colour, font, parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 6, fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

// A small indeterminate progress indicator that turns only while it is shown.
class BusyIndicator final : public QWidget {
public:
    explicit BusyIndicator(int size, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("busyIndicator"));
        setFixedSize(size, size);
        setAccessibleName(QStringLiteral("Busy"));
        m_timer.setInterval(kSpinnerIntervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % kSpinnerSpokes;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawCommunitySpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1),
                             ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this), m_phase);
    }

private:
    QTimer m_timer;
    int m_phase = 0;
};

const DynamicColor& pillColour(const QString& status) {
    if (status == u"approved")
        return RevizUvera::success();
    if (status == u"rejected")
        return RevizUvera::error();
    return RevizUvera::warning();
}

QWidget* submissionRow(const QString& title, std::optional<int> fileCount,
                       const std::optional<QDateTime>& created, const QString& status, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(fileCount ? QStringLiteral("packSubmissionRow") : QStringLiteral("memeSubmissionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* name = new MiddleElidedLabel(title, RevizUvera::onBackground(), browserCaptionFont(), row);
    name->setObjectName(QStringLiteral("submissionName"));
    line->addWidget(name, 0, Qt::AlignVCenter);
    if (fileCount) {
        auto* count = new KitLabel(QString::number(*fileCount) +
                                       (*fileCount == 1 ? QStringLiteral(" meme") : QStringLiteral(" memes")),
                                   RevizUvera::onBackgroundSoft(), browserSmallCaptionFont(), row);
        count->setObjectName(QStringLiteral("submissionFileCount"));
        line->addWidget(count, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    if (created) {
        auto* date = new KitLabel(DisplayDates::abbreviatedDate(*created), RevizUvera::onBackgroundSoft(),
                                  browserSmallCaptionFont(), row);
        date->setObjectName(QStringLiteral("submissionDate"));
        line->addWidget(date, 0, Qt::AlignVCenter);
    }
    auto* pill = new StatusPill(status, pillColour(status), row);
    pill->setObjectName(QStringLiteral("submissionStatus"));
    line->addWidget(pill, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

MemeCommunityBrowserView::MemeCommunityBrowserView(VovCoordinator& coordinator, QWidget* parent)
    : QDialog(parent), m_coordinator(&coordinator), m_thumbnails(new CommunityThumbnailLoader(this)) {
    setObjectName(QStringLiteral("memeCommunityBrowser"));
    setWindowTitle(QStringLiteral("Community memes"));
    ThemeEnvironment::followPresenter(this);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* title = new KitLabel(QStringLiteral("Community memes"), RevizUvera::onBackground(),
                               browserHeadlineFont(), this);
    title->setObjectName(QStringLiteral("communityTitle"));
    header->addWidget(title);
    header->addStretch(1);
    auto* done =
        new StampedButton(QStringLiteral("Done"), StampedButtonStyle{true, RevizUvera::highlighter()}, this);
    done->setObjectName(QStringLiteral("doneButton"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    column->addWidget(divider(this));

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("communityStack"));

    auto* loadingPage = new QWidget(m_stack);
    loadingPage->setObjectName(QStringLiteral("communityLoading"));
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    loadingColumn->addStretch(1);
    auto* spinner = new BusyIndicator(24, loadingPage);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new KitLabel(QStringLiteral("Loading the community catalog…"),
                                     RevizUvera::onBackgroundSoft(), browserCaptionFont(), loadingPage);
    loadingText->setObjectName(QStringLiteral("communityLoadingText"));
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    m_stack->addWidget(loadingPage);

    // A scroll bar in the quiet surface colours, as on the other sheets. The content is as wide as
    // the view and as tall as its folders at that width (their grids' height follows the width),
    // which the scroll area's own resizing does not ask for.
    m_scroll = MemorySheetStyle::scrollArea(QStringLiteral("communityScroll"), m_stack);
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("communityContent"));
    m_content = new QVBoxLayout(host);
    m_content->setContentsMargins(16, 16, 16, 16);
    m_content->setSpacing(16);

    m_submissionsSection = new QWidget(host);
    m_submissionsSection->setObjectName(QStringLiteral("submissionsSection"));
    m_submissionRows = new QVBoxLayout(m_submissionsSection);
    m_submissionRows->setContentsMargins(0, 0, 0, 0);
    m_submissionRows->setSpacing(6);
    m_content->addWidget(m_submissionsSection);
    m_emptyCatalogue =
        new KitLabel(kEmptyCatalogue, RevizUvera::onBackgroundSoft(), browserCaptionFont(), host);
    m_emptyCatalogue->setObjectName(QStringLiteral("emptyCatalogue"));
    m_emptyCatalogue->hide();
    m_content->addWidget(m_emptyCatalogue);
    m_content->addStretch(1);
    m_scroll->setWidget(host);
    m_scroll->viewport()->installEventFilter(this);
    m_stack->addWidget(m_scroll);
    column->addWidget(m_stack, 1);
    // Cards are made as their rows scroll into sight.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MemeCommunityBrowserView::ensureCards);
    column->addWidget(divider(this));

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(4);
    m_statusLabel = browserWrapping(QString(), RevizUvera::onBackground(), browserCaptionFont(), this);
    m_statusLabel->setObjectName(QStringLiteral("communityStatus"));
    m_statusLabel->hide();
    footer->addWidget(m_statusLabel);
    auto* help = browserWrapping(kFooterHelp, RevizUvera::onBackgroundSoft(), browserCaptionFont(), this);
    help->setObjectName(QStringLiteral("communityHelp"));
    footer->addWidget(help);
    column->addLayout(footer);

    rebuildSubmissions();
}

MemeCommunityBrowserView::~MemeCommunityBrowserView() {
    // Before the cards go: no reply may answer into a half-destroyed view.
    m_thumbnails->abortAll();
}

// ---- presentation ----

bool MemeCommunityBrowserView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitContent();
    return QDialog::eventFilter(watched, event);
}

// After the new rows and sections are shown, which the layout does on the next turn of the loop.
void MemeCommunityBrowserView::scheduleFit() {
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    QTimer::singleShot(0, this, &MemeCommunityBrowserView::fitContent);
}

void MemeCommunityBrowserView::fitContent() {
    m_fitScheduled = false;
    QWidget* host = m_scroll->widget();
    const int width = m_scroll->viewport()->width();
    m_content->invalidate();
    const int height = m_content->hasHeightForWidth() ? m_content->totalHeightForWidth(width)
                                                      : m_content->totalSizeHint().height();
    host->resize(width, std::max(height, m_scroll->viewport()->height()));
    // The grids newly in sight make their cards.
    QTimer::singleShot(0, this, &MemeCommunityBrowserView::ensureCards);
}

void MemeCommunityBrowserView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Each showing reads the catalogue and the submissions again.
    QCoro::connect(load(), this, [] {});
}

void MemeCommunityBrowserView::keyPressEvent(QKeyEvent* event) {
    // Done is the default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MemeCommunityBrowserView::done(int result) {
    // The showing's load ends with it; thumbnails still on the way are not wanted any more.
    ++m_showing;
    m_thumbnails->abortAll();
    QDialog::done(result);
}

// ---- loading ----

QSet<QString> MemeCommunityBrowserView::storedSubscriptions() const {
    if (!m_coordinator)
        return {};
    const QStringList names = m_coordinator->memeCommunity().state().subscribedFolders;
    return QSet<QString>(names.begin(), names.end());
}

QCoro::Task<void> MemeCommunityBrowserView::load() {
    QPointer<MemeCommunityBrowserView> self(this);
    const int showing = m_showing;
    const auto current = [&] { return self && m_coordinator && m_showing == showing; };
    if (!current())
        co_return;
    // A build without a backend has no catalogue to fetch: say so, rather than wait for more.
    if (!m_coordinator->memeCommunity().config().hasBackend())
        setStatus(kNoCommunityServer);
    co_await m_coordinator->refreshCommunityMemes();
    if (!current())
        co_return;
    QList<CommunityFolder> folders = co_await m_coordinator->communityMemeFolders();
    if (!current())
        co_return;
    m_folders = std::move(folders);
    m_subscriptions = storedSubscriptions();
    m_loading = false;
    showLoaded();
    Q_EMIT loaded();
    co_await loadSubmissions();
}

QCoro::Task<void> MemeCommunityBrowserView::loadSubmissions() {
    QPointer<MemeCommunityBrowserView> self(this);
    if (!m_coordinator)
        co_return;
    std::optional<MemeSubmissionsMine> mine;
    try {
        mine = co_await m_coordinator->myMemeSubmissions();
    } catch (...) {
        // Signed out or unreachable: the section keeps what it shows.
    }
    if (!self)
        co_return;
    if (mine) {
        m_submissions = std::move(*mine);
        rebuildSubmissions();
    }
    Q_EMIT submissionsLoaded();
}

void MemeCommunityBrowserView::showLoaded() {
    m_stack->setCurrentWidget(m_scroll);
    rebuildFolders();
}

void MemeCommunityBrowserView::rebuildSubmissions() {
    while (QLayoutItem* item = m_submissionRows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto* title = new StampLabel(QStringLiteral("Your submissions").toUpper(), RevizUvera::onBackground(), 11,
                                 m_submissionsSection);
    m_submissionRows->addWidget(title);
    if (m_submissions.packs.isEmpty() && m_submissions.submissions.isEmpty()) {
        auto* empty = browserWrapping(kNothingSubmitted, RevizUvera::onBackgroundSoft(), browserCaptionFont(),
                                      m_submissionsSection);
        empty->setObjectName(QStringLiteral("nothingSubmitted"));
        m_submissionRows->addWidget(empty);
        scheduleFit();
        return;
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(kSubmissionRowsShown, m_submissions.packs.size()); ++i) {
        const MemePackSubmission& pack = m_submissions.packs[i];
        m_submissionRows->addWidget(
            submissionRow(pack.name, pack.fileCount, pack.createdAt, pack.status, m_submissionsSection));
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(kSubmissionRowsShown, m_submissions.submissions.size());
         ++i) {
        const MemeSubmission& meme = m_submissions.submissions[i];
        m_submissionRows->addWidget(
            submissionRow(meme.filename, std::nullopt, meme.createdAt, meme.status, m_submissionsSection));
    }
    scheduleFit();
}

void MemeCommunityBrowserView::rebuildFolders() {
    for (QWidget* section : std::as_const(m_folderSections)) {
        m_content->removeWidget(section);
        section->hide();
        section->deleteLater();
    }
    m_folderSections.clear();
    m_folderParts.clear();
    // Without a backend there is no catalogue to come back for: the footer says why it is empty.
    m_emptyCatalogue->setVisible(m_folders.isEmpty() && m_coordinator &&
                                 m_coordinator->memeCommunity().config().hasBackend());
    // Before the closing stretch.
    int at = m_content->count() - 1;
    for (const CommunityFolder& folder : std::as_const(m_folders)) {
        QWidget* section = folderSection(folder);
        m_content->insertWidget(at++, section);
        m_folderSections << section;
    }
    scheduleFit();
}

QWidget* MemeCommunityBrowserView::folderSection(const CommunityFolder& folder) {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("folderSection"));
    section->setProperty("folderName", folder.name);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    FolderParts parts;
    parts.name = folder.name;
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* name = new StampLabel(folder.name.toUpper(), RevizUvera::onBackground(), 11, section);
    name->setObjectName(QStringLiteral("folderName"));
    header->addWidget(name, 0, Qt::AlignVCenter);
    auto* count = new KitLabel(QString::number(folder.memes.size()), RevizUvera::onBackgroundSoft(),
                               browserCaptionFont(), section);
    count->setObjectName(QStringLiteral("folderCount"));
    header->addWidget(count, 0, Qt::AlignVCenter);
    header->addStretch(1);
    parts.busy = new BusyIndicator(14, section);
    parts.busy->hide();
    header->addWidget(parts.busy, 0, Qt::AlignVCenter);
    parts.toggle = new ToggleSwitch(QStringLiteral("Subscribe"), section);
    parts.toggle->setObjectName(QStringLiteral("subscribeSwitch"));
    parts.toggle->setFont(browserSmallCaptionFont());
    const QString folderName = folder.name;
    connect(parts.toggle, &QAbstractButton::clicked, this, [this, folderName] {
        for (const CommunityFolder& f : std::as_const(m_folders))
            if (f.name == folderName) {
                setSubscribeBinding(f, !subscribeBinding(f));
                return;
            }
    });
    header->addWidget(parts.toggle, 0, Qt::AlignVCenter);
    column->addLayout(header);

    QPointer<MemeCommunityBrowserView> self(this);
    parts.grid = new CommunityMemeGrid(
        folder.memes,
        [self](const CommunityMeme& meme, QWidget* parent) {
            auto* card = new CommunityMemeCard(
                meme, self->imageURL(meme), self->m_adding.contains(meme.id),
                [self, meme] {
                    if (self)
                        self->addMeme(meme);
                },
                self->m_thumbnails, parent);
            return card;
        },
        section);
    column->addWidget(parts.grid);
    m_folderParts << parts;
    syncFolder(folder.name);
    return section;
}

void MemeCommunityBrowserView::syncFolder(const QString& name) {
    for (const FolderParts& parts : std::as_const(m_folderParts)) {
        if (parts.name != name)
            continue;
        const bool busy = m_busyFolders.contains(name);
        parts.busy->setVisible(busy);
        parts.toggle->setEnabled(!busy);
        parts.toggle->setOn(m_subscriptions.contains(name));
    }
}

void MemeCommunityBrowserView::syncCards(const QString& memeID) {
    for (CommunityMemeCard* card : cards())
        if (card->meme().id == memeID)
            card->setAdding(m_adding.contains(memeID));
}

void MemeCommunityBrowserView::ensureCards() {
    for (const FolderParts& parts : std::as_const(m_folderParts))
        parts.grid->ensureCards();
}

QList<CommunityMemeGrid*> MemeCommunityBrowserView::grids() const {
    QList<CommunityMemeGrid*> list;
    for (const FolderParts& parts : m_folderParts)
        list << parts.grid;
    return list;
}

QList<CommunityMemeCard*> MemeCommunityBrowserView::cards() const {
    QList<CommunityMemeCard*> list;
    for (const FolderParts& parts : m_folderParts)
        list << parts.grid->cards();
    return list;
}

ToggleSwitch* MemeCommunityBrowserView::subscribeSwitch(const QString& folderName) const {
    for (const FolderParts& parts : m_folderParts)
        if (parts.name == folderName)
            return parts.toggle;
    return nullptr;
}

void MemeCommunityBrowserView::setStatus(const QString& status) {
    m_status = status;
    m_statusLabel->setText(status);
    m_statusLabel->setVisible(!status.isEmpty());
}

// ---- single memes ----

std::optional<QUrl> MemeCommunityBrowserView::imageURL(const CommunityMeme& meme) const {
    if (!m_coordinator)
        return std::nullopt;
    return CommunityMemeAdd::imageURL(m_coordinator->memeCommunity().config().backendBaseUrl, meme.id);
}

void MemeCommunityBrowserView::addMeme(const CommunityMeme& meme) {
    if (m_adding.contains(meme.id))
        return;
    const std::optional<QUrl> url = imageURL(meme);
    if (!url)
        return;
    m_adding.insert(meme.id);
    syncCards(meme.id);
    // Not tied to the sheet: the import happens even when the sheet has closed meanwhile.
    QCoro::connect(addTask(this, m_coordinator, meme, *url), m_coordinator.data(), [] {});
}

QCoro::Task<void> MemeCommunityBrowserView::addTask(QPointer<MemeCommunityBrowserView> self,
                                                    QPointer<VovCoordinator> coordinator, CommunityMeme meme,
                                                    QUrl url) {
    const QString message = co_await CommunityMemeAdd::downloadAndImport(coordinator, meme, url);
    if (!self)
        co_return;
    self->setStatus(message);
    self->m_adding.remove(meme.id);
    self->syncCards(meme.id);
    Q_EMIT self->addFinished(meme.id);
}

} // namespace wobblefen
