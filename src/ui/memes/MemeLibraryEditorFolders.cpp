// The editor's folder sidebar, its three folder alerts and the folder commands behind them.
#include "ui/memes/MemeLibraryEditorView.h"

#include "core/Error.h"
#include "memes/MemeOperations.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/MemeFolderDialog.h"
#include "ui/memes/MemeFolderRow.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

namespace {

constexpr int kSidebarWidth = 210;
constexpr int kFolderSymbolSize = 14;
constexpr int kSymbolGap = 6;

// A stamped button with a symbol before its label.
class SymbolStampedButton final : public StampedButton {
public:
    SymbolStampedButton(QString symbol, const QString& text, StampedButtonStyle style, QWidget* parent)
        : StampedButton(text, std::move(style), parent), m_symbol(std::move(symbol)) {}

    QSize sizeHint() const override {
        const QSize label = StampedButton::sizeHint();
        return {label.width() + kFolderSymbolSize + kSymbolGap, label.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor fill = ThemeEnvironment::resolve(style().fill, this);
        style().paint(painter, QRectF(rect()), QString(), font(), isDown(), isEnabled(), fill);
        QRectF face(0, 0, width(), height() - StampedButtonStyle::kSlabDepth);
        if (style().prominent && isDown())
            face.translate(0, StampedButtonStyle::kSlabDepth);
        const QFontMetricsF metrics(font());
        const qreal textWidth = metrics.horizontalAdvance(text());
        const qreal left = face.center().x() - (kFolderSymbolSize + kSymbolGap + textWidth) / 2;
        const QColor ink = style().prominent ? RevizUvera::ink() : RevizUvera::inkSoft();
        if (!isEnabled())
            painter.setOpacity(StampedButtonStyle::kDisabledOpacity);
        const QPixmap symbol =
            SymbolIcons::tinted(m_symbol, {kFolderSymbolSize, kFolderSymbolSize}, ink, devicePixelRatioF());
        painter.drawPixmap(QPointF(left, face.center().y() - kFolderSymbolSize / 2.0), symbol);
        painter.setFont(font());
        painter.setPen(ink);
        painter.drawText(
            QRectF(left + kFolderSymbolSize + kSymbolGap, face.top(), textWidth + 1, face.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    QString m_symbol;
};

// The sidebar's group headings: "FOLDERS", "COMMUNITY". Soft ink on paper; on the dark desk the
// same soft tone of the light text, where ink would vanish.
StampLabel* groupLabel(const QString& text, QWidget* parent) {
    return new StampLabel(text.toUpper(), RevizUvera::onBackgroundSoft(), 10, parent);
}

QString folderErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

// ---- the column ----

QWidget* MemeLibraryEditorView::buildSidebar() {
    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("memeFolderSidebar"));
    m_sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(m_sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_sidebarScroll = new QScrollArea(m_sidebar);
    m_sidebarScroll->setObjectName(QStringLiteral("memeFolderSidebarScroll"));
    m_sidebarScroll->setWidgetResizable(true);
    m_sidebarScroll->setFrameShape(QFrame::NoFrame);
    m_sidebarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebarHost = new QWidget;
    m_sidebarHost->setObjectName(QStringLiteral("memeFolderList"));
    m_sidebarLayout = new QVBoxLayout(m_sidebarHost);
    m_sidebarLayout->setContentsMargins(8, 8, 8, 8);
    m_sidebarLayout->setSpacing(2);
    m_sidebarLayout->addStretch(1);
    m_sidebarScroll->setWidget(m_sidebarHost);
    column->addWidget(m_sidebarScroll, 1);
    column->addWidget(divider(m_sidebar, QFrame::HLine));

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    auto* newFolder =
        new SymbolStampedButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New folder"),
                                StampedButtonStyle{true, RevizUvera::paperWhite()}, m_sidebar);
    newFolder->setObjectName(QStringLiteral("newFolderButton"));
    newFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(newFolder, &QAbstractButton::clicked, this, &MemeLibraryEditorView::showNewFolderDialog);
    bottom->addWidget(newFolder);
    column->addLayout(bottom);
    return m_sidebar;
}

void MemeLibraryEditorView::rebuildSidebar() {
    const int scroll = m_sidebarScroll->verticalScrollBar()->value();
    // Out of the layout at once; deleted later, since a row may be inside its own callback.
    for (QWidget* item : std::as_const(m_sidebarItems)) {
        m_sidebarLayout->removeWidget(item);
        item->hide();
        item->deleteLater();
    }
    m_sidebarItems.clear();
    m_rows.clear();
    auto add = [this](QWidget* item) {
        m_sidebarLayout->insertWidget(m_sidebarLayout->count() - 1, item); // before the stretch
        m_sidebarItems << item;
    };

    StampLabel* folders = groupLabel(QStringLiteral("Folders"), m_sidebarHost);
    folders->setObjectName(QStringLiteral("foldersHeading"));
    folders->setContentsMargins(8, 0, 8, 2);
    add(folders);
    for (const MemeFolder& folder : std::as_const(m_folders))
        if (!folder.isCommunity) {
            m_rows << folderRow(folder);
            add(m_rows.last());
        }

    auto* communityHeader = new QWidget(m_sidebarHost);
    communityHeader->setObjectName(QStringLiteral("communityHeading"));
    auto* headerRow = new QHBoxLayout(communityHeader);
    headerRow->setContentsMargins(8, 10, 8, 2);
    headerRow->setSpacing(6);
    headerRow->addWidget(groupLabel(QStringLiteral("Community"), communityHeader));
    headerRow->addStretch(1);
    auto* browse = new StampedButton(QStringLiteral("Browse…"),
                                     StampedButtonStyle{true, RevizUvera::paperWhite()}, communityHeader);
    browse->setObjectName(QStringLiteral("browseCommunityButton"));
    browse->setFont(DormFonts::stamp(10, true));
    connect(browse, &QAbstractButton::clicked, this, &MemeLibraryEditorView::openCommunityBrowser);
    headerRow->addWidget(browse);
    add(communityHeader);

    const bool hasPacks =
        std::any_of(m_folders.begin(), m_folders.end(), [](const MemeFolder& f) { return f.isCommunity; });
    if (!hasPacks) {
        auto* hint = new KitLabel(QStringLiteral("No packs yet — Browse… to subscribe."),
                                  RevizUvera::onBackgroundSoft(), DormFonts::system(10), m_sidebarHost);
        hint->setObjectName(QStringLiteral("noPacksHint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(8, 0, 8, 0);
        add(hint);
    }
    for (const MemeFolder& folder : std::as_const(m_folders))
        if (folder.isCommunity) {
            m_rows << folderRow(folder);
            add(m_rows.last());
        }
    m_sidebarScroll->verticalScrollBar()->setValue(scroll);
}

MemeFolderRow* MemeLibraryEditorView::folderRow(const MemeFolder& folder) {
    QPointer<MemeLibraryEditorView> self(this);
    MemeFolderRow::Callbacks callbacks;
    const QString id = folder.id;
    callbacks.onSelect = [self, id] {
        if (self)
            self->setSelectedFolderID(id);
    };
    callbacks.onSetEnabled = [self, folder](bool enabled) {
        if (self)
            self->setFolderEnabled(folder, enabled);
    };
    if (folder.isCommunity) {
        callbacks.onUnsubscribe = [self, folder] {
            if (self)
                self->unsubscribe(folder);
        };
    } else {
        callbacks.onDropProviders = [self, folder](QList<MemeDropItem> items) {
            if (self)
                self->handleSidebarDrop(std::move(items), folder);
        };
        callbacks.onSubmitPack = [self, folder] {
            if (self)
                self->openSubmission(folder);
        };
        if (folder.id != kMyMemes) {
            callbacks.onRename = [self, folder] {
                if (self)
                    self->startRename(folder);
            };
            callbacks.onDelete = [self, folder] {
                if (self)
                    self->startDelete(folder);
            };
        }
    }
    return new MemeFolderRow(folder, folder.id == m_selectedFolderID, std::move(callbacks), m_sidebarHost);
}

// ---- the alerts ----

void MemeLibraryEditorView::showNewFolderDialog() {
    m_newFolderName.clear();
    if (m_newFolderDialog)
        return;
    MemeFolderDialog::Config config;
    config.title = QStringLiteral("New folder");
    config.message =
        QStringLiteral("A folder keeps a meme set apart — drop images onto its sections to fill it.");
    config.placeholder = QStringLiteral("Folder name");
    config.confirmText = QStringLiteral("Create");
    config.onTextChanged = [this](const QString& text) { m_newFolderName = text; };
    config.onConfirm = [this] { createFolder(); };
    auto* dialog = new MemeFolderDialog(std::move(config), this);
    dialog->setObjectName(QStringLiteral("newFolderDialog"));
    m_newFolderDialog = dialog;
    dialog->open();
}

void MemeLibraryEditorView::startRename(const MemeFolder& folder) {
    if (m_renameDialog)
        return;
    m_renameTarget = folder;
    m_renameName = folder.name;
    MemeFolderDialog::Config config;
    config.title = QStringLiteral("Rename folder");
    config.placeholder = QStringLiteral("Folder name");
    config.text = m_renameName;
    config.confirmText = QStringLiteral("Rename");
    config.onTextChanged = [this](const QString& text) { m_renameName = text; };
    config.onConfirm = [this] { renameFolder(); };
    auto* dialog = new MemeFolderDialog(std::move(config), this);
    dialog->setObjectName(QStringLiteral("renameFolderDialog"));
    // Any button closes it, and closing drops the target.
    connect(dialog, &QDialog::finished, this, [this] { m_renameTarget.reset(); });
    m_renameDialog = dialog;
    dialog->open();
}

void MemeLibraryEditorView::startDelete(const MemeFolder& folder) {
    if (m_deleteDialog)
        return;
    m_deleteTarget = folder;
    MemeFolderDialog::Config config;
    config.title = QStringLiteral("Delete \"") + folder.name + QStringLiteral("\"?");
    config.message = QStringLiteral("Its ") + QString::number(folder.entryCount) +
                     QStringLiteral(" memes are deleted with it. This can't be undone.");
    config.confirmText = QStringLiteral("Delete");
    config.destructive = true;
    config.onConfirm = [this] { deleteFolder(); };
    auto* dialog = new MemeFolderDialog(std::move(config), this);
    dialog->setObjectName(QStringLiteral("deleteFolderDialog"));
    connect(dialog, &QDialog::finished, this, [this] { m_deleteTarget.reset(); });
    m_deleteDialog = dialog;
    dialog->open();
}

// ---- the commands ----

void MemeLibraryEditorView::createFolder() {
    start(createFolderTask(m_newFolderName));
}

void MemeLibraryEditorView::renameFolder() {
    if (!m_renameTarget)
        return;
    start(renameFolderTask(m_renameTarget->id, m_renameName));
}

void MemeLibraryEditorView::deleteFolder() {
    if (!m_deleteTarget)
        return;
    start(deleteFolderTask(*m_deleteTarget));
}

void MemeLibraryEditorView::setFolderEnabled(const MemeFolder& folder, bool enabled) {
    start(setFolderEnabledTask(folder, enabled));
}

void MemeLibraryEditorView::unsubscribe(const MemeFolder& folder) {
    start(unsubscribeTask(folder));
}

// The name goes to the library exactly as typed; its rules decide.
QCoro::Task<void> MemeLibraryEditorView::createFolderTask(QString name) {
    QPointer<MemeLibraryEditorView> self(this);
    std::optional<QString> id;
    QString failure;
    try {
        id = co_await m_operations->createMemeFolder(name);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    if (id) {
        m_selectedFolderID = *id;
        setStatus(QStringLiteral("Created ") + name + u'.');
    } else {
        setStatus(failure);
    }
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::renameFolderTask(QString folderID, QString newName) {
    QPointer<MemeLibraryEditorView> self(this);
    std::optional<QString> id;
    QString failure;
    try {
        id = co_await m_operations->renameMemeFolder(folderID, newName);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    if (id) {
        // The renamed folder is selected under its new id, whichever was selected before.
        m_selectedFolderID = *id;
        setStatus(QStringLiteral("Renamed to ") + newName + u'.');
    } else {
        setStatus(failure);
    }
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::deleteFolderTask(MemeFolder folder) {
    QPointer<MemeLibraryEditorView> self(this);
    QString status = QStringLiteral("Deleted ") + folder.name + u'.';
    try {
        co_await m_operations->deleteMemeFolder(folder.id);
    } catch (const std::exception& error) {
        status = folderErrorText(error);
    }
    if (!self)
        co_return;
    setStatus(status);
    // The selection falls back to My Memes when it was the folder deleted.
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::setFolderEnabledTask(MemeFolder folder, bool enabled) {
    QPointer<MemeLibraryEditorView> self(this);
    std::optional<QString> failure;
    try {
        co_await m_operations->setMemeFolderEnabled(folder.id, enabled);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    // Success says nothing; the reload moves the switch.
    if (failure)
        setStatus(*failure);
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::unsubscribeTask(MemeFolder folder) {
    QPointer<MemeLibraryEditorView> self(this);
    co_await m_operations->unsubscribeFromCommunityFolder(folder.id);
    if (!self)
        co_return;
    setStatus(QStringLiteral("Unsubscribed from ") + folder.name + u'.');
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

} // namespace wobblefen
