#include "ui/memory/CorrectNoteSheet.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/PasteGuarded.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/memory/MemorySheetStyle.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

using namespace MemorySheetStyle;

namespace {

constexpr int kSheetSpacing = 12;
constexpr int kEditorMinimumHeight = 80;
constexpr int kEditorInnerMargin = 4;
constexpr qreal kEditorBorderOpacity = 0.18;

// The editor's paper: cream in a rounded rectangle with a faint ink border drawn inside it, in the
// light scheme whatever the window's appearance.
class CreamEditorFrame final : public QWidget {
public:
    explicit CreamEditorFrame(QWidget* parent) : QWidget(parent) {
        ThemeEnvironment::setAppearance(this, Appearance::Light);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath shape;
        shape.addRoundedRect(bounds, RevizUvera::fieldRadius, RevizUvera::fieldRadius);
        painter.fillPath(shape, RevizUvera::paperCream());
        painter.setPen(QPen(withOpacity(RevizUvera::ink(), kEditorBorderOpacity), 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF inside = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inside, RevizUvera::fieldRadius - 0.5, RevizUvera::fieldRadius - 0.5);
    }
};

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

} // namespace

CorrectNoteSheet::TextBinding CorrectNoteSheet::TextBinding::to(QString& text) {
    return {[&text] { return text; }, [&text](const QString& value) { text = value; }};
}

CorrectNoteSheet::CorrectNoteSheet(TextBinding text, std::function<void()> onSave,
                                   std::function<void()> onCancel, QWidget* parent, Variant variant)
    : QDialog(parent), m_text(std::move(text)), m_onSave(std::move(onSave)), m_onCancel(std::move(onCancel)) {
    const bool inspector = variant == Variant::inspector;
    setObjectName(QStringLiteral("correctNoteSheet"));
    const QSize size = inspector ? kInspectorSize : kSize;
    prepareSheet(this, size);
    setFixedSize(size);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(kSheetSpacing);
    const QString title =
        inspector ? QStringLiteral("Correct this note") : QStringLiteral("Correct this memory");
    const QString explanation =
        inspector
            ? QStringLiteral("Your correction replaces the note and is preserved verbatim as an explicit "
                             "user statement \u2014 it outranks older notes.")
            : QStringLiteral("Your version replaces it and is kept as your own words \u2014 it outranks "
                             "older memories.");
    stack->addWidget(MemorySheetStyle::text(title, RevizUvera::onBackground(), headline(), this));
    stack->addWidget(dimmed(explanation, small(), this));

    auto* frame = new CreamEditorFrame(this);
    frame->setMinimumHeight(kEditorMinimumHeight);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(kEditorInnerMargin, kEditorInnerMargin, kEditorInnerMargin,
                                    kEditorInnerMargin);
    m_editor = new PasteGuarded<QPlainTextEdit>(frame);
    m_editor->setObjectName(QStringLiteral("correctionEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(callout());
    m_editor->document()->setDocumentMargin(0);
    m_editor->setTabChangesFocus(true);
    QPalette pal = m_editor->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::transparent);
        pal.setColor(group, QPalette::Text, RevizUvera::ink());
    }
    m_editor->setPalette(pal);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setPlainText(m_text.get());
    frameLayout->addWidget(m_editor);
    stack->addWidget(frame, 1);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelCorrectionButton"));
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    // The inspector's is a plain button.
    m_cancel->setFlat(inspector);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    m_save = new StampedButton(QStringLiteral("Save correction"),
                               StampedButtonStyle{true, DynamicColor(RevizUvera::highlighter())}, this);
    m_save->setObjectName(QStringLiteral("saveCorrectionButton"));
    buttons->addWidget(m_save);
    stack->addLayout(buttons);

    m_save->setEnabled(!isBlank(m_editor->toPlainText()));
    connect(m_editor, &QPlainTextEdit::textChanged, this, &CorrectNoteSheet::textEdited);
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (m_onSave)
            m_onSave();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
}

void CorrectNoteSheet::textEdited() {
    const QString text = m_editor->toPlainText();
    m_text.set(text);
    m_save->setEnabled(!isBlank(text));
}

void CorrectNoteSheet::keyPressEvent(QKeyEvent* event) {
    // Neither button has a key; Escape and Return do nothing here.
    event->ignore();
}

void CorrectNoteSheet::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Closed from the window's title bar: the presenter hears "Cancel" so its state follows. The
    // presenter's own close is no choice of the user's.
    if (event->isAccepted() && event->spontaneous() && m_onCancel)
        m_onCancel();
}

} // namespace wobblefen
