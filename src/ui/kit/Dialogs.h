#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace wobblefen {

// The app's standard dialogs, window-modal over the window of `parent` and never run with exec():
// screens take this interface, so tests answer the dialogs themselves.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Asks where to save a file, proposing `suggestedName`; the chosen path, or nothing when the
    // user cancelled (or `parent` went away meanwhile).
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(QPointer<QWidget> parent,
                                                               QString suggestedName) = 0;
    // Tells the user something went wrong; returns at once.
    virtual void showError(QPointer<QWidget> parent, QString message) = 0;
};

// The desktop's dialogs: a QFileDialog and a QMessageBox.
class WidgetDialogs final : public Dialogs {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QPointer<QWidget> parent,
                                                       QString suggestedName) override;
    void showError(QPointer<QWidget> parent, QString message) override;
};

} // namespace wobblefen
