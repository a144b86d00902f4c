#pragma once

#include "ui/kit/PasteGuarded.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace wobblefen {

// The text inputs and the destructive button of the settings pages, in the theme tokens of the
// window they are in: a rounded hairline border on the section's surface.
class SettingsLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    SettingsLineEdit(const QString& objectName, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

class SettingsTextEditor final : public PasteGuarded<QPlainTextEdit> {
    Q_OBJECT
public:
    SettingsTextEditor(const QString& objectName, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

// A push button in the form's text size whose label is in the error colour on a neutral face: an
// action that deletes or disconnects.
class SettingsDestructiveButton final : public QPushButton {
    Q_OBJECT
public:
    SettingsDestructiveButton(const QString& text, const QString& objectName, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

} // namespace wobblefen
