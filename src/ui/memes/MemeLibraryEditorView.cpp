#include "ui/memes/MemeLibraryEditorView.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/Text.h"
#include "memes/MemeOperations.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memes/MemeSectionView.h"
#include "wire/MemeEmotion.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace wobblefen {

namespace {

const QString kHelpText = QStringLiteral(
    "Drop images onto a section to add them — from the file manager or straight out of a browser. A meme "
    "in several sections reacts to any of them; remove its last tag and it waits in the inbox. Right-click "
    "a meme to move or delete it — or drag it onto a sidebar folder to move it there. Right-click a folder "
    "to submit it to the community as a pack. The Default and Sleeping slots up top turn the rurez itself "
    "into that meme (Settings → Mascot → Meme); each holds one meme, dropping replaces it.");

QFont sizedFont(int pixels, bool bold = false) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A plain stamped button draws ink on whatever lies behind it, unreadable on the dark desk: the
// header's secondary buttons get a paper face in both themes.
StampedButtonStyle paperButton() {
    return StampedButtonStyle{true, RevizUvera::paperWhite()};
}

// Five buttons share the main column's header with the title: they take a slightly smaller label
// and a tighter face than the kit's default, so the row fits the editor's minimum width.
class HeaderButton final : public StampedButton {
public:
    static constexpr qreal kPadding = 8;

    HeaderButton(const QString& text, StampedButtonStyle style) : StampedButton(text, std::move(style)) {
        setFont(DormFonts::system(11, QFont::ExtraBold));
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {qCeil(metrics.horizontalAdvance(text()) + 2 * kPadding), StampedButton::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The kit's face without its label, then the label within the tighter padding.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        style().paint(painter, QRectF(rect()), QString(), font(), isDown(), isEnabled(),
                      ThemeEnvironment::resolve(style().fill, this));
        QRectF face(0, 0, width(), height() - StampedButtonStyle::kSlabDepth);
        if (style().prominent && isDown())
            face.translate(0, StampedButtonStyle::kSlabDepth);
        if (!isEnabled())
            painter.setOpacity(StampedButtonStyle::kDisabledOpacity);
        painter.setFont(font());
        painter.setPen(style().prominent ? RevizUvera::ink() : RevizUvera::inkSoft());
        painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

QFrame* MemeLibraryEditorView::divider(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

namespace {

bool isKnownTag(const QString& tag) {
    return enumFromName<MemeEmotion>(tag).has_value() || enumFromName<MemeMascotSlot>(tag).has_value();
}

QString capitalised(const QString& text) {
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

} // namespace

MemeLibraryEditorView::MemeLibraryEditorView(MemeOperations& operations, QWidget* parent)
    : QDialog(parent), m_operations(&operations),
      m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_fileDialogs(std::make_shared<SystemFileDialogs>()) {
    setObjectName(QStringLiteral("memeLibraryEditor"));
    setWindowTitle(QStringLiteral("Meme library"));
    ThemeEnvironment::followPresenter(this);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);

    // The sidebar of folders, a divider, and the main column.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildSidebar());
    outer->addWidget(divider(this, QFrame::VLine));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addLayout(column, 1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(4);
    header->addWidget(
        new KitLabel(QStringLiteral("Meme library"), RevizUvera::onBackground(), sizedFont(13, true)));
    header->addStretch(1);
    auto* open = new HeaderButton(QStringLiteral("Open folder"), paperButton());
    open->setObjectName(QStringLiteral("openFolderButton"));
    connect(open, &QAbstractButton::clicked, this, [this] { m_openUrl(QUrl::fromLocalFile(directory())); });
    header->addWidget(open);
    auto* importButton = new HeaderButton(QStringLiteral("Import pack…"), paperButton());
    importButton->setObjectName(QStringLiteral("importPackButton"));
    connect(importButton, &QAbstractButton::clicked, this, &MemeLibraryEditorView::importPack);
    header->addWidget(importButton);
    auto* exportButton = new HeaderButton(QStringLiteral("Export pack…"), paperButton());
    exportButton->setObjectName(QStringLiteral("exportPackButton"));
    connect(exportButton, &QAbstractButton::clicked, this, &MemeLibraryEditorView::exportPack);
    header->addWidget(exportButton);
    m_submitButton = new HeaderButton(QStringLiteral("Submit folder…"), paperButton());
    m_submitButton->setObjectName(QStringLiteral("submitFolderButton"));
    connect(m_submitButton, &QAbstractButton::clicked, this, [this] {
        if (const auto folder = selectedFolder(); folder && !folder->isCommunity)
            openSubmission(*folder);
    });
    header->addWidget(m_submitButton);
    auto* done =
        new HeaderButton(QStringLiteral("Done"), StampedButtonStyle{true, RevizUvera::highlighter()});
    done->setObjectName(QStringLiteral("doneButton"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    column->addWidget(divider(this, QFrame::HLine));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("memeSectionsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_sectionHost = new QWidget;
    m_sectionHost->setObjectName(QStringLiteral("memeSections"));
    m_sectionLayout = new QVBoxLayout(m_sectionHost);
    m_sectionLayout->setContentsMargins(16, 16, 16, 16);
    m_sectionLayout->setSpacing(16);
    m_sectionLayout->addStretch(1);
    m_scroll->setWidget(m_sectionHost);
    column->addWidget(m_scroll, 1);
    column->addWidget(divider(this, QFrame::HLine));

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(4);
    m_statusLabel = new KitLabel(QString(), RevizUvera::onBackground(), sizedFont(11));
    m_statusLabel->setObjectName(QStringLiteral("memeEditorStatus"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    footer->addWidget(m_statusLabel);
    auto* help = new KitLabel(kHelpText, RevizUvera::onBackgroundSoft(), sizedFont(11));
    help->setWordWrap(true);
    footer->addWidget(help);
    column->addLayout(footer);

    rebuildSidebar();
    rebuildSections();
}

MemeLibraryEditorView::~MemeLibraryEditorView() = default;

// ---- the folder sidebar ----

MemeLibraryEditorFolders* MemeLibraryEditorView::buildSidebar() {
    QPointer<MemeLibraryEditorView> self(this);
    MemeLibraryEditorFolders::Callbacks callbacks;
    callbacks.onSelect = [self](const QString& folderID) {
        if (self)
            self->setSelectedFolderID(folderID);
    };
    callbacks.onDrop = [self](QList<MemeDropItem> items, const MemeFolder& folder) {
        if (self)
            self->handleSidebarDrop(std::move(items), folder);
    };
    callbacks.onSubmitPack = [self](const MemeFolder& folder) {
        if (self)
            self->openSubmission(folder);
    };
    callbacks.onBrowseCommunity = [self] {
        if (self)
            self->openCommunityBrowser();
    };
    callbacks.onCommandDone = [self](MemeLibraryEditorFolders::Outcome outcome) {
        return finishFolderCommand(self, std::move(outcome));
    };
    m_sidebar = new MemeLibraryEditorFolders(*m_operations, std::move(callbacks), this);
    return m_sidebar;
}

void MemeLibraryEditorView::rebuildSidebar() {
    m_sidebar->showFolders(m_folders, m_selectedFolderID);
}

QCoro::Task<void> MemeLibraryEditorView::finishFolderCommand(QPointer<MemeLibraryEditorView> self,
                                                             MemeLibraryEditorFolders::Outcome outcome) {
    if (!self)
        co_return;
    if (outcome.select)
        self->m_selectedFolderID = *outcome.select;
    if (outcome.status)
        self->setStatus(*outcome.status);
    co_await self->reload();
    if (self)
        Q_EMIT self->operationFinished();
}

void MemeLibraryEditorView::start(QCoro::Task<void> task) {
    QCoro::connect(std::move(task), this, [] {});
}

void MemeLibraryEditorView::keyPressEvent(QKeyEvent* event) {
    // Done is the default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MemeLibraryEditorView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        start(reload());
    }
}

// ---- state ----

std::optional<MemeFolder> MemeLibraryEditorView::selectedFolder() const {
    for (const MemeFolder& folder : m_folders)
        if (folder.id == m_selectedFolderID)
            return folder;
    return std::nullopt;
}

bool MemeLibraryEditorView::isReadOnly() const {
    const auto folder = selectedFolder();
    return folder && folder->isCommunity;
}

QString MemeLibraryEditorView::directory() const {
    const auto folder = selectedFolder();
    return folder ? folder->directory : m_operations->library().userDirectory();
}

QList<MemeFolder> MemeLibraryEditorView::moveTargets() const {
    QList<MemeFolder> targets;
    for (const MemeFolder& folder : m_folders)
        if (!folder.isCommunity && folder.id != m_selectedFolderID)
            targets << folder;
    return targets;
}

QList<MemeManifestEntry> MemeLibraryEditorView::untaggedEntries() const {
    QList<MemeManifestEntry> untagged;
    for (const MemeManifestEntry& entry : m_entries)
        if (std::none_of(entry.emotions.begin(), entry.emotions.end(), isKnownTag))
            untagged << entry;
    return untagged;
}

void MemeLibraryEditorView::setSelectedFolderID(const QString& folderID) {
    if (folderID == m_selectedFolderID)
        return;
    m_selectedFolderID = folderID;
    rebuildSidebar();
    rebuildSections();
    start(reloadEntries());
}

QCoro::Task<void> MemeLibraryEditorView::reload() {
    m_folders = m_operations->memeFolders();
    const bool known = std::any_of(m_folders.begin(), m_folders.end(),
                                   [this](const MemeFolder& f) { return f.id == m_selectedFolderID; });
    if (!known)
        m_selectedFolderID = kMyMemes;
    rebuildSidebar();
    co_await reloadEntries();
}

QCoro::Task<void> MemeLibraryEditorView::reloadEntries() {
    QPointer<MemeLibraryEditorView> self(this);
    const QString requested = m_selectedFolderID;
    // Lets a selection made meanwhile win; its own load follows.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || m_selectedFolderID != requested)
        co_return;
    m_entries = m_operations->memeFolderEntries(requested);
    rebuildSections();
}

void MemeLibraryEditorView::setStatus(const QString& status) {
    m_status = status;
    m_statusLabel->setText(status);
    m_statusLabel->setVisible(!status.isEmpty());
    Q_EMIT statusChanged(status);
}

void MemeLibraryEditorView::rebuildSections() {
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // Out of the layout at once; deleted later, since a card may be inside its own callback.
    for (MemeSectionView* section : std::as_const(m_sections)) {
        m_sectionLayout->removeWidget(section);
        section->hide();
        section->deleteLater();
    }
    m_sections.clear();
    m_submitButton->setVisible(selectedFolder() && !selectedFolder()->isCommunity);

    const bool readOnly = isReadOnly();
    const QString dir = directory();
    const QList<MemeFolder> targets = readOnly ? QList<MemeFolder>{} : moveTargets();
    QPointer<MemeLibraryEditorView> self(this);
    auto make = [&](const QString& title, const QString& hint, QList<MemeManifestEntry> entries,
                    std::optional<QString> tag, bool inbox) {
        MemeSectionView::Config config;
        config.title = title;
        config.hint = readOnly ? QStringLiteral("read-only") : hint;
        config.entries = std::move(entries);
        config.tag = std::move(tag);
        config.isInbox = inbox;
        config.readOnly = readOnly;
        config.directory = dir;
        config.onDrop = [self](QList<MemeDropItem> items, std::optional<QString> t) {
            if (self)
                self->handleDrop(std::move(items), std::move(t));
        };
        config.onRemoveTag = [self](const QString& file, const QString& t) {
            if (self)
                self->removeTag(file, t);
        };
        config.onDelete = [self](const QString& file) {
            if (self)
                self->deleteMeme(file);
        };
        config.moveTargets = targets;
        if (!readOnly)
            config.onMove = [self](const QString& file, const QString& folderID) {
                if (self)
                    self->start(self->moveMeme(file, folderID));
            };
        auto* section = new MemeSectionView(std::move(config), m_sectionHost);
        m_sectionLayout->insertWidget(m_sectionLayout->count() - 1, section); // before the stretch
        m_sections << section;
    };
    auto tagged = [this](const QString& tag) {
        QList<MemeManifestEntry> list;
        for (const MemeManifestEntry& entry : std::as_const(m_entries))
            if (entry.emotions.contains(tag))
                list << entry;
        return list;
    };

    make(QStringLiteral("Default"),
         QStringLiteral(
             "the rurez becomes this meme when Mascot = Meme — one slot; dropping here replaces it"),
         tagged(QStringLiteral("default")), QStringLiteral("default"), false);
    make(QStringLiteral("Sleeping"),
         QStringLiteral("shown when the rurez dozes off — optional, same one-slot rule"),
         tagged(QStringLiteral("sleeping")), QStringLiteral("sleeping"), false);
    make(QStringLiteral("Inbox"), QStringLiteral("untagged — never picked"), untaggedEntries(), std::nullopt,
         true);
    for (MemeEmotion emotion : allEnumValues<MemeEmotion>()) {
        const QString raw = enumName(emotion);
        make(capitalised(raw), QStringLiteral("drop images here to tag them"), tagged(raw), raw, false);
    }
    if (m_scroll->verticalScrollBar())
        m_scroll->verticalScrollBar()->setValue(scroll);
}

// ---- meme operations ----

void MemeLibraryEditorView::removeTag(const QString& file, const QString& tag) {
    start(removeTagTask(file, tag));
}

void MemeLibraryEditorView::deleteMeme(const QString& file) {
    start(deleteMemeTask(file));
}

QCoro::Task<void> MemeLibraryEditorView::removeTagTask(QString file, QString tag) {
    QPointer<MemeLibraryEditorView> self(this);
    MemeOperations* ops = m_operations;
    const QString folder = m_selectedFolderID;
    if (const auto slot = enumFromName<MemeMascotSlot>(tag))
        co_await ops->clearMemeMascotSlot(*slot, file, folder);
    else if (const auto emotion = enumFromName<MemeEmotion>(tag))
        co_await ops->setMemeTag(file, *emotion, false, folder);
    if (!self)
        co_return;
    co_await reloadEntries();
    if (self)
        Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::deleteMemeTask(QString file) {
    QPointer<MemeLibraryEditorView> self(this);
    co_await m_operations->deleteMeme(file, m_selectedFolderID);
    if (!self)
        co_return;
    co_await reload();
    if (!self)
        co_return;
    setStatus(QStringLiteral("Deleted ") + file + u'.');
    Q_EMIT operationFinished();
}

QCoro::Task<void> MemeLibraryEditorView::moveMeme(QString file, QString folderID) {
    QPointer<MemeLibraryEditorView> self(this);
    const QString source = m_selectedFolderID;
    QString status;
    try {
        co_await m_operations->moveMeme(file, source, folderID);
        status = QStringLiteral("Moved ") + file + u'.';
    } catch (const Error& error) {
        status = error.description();
    }
    if (!self)
        co_return;
    setStatus(status);
    co_await reload();
    if (self)
        Q_EMIT operationFinished();
}

// ---- sheets ----

void MemeLibraryEditorView::openCommunityBrowser() {
    if (!m_browserFactory)
        return;
    QDialog* browser = m_browserFactory(this);
    if (!browser)
        return;
    browser->setAttribute(Qt::WA_DeleteOnClose);
    // Subscribing or unsubscribing adds or removes folders.
    connect(browser, &QDialog::finished, this, [this] { start(reload()); });
    browser->open();
}

void MemeLibraryEditorView::openSubmission(const MemeFolder& folder) {
    if (!m_submissionFactory)
        return;
    QPointer<MemeLibraryEditorView> self(this);
    QDialog* sheet = m_submissionFactory(this, folder, [self](QString name, int count) {
        if (self)
            self->setStatus(QStringLiteral("Submitted %1 for community review (%2 memes).")
                                .arg(name, QString::number(count)));
    });
    if (!sheet)
        return;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace wobblefen
