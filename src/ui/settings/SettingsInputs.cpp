#include "ui/settings/SettingsInputs.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

namespace wobblefen {

namespace {

// The field's frame and colours for the appearance it is drawn in; set only when they changed.
void restyleField(QWidget* field, const char* className) {
    const QColor border = ThemeEnvironment::resolve(RevizUvera::hairline(), field);
    const QColor fill = ThemeEnvironment::resolve(RevizUvera::background(), field);
    const QColor text = ThemeEnvironment::resolve(RevizUvera::onBackground(), field);
    const QString sheet = QStringLiteral("%1 { border: 1px solid %2; border-radius: %3px; background: %4;"
                                         " color: %5; padding: 3px 6px; }")
                              .arg(QString::fromLatin1(className), border.name(QColor::HexArgb))
                              .arg(int(RevizUvera::fieldRadius))
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb));
    if (field->styleSheet() != sheet)
        field->setStyleSheet(sheet);
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), field));
    field->setPalette(pal);
}

} // namespace

SettingsLineEdit::SettingsLineEdit(const QString& objectName, QWidget* parent) : QLineEdit(parent) {
    setObjectName(objectName);
    setFont(DormFonts::system(13));
}

bool SettingsLineEdit::event(QEvent* event) {
    if (ThemeEnvironment::isRestyleEvent(event))
        restyleField(this, "QLineEdit");
    return QLineEdit::event(event);
}

SettingsTextEditor::SettingsTextEditor(const QString& objectName, QWidget* parent) : PasteGuarded(parent) {
    setObjectName(objectName);
    setFont(DormFonts::system(12));
    setTabChangesFocus(true);
}

bool SettingsTextEditor::event(QEvent* event) {
    if (ThemeEnvironment::isRestyleEvent(event))
        restyleField(this, "QPlainTextEdit");
    return PasteGuarded::event(event);
}

SettingsDestructiveButton::SettingsDestructiveButton(const QString& text, const QString& objectName,
                                                     QWidget* parent)
    : QPushButton(text, parent) {
    setObjectName(objectName);
    setFont(DormFonts::system(12));
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

bool SettingsDestructiveButton::event(QEvent* event) {
    if (ThemeEnvironment::isRestyleEvent(event)) {
        // On a neutral face rather than the accent, so the red reads in both appearances.
        const QColor ink = ThemeEnvironment::resolve(RevizUvera::error(), this);
        const QColor face = ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this);
        QPalette pal = palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::ButtonText, ink);
            pal.setColor(group, QPalette::Button, face);
        }
        pal.setColor(QPalette::Disabled, QPalette::Button, face);
        setPalette(pal);
    }
    return QPushButton::event(event);
}

} // namespace wobblefen
