#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace wobblefen {

class StampedButton;

// The small sheet in which the user rewrites one remembered note in their own words. It edits a
// text its presenter owns (every keystroke is written back at once) and reports the choice: it
// calls `onSave` or `onCancel` and nothing else, neither trimming nor storing the text nor closing
// itself; the presenter does that. "Save correction" is disabled exactly while the text is blank.
// No key is bound to either button; the window's close button counts as "Cancel". The memory review
// sheet and the memory inspector each have their own wording of it.
class CorrectNoteSheet final : public QDialog {
    Q_OBJECT
public:
    enum class Variant { review, inspector };
    static constexpr QSize kSize{420, 230};
    static constexpr QSize kInspectorSize{420, 220};

    // The presenter's text, read once when the sheet is built and written on every change.
    struct TextBinding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;

        // Binds to `text`, which must outlive the sheet.
        static TextBinding to(QString& text);
    };

    CorrectNoteSheet(TextBinding text, std::function<void()> onSave, std::function<void()> onCancel,
                     QWidget* parent = nullptr, Variant variant = Variant::review);

    QPlainTextEdit* editor() const { return m_editor; }
    StampedButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void textEdited();

    TextBinding m_text;
    std::function<void()> m_onSave;
    std::function<void()> m_onCancel;
    QPlainTextEdit* m_editor;
    StampedButton* m_save;
    QPushButton* m_cancel;
};

} // namespace wobblefen
