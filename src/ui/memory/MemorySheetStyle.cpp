#include "ui/memory/MemorySheetStyle.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QDialog>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace wobblefen::MemorySheetStyle {

QFont headline() {
    return DormFonts::system(14, QFont::Bold);
}

QFont callout(bool bold) {
    return DormFonts::system(13, bold ? QFont::Bold : QFont::Normal);
}

QFont subheadline(bool bold) {
    return DormFonts::system(12, bold ? QFont::Bold : QFont::Normal);
}

QFont small(bool bold) {
    return DormFonts::system(11, bold ? QFont::Bold : QFont::Normal);
}

QFont smallest() {
    return DormFonts::system(10);
}

namespace {

// A wrapping label asks for one line at least: its height follows its width through
// heightForWidth, whereas QLabel's own minimum is the height of the text wrapped at a narrow width.
class WrappingLabel final : public KitLabel {
public:
    using KitLabel::KitLabel;

    QSize minimumSizeHint() const override {
        const QMargins margins = contentsMargins();
        return {fontMetrics().averageCharWidth() * 6 + margins.left() + margins.right(),
                fontMetrics().height() + margins.top() + margins.bottom()};
    }
};

} // namespace

KitLabel* text(const QString& text, const DynamicColor& color, const QFont& font, QWidget* parent) {
    auto* label = new WrappingLabel(text, color, font, parent);
    label->setWordWrap(true);
    return label;
}

KitLabel* dimmed(const QString& text, const QFont& font, QWidget* parent) {
    return MemorySheetStyle::text(text, RevizUvera::onBackgroundSoft(), font, parent);
}

void prepareSheet(QDialog* sheet, QSize minimum) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The presenter's theme palette reaches into the sheet's own window.
    sheet->setAttribute(Qt::WA_WindowPropagation);
    sheet->setAutoFillBackground(true);
    sheet->setMinimumSize(minimum);
    sheet->resize(minimum);
}

namespace {

// Text in the error ink of the window's appearance.
class DestructiveButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* event) override {
        if (ThemeEnvironment::isRestyleEvent(event)) {
            const QColor ink = ThemeEnvironment::resolve(RevizUvera::error(), this);
            QPalette pal = palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                pal.setColor(group, QPalette::ButtonText, ink);
            setPalette(pal);
        }
        return QPushButton::event(event);
    }
};

class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    bool event(QEvent* event) override {
        if (ThemeEnvironment::isRestyleEvent(event)) {
            QPalette pal = palette();
            const QColor handle = ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this);
            const QColor groove = ThemeEnvironment::resolve(RevizUvera::background(), this);
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                pal.setColor(group, QPalette::Button, handle);
                pal.setColor(group, QPalette::Window, groove);
                pal.setColor(group, QPalette::Base, groove);
            }
            setPalette(pal);
        }
        return QScrollBar::event(event);
    }
};

} // namespace

QScrollArea* scrollArea(const QString& objectName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, scroll));
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget* progressIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("progressIndicator"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    bar->setAccessibleName(QStringLiteral("Loading"));
    return bar;
}

QPushButton* destructiveButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new DestructiveButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setFont(callout());
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace wobblefen::MemorySheetStyle
