#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;

namespace wobblefen {

class KitLabel;
class StampedButton;

// The library editor's small folder alerts (new folder, rename, delete): a title, an optional
// message, an optional name field and two buttons. Either button closes it; the confirming one first
// calls `onConfirm`. A field's text goes to `onTextChanged` on every keystroke, unchanged, and the
// confirming button is disabled while that text is blank. Shown window-modal with open() and
// deleted when closed; the presenter follows `finished()` to drop its state.
class MemeFolderDialog final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    struct Config {
        QString title;
        QString message;                    // none when empty
        std::optional<QString> placeholder; // a name field when set
        QString text;                       // the field's first text
        QString confirmText;
        bool destructive = false;
        std::function<void(const QString&)> onTextChanged;
        std::function<void()> onConfirm;
    };

    MemeFolderDialog(Config config, QWidget* parent);

    QString title() const;
    QString message() const;
    QLineEdit* field() const { return m_field; }
    StampedButton* confirmButton() const { return m_confirm; }
    StampedButton* cancelButton() const { return m_cancel; }

private:
    void textEdited(const QString& text);

    Config m_config;
    KitLabel* m_title = nullptr;
    KitLabel* m_message = nullptr;
    QLineEdit* m_field = nullptr;
    StampedButton* m_confirm = nullptr;
    StampedButton* m_cancel = nullptr;
};

} // namespace wobblefen
