#pragma once

#include "ui/kit/PasteGuarded.h"

#include <QPlainTextEdit>

#include <functional>

class QTimer;

namespace wobblefen {

// The multi-line field of the chat input: plain text in the system font, where Return or keypad
// Enter without Shift or Alt asks to send instead of breaking the line. It reports focus changes
// and the height its text needs (76 to 110 pixels), and takes focus whenever its host hands it a
// new focus trigger.
class ChatTextEditor final : public PasteGuarded<QPlainTextEdit> {
    Q_OBJECT
public:
    static constexpr qreal kMinHeight = 76;
    static constexpr qreal kMaxHeight = 110;
    // Space above and below the text inside the field.
    static constexpr int kTextInset = 3;

    explicit ChatTextEditor(QWidget* parent = nullptr);

    std::function<void()> onSend;
    std::function<void(bool)> onFocusChange;
    std::function<void(qreal)> onContentHeightChange;

    // The height for laid-out text `textHeight` pixels tall: the insets added, kept within 76 … 110.
    static qreal fittedHeight(qreal textHeight);
    // Reports the height the present text needs.
    void reportHeight();
    // Puts `text` in the field unless it already holds it, so typing keeps the caret.
    void syncText(const QString& text);
    // A new value asks for keyboard focus on the next turn of the event loop; the first one always
    // does.
    void setFocusTrigger(qint64 trigger);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the caret is drawn, in viewport pixels.
    QRect caretRect() const;

    qint64 m_lastFocusTrigger = -1;
    // The caret is drawn here in marker blue; it blinks only while the field has focus.
    QTimer* m_caretBlink = nullptr;
    bool m_caretOn = false;
};

} // namespace wobblefen
