#include "ui/memes/community/MemePackSubmissionSheet.h"

#include "coordinator/VovCoordinator.h"
#include "core/Error.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PasteGuarded.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "wire/MemeEmotion.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace wobblefen {

namespace {

constexpr int kNoteMinLines = 2;
constexpr int kNoteMaxLines = 4;

QFont sheetHeadlineFont() {
    return DormFonts::system(15, QFont::Bold);
}
QFont sheetCaptionFont() {
    return DormFonts::system(12);
}
QFont sheetFieldFont() {
    return DormFonts::system(13);
}

KitLabel* sheetWrapping(const QString& text, const DynamicColor& colour, const QFont& font, QWidget* parent) {
    auto* label = new KitLabel(text, colour, font, parent);
    label->setWordWrap(true);
    return label;
}

// A rounded field border in the window's hairline colour, on the sheet's surface.
template <typename Field> class RoundedField final : public Field {
public:
    using Field::Field;

protected:
    bool event(QEvent* event) override {
        if (ThemeEnvironment::isRestyleEvent(event)) {
            const QColor border = ThemeEnvironment::resolve(RevizUvera::hairline(), this);
            const QColor fill = ThemeEnvironment::resolve(RevizUvera::surface(), this);
            const QColor text = ThemeEnvironment::resolve(RevizUvera::onBackground(), this);
            const QColor placeholder = ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this);
            const QString sheet =
                (QStringLiteral("%1 { border: 1px solid %2; border-radius: %3px; background: %4;"
                                " color: %5; padding: 3px 6px; }")
                     .arg(QString::fromLatin1(Field::staticMetaObject.className()),
                          border.name(QColor::HexArgb))
                     .arg(int(RevizUvera::fieldRadius))
                     .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
            if (this->styleSheet() != sheet)
                this->setStyleSheet(sheet);
            QPalette pal = this->palette();
            pal.setColor(QPalette::PlaceholderText, placeholder);
            this->setPalette(pal);
        }
        return Field::event(event);
    }
};

bool isTagged(const MemeManifestEntry& entry) {
    return std::any_of(entry.emotions.begin(), entry.emotions.end(),
                       [](const QString& tag) { return enumFromName<MemeEmotion>(tag).has_value(); });
}

} // namespace

MemePackSubmissionSheet::MemePackSubmissionSheet(VovCoordinator& coordinator, MemeFolder folder,
                                                 Submitted onSubmitted, QWidget* parent)
    : QDialog(parent), m_coordinator(&coordinator), m_folder(std::move(folder)),
      m_onSubmitted(std::move(onSubmitted)) {
    setObjectName(QStringLiteral("memePackSubmissionSheet"));
    setWindowTitle(QStringLiteral("Submit folder"));
    ThemeEnvironment::followPresenter(this);
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* title =
        sheetWrapping(QStringLiteral("Submit \"") + m_folder.name + QStringLiteral("\" to the community"),
                      RevizUvera::onBackground(), sheetHeadlineFont(), this);
    title->setObjectName(QStringLiteral("submissionTitle"));
    column->addWidget(title);
    column->addWidget(sheetWrapping(
        QStringLiteral(
            "The folder's tagged memes go up for review as one pack — approved, it joins the public "
            "library under this name. The status shows under Your submissions in the community "
            "browser."),
        RevizUvera::onBackgroundSoft(), sheetCaptionFont(), this));
    // The soft ink of paper is too faint on the dark desk; there it takes the soft text colour.
    column->addWidget(
        new StampLabel(QStringLiteral("Community folder name").toUpper(),
                       DynamicColor(RevizUvera::inkSoft(), RevizUvera::onBackgroundSoft().dark()), 10, this));

    m_nameField = new RoundedField<QLineEdit>(this);
    m_nameField->setObjectName(QStringLiteral("packNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Community folder name"));
    m_nameField->setFont(sheetFieldFont());
    m_nameField->setText(m_folder.name);
    column->addWidget(m_nameField);

    m_noteField = new RoundedField<PasteGuarded<QPlainTextEdit>>(this);
    m_noteField->setObjectName(QStringLiteral("reviewerNoteField"));
    m_noteField->setPlaceholderText(QStringLiteral("A note for the reviewer (optional)"));
    m_noteField->setFont(sheetFieldFont());
    m_noteField->setTabChangesFocus(true);
    m_noteField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_noteField->installEventFilter(this);
    connect(m_noteField->document(), &QTextDocument::contentsChanged, this,
            &MemePackSubmissionSheet::fitNoteHeight);
    column->addWidget(m_noteField);

    m_countLabel = new KitLabel(countLine(), RevizUvera::onBackgroundSoft(), sheetCaptionFont(), this);
    m_countLabel->setObjectName(QStringLiteral("submissionCountLine"));
    column->addWidget(m_countLabel);

    m_errorLabel = sheetWrapping(QString(), RevizUvera::error(), sheetCaptionFont(), this);
    m_errorLabel->setObjectName(QStringLiteral("submissionError"));
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel =
        new StampedButton(QStringLiteral("Cancel"), StampedButtonStyle{true, RevizUvera::paperWhite()}, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_submitButton = new StampedButton(QStringLiteral("Submit"),
                                       StampedButtonStyle{true, RevizUvera::highlighter()}, this);
    m_submitButton->setObjectName(QStringLiteral("submitButton"));
    connect(m_submitButton, &QAbstractButton::clicked, this, &MemePackSubmissionSheet::submit);
    buttons->addWidget(m_submitButton);
    column->addLayout(buttons);

    connect(m_nameField, &QLineEdit::textChanged, this, &MemePackSubmissionSheet::sync);
    fitNoteHeight();
    sync();
}

QString MemePackSubmissionSheet::name() const {
    return m_nameField->text();
}

QString MemePackSubmissionSheet::note() const {
    return m_noteField->toPlainText();
}

bool MemePackSubmissionSheet::canSubmit() const {
    return !m_submitting && m_taggedCount > 0 && !name().trimmed().isEmpty();
}

QString MemePackSubmissionSheet::countLine() const {
    return QString::number(m_taggedCount) + QStringLiteral(" memes will be submitted · ") +
           QString::number(m_untaggedCount) + QStringLiteral(" untagged skipped");
}

void MemePackSubmissionSheet::sync() {
    m_countLabel->setText(countLine());
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    m_errorLabel->setVisible(m_errorMessage.has_value());
    m_submitButton->setText(m_submitting ? QStringLiteral("Submitting…") : QStringLiteral("Submit"));
    m_submitButton->setEnabled(canSubmit());
    m_submitButton->updateGeometry();
    fitHeight();
}

// The sheet is as tall as its content at its fixed width, also when the error line comes or goes.
void MemePackSubmissionSheet::fitHeight() {
    QTimer::singleShot(0, this, [this] {
        if (QLayout* column = layout()) {
            column->activate();
            resize(kWidth, std::max(minimumSizeHint().height(), column->totalHeightForWidth(kWidth)));
        }
    });
}

// The note grows with its text from two lines to four, then scrolls.
void MemePackSubmissionSheet::fitNoteHeight() {
    int lines = 0;
    const QTextDocument* document = m_noteField->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, kNoteMinLines, kNoteMaxLines);
    const QMargins margins = m_noteField->contentsMargins();
    const int height = lines * m_noteField->fontMetrics().lineSpacing() +
                       int(2 * document->documentMargin()) + margins.top() + margins.bottom() + 8;
    if (m_noteField->height() != height) {
        m_noteField->setFixedHeight(height);
        fitHeight();
    }
}

void MemePackSubmissionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_counted) {
        m_counted = true;
        QCoro::connect(countEntries(), this, [] {});
    }
}

QCoro::Task<void> MemePackSubmissionSheet::countEntries() {
    if (!m_coordinator)
        co_return;
    const QList<MemeManifestEntry> entries = m_coordinator->memeFolderEntries(m_folder.id);
    m_taggedCount = int(std::count_if(entries.begin(), entries.end(), isTagged));
    m_untaggedCount = int(entries.size()) - m_taggedCount;
    sync();
    Q_EMIT countsReady();
    co_return;
}

void MemePackSubmissionSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return submits only while Submit could be pressed.
        if (canSubmit())
            submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool MemePackSubmissionSheet::eventFilter(QObject* watched, QEvent* event) {
    // In the note Return submits too; Shift-Return starts a new line.
    if (watched == m_noteField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MemePackSubmissionSheet::submit() {
    if (!canSubmit() || !m_coordinator)
        return;
    const QString trimmedNote = note().trimmed();
    m_submitting = true;
    m_errorMessage.reset();
    sync();
    QCoro::connect(submitTask(this, m_coordinator, m_folder.id,
                              trimmedNote.isEmpty() ? std::nullopt : std::optional<QString>(trimmedNote),
                              m_onSubmitted),
                   m_coordinator.data(), [] {});
}

QCoro::Task<void> MemePackSubmissionSheet::submitTask(QPointer<MemePackSubmissionSheet> self,
                                                      QPointer<VovCoordinator> coordinator, QString folderID,
                                                      std::optional<QString> note, Submitted onSubmitted) {
    const QString name = self ? self->name().trimmed() : QString();
    std::optional<MemePackSubmissionAck> ack;
    QString failure;
    try {
        ack = co_await coordinator->submitMemeFolderToCommunity(folderID, name, note);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (ack) {
        if (self)
            self->accept();
        if (onSubmitted)
            onSubmitted(name, ack->files);
        co_return;
    }
    if (!self)
        co_return;
    self->m_errorMessage = failure;
    self->m_submitting = false;
    self->sync();
    Q_EMIT self->submissionFailed();
}

} // namespace wobblefen
