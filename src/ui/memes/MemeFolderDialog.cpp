#include "ui/memes/MemeFolderDialog.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace wobblefen {

namespace {
bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}
} // namespace

MemeFolderDialog::MemeFolderDialog(Config config, QWidget* parent)
    : QDialog(parent), m_config(std::move(config)) {
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // The editor's theme reaches into the alert's own window.
    setAttribute(Qt::WA_WindowPropagation);
    setAutoFillBackground(true);
    setWindowTitle(m_config.title);
    setFixedWidth(kWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 18, 20, 16);
    stack->setSpacing(10);
    stack->setSizeConstraint(QLayout::SetFixedSize);

    m_title =
        new KitLabel(m_config.title, RevizUvera::onBackground(), DormFonts::system(15, QFont::Bold), this);
    m_title->setObjectName(QStringLiteral("memeFolderDialogTitle"));
    m_title->setWordWrap(true);
    m_title->setFixedWidth(kWidth - 40);
    stack->addWidget(m_title);

    if (!m_config.message.isEmpty()) {
        m_message =
            new KitLabel(m_config.message, RevizUvera::onBackgroundSoft(), DormFonts::system(12), this);
        m_message->setObjectName(QStringLiteral("memeFolderDialogMessage"));
        m_message->setWordWrap(true);
        m_message->setFixedWidth(kWidth - 40);
        stack->addWidget(m_message);
    }

    if (m_config.placeholder) {
        m_field = new QLineEdit(m_config.text, this);
        m_field->setObjectName(QStringLiteral("memeFolderNameField"));
        m_field->setPlaceholderText(*m_config.placeholder);
        m_field->setFont(DormFonts::system(13));
        connect(m_field, &QLineEdit::textChanged, this, &MemeFolderDialog::textEdited);
        // Return confirms when the name may be submitted.
        connect(m_field, &QLineEdit::returnPressed, this, [this] {
            if (m_confirm->isEnabled())
                m_confirm->click();
        });
        stack->addWidget(m_field);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel =
        new StampedButton(QStringLiteral("Cancel"), StampedButtonStyle{true, RevizUvera::paperWhite()}, this);
    m_cancel->setObjectName(QStringLiteral("memeFolderDialogCancel"));
    buttons->addWidget(m_cancel);
    m_confirm = new StampedButton(m_config.confirmText,
                                  StampedButtonStyle{true, m_config.destructive
                                                               ? RevizUvera::error()
                                                               : DynamicColor(RevizUvera::highlighter())},
                                  this);
    m_confirm->setObjectName(QStringLiteral("memeFolderDialogConfirm"));
    m_confirm->setFocusPolicy(Qt::StrongFocus);
    buttons->addWidget(m_confirm);
    stack->addSpacing(4);
    stack->addLayout(buttons);

    if (m_field)
        m_confirm->setEnabled(!isBlank(m_field->text()));
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (m_config.onConfirm)
            m_config.onConfirm();
        accept();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    if (m_field)
        m_field->setFocus();
    else
        m_confirm->setFocus();
}

QString MemeFolderDialog::title() const {
    return m_title->text();
}

QString MemeFolderDialog::message() const {
    return m_message ? m_message->text() : QString();
}

void MemeFolderDialog::textEdited(const QString& text) {
    if (m_config.onTextChanged)
        m_config.onTextChanged(text);
    m_confirm->setEnabled(!isBlank(text));
}

} // namespace wobblefen
