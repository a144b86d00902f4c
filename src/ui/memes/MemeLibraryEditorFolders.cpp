#include "ui/memes/MemeLibraryEditorFolders.h"

#include "core/Error.h"
#include "memes/MemeLibraryConstants.h"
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
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

namespace {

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

QFrame* sidebarDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QString folderErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

// ---- the column ----

MemeLibraryEditorFolders::MemeLibraryEditorFolders(MemeOperations& operations, Callbacks callbacks,
                                                   QWidget* parent)
    : QWidget(parent), m_operations(&operations), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("memeFolderSidebar"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("memeFolderSidebarScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_host = new QWidget;
    m_host->setObjectName(QStringLiteral("memeFolderList"));
    m_layout = new QVBoxLayout(m_host);
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(2);
    m_layout->addStretch(1);
    m_scroll->setWidget(m_host);
    column->addWidget(m_scroll, 1);
    column->addWidget(sidebarDivider(this));

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    auto* newFolder =
        new SymbolStampedButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New folder"),
                                StampedButtonStyle{true, RevizUvera::paperWhite()}, this);
    newFolder->setObjectName(QStringLiteral("newFolderButton"));
    newFolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(newFolder, &QAbstractButton::clicked, this, &MemeLibraryEditorFolders::showNewFolderDialog);
    bottom->addWidget(newFolder);
    column->addLayout(bottom);
}

void MemeLibraryEditorFolders::start(QCoro::Task<void> task) {
    QCoro::connect(std::move(task), this, [] {});
}

void MemeLibraryEditorFolders::showFolders(const QList<MemeFolder>& folders, const QString& selectedID) {
    const int scroll = m_scroll->verticalScrollBar()->value();
    // Out of the layout at once; deleted later, since a row may be inside its own callback.
    for (QWidget* item : std::as_const(m_items)) {
        m_layout->removeWidget(item);
        item->hide();
        item->deleteLater();
    }
    m_items.clear();
    m_rows.clear();
    auto add = [this](QWidget* item) {
        m_layout->insertWidget(m_layout->count() - 1, item); // before the stretch
        m_items << item;
    };

    StampLabel* heading = groupLabel(QStringLiteral("Folders"), m_host);
    heading->setObjectName(QStringLiteral("foldersHeading"));
    heading->setContentsMargins(8, 0, 8, 2);
    add(heading);
    for (const MemeFolder& folder : folders)
        if (!folder.isCommunity) {
            m_rows << folderRow(folder, folder.id == selectedID);
            add(m_rows.last());
        }

    auto* communityHeader = new QWidget(m_host);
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
    connect(browse, &QAbstractButton::clicked, this, [this] {
        if (m_callbacks.onBrowseCommunity)
            m_callbacks.onBrowseCommunity();
    });
    headerRow->addWidget(browse);
    add(communityHeader);

    const bool hasPacks =
        std::any_of(folders.begin(), folders.end(), [](const MemeFolder& f) { return f.isCommunity; });
    if (!hasPacks) {
        auto* hint = new KitLabel(QStringLiteral("No packs yet — Browse… to subscribe."),
                                  RevizUvera::onBackgroundSoft(), DormFonts::system(10), m_host);
        hint->setObjectName(QStringLiteral("noPacksHint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(8, 0, 8, 0);
        add(hint);
    }
    for (const MemeFolder& folder : folders)
        if (folder.isCommunity) {
            m_rows << folderRow(folder, folder.id == selectedID);
            add(m_rows.last());
        }
    m_scroll->verticalScrollBar()->setValue(scroll);
}

MemeFolderRow* MemeLibraryEditorFolders::folderRow(const MemeFolder& folder, bool isSelected) {
    QPointer<MemeLibraryEditorFolders> self(this);
    MemeFolderRow::Callbacks callbacks;
    const QString id = folder.id;
    callbacks.onSelect = [self, id] {
        if (self && self->m_callbacks.onSelect)
            self->m_callbacks.onSelect(id);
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
            if (self && self->m_callbacks.onDrop)
                self->m_callbacks.onDrop(std::move(items), folder);
        };
        callbacks.onSubmitPack = [self, folder] {
            if (self && self->m_callbacks.onSubmitPack)
                self->m_callbacks.onSubmitPack(folder);
        };
        if (folder.id != MemeLibraryConstants::defaultFolderID()) {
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
    return new MemeFolderRow(folder, isSelected, std::move(callbacks), m_host);
}

// ---- the alerts ----

void MemeLibraryEditorFolders::showNewFolderDialog() {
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
    auto* dialog = new MemeFolderDialog(std::move(config), window());
    dialog->setObjectName(QStringLiteral("newFolderDialog"));
    m_newFolderDialog = dialog;
    dialog->open();
}

void MemeLibraryEditorFolders::startRename(const MemeFolder& folder) {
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
    auto* dialog = new MemeFolderDialog(std::move(config), window());
    dialog->setObjectName(QStringLiteral("renameFolderDialog"));
    // Any button closes it, and closing drops the target.
    connect(dialog, &QDialog::finished, this, [this] { m_renameTarget.reset(); });
    m_renameDialog = dialog;
    dialog->open();
}

void MemeLibraryEditorFolders::startDelete(const MemeFolder& folder) {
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
    auto* dialog = new MemeFolderDialog(std::move(config), window());
    dialog->setObjectName(QStringLiteral("deleteFolderDialog"));
    connect(dialog, &QDialog::finished, this, [this] { m_deleteTarget.reset(); });
    m_deleteDialog = dialog;
    dialog->open();
}

// ---- the commands ----

void MemeLibraryEditorFolders::createFolder() {
    start(createFolderTask(m_newFolderName));
}

void MemeLibraryEditorFolders::renameFolder() {
    if (!m_renameTarget)
        return;
    start(renameFolderTask(m_renameTarget->id, m_renameName));
}

void MemeLibraryEditorFolders::deleteFolder() {
    if (!m_deleteTarget)
        return;
    start(deleteFolderTask(*m_deleteTarget));
}

void MemeLibraryEditorFolders::setFolderEnabled(const MemeFolder& folder, bool enabled) {
    start(setFolderEnabledTask(folder, enabled));
}

void MemeLibraryEditorFolders::unsubscribe(const MemeFolder& folder) {
    start(unsubscribeTask(folder));
}

QCoro::Task<void> MemeLibraryEditorFolders::finish(Outcome outcome) {
    if (m_callbacks.onCommandDone)
        co_await m_callbacks.onCommandDone(std::move(outcome));
}

// The name goes to the library exactly as typed; its rules decide.
QCoro::Task<void> MemeLibraryEditorFolders::createFolderTask(QString name) {
    QPointer<MemeLibraryEditorFolders> self(this);
    std::optional<QString> id;
    QString failure;
    try {
        id = co_await m_operations->createMemeFolder(name);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    Outcome outcome;
    if (id) {
        outcome.select = *id;
        outcome.status = QStringLiteral("Created ") + name + u'.';
    } else {
        outcome.status = failure;
    }
    co_await finish(std::move(outcome));
}

QCoro::Task<void> MemeLibraryEditorFolders::renameFolderTask(QString folderID, QString newName) {
    QPointer<MemeLibraryEditorFolders> self(this);
    std::optional<QString> id;
    QString failure;
    try {
        id = co_await m_operations->renameMemeFolder(folderID, newName);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    Outcome outcome;
    if (id) {
        // The renamed folder is selected under its new id, whichever was selected before.
        outcome.select = *id;
        outcome.status = QStringLiteral("Renamed to ") + newName + u'.';
    } else {
        outcome.status = failure;
    }
    co_await finish(std::move(outcome));
}

QCoro::Task<void> MemeLibraryEditorFolders::deleteFolderTask(MemeFolder folder) {
    QPointer<MemeLibraryEditorFolders> self(this);
    QString status = QStringLiteral("Deleted ") + folder.name + u'.';
    try {
        co_await m_operations->deleteMemeFolder(folder.id);
    } catch (const std::exception& error) {
        status = folderErrorText(error);
    }
    if (!self)
        co_return;
    // The selection falls back to My Memes when it was the folder deleted (the editor's reload).
    Outcome outcome;
    outcome.status = status;
    co_await finish(std::move(outcome));
}

QCoro::Task<void> MemeLibraryEditorFolders::setFolderEnabledTask(MemeFolder folder, bool enabled) {
    QPointer<MemeLibraryEditorFolders> self(this);
    std::optional<QString> failure;
    try {
        co_await m_operations->setMemeFolderEnabled(folder.id, enabled);
    } catch (const std::exception& error) {
        failure = folderErrorText(error);
    }
    if (!self)
        co_return;
    // Success says nothing; the reload moves the switch.
    Outcome outcome;
    outcome.status = failure;
    co_await finish(std::move(outcome));
}

QCoro::Task<void> MemeLibraryEditorFolders::unsubscribeTask(MemeFolder folder) {
    QPointer<MemeLibraryEditorFolders> self(this);
    co_await m_operations->unsubscribeFromCommunityFolder(folder.id);
    if (!self)
        co_return;
    Outcome outcome;
    outcome.status = QStringLiteral("Unsubscribed from ") + folder.name + u'.';
    co_await finish(std::move(outcome));
}

} // namespace wobblefen
